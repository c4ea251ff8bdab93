/*
 * Checks the discovery cycle that gathers this host's addresses and Tailscale status.
 * should_refresh_status decides when to ask Tailscale again, and fetch_ts_status tries the local
 * API before the command. DiscoveryCycle::run_cycle lists the interface addresses, merges the
 * fresh or cached status, publishes into a SharedEndpointSnapshot, updates the mDNS registration
 * and calls the notifier. In these tests, run_cycle returns true on the cycles whose published
 * snapshot changes, and those are the cycles that notify. Time is a millisecond count passed in by
 * the test.
 */
#include "core/reach/discovery.h"

#include <gtest/gtest.h>

#include "support/discovery_fakes.h"

namespace korvex {
namespace {

using test::ips;

// Self has a DNS name with a trailing dot and two addresses, and there is one peer; the merged
// snapshot is expected without the dot.
const std::string kStatusJson =
    R"({"Self":{"DNSName":"host1.example.","TailscaleIPs":["100.101.102.103","fd7a:115c:a1e0::1234"]},)"
    R"("Peer":{"k":{"TailscaleIPs":["100.88.12.34"]}}})";
// A complete HTTP response wrapped around the status JSON.
const std::string kOkResponse = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + kStatusJson;

TEST(Discovery, RefreshDecision) {
    const auto ts = ips({"100.101.102.103"});
    const auto other_ts = ips({"100.101.102.104"});
    const std::vector<IpAddress> none;
    struct Case {
        const char* what;
        bool queried_before;
        std::uint64_t obtained_ms;
        std::vector<IpAddress> previous;
        std::vector<IpAddress> current;
        std::uint64_t now_ms;
        bool refresh;
    };
    // A refresh happens when Tailscale was never queried, when the Tailscale addresses differ from
    // last cycle's, or when the cache is old: 30 s with Tailscale addresses, 60 s without. For
    // example, with the status obtained at 100 000 and Tailscale up, 129 999 keeps it and 130 000
    // refreshes. A clock earlier than the cached time counts as fresh.
    const Case cases[] = {
        {"never queried", false, 0, none, none, 0, true},
        {"never queried, with Tailscale", false, 0, ts, ts, 5'000'000, true},
        {"fresh, with Tailscale", true, 100'000, ts, ts, 129'999, false},
        {"30 s old, with Tailscale", true, 100'000, ts, ts, 130'000, true},
        {"fresh, without Tailscale", true, 100'000, none, none, 159'999, false},
        {"30 s old is still fresh without Tailscale", true, 100'000, none, none, 130'000, false},
        {"60 s old, without Tailscale", true, 100'000, none, none, 160'000, true},
        {"address appeared", true, 100'000, none, ts, 100'000, true},
        {"address went away", true, 100'000, ts, none, 100'000, true},
        {"address changed", true, 100'000, ts, other_ts, 100'001, true},
        {"clock behind the cache", true, 100'000, ts, ts, 50'000, false},
    };
    for (const auto& c : cases) {
        DiscoveryState state;
        // The cache holds no status, only when it was obtained; the decision is expected from that
        // time and the addresses.
        if (c.queried_before) state.cached = CachedTsStatus{std::nullopt, c.obtained_ms};
        state.previous_tailscale = c.previous;
        EXPECT_EQ(should_refresh_status(state, c.current, c.now_ms), c.refresh) << c.what;
    }
}

TEST(Discovery, FetchPrefersTheLocalApiAndFallsBackToTheCommand) {
    const Result<std::string> no_api = fail("connection refused");
    const Result<CommandOutput> command_ok = CommandOutput{0, R"({"Self":{"DNSName":"from-command."}})"};
    struct Case {
        const char* what;
        bool has_tailscale;
        Result<std::string> api;
        Result<CommandOutput> command;
        int api_calls;
        int command_calls;
        std::optional<std::string> dns_name;  // of Self; "-" for no status at all
    };
    // With a Tailscale address the local API is tried once. The command runs only if the API
    // fails: an error, a non-200 status, a cut-off response or JSON that does not parse. Without a
    // Tailscale address the command runs straight away. A command that exits non-zero, prints no
    // JSON or cannot start yields no status.
    const Case cases[] = {
        {"local API answers", true, kOkResponse, command_ok, 1, 0, "host1.example."},
        {"no Tailscale address: the local API is not tried", false, kOkResponse, command_ok, 0, 1, "from-command."},
        {"403 falls back", true, std::string("HTTP/1.0 403 Forbidden\r\n\r\n") + kStatusJson, command_ok, 1, 1,
         "from-command."},
        {"time-out falls back", true, Result<std::string>(fail("time-out")), command_ok, 1, 1, "from-command."},
        {"invalid JSON falls back", true, std::string("HTTP/1.0 200 OK\r\n\r\n{\"Self\":"), command_ok, 1, 1,
         "from-command."},
        {"short response falls back", true, std::string("HTTP/1."), command_ok, 1, 1, "from-command."},
        {"command exits 1", false, no_api, CommandOutput{1, kStatusJson}, 0, 1, "-"},
        {"command prints no JSON", false, no_api, CommandOutput{0, "Tailscale is stopped."}, 0, 1, "-"},
        {"command cannot start or is stopped", true, no_api, Result<CommandOutput>(fail("not found")), 1, 1, "-"},
        // A parsed document is used even when it has no Self: it then means no status.
        {"local API without Self", true, std::string("HTTP/1.0 200 OK\r\n\r\n{\"Self\":null}"), command_ok, 1, 0,
         std::nullopt},
    };
    for (const auto& c : cases) {
        test::FakeTailscaleClient client;
        client.api_response = c.api;
        client.command_output = c.command;
        auto status = fetch_ts_status(client, c.has_tailscale);
        EXPECT_EQ(client.api_calls, c.api_calls) << c.what;
        EXPECT_EQ(client.command_calls, c.command_calls) << c.what;
        if (c.dns_name == "-") {
            EXPECT_FALSE(status) << c.what;
            continue;
        }
        ASSERT_TRUE(status) << c.what;
        if (c.dns_name) {
            ASSERT_TRUE(status->self) << c.what;
            EXPECT_EQ(status->self->dns_name, c.dns_name) << c.what;
        } else {
            EXPECT_FALSE(status->self) << c.what;
        }
        // Whichever path a case took is also checked: the request must be kLocalApiStatusRequest
        // with an 800 ms deadline, and the command gets a 10 s limit.
        if (c.api_calls > 0) {
            EXPECT_EQ(client.last_request, kLocalApiStatusRequest) << c.what;
            EXPECT_EQ(client.last_deadline, std::chrono::milliseconds(800)) << c.what;
        }
        if (c.command_calls > 0) {
            EXPECT_EQ(client.last_time_limit, std::chrono::seconds(10)) << c.what;
        }
    }
}

// A cycle over the fakes, counting the tray notifications.
struct CycleFixture {
    test::FakeSystemInfo system;
    test::FakeTailscaleClient tailscale;
    // Shared between the cycle, which publishes into it, and the test, which reads the result
    // through it.
    std::shared_ptr<SharedEndpointSnapshot> shared = std::make_shared<SharedEndpointSnapshot>();
    std::shared_ptr<test::FakeAdvertiser> advertiser = std::make_shared<test::FakeAdvertiser>();
    // Counted by the notifier lambda that make hands to the cycle.
    int notifications = 0;

    // advertise=false passes no AdvertisementConfig, so the cycle has no responder to register
    // with.
    DiscoveryCycle make(bool advertise = true) {
        std::optional<AdvertisementConfig> config;
        if (advertise) config = AdvertisementConfig{"host-id", "DESKTOP-4K2J", Key32{}, 49182, advertiser};
        return DiscoveryCycle(system, tailscale, shared, config, [this] { ++notifications; });
    }
};

TEST(Discovery, CycleMergesPublishesAdvertisesAndNotifiesOnlyOnChange) {
    CycleFixture f;
    f.system.addresses = ips({"192.168.1.20", "127.0.0.1", "100.101.102.103", "fe80::1", "fd12::5"});
    f.tailscale.api_response = kOkResponse;
    DiscoveryCycle cycle = f.make();

    // The first cycle changes everything, so it returns true and notifies once.
    EXPECT_TRUE(cycle.run_cycle(1'000));
    EndpointSnapshot s = f.shared->read();
    EXPECT_EQ(s.lan_addresses, ips({"192.168.1.20", "fd12::5"}));
    // The IPv6 Tailscale address came only from the status, since no interface reported it.
    EXPECT_EQ(s.tailscale_addresses, ips({"100.101.102.103", "fd7a:115c:a1e0::1234"}));
    EXPECT_EQ(s.tailscale_peers, ips({"100.88.12.34"}));
    EXPECT_EQ(s.tailscale_dns_name, "host1.example");
    EXPECT_EQ(f.notifications, 1);
    EXPECT_EQ(f.tailscale.api_calls, 1);
    ASSERT_EQ(f.advertiser->registered.size(), 1u);
    // The advertisement follows the merged snapshot, best first: LAN, then Tailscale.
    EXPECT_EQ(f.advertiser->registered[0].addresses,
              ips({"192.168.1.20", "fd12::5", "100.101.102.103", "fd7a:115c:a1e0::1234"}));
    // tailscale_self holds the addresses the status gave for Self.
    EXPECT_EQ(s.tailscale_self, ips({"100.101.102.103", "fd7a:115c:a1e0::1234"}));

    // Same data ten seconds later: the cached status is merged again, no query,
    // no notification, no re-registration.
    EXPECT_FALSE(cycle.run_cycle(11'000));
    EXPECT_EQ(f.shared->read(), s);
    EXPECT_EQ(f.notifications, 1);
    EXPECT_EQ(f.tailscale.api_calls, 1);
    EXPECT_EQ(f.advertiser->log.size(), 1u);

    // 30 s after the query the status is asked for again.
    EXPECT_FALSE(cycle.run_cycle(31'000));
    // The second query at 31 s brings back the same data, so nothing is published, notified or
    // registered again.
    EXPECT_EQ(f.tailscale.api_calls, 2);
    EXPECT_EQ(f.notifications, 1);
}

TEST(Discovery, ChangedTailscaleAddressRefreshesAtOnce) {
    CycleFixture f;
    f.system.addresses = ips({"192.168.1.20"});
    // Exit code 1 gives no status. With no Tailscale address the API is not tried, so only the
    // command counts.
    f.tailscale.command_output = CommandOutput{1, ""};  // Tailscale not running
    DiscoveryCycle cycle = f.make();

    cycle.run_cycle(0);
    EXPECT_EQ(f.tailscale.api_calls, 0);
    EXPECT_EQ(f.tailscale.command_calls, 1);
    // At 10 s the 60 s interval has not passed, so the command does not run again.
    cycle.run_cycle(10'000);
    EXPECT_EQ(f.tailscale.command_calls, 1);

    // Tailscale comes up: queried in the very next cycle, through the local API.
    f.system.addresses = ips({"192.168.1.20", "100.101.102.103"});
    f.tailscale.api_response = kOkResponse;
    // The new Tailscale address differs from previous_tailscale, so the cycle refreshes at once
    // through the API instead of waiting for the interval.
    EXPECT_TRUE(cycle.run_cycle(20'000));
    EXPECT_EQ(f.tailscale.api_calls, 1);
    EXPECT_EQ(f.tailscale.command_calls, 1);
    EXPECT_EQ(f.shared->read().tailscale_dns_name, "host1.example");
    // previous_tailscale follows the interfaces, which reported one address, not the two addresses
    // in the status.
    EXPECT_EQ(cycle.state().previous_tailscale, ips({"100.101.102.103"}));
}

TEST(Discovery, WithoutTailscaleTheCommandRunsOncePerMinute) {
    CycleFixture f;
    f.system.addresses = ips({"192.168.1.20"});
    DiscoveryCycle cycle = f.make();
    // Cycles run every 10 s from 0 to 130 s. With no Tailscale address the 60 s rule lets the
    // command run only at 0, 60 and 120 s. Only the first cycle changes the snapshot, hence one
    // notification.
    for (std::uint64_t t = 0; t <= 130'000; t += 10'000) cycle.run_cycle(t);
    EXPECT_EQ(f.tailscale.command_calls, 3);  // at 0, 60 and 120 s
    EXPECT_EQ(f.tailscale.api_calls, 0);
    EXPECT_EQ(f.notifications, 1);
}

TEST(Discovery, UnavailableStatusLeavesInterfaceDataOnly) {
    CycleFixture f;
    f.system.addresses = ips({"192.168.1.20", "100.101.102.103"});
    // The document parses but has no Self, so the snapshot must equal classification alone, with
    // no peers and no DNS name.
    f.tailscale.api_response = std::string("HTTP/1.0 200 OK\r\n\r\n{}");  // no Self
    DiscoveryCycle cycle = f.make();
    cycle.run_cycle(0);
    EndpointSnapshot expected;
    expected.lan_addresses = ips({"192.168.1.20"});
    expected.tailscale_addresses = ips({"100.101.102.103"});
    EXPECT_EQ(f.shared->read(), expected);
}

TEST(Discovery, StatusGoingAwayIsPublishedAndNotified) {
    CycleFixture f;
    f.system.addresses = ips({"192.168.1.20", "100.101.102.103"});
    f.tailscale.api_response = kOkResponse;
    DiscoveryCycle cycle = f.make();
    cycle.run_cycle(0);
    EXPECT_EQ(f.notifications, 1);

    f.tailscale.api_response = fail("refused");
    f.tailscale.command_output = CommandOutput{1, ""};
    // At 30 s the cache has aged out and both fetch paths fail. The DNS name and the peers going
    // away count as a change that is published and notified.
    EXPECT_TRUE(cycle.run_cycle(30'000));
    EXPECT_FALSE(f.shared->read().tailscale_dns_name);
    EXPECT_TRUE(f.shared->read().tailscale_peers.empty());
    EXPECT_EQ(f.notifications, 2);
}

// Out of descriptors: the addresses have not changed for that. The
// snapshot, the offer and the advertisement keep the last ones, the user is
// told once per spell, and the next good cycle goes on as before.
TEST(Discovery, FailedEnumerationKeepsTheLastAddressesAndSaysSoOnce) {
    CycleFixture f;
    f.system.addresses = ips({"192.168.1.20"});
    std::vector<std::string> notices;
    std::optional<AdvertisementConfig> config =
        AdvertisementConfig{"host-id", "DESKTOP-4K2J", Key32{}, 49182, f.advertiser};
    DiscoveryCycle cycle(f.system, f.tailscale, f.shared, config, [&] { ++f.notifications; },
                         [&](const std::string& line) { notices.push_back(line); });
    cycle.run_cycle(0);
    ASSERT_EQ(f.advertiser->registered.size(), 1u);
    const EndpointSnapshot known = f.shared->read();
    ASSERT_FALSE(known.lan_addresses.empty());

    // While listing fails, cycles return false and publish, notify and register nothing new; the
    // notice is sent once for the whole spell.
    f.system.fail = true;
    EXPECT_FALSE(cycle.run_cycle(10'000));
    EXPECT_FALSE(cycle.run_cycle(20'000));
    EXPECT_EQ(f.shared->read(), known);
    EXPECT_EQ(offer_lan_endpoint(f.shared->read(), 49182), "192.168.1.20:49182");
    EXPECT_EQ(f.notifications, 1);
    EXPECT_EQ(f.advertiser->log.size(), 1u);
    // The registration made on the good cycle is kept through the failures.
    EXPECT_TRUE(cycle.registration().full_name);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("last ones known"), std::string::npos) << notices[0];

    // Recovered by itself; a later spell is told again.
    f.system.fail = false;
    f.system.addresses = ips({"192.168.1.21"});
    // Recovery with a new address is an ordinary change. It also ends the spell, so the failure at
    // 40 s sends a second notice.
    EXPECT_TRUE(cycle.run_cycle(30'000));
    EXPECT_EQ(offer_lan_endpoint(f.shared->read(), 49182), "192.168.1.21:49182");
    f.system.fail = true;
    cycle.run_cycle(40'000);
    EXPECT_EQ(notices.size(), 2u);
}

TEST(Discovery, WithoutResponderNothingIsAdvertised) {
    CycleFixture f;
    f.system.addresses = ips({"192.168.1.20"});
    DiscoveryCycle cycle = f.make(/*advertise=*/false);
    // The cycle still publishes and reports the change; only the registration is skipped.
    EXPECT_TRUE(cycle.run_cycle(0));
    EXPECT_TRUE(f.advertiser->log.empty());
    EXPECT_FALSE(cycle.registration().full_name);
}

}  // namespace
}  // namespace korvex
