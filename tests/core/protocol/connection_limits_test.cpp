#include "core/protocol/connection_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvex {
namespace {

IpAddress ip(std::string_view text) { return *IpAddress::parse(text); }

TEST(UnestablishedConnections, CapPerPeerAndPlacesFreedOnRelease) {
    UnestablishedConnections count;
    std::vector<ConnectionTicketId> tickets;
    for (std::size_t i = 0; i < kMaxUnestablishedPerPeer; ++i) {
        auto admission = count.admit(ip("10.0.0.1"));
        ASSERT_TRUE(admission.ticket);
        EXPECT_FALSE(admission.evicted);
        tickets.push_back(*admission.ticket);
    }
    auto refused = count.admit(ip("10.0.0.1"));
    EXPECT_FALSE(refused.ticket) << "one peer's cap";
    EXPECT_FALSE(refused.evicted) << "a refusal takes nobody's place";
    EXPECT_EQ(count.of(ip("10.0.0.1")), kMaxUnestablishedPerPeer);
    count.release(tickets.front());
    EXPECT_TRUE(count.admit(ip("10.0.0.1")).ticket) << "a released place is free again";
    count.release(tickets.front());  // released before: nothing changes
    count.release(999'999);          // never given: nothing changes
    EXPECT_EQ(count.total(), kMaxUnestablishedPerPeer);
}

TEST(UnestablishedConnections, PeersAreIpv4AddressesAndIpv6Slash64s) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7", "192.168.1.8", false},
        {"::ffff:192.168.1.7", "192.168.1.7", true},
        {"fe80::1", "fe80::dead:beef:1:2", true},  // link-local addresses are free to choose
        {"fd12:3456:789a:1::5", "fd12:3456:789a:1:ffff::9", true},
        {"fd12:3456:789a:1::5", "fd12:3456:789a:2::5", false},
        {"fe80::1", "fd12::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(peer_group(ip(c.a)) == peer_group(ip(c.b)), c.same) << c.a << " " << c.b;

    UnestablishedConnections count;
    for (std::size_t i = 0; i < kMaxUnestablishedPerPeer; ++i)
        ASSERT_TRUE(count.admit(ip(("fe80::" + std::to_string(i + 1)).c_str())).ticket);
    EXPECT_FALSE(count.admit(ip("fe80::ab:cd:ef:1")).ticket) << "one /64's cap, whatever the address";
    EXPECT_TRUE(count.admit(ip("fe80:0:0:1::1")).ticket) << "another /64";
    EXPECT_EQ(count.of(ip("fe80::99")), kMaxUnestablishedPerPeer);
}

// A full table: who makes room for a newcomer. Each row fills the table
// with the given peers' connections, in order, then admits the newcomer.
TEST(UnestablishedConnections, AFullTableMakesRoomFromThePeerHoldingTheMost) {
    struct Fill {
        std::string peer;
        std::size_t count;
    };
    struct Case {
        const char* what;
        std::vector<Fill> fill;  // adds up to kMaxUnestablished
        const char* newcomer;
        std::size_t evicted_index;  // position in fill order of the connection that goes
        const char* evicted_peer;
    };
    const std::vector<Case> cases = {
        {"four flooders at their cap: the oldest of the first",
         {{"10.0.0.1", 16}, {"10.0.0.2", 16}, {"10.0.0.3", 16}, {"10.0.0.4", 16}}, "192.168.1.50", 0, "10.0.0.1"},
        {"the one holding the most, not the oldest",
         {{"10.0.0.1", 10}, {"fe80::1", 16}, {"10.0.0.3", 16}, {"10.0.0.4", 16}, {"10.0.0.5", 6}}, "192.168.1.50",
         10, "fe80::1"},
        {"a /64 holds one share however many addresses it uses",
         {{"fe80::1", 4}, {"fe80::2", 4}, {"fe80::3", 4}, {"fe80::4", 4}, {"10.0.0.1", 15}, {"10.0.0.2", 15},
          {"10.0.0.3", 15}, {"10.0.0.4", 1}, {"192.168.1.50", 2}},
         "192.168.1.60", 0, "fe80::1"},
        {"a flooder connecting again replaces its own oldest",
         {{"10.0.0.1", 15}, {"10.0.0.2", 15}, {"10.0.0.3", 15}, {"10.0.0.4", 15}, {"192.168.1.50", 4}}, "10.0.0.3",
         30, "10.0.0.3"},
        {"one each: the oldest of all",
         [] {
             std::vector<Fill> f;
             for (int i = 0; i < 64; ++i) f.push_back({"10.1.0." + std::to_string(i + 1), 1});
             return f;
         }(),
         "192.168.1.50", 0, "10.1.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UnestablishedConnections count;
        std::vector<ConnectionTicketId> tickets;
        for (const auto& f : c.fill)
            for (std::size_t i = 0; i < f.count; ++i) {
                auto admission = count.admit(ip(f.peer));
                ASSERT_TRUE(admission.ticket) << f.peer;
                ASSERT_FALSE(admission.evicted) << "room left";
                tickets.push_back(*admission.ticket);
            }
        ASSERT_EQ(count.total(), kMaxUnestablished);
        const std::size_t before = count.of(ip(c.evicted_peer));
        auto admission = count.admit(ip(c.newcomer));
        ASSERT_TRUE(admission.ticket) << "the newcomer is admitted";
        ASSERT_TRUE(admission.evicted);
        EXPECT_EQ(*admission.evicted, tickets.at(c.evicted_index));
        EXPECT_EQ(count.total(), kMaxUnestablished);
        if (peer_group(ip(c.evicted_peer)) != peer_group(ip(c.newcomer))) {
            EXPECT_EQ(count.of(ip(c.evicted_peer)), before - 1);
        }
        // The evicted ticket is gone already: releasing it again changes nothing.
        count.release(*admission.evicted);
        EXPECT_EQ(count.total(), kMaxUnestablished);
    }
}

// The scene of a flood while the user's phone pairs: one /64 from four
// addresses and one IPv4 address hold their caps, two more machines fill
// the table; the phone's connection still gets in, and keeps its place
// while the flood goes on.
TEST(UnestablishedConnections, APhoneGetsInAndStaysInThroughAFlood) {
    UnestablishedConnections count;
    const char* flooders[] = {"fe80::1", "fe80::2", "fe80::3", "fe80::4", "10.0.0.9", "10.0.0.10", "10.0.0.11"};
    auto flood = [&](int rounds) {
        for (int r = 0; r < rounds; ++r)
            for (const char* f : flooders) (void)count.admit(ip(f));
    };
    flood(16);
    ASSERT_EQ(count.total(), kMaxUnestablished);
    EXPECT_EQ(count.of(ip("fe80::1")), kMaxUnestablishedPerPeer);
    auto phone = count.admit(ip("192.168.1.50"));
    ASSERT_TRUE(phone.ticket);
    flood(50);
    // Not evicted: releasing it frees a place.
    count.release(*phone.ticket);
    EXPECT_EQ(count.total(), kMaxUnestablished - 1);
    EXPECT_EQ(count.of(ip("192.168.1.50")), 0u);
}

}  // namespace
}  // namespace korvex
