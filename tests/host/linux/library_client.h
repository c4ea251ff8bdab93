#pragma once
// A device paired through the client library with the real host, from the
// pairing URI the host printed: for what korvex-remote has no command for.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "client/connection.h"
#include "core/ports/random_source.h"
#include "core/protocol/pairing_uri.h"

namespace korvex::test {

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
