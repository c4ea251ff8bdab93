/*
 * Builds InputEvent values for each input kind by packing the arguments into the event's payload
 * bytes, low byte first, and setting only kind, mods and payload so that seq and flags stay for
 * the caller to fill. It also holds the tables of named media, edit and desktop-shortcut commands
 * and parses command, modifier and mouse-button names. Every name is compared only after
 * normalize_key_name, so spelling variants that it maps together match. The functions share no
 * state and need no call order.
 */
#include "client/events.h"

#include <array>
#include <bit>

#include "core/input/controller.h"

namespace korvex::client {
namespace {

// Every builder starts from this; fields other than kind and mods keep InputEvent's own defaults.
InputEvent event_of(InputKind kind, ModifierMask mods = 0) {
    InputEvent e;
    e.kind = static_cast<std::uint8_t>(kind);
    e.mods = mods;
    return e;
}

// Stores the float's IEEE bit pattern low byte first at payload[at..at+3], whatever the machine's
// byte order; 1.0f (bits 0x3F800000) becomes 00 00 80 3F.
void put_f32(InputEvent& e, std::size_t at, float v) {
    auto bits = std::bit_cast<std::uint32_t>(v);
    for (std::size_t i = 0; i < 4; ++i) e.payload[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Low byte first: 0x1234 becomes 34 12.
void put_u16(InputEvent& e, std::size_t at, std::uint16_t v) {
    e.payload[at] = static_cast<std::uint8_t>(v);
    e.payload[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The number is what goes into payload[0], the first text is what find_command matches, and the
// last is a description for users.
constexpr std::array<NamedCommand, 8> kMedia = {{
    {"volume-up", 1, "volume up"},
    {"volume-down", 2, "volume down"},
    {"mute", 3, "mute"},
    {"play-pause", 4, "play or pause"},
    {"next", 5, "next track"},
    {"previous", 6, "previous track"},
    {"brightness-up", 7, "display brightness up"},
    {"brightness-down", 8, "display brightness down"},
}};

constexpr std::array<NamedCommand, 9> kEdit = {{
    {"copy", 1, "Ctrl+C"},
    {"paste", 2, "Ctrl+V"},
    {"cut", 3, "Ctrl+X"},
    {"undo", 4, "Ctrl+Z"},
    {"redo", 5, "Ctrl+Y"},
    {"select-all", 6, "Ctrl+A"},
    {"find", 7, "Ctrl+F"},
    {"lock", kEditLock, "lock the workstation"},
    {"cad", kEditCtrlAltDel, "Ctrl+Alt+Del"},
}};

constexpr std::array<NamedCommand, 4> kShortcuts = {{
    {"task-view", 1, "Win+Tab"},
    {"show-desktop", 2, "Win+D"},
    {"next-desktop", 3, "Ctrl+Win+Right"},
    {"previous-desktop", 4, "Ctrl+Win+Left"},
}};

}  // namespace

// dx fills bytes 0-3 and dy fills bytes 4-7.
InputEvent pointer_move_event(float dx, float dy) {
    InputEvent e = event_of(InputKind::PointerMove);
    put_f32(e, 0, dx);
    put_f32(e, 4, dy);
    return e;
}

InputEvent mouse_button_event(MouseButton button, bool pressed, ModifierMask mods) {
    InputEvent e = event_of(InputKind::MouseButton, mods);
    e.payload[0] = static_cast<std::uint8_t>(button);
    e.payload[1] = pressed ? 1 : 0;
    return e;
}

InputEvent scroll_event(float horizontal, float vertical) {
    InputEvent e = event_of(InputKind::Scroll);
    put_f32(e, 0, horizontal);
    put_f32(e, 4, vertical);
    return e;
}

// The usage is split low byte then high byte, with the action in byte 2; usage 0x04 gives 04 00.
InputEvent key_event(std::uint16_t usage, KeyAction action, ModifierMask mods) {
    InputEvent e = event_of(InputKind::Key, mods);
    e.payload[0] = static_cast<std::uint8_t>(usage);
    e.payload[1] = static_cast<std::uint8_t>(usage >> 8);
    e.payload[2] = static_cast<std::uint8_t>(action);
    return e;
}

InputEvent desktop_shortcut_event(std::uint8_t number) {
    InputEvent e = event_of(InputKind::DesktopShortcut);
    e.payload[0] = number;
    return e;
}

InputEvent edit_command_event(std::uint8_t number) {
    InputEvent e = event_of(InputKind::EditCommand);
    e.payload[0] = number;
    return e;
}

InputEvent set_modifiers_event(ModifierMask mods) {
    InputEvent e = event_of(InputKind::SetModifiers);
    // Bits outside kModAll are dropped here, while the event's own mods field stays 0.
    e.payload[0] = static_cast<std::uint8_t>(mods & kModAll);
    return e;
}

InputEvent media_event(std::uint8_t number) {
    InputEvent e = event_of(InputKind::Media);
    e.payload[0] = number;
    return e;
}

InputEvent release_all_event() { return event_of(InputKind::ReleaseAll); }

std::span<const NamedCommand> media_commands() { return kMedia; }
std::span<const NamedCommand> edit_commands() { return kEdit; }
std::span<const NamedCommand> desktop_shortcuts() { return kShortcuts; }

// A name that normalizes to empty returns nothing rather than matching any entry; otherwise the
// first entry whose normalized name is equal wins.
std::optional<std::uint8_t> find_command(std::span<const NamedCommand> table, std::string_view name) {
    std::string wanted = normalize_key_name(name);
    if (wanted.empty()) return std::nullopt;
    for (const auto& command : table)
        if (normalize_key_name(command.name) == wanted) return command.number;
    return std::nullopt;
}

// Pieces split on ',' or '+' and empty pieces are skipped, so "" gives 0 and "ctrl,,shift" gives
// kModCtrl|kModShift. Repeated names are harmless because of the OR, but one unknown name rejects
// the whole text.
std::optional<ModifierMask> parse_modifiers(std::string_view text) {
    ModifierMask mask = 0;
    while (!text.empty()) {
        auto sep = text.find_first_of(",+");
        std::string name = normalize_key_name(text.substr(0, sep));
        text = sep == std::string_view::npos ? std::string_view() : text.substr(sep + 1);
        if (name.empty()) continue;
        if (name == "ctrl" || name == "control")
            mask |= kModCtrl;
        else if (name == "shift")
            mask |= kModShift;
        else if (name == "alt")
            mask |= kModAlt;
        else if (name == "win" || name == "super" || name == "cmd" || name == "meta")
            mask |= kModWin;
        else
            return std::nullopt;
    }
    return mask;
}

std::optional<MouseButton> parse_mouse_button(std::string_view name) {
    std::string n = normalize_key_name(name);
    if (n == "left") return MouseButton::Left;
    if (n == "right") return MouseButton::Right;
    if (n == "middle") return MouseButton::Middle;
    return std::nullopt;
}

}  // namespace korvex::client

namespace korvex::client {

// Payload bytes 2 and 3 are left untouched.
InputEvent pad_buttons_event(std::uint16_t buttons, std::uint8_t dpad, std::uint8_t left_trigger,
                             std::uint8_t right_trigger) {
    InputEvent e = event_of(InputKind::PadButtons);
    put_u16(e, 0, buttons);
    e.payload[4] = dpad;
    e.payload[5] = left_trigger;
    e.payload[6] = right_trigger;
    return e;
}

// Each signed axis is stored as its two's-complement bits, so -1 becomes FF FF.
InputEvent pad_sticks_event(std::int16_t lx, std::int16_t ly, std::int16_t rx, std::int16_t ry) {
    InputEvent e = event_of(InputKind::PadSticks);
    put_u16(e, 0, static_cast<std::uint16_t>(lx));
    put_u16(e, 2, static_cast<std::uint16_t>(ly));
    put_u16(e, 4, static_cast<std::uint16_t>(rx));
    put_u16(e, 6, static_cast<std::uint16_t>(ry));
    return e;
}

}  // namespace korvex::client
