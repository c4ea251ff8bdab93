#pragma once
#include "host/private/guard.h"
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>

#include "host/private/handshake_gate.h"

namespace korvex::host {

class HostShared;

// One accepted connection, from the first handshake frame to the clean-up.
// The ticket counts it as unestablished until it is established; the
// handshake must be done 10 s after its accept time. Decoding a handshake
// body and its signatures and key agreement run on `work`, away from the
// thread that carries every device's input.
asio::awaitable<void> run_session(asio::ip::tcp::socket socket, asio::any_io_executor work,
                                  std::shared_ptr<HostShared> host, HandshakeTicket ticket);

}  // namespace korvex::host
