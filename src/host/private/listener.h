#pragma once
#include "host/private/guard.h"
// The host's listening sockets: one port number for TCP and UDP, IPv4 and,
// where the machine allows, IPv6.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/base/error.h"

namespace korvex {
class HostOs;
}

namespace korvex::host {

class HostShared;

struct ListenerSet {
    asio::ip::tcp::acceptor tcp_v4;
    asio::ip::udp::socket udp_v4;
    std::optional<asio::ip::tcp::acceptor> tcp_v6;
    std::optional<asio::ip::udp::socket> udp_v6;
    std::uint16_t tcp_port = 0;
    std::uint16_t udp_port = 0;
};

// Tries first_port..last_port in order (0 asks the system for any port);
// the error of the last port tried when all fail.
// The datagram sockets belong to `datagram_io`, the rest to `io`; `os`
// gives the socket settings only one system needs.
Result<ListenerSet> bind_listeners(const HostOs& os, asio::io_context& io, asio::io_context& datagram_io,
                                   std::uint16_t first_port, std::uint16_t last_port);

Result<asio::ip::udp::socket> bind_datagram_socket(const HostOs& os, asio::io_context& io,
                                                   const asio::ip::udp::endpoint& endpoint);

// Admits local peers as sessions, closes the others; never returns. The
// sessions run on `sessions`; the costly steps of their handshakes on the
// acceptor's own executor.
asio::awaitable<void> run_accept_loop(asio::ip::tcp::acceptor acceptor, asio::io_context& sessions,
                                      std::shared_ptr<HostShared> host);

}  // namespace korvex::host
