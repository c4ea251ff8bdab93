// The host's port is its own: another program asking to share it
// (SO_REUSEADDR, which Windows otherwise grants over a plain bind) is
// refused, for the listener and for the datagram socket.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "host/host_fixture.h"

namespace korvex::test {
namespace {

// Whether a socket of `type` with SO_REUSEADDR binds 0.0.0.0:port.
bool shared_bind_succeeds(int type, std::uint16_t port) {
    SOCKET s = ::socket(AF_INET, type, 0);
    if (s == INVALID_SOCKET) return false;
    BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(s);
    return bound;
}

using ExclusivePort = HostFixture;

TEST_F(ExclusivePort, AnotherSocketCannotShareTheHostsPorts) {
    EXPECT_FALSE(shared_bind_succeeds(SOCK_STREAM, port()));
    EXPECT_FALSE(shared_bind_succeeds(SOCK_DGRAM, udp_port()));
    // Still reachable.
    Client client = paired_client();
    EXPECT_TRUE(client.connection.ping(2));
}

}  // namespace
}  // namespace korvex::test
