#pragma once
// Text helpers of the input path: UTF-8 to UTF-16 for injection and the
// clipboard, and the Unicode case folding and white space that key names are
// compared under.
#include <string>
#include <string_view>

#include "core/base/utf8.h"  // utf8_to_utf16, the decoder

namespace korvex {

// Full Unicode lower-casing (one code point may grow, e.g. U+0130 becomes
// "i" + U+0307). Bytes that are not well-formed UTF-8 are copied unchanged.
std::string lower_case_full(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

}  // namespace korvex
