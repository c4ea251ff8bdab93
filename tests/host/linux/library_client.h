#pragma once
// The real host's start as the tests see it (the port it says it listens
// on), and a device paired through the client library from the pairing URI
// the host printed: for what korvex-remote has no command for.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "client/connection.h"
#include "host/linux/child_process.h"
#include "core/ports/random_source.h"
#include "core/protocol/pairing_uri.h"

namespace korvex::test {

// The port from the host's "Korvex host listening on port N ..." line, or
// nothing when it did not come within 20 s.
inline std::optional<std::string> listening_port(ChildProcess& host) {
    const std::string prefix = "Korvex host listening on port ";
    auto line = host.read_until([&](const std::string& l) { return l.starts_with(prefix); }, std::chrono::seconds(20));
    if (!line) return std::nullopt;
    std::string port = line->substr(prefix.size());
    return port.substr(0, port.find(' '));
}

inline client::Connection pair_library_client(std::string_view uri, const std::string& port) {
    client::Connection c;
    auto offer = parse_pairing_uri(uri);
    EXPECT_TRUE(offer);
    if (!offer) return c;
    EXPECT_TRUE(c.connect("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), std::chrono::seconds(5)));
    auto paired = c.pair(client::new_client_identity(os_random()), offer->code, "Library Phone", "Model", offer->pk);
    EXPECT_TRUE(paired) << paired.error().text;
    return c;
}

}  // namespace korvex::test
