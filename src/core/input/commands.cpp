/*
 * Does the brightness arithmetic over merged presses and builds Windows command lines. The program
 * and each argument are quoted where needed and joined with single spaces.
 */
#include "core/input/commands.h"

#include <algorithm>

namespace korvex {

std::uint8_t brightness_after(std::uint32_t current, int steps) {
    // A level above 100 counts as 100, and the 64-bit sum cannot overflow: 95 with 2 steps gives
    // 115, which is clamped to 100.
    const std::int64_t level =
        static_cast<std::int64_t>(std::min<std::uint32_t>(current, 100)) + std::int64_t{steps} * kBrightnessStepPercent;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(level, 0, 100));
}

int add_brightness_step(int pending, bool up) {
    return std::clamp(pending + (up ? 1 : -1), -kBrightnessMaxSteps, kBrightnessMaxSteps);
}

std::string quote_windows_argument(std::string_view argument) {
    // An empty argument still goes through quoting and comes out as two quotes, so it keeps its
    // place on the line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    // Backslashes are literal unless they precede a quote; those before a
    // quote (or the closing quote) are doubled.
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            out.append(backslashes + 1, '\\');  // n already written, 2n+1 in all
            out.push_back('"');
            backslashes = 0;
            continue;
        } else {
            backslashes = 0;
        }
        out.push_back(c);
    }
    // Trailing backslashes precede the closing quote, so each one is written twice.
    out.append(backslashes, '\\');
    out.push_back('"');
    return out;
}

std::string windows_command_line(std::string_view program, std::span<const std::string> arguments) {
    std::string line = quote_windows_argument(program);
    for (const auto& argument : arguments) {
        line.push_back(' ');
        line += quote_windows_argument(argument);
    }
    return line;
}

}  // namespace korvex
