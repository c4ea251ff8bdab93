// The mapping model: slots and their pressed tests, the names,
// labels and aliases, and the five presets, checked against the preset tables
// written with key names.
#include "core/pad/mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/input/vocabulary.h"

namespace korvex {
namespace {

// A name that parse_key_name does not know records a failed expectation naming it and returns 0.
// The test goes on rather than aborting.
std::uint8_t usage_of(std::string_view name) {
    auto usage = parse_key_name(name);
    EXPECT_TRUE(usage.has_value()) << name;
    return static_cast<std::uint8_t>(usage.value_or(0));
}

// "space", "mouse 2", "Alt+left", "nothing".
Binding binding_of(std::string_view text) {
    // Turns the short forms of the preset table into bindings.
    if (text == "nothing") return Binding::nothing();
    // The button number is taken from the last character only, so this form covers single-digit
    // buttons.
    if (text.starts_with("mouse ")) return Binding::mouse_button(static_cast<std::uint8_t>(text.back() - '0'));
    // "Alt+" is stripped, and the rest is read as a key name with the Alt modifier.
    if (text.starts_with("Alt+")) return Binding::key(usage_of(text.substr(4)), kMapAlt);
    return Binding::key(usage_of(text));
}

// Slot i of PadSlot must be row i. The name is the file's member key and the label is the display
// text. parse_slot_name must turn each name back into its slot.
TEST(PadSlots, NamesLabelsAndOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "A"},
        {"b", "B"},
        {"x", "X"},
        {"y", "Y"},
        {"lb", "LB (left bumper)"},
        {"rb", "RB (right bumper)"},
        {"lt", "LT (left trigger)"},
        {"rt", "RT (right trigger)"},
        {"back", "Back / Select"},
        {"start", "Start"},
        {"l3", "L3 (left stick click)"},
        {"r3", "R3 (right stick click)"},
        {"dpadUp", "D-pad up"},
        {"dpadDown", "D-pad down"},
        {"dpadLeft", "D-pad left"},
        {"dpadRight", "D-pad right"},
    };
    // The size check comes first, so the index loops below cannot run past the table.
    ASSERT_EQ(expected.size(), kPadSlotCount);
    for (std::size_t i = 0; i < kPadSlotCount; ++i) {
        auto slot = static_cast<PadSlot>(i);
        EXPECT_EQ(slot_name(slot), expected[i].first);
        EXPECT_EQ(slot_label(slot), expected[i].second);
        EXPECT_EQ(parse_slot_name(expected[i].first), slot);
    }
}

// Parsing ignores case, underscores, hyphens and surrounding spaces, and knows the Back, Start and
// D-pad aliases. Guide and the empty name have no slot.
TEST(PadSlots, ParsingNormalisesAndKnowsTheAliases) {
    EXPECT_EQ(parse_slot_name("DPAD_UP"), PadSlot::DpadUp);
    EXPECT_EQ(parse_slot_name(" d-pad right "), PadSlot::DpadRight);
    EXPECT_EQ(parse_slot_name("LB"), PadSlot::LB);
    EXPECT_EQ(parse_slot_name("select"), PadSlot::Back);
    EXPECT_EQ(parse_slot_name("View"), PadSlot::Back);
    EXPECT_EQ(parse_slot_name("menu"), PadSlot::Start);
    EXPECT_EQ(parse_slot_name("options"), PadSlot::Start);
    EXPECT_EQ(parse_slot_name("up"), PadSlot::DpadUp);
    EXPECT_EQ(parse_slot_name("down"), PadSlot::DpadDown);
    EXPECT_EQ(parse_slot_name("left"), PadSlot::DpadLeft);
    EXPECT_EQ(parse_slot_name("right"), PadSlot::DpadRight);
    EXPECT_EQ(parse_slot_name("guide"), std::nullopt);
    EXPECT_EQ(parse_slot_name(""), std::nullopt);
}

// The first six slots, A, B, X, Y, LB and RB, take bits 0x001 to 0x020 in that order. Each bit
// presses its own slot and no other, which is what the check i == j tests.
TEST(PadSlots, PressedTests) {
    const std::uint16_t bits[] = {0x001, 0x002, 0x004, 0x008, 0x010, 0x020};
    for (std::size_t i = 0; i < std::size(bits); ++i) {
        PadState s;
        s.buttons = bits[i];
        for (std::size_t j = 0; j < kPadSlotCount; ++j) {
            EXPECT_EQ(slot_pressed(static_cast<PadSlot>(j), s), i == j) << i << " " << j;
        }
    }
    // The buttons for Back, Start, L3 and R3 sit on bits that are not in slot order: Back 0x200,
    // Start 0x100, L3 0x040, R3 0x080.
    PadState s;
    s.buttons = 0x200;
    EXPECT_TRUE(slot_pressed(PadSlot::Back, s));
    s.buttons = 0x100;
    EXPECT_TRUE(slot_pressed(PadSlot::Start, s));
    s.buttons = 0x040;
    EXPECT_TRUE(slot_pressed(PadSlot::L3, s));
    s.buttons = 0x080;
    EXPECT_TRUE(slot_pressed(PadSlot::R3, s));
    // Guide has no slot.
    s.buttons = 0x400;
    for (std::size_t j = 0; j < kPadSlotCount; ++j) EXPECT_FALSE(slot_pressed(static_cast<PadSlot>(j), s));

    // A trigger counts as pressed from 64 upward, so 63 is released and 64 is pressed.
    PadState t;
    t.left_trigger = 63;
    t.right_trigger = 64;
    EXPECT_FALSE(slot_pressed(PadSlot::LT, t));
    EXPECT_TRUE(slot_pressed(PadSlot::RT, t));

    // D-pad: up 1, 2, 8; down 4, 5, 6; left 6, 7, 8; right 2, 3, 4.
    const char* expected[] = {"", "U", "UR", "R", "DR", "D", "DL", "L", "UL", ""};
    // Values 1 to 8 run clockwise from up. Values 0 and 9 press no direction, and diagonals press
    // two slots.
    for (std::uint8_t d = 0; d < 10; ++d) {
        PadState p;
        p.dpad = d;
        std::string got;
        if (slot_pressed(PadSlot::DpadUp, p)) got += "U";
        if (slot_pressed(PadSlot::DpadDown, p)) got += "D";
        if (slot_pressed(PadSlot::DpadLeft, p)) got += "L";
        if (slot_pressed(PadSlot::DpadRight, p)) got += "R";
        EXPECT_EQ(got, expected[d]) << int(d);
    }
}

// Names are the file's words and labels the display text, and parse inverts names through aliases.
// Directions parse from their capitalised labels too. "dpad" is not a stick mode, "back" is not a
// mouse button and "mouse" is not an output.
TEST(PadVocabulary, ModesDirectionsKindsOutputs) {
    const char* mode_names[] = {"off", "keys", "mouse", "scroll"};
    const char* mode_labels[] = {"Off", "Keys (4 directions)", "Mouse movement", "Scroll wheel"};
    for (std::uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(stick_mode_name(static_cast<StickMode>(i)), mode_names[i]);
        EXPECT_EQ(stick_mode_label(static_cast<StickMode>(i)), mode_labels[i]);
        EXPECT_EQ(parse_stick_mode(mode_names[i]), static_cast<StickMode>(i));
    }
    EXPECT_EQ(parse_stick_mode("None"), StickMode::Off);
    EXPECT_EQ(parse_stick_mode("disabled"), StickMode::Off);
    EXPECT_EQ(parse_stick_mode("look"), StickMode::Mouse);
    EXPECT_EQ(parse_stick_mode("Mouse Look"), StickMode::Mouse);
    EXPECT_EQ(parse_stick_mode("wheel"), StickMode::Scroll);
    EXPECT_EQ(parse_stick_mode("dpad"), std::nullopt);

    const char* dir_names[] = {"up", "down", "left", "right"};
    const char* dir_labels[] = {"Up", "Down", "Left", "Right"};
    for (std::uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(direction_name(static_cast<PadDirection>(i)), dir_names[i]);
        EXPECT_EQ(direction_label(static_cast<PadDirection>(i)), dir_labels[i]);
        EXPECT_EQ(parse_direction(dir_labels[i]), static_cast<PadDirection>(i));
    }
    EXPECT_EQ(parse_direction("north"), std::nullopt);

    EXPECT_EQ(binding_kind_name(BindingKind::Nothing), "none");
    EXPECT_EQ(binding_kind_name(BindingKind::Key), "key");
    EXPECT_EQ(binding_kind_name(BindingKind::MouseButton), "mouse");
    EXPECT_EQ(binding_kind_name(BindingKind::MouseMove), "mouseMove");
    EXPECT_EQ(binding_kind_name(BindingKind::Scroll), "scroll");

    EXPECT_EQ(mouse_button_name(1), "left");
    EXPECT_EQ(mouse_button_name(2), "right");
    EXPECT_EQ(mouse_button_name(3), "middle");
    EXPECT_EQ(parse_mouse_button("Primary"), 1);
    EXPECT_EQ(parse_mouse_button("secondary"), 2);
    EXPECT_EQ(parse_mouse_button("MIDDLE"), 3);
    EXPECT_EQ(parse_mouse_button("back"), std::nullopt);

    EXPECT_EQ(pad_output_name(PadOutputMode::VirtualController), "virtual");
    EXPECT_EQ(pad_output_name(PadOutputMode::KeyboardMouse), "keyboardMouse");
    for (const char* t : {"virtual", "ViGEm", "XInput", "controller"})
        EXPECT_EQ(parse_pad_output(t), PadOutputMode::VirtualController) << t;
    for (const char* t : {"keyboardMouse", "keyboard_mouse", "Keyboard", "mapping", "keys"})
        EXPECT_EQ(parse_pad_output(t), PadOutputMode::KeyboardMouse) << t;
    EXPECT_EQ(parse_pad_output("mouse"), std::nullopt);

    EXPECT_EQ(parse_mapping_modifier("Control"), kMapCtrl);
    EXPECT_EQ(parse_mapping_modifier("ctrl"), kMapCtrl);
    EXPECT_EQ(parse_mapping_modifier("SHIFT"), kMapShift);
    EXPECT_EQ(parse_mapping_modifier("option"), kMapAlt);
    for (const char* t : {"win", "cmd", "meta", "super", "command"}) EXPECT_EQ(parse_mapping_modifier(t), kMapWin) << t;
    // An unknown modifier gives the mask 0, not an empty optional. That is why unknown "mods"
    // entries add nothing.
    EXPECT_EQ(parse_mapping_modifier("hyper"), 0);
}

// Preset numbers run shooter, arrows, mouseOnly, twinStick, custom. The names, labels and parsing
// follow the same case, separator and alias rules as in the file tests.
TEST(Presets, NamesLabelsAliases) {
    const char* names[] = {"shooter", "arrows", "mouseOnly", "twinStick", "custom"};
    const char* labels[] = {"Shooter (WASD + mouse look)", "Arrow keys / emulator", "Mouse only (desktop)",
                            "Twin stick (WASD + arrow keys)", "Custom"};
    for (std::uint8_t i = 0; i < kPresetCount; ++i) {
        EXPECT_EQ(preset_name(static_cast<Preset>(i)), names[i]);
        EXPECT_EQ(preset_label(static_cast<Preset>(i)), labels[i]);
        EXPECT_EQ(parse_preset_name(names[i]), static_cast<Preset>(i));
    }
    EXPECT_EQ(parse_preset_name("Mouse_Only"), Preset::MouseOnly);
    EXPECT_EQ(parse_preset_name("TWIN-STICK"), Preset::TwinStick);
    for (const char* t : {"fps", "WASDMouse", "wasd-mouse", "default"})
        EXPECT_EQ(parse_preset_name(t), Preset::Shooter) << t;
    EXPECT_EQ(parse_preset_name("emulator"), Preset::Arrows);
    EXPECT_EQ(parse_preset_name("mouse"), Preset::MouseOnly);
    EXPECT_EQ(parse_preset_name("desktop"), Preset::MouseOnly);
    EXPECT_EQ(parse_preset_name("twin"), Preset::TwinStick);
    EXPECT_EQ(parse_preset_name("dualKeys"), Preset::TwinStick);
    EXPECT_EQ(parse_preset_name("racing"), std::nullopt);
}

// The column index is the preset number. This relies on the order 0 to 3 checked in the previous
// test. Custom has no column.
TEST(Presets, Bindings) {
    // The preset table: rows in slot order; columns shooter, arrows, mouseOnly, twinStick.
    const std::vector<std::array<const char*, 4>> table = {
        {"space", "enter", "mouse 1", "space"},
        {"leftCtrl", "escape", "mouse 2", "e"},
        {"r", "space", "mouse 3", "q"},
        {"q", "tab", "enter", "r"},
        {"g", "z", "Alt+left", "leftShift"},
        {"e", "x", "Alt+right", "leftCtrl"},
        {"mouse 2", "leftShift", "leftCtrl", "z"},
        {"mouse 1", "leftCtrl", "mouse 1", "x"},
        {"tab", "backspace", "escape", "escape"},
        {"escape", "p", "leftWin", "enter"},
        {"leftShift", "e", "nothing", "c"},
        {"v", "q", "mouse 3", "v"},
        {"up", "up", "up", "1"},
        {"down", "down", "down", "3"},
        {"left", "left", "left", "4"},
        {"right", "right", "right", "2"},
    };
    ASSERT_EQ(table.size(), kPadSlotCount);
    for (std::uint8_t p = 0; p < 4; ++p) {
        GamepadMapping m = preset_mapping(static_cast<Preset>(p));
        EXPECT_EQ(m.preset, static_cast<Preset>(p));
        EXPECT_EQ(m.pad_output, PadOutputMode::VirtualController);
        for (std::size_t s = 0; s < kPadSlotCount; ++s) {
            // bindings is indexed by slot number, the same order as the table rows.
            EXPECT_EQ(m.bindings[s], binding_of(table[s][p])) << preset_name(m.preset) << " " << slot_name(PadSlot(s));
        }
    }
    // Custom has shooter's values under its own number.
    GamepadMapping custom = preset_mapping(Preset::Custom, PadOutputMode::KeyboardMouse);
    GamepadMapping shooter = preset_mapping(Preset::Shooter, PadOutputMode::KeyboardMouse);
    EXPECT_EQ(custom.preset, Preset::Custom);
    // With the preset field set to shooter, the two mappings must match in every other field.
    custom.preset = Preset::Shooter;
    EXPECT_EQ(custom, shooter);
}

TEST(Presets, Sticks) {
    struct Row {
        Preset preset;
        StickMode left_mode;
        const char* left_keys[4];
        float left_dz;
        StickMode right_mode;
        const char* right_keys[4];
        float right_dz;
    };
    const Row rows[] = {
        {Preset::Shooter, StickMode::Keys, {"w", "s", "a", "d"}, 0.25f, StickMode::Mouse, {"w", "s", "a", "d"}, 0.12f},
        {Preset::Custom, StickMode::Keys, {"w", "s", "a", "d"}, 0.25f, StickMode::Mouse, {"w", "s", "a", "d"}, 0.12f},
        {Preset::Arrows,
         StickMode::Keys,
         {"up", "down", "left", "right"},
         0.3f,
         StickMode::Keys,
         {"w", "s", "a", "d"},
         0.3f},
        {Preset::MouseOnly,
         StickMode::Mouse,
         {"w", "s", "a", "d"},
         0.15f,
         StickMode::Scroll,
         {"up", "down", "left", "right"},
         0.2f},
        {Preset::TwinStick,
         StickMode::Keys,
         {"w", "s", "a", "d"},
         0.25f,
         StickMode::Keys,
         {"up", "down", "left", "right"},
         0.25f},
    };
    for (const Row& row : rows) {
        GamepadMapping m = preset_mapping(row.preset);
        // The preset name is added to any failure message in this iteration.
        SCOPED_TRACE(std::string(preset_name(row.preset)));
        EXPECT_EQ(m.left_stick.mode, row.left_mode);
        EXPECT_EQ(m.right_stick.mode, row.right_mode);
        EXPECT_FLOAT_EQ(m.left_stick.deadzone, row.left_dz);
        EXPECT_FLOAT_EQ(m.right_stick.deadzone, row.right_dz);
        for (std::size_t d = 0; d < 4; ++d) {
            EXPECT_EQ(m.left_stick.keys[d], usage_of(row.left_keys[d]));
            EXPECT_EQ(m.right_stick.keys[d], usage_of(row.right_keys[d]));
        }
        // Every preset and both sticks use sensitivity 1.0 and no Y inversion.
        for (const StickSettings* s : {&m.left_stick, &m.right_stick}) {
            EXPECT_FLOAT_EQ(s->sensitivity, 1.0f);
            EXPECT_FALSE(s->invert_y);
        }
    }
}

TEST(Presets, DefaultIsShooterWithTheVirtualController) {
    GamepadMapping m = default_mapping();
    EXPECT_EQ(m, preset_mapping(Preset::Shooter, PadOutputMode::VirtualController));
    EXPECT_EQ(m.preset, Preset::Shooter);
    EXPECT_EQ(m.pad_output, PadOutputMode::VirtualController);
}

// Binding must stay eight bytes. key() keeps only the modifier flags: the extra 0xF0 bits passed
// in do not appear in mods().
TEST(Binding, EightBytesAndAccessors) {
    static_assert(sizeof(Binding) == 8);
    Binding k = Binding::key(0x04, kMapCtrl | kMapWin | 0xF0);
    EXPECT_EQ(k.kind, BindingKind::Key);
    EXPECT_EQ(k.usage(), 0x04);
    EXPECT_EQ(k.mods(), kMapCtrl | kMapWin);
    // A move binding's speed is a plain float field, while the direction, scroll amount and button
    // are read through accessors.
    Binding mv = Binding::mouse_move(PadDirection::Left, 2.5f);
    EXPECT_EQ(mv.direction(), PadDirection::Left);
    EXPECT_FLOAT_EQ(mv.speed, 2.5f);
    Binding sc = Binding::scroll(PadDirection::Down, 3);
    EXPECT_EQ(sc.direction(), PadDirection::Down);
    EXPECT_EQ(sc.amount(), 3);
    EXPECT_EQ(Binding::mouse_button(2).button(), 2);
}

}  // namespace
}  // namespace korvex
