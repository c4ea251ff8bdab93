/*
 * Converts bytes to lower-case hex text and back. hex_decode checks for an even length and sizes a
 * buffer to half the text. hex_decode_into then fills it and refuses a length mismatch or any
 * non-hex digit.
 */
#include "core/base/bytes.h"

namespace korvex {

std::string hex_lower(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high nibble comes first: 0xA7 gives 'a' then '7'.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a non-hex character, which hex_decode_into refuses.
    return -1;
}
}  // namespace

bool hex_decode_into(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = hex_value(text[2 * i]);
        int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "a7" gives 10 << 4 | 7 = 0xA7.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::optional<Bytes> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    if (!hex_decode_into(text, out)) return std::nullopt;
    return out;
}

}  // namespace korvex
