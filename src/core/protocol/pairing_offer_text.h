#pragma once
// How a pairing offer is put into words for a person: the code in two
// groups and the two address lines. One rule for the tray's flyout and the
// Linux console.
#include <string>
#include <string_view>

namespace korvex {

// "123456" as "123 456"; any other length unchanged.
std::string group_code(std::string_view code);

// The offer's address lines, from the endpoint texts the offer names
// ("addr:port", empty when there is none).
std::string lan_line(std::string_view lan_endpoint);
std::string tailscale_line(std::string_view tailscale_endpoint);

// What the user is told when a pairing was taken back because the store
// could not be written.
std::string pairing_not_saved_text(std::string_view device_name, std::string_view reason);

}  // namespace korvex
