#pragma once
// How a pairing offer is put into words for a person: the code in two
// groups, the two address lines and the key fingerprint. One rule for the
// tray's flyout and the Linux console.
#include <string>
#include <string_view>

#include "core/protocol/crypto.h"

namespace korvex {

// "123456" as "123 456"; any other length unchanged.
std::string group_code(std::string_view code);

// The offer's address lines, from the endpoint texts the offer names
// ("addr:port", empty when there is none).
std::string lan_line(std::string_view lan_endpoint);
std::string tailscale_line(std::string_view tailscale_endpoint);
// "Fingerprint: 1a2b3c4d5e6f7a8b": the host key's fingerprint, which a
// device pairing by the typed code checks the host against.
std::string fingerprint_line(const Key32& host_ed25519_public);

// What the user is told when a pairing was taken back because the store
// could not be written.
std::string pairing_not_saved_text(std::string_view device_name, std::string_view reason);

}  // namespace korvex
