/*
 * Checks how the host announces itself over mDNS. host_name_label turns the display name into a
 * DNS label, primary_tailscale_address and advertised_addresses choose what to announce, and
 * build_service_info assembles the service record. update_advertisement keeps a responder's
 * registration in step with each cycle's EndpointSnapshot. run_steps drives that through a
 * sequence of snapshots against one FakeAdvertiser and one RegistrationRecord, so each step starts
 * from what the previous step left, and compares the register and unregister calls with the
 * expected list.
 */
#include "core/reach/advertisement.h"

#include <gtest/gtest.h>

#include "support/discovery_fakes.h"

namespace korvex {
namespace {

using test::ip;
using test::ips;
using Properties = std::vector<std::pair<std::string, std::string>>;

// Key bytes count up from 0x40, so the fingerprint is the same on every run.
Key32 test_key() {
    Key32 k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x40 + i);
    return k;
}

TEST(Advertisement, HostNameLabel) {
    struct Case {
        std::string display_name;
        std::string label;
    };
    // ASCII other than letters, digits and - becomes -, and case is kept. A whole multi-byte UTF-8
    // character becomes a single -, while each byte that does not form a valid sequence counts as
    // one character. Runs are not collapsed and nothing is trimmed, so Office PC #2 gives
    // Office-PC--2, and an empty name gives windows-pc.
    const Case cases[] = {
        {"DESKTOP-4K2J", "DESKTOP-4K2J"},
        {"Office PC #2", "Office-PC--2"},
        {"", "windows-pc"},
        {"laptop", "laptop"},
        {"a.b_c", "a-b-c"},
        {" lead ", "-lead-"},                // nothing trimmed
        {"Caf\xC3\xA9", "Caf-"},             // two-byte character: one "-"
        {"\xE6\x97\xA5\xE6\x9C\xAC", "--"},  // two three-byte characters
        {"PC\xF0\x9F\x98\x80", "PC-"},       // four-byte character
        {"J\xC3\xBCrgen's PC", "J-rgen-s-PC"},
        {"a\xFF"
         "b",
         "a-b"},  // a stray byte counts as one character
        {"a\x80\x80"
         "b",
         "a--b"},  // so do stray continuation bytes
    };
    for (const auto& c : cases) EXPECT_EQ(host_name_label(c.display_name), c.label) << c.display_name;
}

TEST(Advertisement, PrimaryTailscaleAddressPrefersIpv4) {
    EndpointSnapshot s;
    EXPECT_FALSE(primary_tailscale_address(s));
    s.tailscale_addresses = ips({"fd7a:115c:a1e0::1234"});
    EXPECT_EQ(primary_tailscale_address(s), ip("fd7a:115c:a1e0::1234"));
    s.tailscale_addresses = ips({"fd7a:115c:a1e0::1234", "100.101.102.103", "100.64.0.1"});
    EXPECT_EQ(primary_tailscale_address(s), ip("100.101.102.103"));
}

TEST(Advertisement, ServiceRecord) {
    AdvertisementConfig config{"0f8e-id", "Office PC #2", test_key(), 49183, nullptr};
    EndpointSnapshot s;
    s.lan_addresses = ips({"192.168.1.20", "fd12::5"});

    // Without a Tailscale address the record is an instance of _korvex._tcp in .local. Its host
    // name is the label of the display name plus .local., and it carries no ts property.
    ServiceInfo lan_only = build_service_info(config, advertised_addresses(s), primary_tailscale_address(s));
    EXPECT_EQ(lan_only.service_type, "_korvex._tcp.local.");
    EXPECT_EQ(lan_only.instance_name, "Office PC #2");
    EXPECT_EQ(lan_only.host_name, "Office-PC--2.local.");
    EXPECT_EQ(lan_only.full_name(), "Office PC #2._korvex._tcp.local.");
    EXPECT_EQ(lan_only.port, 49183);
    EXPECT_EQ(lan_only.addresses, ips({"192.168.1.20", "fd12::5"}));
    const std::string fp = host_fingerprint(test_key());
    // The fp property is host_fingerprint of the configured key, 16 characters long.
    EXPECT_EQ(fp.size(), 16u);
    // Properties keep the fixed order v, id, name, os, fp.
    EXPECT_EQ(lan_only.properties,
              (Properties{{"v", "1"}, {"id", "0f8e-id"}, {"name", "Office PC #2"}, {"os", "windows"}, {"fp", fp}}));

    s.tailscale_addresses = ips({"fd7a:115c:a1e0::1234", "100.101.102.103"});
    ServiceInfo with_ts = build_service_info(config, advertised_addresses(s), primary_tailscale_address(s));
    // Best first: a responder taking one address per family takes the LAN's.
    EXPECT_EQ(with_ts.addresses, ips({"192.168.1.20", "fd12::5", "100.101.102.103", "fd7a:115c:a1e0::1234"}));
    // With Tailscale present, ts is inserted just before fp, as the IPv4 primary joined to the
    // configured port 49183.
    EXPECT_EQ(with_ts.properties, (Properties{{"v", "1"},
                                              {"id", "0f8e-id"},
                                              {"name", "Office PC #2"},
                                              {"os", "windows"},
                                              {"ts", "100.101.102.103:49183"},
                                              {"fp", fp}}));

    s.tailscale_addresses = ips({"fd7a:115c:a1e0::1234"});
    ServiceInfo v6_ts = build_service_info(config, advertised_addresses(s), primary_tailscale_address(s));
    // With only an IPv6 Tailscale address, ts takes the bracketed form at index 4, the slot just
    // before fp.
    EXPECT_EQ(v6_ts.properties[4], (std::pair<std::string, std::string>{"ts", "[fd7a:115c:a1e0::1234]:49183"}));
}

// One step of a sequence of cycles: the snapshot of that cycle, what the
// responder does, and the calls expected of it.
struct Step {
    const char* what;
    std::vector<IpAddress> lan;
    std::vector<IpAddress> tailscale;
    std::optional<std::string> dns_name;
    // Makes the responder refuse this step's register; run_steps then requires the record to hold
    // no name.
    bool refuse = false;
    bool lose = false;  // the responder reports the current registration as failed
    // Call names in the order expected; run_steps appends the full service name to each before
    // comparing.
    std::vector<std::string> calls;
    // std::nullopt means a successful register must carry no ts property at all.
    std::optional<std::string> ts_property;  // of the last registration
};

// One responder and one record live across all steps, so each step's expectation depends on what
// the earlier steps registered.
void run_steps(const std::vector<Step>& steps) {
    auto responder = std::make_shared<test::FakeAdvertiser>();
    AdvertisementConfig config{"id-1", "DESKTOP-4K2J", test_key(), 49182, responder};
    RegistrationRecord record;
    const std::string full = "DESKTOP-4K2J._korvex._tcp.local.";
    for (const auto& step : steps) {
        EndpointSnapshot s;
        s.lan_addresses = step.lan;
        s.tailscale_addresses = step.tailscale;
        s.tailscale_dns_name = step.dns_name;
        responder->refuse = step.refuse;
        // Losing needs a current name. It goes into the responder's lost set before the cycle
        // runs, so update_advertisement sees it as failed.
        if (step.lose && record.full_name) responder->lost.insert(*record.full_name);
        // Cleared each step so only this cycle's calls are compared.
        responder->log.clear();
        update_advertisement(s, config, record);
        std::vector<std::string> expected;
        for (const auto& call : step.calls) expected.push_back(call + " " + full);
        EXPECT_EQ(responder->log, expected) << step.what;
        if (step.refuse) {
            EXPECT_FALSE(record.full_name) << step.what;
        }
        // Details are checked only after a successful register: the ts of the last record, the
        // name in the record, and that the record keeps exactly the addresses that were sent.
        if (!step.calls.empty() && step.calls.back() == "register" && !step.refuse) {
            ASSERT_FALSE(responder->registered.empty());
            const ServiceInfo& last = responder->registered.back();
            std::optional<std::string> ts;
            for (const auto& [key, value] : last.properties) {
                if (key == "ts") ts = value;
            }
            EXPECT_EQ(ts, step.ts_property) << step.what;
            EXPECT_EQ(record.full_name, full) << step.what;
            EXPECT_EQ(record.addresses, last.addresses) << step.what;
        }
    }
}

TEST(Advertisement, FollowsTheAddresses) {
    const auto lan = ips({"192.168.1.20"});
    const auto lan2 = ips({"192.168.1.21"});
    const auto ts = ips({"100.101.102.103"});
    // A change in the DNS name alone registers nothing again. A cycle with no address leaves the
    // old registration in place instead of withdrawing it. A new address set, or Tailscale coming
    // up, is handled as unregister followed by register.
    run_steps({
        {"no address yet: nothing", {}, {}, {}, false, false, {}, {}},
        {"first address: first registration", lan, {}, {}, false, false, {"register"}, std::nullopt},
        {"no change", lan, {}, {}, false, false, {}, {}},
        {"only the DNS name changes", lan, {}, "host1.example", false, false, {}, {}},
        {"address change re-registers after unregistering",
         lan2,
         {},
         {},
         false,
         false,
         {"unregister", "register"},
         std::nullopt},
        {"no address: the old registration stays", {}, {}, {}, false, false, {}, {}},
        {"Tailscale comes up: ts is added",
         lan2,
         ts,
         {},
         false,
         false,
         {"unregister", "register"},
         "100.101.102.103:49182"},
        {"same again", lan2, ts, "host1.example", false, false, {}, {}},
    });
}

TEST(Advertisement, RefusedRegistrationIsRetriedNextCycle) {
    const auto lan = ips({"192.168.1.20"});
    const auto lan2 = ips({"10.0.0.5"});
    // A refused register leaves the record empty, so the next cycle registers again even with the
    // same addresses. When a change is refused, the old registration has already been withdrawn,
    // so the retry has nothing to unregister.
    run_steps({
        {"first cycle refused", lan, {}, {}, true, false, {"register"}, {}},
        {"same addresses: tried again", lan, {}, {}, false, false, {"register"}, std::nullopt},
        {"then left alone", lan, {}, {}, false, false, {}, {}},
        {"change refused: old one is withdrawn first", lan2, {}, {}, true, false, {"unregister", "register"}, {}},
        {"retried with nothing to withdraw", lan2, {}, {}, false, false, {"register"}, std::nullopt},
    });
}

TEST(Advertisement, RegistrationTheResponderLostIsRegisteredAgain) {
    const auto lan = ips({"192.168.1.20"});
    // The addresses never change here; the lost report alone forces the unregister and register,
    // and the next cycle is quiet again.
    run_steps({
        {"registered", lan, {}, {}, false, false, {"register"}, std::nullopt},
        {"lost: withdrawn and registered again", lan, {}, {}, false, true, {"unregister", "register"}, std::nullopt},
        {"settled", lan, {}, {}, false, false, {}, {}},
    });
}

TEST(Advertisement, PrimaryTailscaleChangeAloneReRegisters) {
    // The same sorted address list, but the primary Tailscale address (and
    // with it the `ts` property) differs.
    const auto ts_v6 = ips({"fd7a:115c:a1e0::1"});
    run_steps({
        {"v6 primary", ips({"100.64.0.9"}), ts_v6, {}, false, false, {"register"}, "[fd7a:115c:a1e0::1]:49182"},
        {"v4 primary, same sorted set",
         {},
         ips({"fd7a:115c:a1e0::1", "100.64.0.9"}),
         {},
         false,
         false,
         {"unregister", "register"},
         "100.64.0.9:49182"},
    });
}

}  // namespace
}  // namespace korvex
