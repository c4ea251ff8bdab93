// The host's memory after abuse: connections held in every handshake state,
// sessions that come and go, stray datagrams. Measured by the counting
// allocation operators of this program, so the allocator's caching does not
// blur the figure.
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

#include "client/events.h"
#include "core/protocol/messages.h"
#include "host/host_fixture.h"
#include "host/live_heap.h"

namespace korvex::test {
namespace {

using HeapAfterAbuse = HostFixture;

// Everything the host takes on for connections in every handshake state, for
// sessions that come and go and for datagrams nobody may send, it gives back:
// afterwards the program's heap is where it was before the abuse.
TEST_F(HeapAfterAbuse, ReturnsToTheIdleFigure) {
    Client keeper = paired_client("Keeper");
    (void)control().start_pairing();

    auto send_plain = [](client::Connection& c, MessageType type, const std::string& body) {
        (void)c.send_frame(type, as_bytes(body), false);
    };
    using Step = std::function<void(client::Connection&)>;
    const std::vector<Step> states = {
        [](client::Connection&) {},
        [](client::Connection& c) { (void)c.send_raw(raw_frame(100, 0x10, as_bytes(std::string_view("{\"cl")))); },
        [&](client::Connection& c) {
            PairRequest request;
            request.client_id = client::new_client_identity(os_random()).client_id;
            request.device_name = "Holder";
            send_plain(c, MessageType::PairRequest, encode_json(request));
            (void)c.receive_frame(5s);
        },
        [&](client::Connection& c) {
            AuthHello hello;
            hello.client_id = keeper.identity.client_id;
            send_plain(c, MessageType::AuthHello, encode_json(hello));
            (void)c.receive_frame(5s);
        },
        [&](client::Connection& c) { (void)c.authenticate(keeper.identity, host_public(), "Extra"); },
    };

    // Holds `per_state` connections in each state at once, sends a burst of
    // stray datagrams meanwhile, then lets them all go.
    auto abuse = [&](int per_state) {
        std::vector<client::Connection> held;
        held.reserve(states.size() * static_cast<std::size_t>(per_state));
        for (int i = 0; i < per_state; ++i) {
            for (const auto& step : states) {
                client::Connection c;
                if (!c.connect("127.0.0.1", port(), 10s)) continue;
                step(c);
                held.push_back(std::move(c));
            }
        }
        asio::io_context io;
        asio::ip::udp::socket stranger(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
        const asio::ip::udp::endpoint host_end(asio::ip::make_address("127.0.0.1"), udp_port());
        std::mt19937 gen(11);
        std::array<std::uint8_t, kInputDatagramSize> noise{};
        for (int i = 0; i < 5000; ++i) {
            for (auto& b : noise) b = static_cast<std::uint8_t>(gen());
            std::error_code ec;
            stranger.send_to(asio::buffer(noise), host_end, 0, ec);
        }
        EXPECT_TRUE(keeper.connection.ping(2)) << "the paired client is served throughout";
        for (auto& c : held) c.close();
    };
    auto settled = [&] { return eventually([&] { return input_knows(1); }); };

    // A first round of the same size, so what is set up once and then kept
    // for reuse is part of the idle figure: per-thread caches, and the I/O
    // library's pool of socket states, which stays at its high-water mark of
    // concurrent sockets (about 230 bytes each).
    abuse(40);
    ASSERT_TRUE(settled());
    std::this_thread::sleep_for(200ms);
    const std::int64_t idle = live_heap_bytes();
    reset_peak_heap_bytes();

    abuse(40);
    ASSERT_TRUE(settled());
    const std::int64_t peak = peak_heap_bytes();
    // Slack for this test's own records of the sessions that came and went
    // (about 10 KiB); 200 bytes kept for each of the 200 connections would exceed it.
    constexpr std::int64_t kSlack = 32 * 1024;
    const bool back = eventually([&] { return live_heap_bytes() <= idle + kSlack; });
    const std::int64_t after = live_heap_bytes();
    std::printf("heap in use: idle %lld KiB, peak %lld KiB, afterwards %lld KiB\n", static_cast<long long>(idle / 1024),
                static_cast<long long>(peak / 1024), static_cast<long long>(after / 1024));
    EXPECT_GT(peak - idle, 1024 * 1024) << "the abuse held memory while it lasted";
    EXPECT_TRUE(back) << "still " << (after - idle) << " bytes above the idle figure";

    // And the client goes on working.
    ASSERT_TRUE(keeper.connection.send_event(numbered(client::key_event(0x04, client::KeyAction::Down), 1)));
    ASSERT_TRUE(keeper.connection.ping(3));
    auto log = wait_for_sink(1);
    EXPECT_NE(std::find(log.begin(), log.end(), "a down"), log.end());
}

}  // namespace
}  // namespace korvex::test
