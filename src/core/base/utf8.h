#pragma once
// The one UTF-8 decoder, and what is built over it: validation, UTF-16 and
// encoding back.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

// One code point of well-formed UTF-8 starting at text[at], and its length in
// bytes; length 0 when the bytes there are not well-formed (no overlong forms,
// no surrogates, nothing above U+10FFFF, nothing cut short).
struct Utf8Step {
    char32_t cp = 0;
    std::size_t length = 0;
};
Utf8Step next_code_point(std::string_view text, std::size_t at);

// Well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// UTF-16 code units of the text; characters beyond U+FFFF become surrogate
// pairs. Byte sequences that are not well-formed UTF-8 become U+FFFD each.
// At most `max_units` units, never half a surrogate pair.
std::u16string utf8_to_utf16(std::string_view text, std::size_t max_units = std::u16string::npos);

void append_utf8(std::string& out, char32_t cp);

}  // namespace korvex
