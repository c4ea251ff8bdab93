// A pairing offer in words: the code's two groups and the address lines the
// flyout and the console show.
#include <gtest/gtest.h>

#include "core/protocol/pairing_offer_text.h"

namespace korvex {
namespace {

TEST(PairingOfferText, CodeGroupsAndAddressLines) {
    EXPECT_EQ(group_code("123456"), "123 456");
    EXPECT_EQ(group_code("000042"), "000 042");
    EXPECT_EQ(group_code("12345"), "12345");
    EXPECT_EQ(lan_line(""), "LAN: -");
    EXPECT_EQ(lan_line("[fd12::5]:49182"), "LAN: [fd12::5]:49182");
    EXPECT_EQ(tailscale_line(""), "Tailscale: Not connected");
    EXPECT_EQ(tailscale_line("100.64.0.7:49182"), "Tailscale: 100.64.0.7:49182");
    Key32 key{};
    key.fill(7);
    EXPECT_EQ(fingerprint_line(key), "Fingerprint: " + host_fingerprint(key));
}

}  // namespace
}  // namespace korvex
