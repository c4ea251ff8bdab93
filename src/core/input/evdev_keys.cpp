#include "core/input/evdev_keys.h"

namespace korvex {
namespace {

struct Pair {
    std::uint16_t from;
    std::uint32_t evdev;
};

// E0-prefixed scan codes of the vocabulary.
constexpr Pair kExtended[] = {
    {0x1C, 96},   // keypad Enter
    {0x1D, 97},   // Right Ctrl
    {0x35, 98},   // keypad /
    {0x37, 99},   // Print Screen (SysRq)
    {0x38, 100},  // Right Alt
    {0x47, 102},  // Home
    {0x48, 103},  // Up
    {0x49, 104},  // Page Up
    {0x4B, 105},  // Left
    {0x4D, 106},  // Right
    {0x4F, 107},  // End
    {0x50, 108},  // Down
    {0x51, 109},  // Page Down
    {0x52, 110},  // Insert
    {0x53, 111},  // Delete
    {0x5B, 125},  // Left Win (Meta)
};

// The media keys' virtual keys.
constexpr Pair kMedia[] = {
    {0xAD, 113},  // mute
    {0xAE, 114},  // volume down
    {0xAF, 115},  // volume up
    {0xB0, 163},  // next track
    {0xB1, 165},  // previous track
    {0xB3, 164},  // play/pause
};

// Set-1 scan codes up to F12 are the evdev codes themselves.
constexpr std::uint16_t kLastPlainScan = 0x58;

std::optional<std::uint32_t> find(const auto& table, std::uint16_t from) {
    for (const auto& pair : table)
        if (pair.from == from) return pair.evdev;
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> key_code_to_evdev(KeyCode code) {
    if (code.scan != 0) {
        if (code.extended) return find(kExtended, code.scan);
        if (code.scan <= kLastPlainScan) return code.scan;
        return std::nullopt;
    }
    return find(kMedia, code.vk);
}

}  // namespace korvex
