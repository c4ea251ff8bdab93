/*
 * Decodes UTF-8 one strictly checked code point at a time. Validation and UTF-16 conversion both
 * walk the text by the returned step length, where length 0 marks ill-formed bytes. append_utf8
 * encodes in the other direction.
 */
#include "core/base/utf8.h"

#include <algorithm>
#include <cstdint>

namespace korvex {

Utf8Step next_code_point(std::string_view text, std::size_t at) {
    auto b = static_cast<std::uint8_t>(text[at]);
    if (b < 0x80) return {b, 1};
    std::size_t extra;
    std::uint32_t cp;
    // Lead bytes C0, C1 and F5 and above fall to the final else, and so do stray continuation
    // bytes.
    if (b >= 0xC2 && b <= 0xDF) { extra = 1; cp = b & 0x1Fu; }
    else if (b >= 0xE0 && b <= 0xEF) { extra = 2; cp = b & 0x0Fu; }
    else if (b >= 0xF0 && b <= 0xF4) { extra = 3; cp = b & 0x07u; }
    else return {};
    // The last continuation byte must exist: with size 4, at 2 and extra 2 the code needs text[4],
    // so it fails.
    if (at + extra >= text.size()) return {};
    for (std::size_t k = 1; k <= extra; ++k) {
        auto c = static_cast<std::uint8_t>(text[at + k]);
        if ((c & 0xC0) != 0x80) return {};
        cp = cp << 6 | (c & 0x3Fu);
    }
    // Overlong three- and four-byte forms are caught by their value: E0 80 80 decodes to 0, which
    // is below 0x800.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return {};
    return {static_cast<char32_t>(cp), extra + 1};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        Utf8Step step = next_code_point(text, i);
        if (step.length == 0) return false;
        i += step.length;
    }
    return true;
}

std::u16string utf8_to_utf16(std::string_view text, std::size_t max_units) {
    std::u16string out;
    out.reserve(std::min(text.size(), max_units));
    for (std::size_t i = 0; i < text.size();) {
        Utf8Step step = next_code_point(text, i);
        // Each ill-formed spot gives one U+FFFD, and the walk then moves on by a single byte.
        auto cp = step.length == 0 ? std::uint32_t{0xFFFD} : static_cast<std::uint32_t>(step.cp);
        std::size_t units = cp >= 0x10000 ? 2 : 1;
        // A pair that no longer fits ends the output rather than being split.
        if (out.size() + units > max_units) break;
        if (units == 2) {
            cp -= 0x10000;
            // U+1F600 becomes 0xF600 after the subtraction, which gives D83D and then DE00.
            out.push_back(static_cast<char16_t>(0xD800 | cp >> 10));
            out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += step.length == 0 ? 1 : step.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    auto cp = static_cast<std::uint32_t>(c);
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 gives C3 A9.
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace korvex
