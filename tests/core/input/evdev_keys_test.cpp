#include "core/input/evdev_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "core/input/keysyms.h"

namespace korvex {
namespace {

// Every key the dispatcher can hand a sink, the vocabulary's and the media
// keys, has its own evdev code.
TEST(EvdevKeys, CoverTheVocabularyAndMediaKeysWithoutDuplicates) {
    std::set<std::uint32_t> codes;
    for (const auto& row : key_vocabulary()) {
        auto code = key_code_to_evdev(row.code);
        ASSERT_TRUE(code) << row.name;
        EXPECT_TRUE(codes.insert(*code).second) << row.name;
    }
    for (const auto& media : media_keysyms()) {
        auto code = key_code_to_evdev(vk_to_key_code(media.vk));
        ASSERT_TRUE(code) << media.name;
        EXPECT_TRUE(codes.insert(*code).second) << media.name;
    }
}

// The values of <linux/input-event-codes.h>, written out so the table is
// checked on any build host.
TEST(EvdevKeys, KnownKeys) {
    struct Case {
        std::string_view name;
        std::uint32_t evdev;
    };
    const Case cases[] = {
        {"a", 30},          {"z", 44},          {"1", 2},           {"0", 11},         {"enter", 28},
        {"escape", 1},      {"space", 57},      {"f11", 87},        {"f12", 88},       {"printScreen", 99},
        {"insert", 110},    {"delete", 111},    {"home", 102},      {"end", 107},      {"pageUp", 104},
        {"pageDown", 109},  {"up", 103},        {"down", 108},      {"left", 105},     {"right", 106},
        {"numpadDivide", 98}, {"numpadMultiply", 55}, {"numpad7", 71}, {"numpad0", 82}, {"leftCtrl", 29},
        {"leftShift", 42},  {"leftAlt", 56},    {"leftWin", 125},   {"rightCtrl", 97}, {"rightShift", 54},
        {"rightAlt", 100},
    };
    for (const auto& c : cases) {
        auto usage = parse_key_name(c.name);
        ASSERT_TRUE(usage) << c.name;
        EXPECT_EQ(key_code_to_evdev(*usage_to_key_code(*usage)), c.evdev) << c.name;
    }
    EXPECT_EQ(key_code_to_evdev(vk_to_key_code(0xAD)), 113u);  // mute
    EXPECT_EQ(key_code_to_evdev(vk_to_key_code(0xB3)), 164u);  // play/pause
    EXPECT_FALSE(key_code_to_evdev(KeyCode{0x13, 0, false}));  // Pause: no row, no scan
}

}  // namespace
}  // namespace korvex
