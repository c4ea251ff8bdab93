/*
 * Builds the lines a person reads for a pairing offer, plus the notice for a pairing that could
 * not be saved; each function stands alone and returns a new string, with a placeholder for an
 * empty endpoint.
 */
#include "core/protocol/pairing_offer_text.h"

namespace korvex {

// Only a six-character code is split, three characters, a space, then the rest; the characters are
// not checked to be digits.
std::string group_code(std::string_view code) {
    if (code.size() != 6) return std::string(code);
    return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
}

std::string lan_line(std::string_view lan) { return "LAN: " + (lan.empty() ? std::string("-") : std::string(lan)); }

std::string tailscale_line(std::string_view ts) {
    return "Tailscale: " + (ts.empty() ? std::string("Not connected") : std::string(ts));
}

std::string fingerprint_line(const Key32& host_ed25519_public) {
    return "Fingerprint: " + host_fingerprint(host_ed25519_public);
}

std::string pairing_not_saved_text(std::string_view device_name, std::string_view reason) {
    return "Pairing with " + std::string(device_name) + " could not be saved, so it was not made: " +
           std::string(reason);
}

}  // namespace korvex
