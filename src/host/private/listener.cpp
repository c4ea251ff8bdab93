/*
 * Binds the host's listening sockets and accepts its TCP connections. bind_listeners walks a port
 * range until one port carries both an IPv4 TCP acceptor and an IPv4 UDP socket, then adds IPv6
 * twins when they bind. run_accept_loop screens each accepted peer by the local-address rule and
 * the handshake gate, then starts a session on a fresh strand with the ticket it won.
 */
#include "host/private/listener.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "host/private/address.h"
#include "host/private/host_shared.h"
#include "host/private/session.h"
#include "core/ports/host_os.h"

namespace korvex::host {
namespace {

using asio::ip::tcp;
using asio::ip::udp;

// Keeps both the system's message and its numeric code.
Error socket_error(const std::error_code& ec) { return Error{ec.message(), static_cast<std::uint32_t>(ec.value())}; }

// Each step runs only if all before it succeeded; the first error code becomes the returned Error.
// v6_only and the OS hook come before bind.
Result<tcp::acceptor> bind_tcp(const HostOs& os, asio::io_context& io, const tcp::endpoint& endpoint) {
    tcp::acceptor acceptor(io);
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && endpoint.address().is_v6()) {
        // Linux makes IPv6 sockets dual-stack by default, which would collide
        // with the IPv4 socket on the same port.
        acceptor.set_option(asio::ip::v6_only(true), ec);
    }
    if (!ec) os.prepare_stream_listener(static_cast<std::uintptr_t>(acceptor.native_handle()));
    if (!ec) acceptor.non_blocking(true, ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(128, ec);
    if (ec) return std::unexpected(socket_error(ec));
    return acceptor;
}

}  // namespace

Result<udp::socket> bind_datagram_socket(const HostOs& os, asio::io_context& io, const udp::endpoint& endpoint) {
    udp::socket socket(io);
    std::error_code ec;
    socket.open(endpoint.protocol(), ec);
    if (ec) return std::unexpected(socket_error(ec));
    std::error_code ignored;
    // Failures to enlarge the buffer or set v6_only are ignored; only open, non_blocking and bind
    // fail the call.
    socket.set_option(asio::socket_base::receive_buffer_size(1 << 20), ignored);
    if (endpoint.address().is_v6()) socket.set_option(asio::ip::v6_only(true), ignored);
    os.prepare_datagram_socket(static_cast<std::uintptr_t>(socket.native_handle()));
    // Non-blocking is required: the datagram reader drains the socket with receives that must
    // report would_block when it is empty instead of stalling.
    socket.non_blocking(true, ec);
    if (!ec) socket.bind(endpoint, ec);
    if (ec) return std::unexpected(socket_error(ec));
    return socket;
}

Result<ListenerSet> bind_listeners(const HostOs& os, asio::io_context& io, asio::io_context& datagram_io,
                                   std::uint16_t first_port, std::uint16_t last_port) {
    std::optional<Error> last_error;
    // A 32-bit counter: with last_port 65535, p reaches 65536 and the loop ends where a 16-bit one
    // would wrap to 0.
    for (std::uint32_t p = first_port; p <= last_port; ++p) {
        auto port = static_cast<std::uint16_t>(p);
        // Any failure at a port moves to the next one and records its error; an acceptor already
        // bound at that port is closed as its Result leaves scope.
        auto tcp4 = bind_tcp(os, io, tcp::endpoint(asio::ip::address_v4::any(), port));
        if (!tcp4) {
            last_error = tcp4.error();
            continue;
        }
        std::error_code ec;
        // Read back rather than taken from p, since port 0 lets the system choose.
        std::uint16_t tcp_port = tcp4->local_endpoint(ec).port();
        if (ec) {
            last_error = socket_error(ec);
            continue;
        }
        // Port 0 (tests) lets each socket take any free port of its own.
        auto udp4 = bind_datagram_socket(os, datagram_io, udp::endpoint(asio::ip::address_v4::any(), p == 0 ? 0 : tcp_port));
        if (!udp4) {
            last_error = udp4.error();
            continue;
        }
        std::uint16_t udp_port = udp4->local_endpoint(ec).port();
        if (ec) {
            last_error = socket_error(ec);
            continue;
        }
        ListenerSet set{std::move(*tcp4), std::move(*udp4), std::nullopt, std::nullopt, tcp_port, udp_port};
        // IPv6 is optional: a failed bind leaves the field empty and the IPv4 pair still stands.
        if (auto tcp6 = bind_tcp(os, io, tcp::endpoint(asio::ip::address_v6::any(), tcp_port))) set.tcp_v6 = std::move(*tcp6);
        if (auto udp6 = bind_datagram_socket(os, datagram_io, udp::endpoint(asio::ip::address_v6::any(), udp_port)))
            set.udp_v6 = std::move(*udp6);
        return set;
    }
    // Only an empty range, first_port above last_port, gets here with no error recorded.
    if (last_error) return std::unexpected(*last_error);
    return fail("no free port");
}

// Runs until the acceptor is closed or cancelled, which ends the wait with operation_aborted.
asio::awaitable<void> run_accept_loop(tcp::acceptor acceptor, asio::io_context& sessions,
                                      std::shared_ptr<HostShared> host) {
    using namespace std::chrono_literals;
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        // Each session gets a strand of its own: its tasks and wake-ups run
        // serially whatever runs the context.
        auto strand = asio::make_strand(sessions.get_executor());
        auto [ec, socket] = co_await acceptor.async_accept(strand, asio::experimental::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) co_return;
        // Other accept errors pause 50 ms before the next try, so a lasting failure does not spin.
        if (ec) {
            pause.expires_after(50ms);
            co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        std::error_code peer_ec;
        auto peer = socket.remote_endpoint(peer_ec);
        std::error_code local_ec;
        auto local = socket.local_endpoint(local_ec);
        if (peer_ec || local_ec) {
            // As for an accept error: whatever failed (descriptors, memory)
            // is given a moment rather than a busy loop of accepts.
            socket.close(peer_ec);
            pause.expires_after(50ms);
            co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        std::optional<HandshakeTicket> ticket;
        // The snapshot is read for each connection, so addresses discovery publishes apply from
        // the next accept.
        if (admits_connection(peer.address(), local.address(), host->endpoints().read())) {
            const auto native = static_cast<std::uintptr_t>(socket.native_handle());
            // Counted by canonical address, so a v4-mapped peer on the IPv6 socket shares its IPv4
            // count. The ender captures the native handle, not the socket, since the socket moves
            // into the session; the gate calls it only while the ticket is held.
            ticket = host->handshake_gate().admit(to_ip_address(canonical_address(peer.address())),
                                                  [&os = host->services().os, native] { os.end_connection(native); });
        }
        if (!ticket) {
            // Not local, or too many handshakes already open: closed unread.
            socket.close(peer_ec);
            continue;
        }
        // The session takes the ticket and releases it before its socket closes; until then the
        // gate may end the connection through the handle captured above.
        asio::co_spawn(strand, run_session(std::move(socket), acceptor.get_executor(), host, std::move(*ticket)),
                       asio::detached);
    }
}

}  // namespace korvex::host
