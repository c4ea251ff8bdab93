#include "host/private/datagram_task.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <array>
#if defined(__linux__)
#include <sys/socket.h>

#include <cerrno>
#endif

#include "core/protocol/datagram.h"
#include "host/private/address.h"
#include "host/private/host_shared.h"

namespace korvex::host {
namespace {

using asio::ip::udp;
using namespace std::chrono_literals;

constexpr std::size_t kBatchSize = 32;
constexpr std::size_t kMaxKept = 64;

// Fixed buffers, reused for every batch: nothing is allocated per datagram.
struct Batch {
    std::array<std::array<std::uint8_t, kMaxKept>, kBatchSize> data{};
    std::array<std::size_t, kBatchSize> size{};
    std::array<udp::endpoint, kBatchSize> from{};
    std::size_t count = 0;
    struct Ack {
        std::size_t index;
        DatagramAck bytes;
    };
    std::array<Ack, kBatchSize> acks{};
    std::size_t ack_count = 0;
#if defined(__linux__)
    std::array<mmsghdr, kBatchSize> headers{};
    std::array<iovec, kBatchSize> vectors{};
#else
    std::array<std::uint8_t, 2048> receive{};
#endif
};

// Drains what the socket holds, up to a batch; false after a receive error.
// Datagrams longer than any this host takes are dropped unread.
#if defined(__linux__)
// One recvmmsg takes the whole batch: a datagram costs one call where a
// loop of receives would make a second that finds the socket empty.
bool collect(udp::socket& socket, Batch& batch) {
    batch.count = 0;
    for (std::size_t i = 0; i < kBatchSize; ++i) {
        batch.vectors[i] = {batch.data[i].data(), kMaxKept};
        msghdr& header = batch.headers[i].msg_hdr;
        header = {};
        header.msg_name = batch.from[i].data();
        header.msg_namelen = static_cast<socklen_t>(batch.from[i].capacity());
        header.msg_iov = &batch.vectors[i];
        header.msg_iovlen = 1;
    }
    int n = 0;
    do n = ::recvmmsg(socket.native_handle(), batch.headers.data(), kBatchSize, MSG_DONTWAIT, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    for (int i = 0; i < n; ++i) {
        const msghdr& header = batch.headers[static_cast<std::size_t>(i)].msg_hdr;
        if (header.msg_flags & MSG_TRUNC) continue;  // longer than kMaxKept
        batch.from[batch.count] = batch.from[static_cast<std::size_t>(i)];
        batch.from[batch.count].resize(header.msg_namelen);
        batch.size[batch.count] = batch.headers[static_cast<std::size_t>(i)].msg_len;
        if (batch.count != static_cast<std::size_t>(i))
            batch.data[batch.count] = batch.data[static_cast<std::size_t>(i)];
        ++batch.count;
    }
    return true;
}
#else
bool collect(udp::socket& socket, Batch& batch) {
    batch.count = 0;
    while (batch.count < kBatchSize) {
        std::error_code ec;
        udp::endpoint from;
        std::size_t n = socket.receive_from(asio::buffer(batch.receive), from, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
        if (ec) return batch.count > 0;
        if (n > kMaxKept) continue;
        std::copy_n(batch.receive.begin(), n, batch.data[batch.count].begin());
        batch.size[batch.count] = n;
        batch.from[batch.count] = from;
        ++batch.count;
    }
    return true;
}
#endif

void process(LockedCore& locked, Batch& batch, std::uint64_t now) {
    batch.ack_count = 0;
    if (batch.count >= 2) locked.input.set_coalesce_moves(true);
    for (std::size_t i = 0; i < batch.count; ++i) {
        asio::ip::address source = canonical_address(batch.from[i].address());
        // The address a datagram arrived on is not known here (that would
        // take IP_PKTINFO through recvmsg / WSARecvMsg), so the plain local
        // rule stands, carrier-grade NAT range included. It admits nothing
        // new: a datagram must come from the address of a session whose
        // connection passed the stricter accept rule and open under its key.
        if (batch.size[i] != kInputDatagramSize || !is_local_peer(source)) continue;
        ByteView datagram(batch.data[i].data(), batch.size[i]);
        for (const auto& [client_id, entry] : locked.sessions) {
            if (entry.peer_ip != source) continue;
            auto event = open_input_datagram(entry.session_key, datagram);
            if (!event) continue;
            locked.input.dispatch_event(client_id, *event, now);
            if (event->flags & 1u) batch.acks[batch.ack_count++] = {i, build_datagram_ack(entry.session_key, event->seq)};
            break;
        }
    }
    locked.input.set_coalesce_moves(false);
    locked.input.flush_move();
}

asio::awaitable<void> send_acks(udp::socket& socket, const Batch& batch) {
    for (std::size_t k = 0; k < batch.ack_count; ++k) {
        const auto& ack = batch.acks[k];
        for (;;) {
            std::error_code ec;
            socket.send_to(asio::buffer(ack.bytes), batch.from[ack.index], 0, ec);
            if (ec != asio::error::would_block && ec != asio::error::try_again) break;  // sent, or a failure we ignore
            auto [wait_ec] = co_await socket.async_wait(udp::socket::wait_write, asio::experimental::as_tuple(asio::use_awaitable));
            if (wait_ec) break;
        }
    }
}

asio::awaitable<void> run_datagram_task(udp::socket socket, std::shared_ptr<HostShared> host) {
    // After a batch the socket is read again before the task waits: in a
    // stream the next batch is often there already, and a wait costs a
    // re-arm and a wake-up; for a lone datagram the read that finds
    // nothing comes after it was injected, not before. A few batches per
    // wake-up at most, so the other tasks on this thread get their turn.
    constexpr int kBatchesPerWake = 4;
    auto batch = std::make_unique<Batch>();
    asio::steady_timer pause(socket.get_executor());
    for (;;) {
        auto [ec] = co_await socket.async_wait(udp::socket::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) co_return;
        bool received = !ec;
        for (int round = 0; received && round < kBatchesPerWake; ++round) {
            received = collect(socket, *batch);
            if (!received || batch->count == 0) break;
            std::uint64_t now = host->monotonic_ms();
            host->with_core([&](LockedCore& locked) { process(locked, *batch, now); });
            co_await send_acks(socket, *batch);
        }
        if (!received) {
            pause.expires_after(5ms);
            co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        }
    }
}

}  // namespace

void spawn_datagram_task(asio::io_context& io, udp::socket socket, std::shared_ptr<HostShared> host) {
    asio::co_spawn(io, run_datagram_task(std::move(socket), std::move(host)), asio::detached);
}

}  // namespace korvex::host
