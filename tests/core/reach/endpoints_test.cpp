/*
 * Checks how raw interface addresses become an EndpointSnapshot and what is derived from it.
 * classify_interface_addresses splits addresses into LAN and Tailscale lists, and
 * collect_local_endpoints reads them through a SystemInfo. format_endpoint and the list functions
 * write host:port texts, offer_lan_endpoint and offer_tailscale_endpoint choose the QR's
 * addresses, and admits_peer applies the carrier-grade NAT rule. SharedEndpointSnapshot hands
 * snapshots between threads. Where a choice depends on Tailscale's status, the snapshot is first
 * merged with a TsStatus through merge_ts_status.
 */
#include "core/reach/endpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "core/reach/advertisement.h"
#include "core/reach/tailscale_status.h"
#include "support/discovery_fakes.h"

namespace korvex {
namespace {

using test::ip;
using test::ips;

// Converts to text so a failing comparison prints readable addresses.
std::vector<std::string> texts(const std::vector<IpAddress>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.to_string());
    return out;
}

using Texts = std::vector<std::string>;

TEST(Endpoints, ClassifiesInterfaceAddresses) {
    struct Case {
        const char* what;
        std::vector<IpAddress> interfaces;
        Texts lan;
        Texts tailscale;
    };
    const Case cases[] = {
        {"the usual mix",
         ips({"192.168.1.20", "127.0.0.1", "100.101.102.103", "fe80::1", "fd12::5"}),
         {"192.168.1.20", "fd12::5"},
         {"100.101.102.103"}},
        {"public addresses are never listed",
         ips({"203.0.113.7", "2001:db8::1", "192.168.1.20", "8.8.8.8"}),
         {"192.168.1.20"},
         {}},
        {"link-local IPv4 without DHCP is listed", ips({"169.254.10.10"}), {"169.254.10.10"}, {}},
        {"all private IPv4 ranges, sorted",
         ips({"192.168.0.2", "172.16.5.4", "10.0.0.7", "172.31.0.1"}),
         {"10.0.0.7", "172.16.5.4", "172.31.0.1", "192.168.0.2"},
         {}},
        {"loopback of both families is dropped", ips({"127.0.0.1", "127.1.2.3", "::1"}), {}, {}},
        {"Tailscale IPv6 is a Tailscale address, other unique local is LAN",
         ips({"fd7a:115c:a1e0::1234", "fc00::9", "fd7a:115c:a1e1::1"}),
         {"fc00::9", "fd7a:115c:a1e1::1"},
         {"fd7a:115c:a1e0::1234"}},
        {"IPv6 link-local is dropped, deprecated site-local is not local",
         ips({"fe80::1", "febf::2", "fec0::3"}),
         {},
         {}},
        {"carrier-grade NAT edges",
         ips({"100.64.0.0", "100.127.255.255", "100.128.0.1", "100.63.0.1"}),
         {},
         {"100.64.0.0", "100.127.255.255"}},
        {"duplicates from several adapters appear once, IPv4 first",
         ips({"fd12::5", "192.168.1.20", "100.64.1.1", "192.168.1.20", "fd12::5", "100.64.1.1", "10.0.0.1"}),
         {"10.0.0.1", "192.168.1.20", "fd12::5"},
         {"100.64.1.1"}},
        {"nothing at all", {}, {}, {}},
    };
    for (const auto& c : cases) {
        EndpointSnapshot s = classify_interface_addresses(c.interfaces);
        EXPECT_EQ(texts(s.lan_addresses), c.lan) << c.what;
        EXPECT_EQ(texts(s.tailscale_addresses), c.tailscale) << c.what;
        // Classification fills neither peers nor the DNS name; those are left for the status
        // merge.
        EXPECT_TRUE(s.tailscale_peers.empty()) << c.what;
        EXPECT_FALSE(s.tailscale_dns_name) << c.what;
    }
}

TEST(Endpoints, CollectingReadsTheAdaptersAndGivesNothingWhenTheyCannotBeListed) {
    test::FakeSystemInfo system;
    system.addresses = ips({"100.101.102.103", "192.168.1.20"});
    EndpointSnapshot s = collect_local_endpoints(system);
    EXPECT_EQ(texts(s.lan_addresses), Texts{"192.168.1.20"});
    EXPECT_EQ(texts(s.tailscale_addresses), Texts{"100.101.102.103"});

    system.fail = true;
    // A failed listing gives an empty snapshot rather than an error; the discovery cycle has its
    // own handling for that case.
    EXPECT_EQ(collect_local_endpoints(system), EndpointSnapshot{});
}

TEST(Endpoints, FormatsEndpointTexts) {
    struct Case {
        const char* address;
        std::uint16_t port;
        const char* text;
    };
    const Case cases[] = {
        {"192.168.1.20", 49182, "192.168.1.20:49182"},
        {"fd12:3456:0:0:0:0:0:7", 49182, "[fd12:3456::7]:49182"},
        {"FD7A:115C:A1E0::1234", 49183, "[fd7a:115c:a1e0::1234]:49183"},
        {"::1", 0, "[::1]:0"},
        {"10.0.0.1", 65535, "10.0.0.1:65535"},
        {"::ffff:10.0.0.1", 1, "[::ffff:10.0.0.1]:1"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_endpoint(ip(c.address), c.port), c.text) << c.address;
}

TEST(Endpoints, ReplyListsFollowTheSnapshotOrderAndAddTheDnsName) {
    EndpointSnapshot s;
    s.lan_addresses = ips({"192.168.1.20", "fd12::5"});
    s.tailscale_addresses = ips({"100.101.102.103"});
    // Each address is formatted with the port, in snapshot order.
    EXPECT_EQ(lan_endpoints(s, 49182), (Texts{"192.168.1.20:49182", "[fd12::5]:49182"}));
    EXPECT_EQ(tailscale_endpoints(s, 49182), Texts{"100.101.102.103:49182"});

    s.tailscale_dns_name = "desktop-4k2j.tail4f69a0.ts.net";
    s.tailscale_addresses = ips({"100.101.102.103", "fd7a:115c:a1e0::1234"});  // merged order, not re-sorted
    // The DNS name comes after every address, with the same port.
    EXPECT_EQ(tailscale_endpoints(s, 49183),
              (Texts{"100.101.102.103:49183", "[fd7a:115c:a1e0::1234]:49183", "desktop-4k2j.tail4f69a0.ts.net:49183"}));

    // A DNS name without any address still gives one endpoint.
    EndpointSnapshot name_only;
    name_only.tailscale_dns_name = "host1.example";
    EXPECT_EQ(tailscale_endpoints(name_only, 49182), Texts{"host1.example:49182"});
    EXPECT_TRUE(lan_endpoints(name_only, 49182).empty());
}

// Where a phone is sent: the QR's lan= and ts= (and the flyout's lines),
// and the first address of each family the mDNS responder registers.
TEST(Endpoints, AddressChoiceForTheOfferAndTheAdvertisement) {
    struct Case {
        const char* what;
        std::vector<IpAddress> interfaces;
        // Addresses FakeSystemInfo reports as sitting on virtual adapters.
        std::vector<IpAddress> on_virtual_adapters;
        std::optional<std::string> status_self;  // a status whose Self holds these addresses (comma-free: one)
        const char* lan;                         // lan= endpoint text, "" for none
        const char* ts;                          // ts= endpoint text
        std::vector<std::string> mdns;           // first IPv4, first IPv6 registered
    };
    // The cases set these rules for lan=: a real adapter's private address beats a virtual
    // adapter's, even when the virtual one sorts first, and either beats 169.254 link-local. IPv4
    // beats IPv6 when both exist. A carrier-grade NAT address that the status does not name goes
    // to neither lan= nor ts=, nor to the advertisement.
    const Case cases[] = {
        {"LAN + Tailscale: Tailscale never wins over the home LAN",
         ips({"100.101.102.103", "192.168.1.20", "fd7a:115c:a1e0::7", "fd12::5"}), {}, "100.101.102.103",
         "192.168.1.20:49182", "100.101.102.103:49182", {"192.168.1.20", "fd12::5"}},
        {"LAN + virtual switches: the real adapter's address",
         ips({"172.17.0.1", "172.24.16.1", "169.254.3.4", "192.168.1.20"}), ips({"172.17.0.1", "172.24.16.1"}),
         std::nullopt, "192.168.1.20:49182", "", {"192.168.1.20"}},
        {"a virtual switch sorts before the LAN and still loses",
         ips({"10.5.0.1", "192.168.178.30"}), ips({"10.5.0.1"}), std::nullopt, "192.168.178.30:49182", "",
         {"192.168.178.30"}},
        {"link-local only when nothing else",
         ips({"169.254.10.10", "172.20.0.1"}), ips({"172.20.0.1"}), std::nullopt, "172.20.0.1:49182", "",
         {"172.20.0.1"}},
        {"link-local alone", ips({"169.254.10.10"}), {}, std::nullopt, "169.254.10.10:49182", "", {"169.254.10.10"}},
        {"Tailscale only", ips({"100.101.102.103", "fd7a:115c:a1e0::7"}), {}, "100.101.102.103", "",
         "100.101.102.103:49182", {"100.101.102.103", "fd7a:115c:a1e0::7"}},
        {"IPv6 only", ips({"fd12::5", "fd7a:115c:a1e0::7", "fe80::1"}), {}, "fd7a:115c:a1e0::7", "[fd12::5]:49182",
         "[fd7a:115c:a1e0::7]:49182", {"fd12::5"}},
        {"a hotspot's carrier-grade NAT address sorts first; Tailscale's own wins",
         ips({"100.64.0.1", "100.101.102.103", "192.168.43.7"}), {}, "100.101.102.103", "192.168.43.7:49182",
         "100.101.102.103:49182", {"192.168.43.7"}},
        {"nothing", {}, {}, std::nullopt, "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeSystemInfo system;
        system.addresses = c.interfaces;
        system.virtual_addresses = c.on_virtual_adapters;
        EndpointSnapshot s = collect_local_endpoints(system);
        // Self carries a DNS name and one address; merging folds both into the snapshot, yet ts=
        // must still be an address.
        if (c.status_self) {
            TsStatus status;
            status.self = TsNode{"desk.tail0.ts.net.", {*c.status_self}};
            merge_ts_status(s, status);
        }
        EXPECT_EQ(offer_lan_endpoint(s, 49182), c.lan);
        EXPECT_EQ(offer_tailscale_endpoint(s, 49182), c.ts) << "never the DNS name";
        // Only the leading address of each family is kept, then the pair is sorted by IpAddress
        // order. That way a case lists IPv4 before IPv6 whichever family advertised_addresses gave
        // first.
        std::vector<std::string> first_of_each;
        bool v4 = false, v6 = false;
        for (const IpAddress& a : advertised_addresses(s)) {
            bool& seen = a.is_v4() ? v4 : v6;
            if (!seen) first_of_each.push_back(a.to_string());
            seen = true;
        }
        std::sort(first_of_each.begin(), first_of_each.end(), [](const std::string& a, const std::string& b) {
            return ip(a) < ip(b);
        });
        EXPECT_EQ(first_of_each, c.mdns);
        // The reply lists keep their sorted order and everything in them.
        EXPECT_EQ(lan_endpoints(s, 1).size(), s.lan_addresses.size());
    }
}

// The carrier-grade NAT rule: a peer in 100.64.0.0/10 is admitted only on an
// address Tailscale's status reports for this node.
TEST(Endpoints, CarrierNatPeersNeedTailscalesOwnAddress) {
    struct Case {
        const char* what;
        std::vector<IpAddress> interfaces;
        std::optional<std::vector<std::string>> status_self;  // none: no status
        const char* peer;
        // std::nullopt means the local address the peer arrived on is unknown.
        std::optional<const char*> arrived_on;
        bool admitted;
    };
    const Case cases[] = {
        {"hotspot address, no status", ips({"100.64.0.1"}), std::nullopt, "100.64.0.2", "100.64.0.1", false},
        {"hotspot address, status naming it", ips({"100.64.0.1"}), std::vector<std::string>{"100.64.0.1"},
         "100.64.0.2", "100.64.0.1", true},
        {"hotspot beside Tailscale: arrived on the hotspot", ips({"100.64.0.1", "100.101.102.103"}),
         std::vector<std::string>{"100.101.102.103"}, "100.64.0.2", "100.64.0.1", false},
        {"hotspot beside Tailscale: arrived over Tailscale", ips({"100.64.0.1", "100.101.102.103"}),
         std::vector<std::string>{"100.101.102.103"}, "100.88.1.2", "100.101.102.103", true},
        {"a status whose Self has no address", ips({"100.101.102.103"}), std::vector<std::string>{}, "100.88.1.2",
         "100.101.102.103", false},
        {"arrival unknown, no status", ips({"100.101.102.103"}), std::nullopt, "100.88.1.2", std::nullopt, false},
        {"arrival unknown, Tailscale running", ips({"100.101.102.103"}),
         std::vector<std::string>{"100.101.102.103"}, "100.88.1.2", std::nullopt, true},
        {"other local ranges need no status", ips({"100.64.0.1"}), std::nullopt, "192.168.1.7", "100.64.0.1", true},
    };
    for (const auto& c : cases) {
        EndpointSnapshot s = classify_interface_addresses(c.interfaces);
        if (c.status_self) {
            TsStatus status;
            // The DNS name is left out; these cases vary only Self's addresses.
            status.self = TsNode{std::nullopt, *c.status_self};
            merge_ts_status(s, status);
        }
        std::optional<IpAddress> arrived;
        if (c.arrived_on) arrived = ip(*c.arrived_on);
        EXPECT_EQ(admits_peer(ip(c.peer), arrived, s), c.admitted) << c.what;
    }
}

TEST(Endpoints, PublishingReplacesOnlyWhenAFieldDiffers) {
    EndpointSnapshot base;
    base.lan_addresses = ips({"192.168.1.20"});
    base.tailscale_addresses = ips({"100.101.102.103"});
    base.tailscale_peers = ips({"100.88.12.34"});
    base.tailscale_dns_name = "host1.example";

    SharedEndpointSnapshot shared;
    // A new SharedEndpointSnapshot starts equal to an empty snapshot, so publishing an empty one
    // reports no change.
    EXPECT_FALSE(shared.publish(EndpointSnapshot{}));  // equal to the empty start
    EXPECT_TRUE(shared.publish(base));
    EXPECT_FALSE(shared.publish(base));
    EXPECT_EQ(shared.read(), base);

    struct Change {
        const char* what;
        void (*apply)(EndpointSnapshot&);
    };
    // Each change touches one field. publish must report it, and publishing base afterwards must
    // report a change back, so every field takes part in the comparison, including a DNS name
    // going from set to absent.
    const Change changes[] = {
        {"lan", [](EndpointSnapshot& s) { s.lan_addresses.push_back(test::ip("10.0.0.1")); }},
        {"tailscale", [](EndpointSnapshot& s) { s.tailscale_addresses.clear(); }},
        {"peers", [](EndpointSnapshot& s) { s.tailscale_peers.push_back(test::ip("100.71.200.5")); }},
        {"dns name", [](EndpointSnapshot& s) { s.tailscale_dns_name = "host2.example"; }},
        {"dns name gone", [](EndpointSnapshot& s) { s.tailscale_dns_name.reset(); }},
    };
    for (const auto& c : changes) {
        EndpointSnapshot next = base;
        c.apply(next);
        EXPECT_TRUE(shared.publish(next)) << c.what;
        EXPECT_EQ(shared.read(), next) << c.what;
        EXPECT_TRUE(shared.publish(base)) << c.what;
    }
}

// Readers copy under the lock, so they never see half of a publication.
TEST(Endpoints, ReadersSeeWholeSnapshotsWhileTheWriterPublishes) {
    SharedEndpointSnapshot shared;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // Every publication keeps lan_addresses and tailscale_peers the same length, from 0 to 6. A
    // read that mixed two publications could break that, and would be counted in torn.
    std::thread reader([&] {
        while (!done.load()) {
            EndpointSnapshot s = shared.read();
            if (s.lan_addresses.size() != s.tailscale_peers.size()) ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        EndpointSnapshot s;
        // i % 7 gives sizes 0 to 6 in turn, so each publication differs from the one before and is
        // really stored.
        const auto n = static_cast<std::size_t>(i % 7);
        s.lan_addresses.assign(n, ip("10.0.0.1"));
        s.tailscale_peers.assign(n, ip("100.64.0.1"));
        shared.publish(s);
    }
    // The reader stops only after the writer's loop has finished, so it reads throughout all 2000
    // publications.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace korvex
