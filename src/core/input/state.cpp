/*
 * Keeps the book of keys, modifiers, mouse buttons and zoom Ctrl that InputState has pushed into
 * its sink, so that release_all can undo all of it. Client key and button events come in through
 * key_event and button_event. Modifiers a client asks for with an event are pressed first,
 * recorded in the chord table under that key or button, and released when it comes up. Every key
 * goes down and up through key_down and key_up, which track a lone Win or Alt so that the host's
 * own releases of it can be masked.
 */
#include "core/input/state.h"

#include <limits>

namespace korvex {
namespace {

// Modifiers go down Shift first and come up in the reverse order, so chords nest.
constexpr ModifierMask kPressOrder[] = {kModShift, kModCtrl, kModAlt, kModWin};
constexpr ModifierMask kReleaseOrder[] = {kModWin, kModAlt, kModCtrl, kModShift};
constexpr std::uint16_t kVkLeftCtrl = 0xA2;

// Left and right Win, Alt (generic, left, right).
bool is_menu_vk(std::uint16_t vk) {
    return vk == 0x5B || vk == 0x5C || vk == 0x12 || vk == 0xA4 || vk == 0xA5;
}

// Sums in 64 bits and clamps; e.g. INT32_MAX plus 5 stays INT32_MAX instead of wrapping to a
// negative value.
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
    std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

}  // namespace

void InputState::key_down(KeyCode code) {
    sink_.key(code, true);
    // Any key-down that is not Win or Alt clears the tracked key, so after Win then A the Win
    // key-up is no longer lone.
    lone_menu_vk_ = is_menu_vk(code.vk) ? code.vk : 0;
}

void InputState::key_up(KeyCode code, bool by_host) {
    // The vk must match the tracked one; the zero check keeps a vk of 0 from matching the empty
    // state.
    if (code.vk == lone_menu_vk_ && lone_menu_vk_ != 0) {
        if (by_host) {
            sink_.key(kMenuMaskKey, true);
            sink_.key(kMenuMaskKey, false);
        }
        // Cleared whether or not the mask was tapped, so a later up of the same key is not masked.
        lone_menu_vk_ = 0;
    }
    sink_.key(code, false);
}

void InputState::press_modifiers(ModifierMask mask) {
    for (ModifierMask bit : kPressOrder) {
        // Bits already held are skipped, so nothing is pressed twice.
        if ((mask & bit) == 0 || (held_modifiers_ & bit) != 0) continue;
        key_down(modifier_key_code(bit));
        held_modifiers_ |= bit;
    }
}

void InputState::release_modifiers(ModifierMask mask, bool by_host) {
    for (ModifierMask bit : kReleaseOrder) {
        if ((mask & bit) == 0 || (held_modifiers_ & bit) == 0) continue;
        // While a HostRelease is in scope, even a release the client started gets masked.
        key_up(modifier_key_code(bit), by_host || host_release_);
        held_modifiers_ = static_cast<ModifierMask>(held_modifiers_ & ~bit);
    }
}

void InputState::key_event(std::uint16_t usage, std::uint8_t action, ModifierMask mods) {
    const KeyVocabularyRow* row = find_key_row(usage);
    // Unknown usages are dropped. This also keeps the key_chords_ index below 256, since every
    // row's usage is.
    if (row == nullptr) return;
    const ModifierMask own = modifier_bit_of_usage(usage);
    if (action == kKeyDown || action == kKeyRepeat) {
        // Excludes the key's own modifier bit, so that Left Shift sent with Shift in mods is
        // pressed once, as the key. A repeat can add new modifiers to the same chord entry.
        auto extra = static_cast<ModifierMask>(mods & kModAll & ~held_modifiers_ & ~own);
        if (extra != 0) {
            press_modifiers(extra);
            key_chords_[usage] |= extra;
        }
        key_down(row->code);
        held_keys_.set(usage);
        // Only the four left modifier usages set a bit here; right-side modifier keys are held as
        // keys alone.
        held_modifiers_ |= own;
    } else if (action == kKeyUp) {
        // Injected even when the key is not marked as held.
        key_up(row->code, host_release_);
        held_keys_.reset(usage);
        held_modifiers_ = static_cast<ModifierMask>(held_modifiers_ & ~own);
        ModifierMask chord = key_chords_[usage];
        // The entry is cleared before the release, so the chord is released exactly once.
        key_chords_[usage] = 0;
        if (chord != 0) release_modifiers(chord);
    }
}

void InputState::button_event(std::uint8_t button, bool pressed, ModifierMask mods) {
    if (button < 1 || button > 3) return;
    // Buttons 1, 2 and 3 map to bits 0x1, 0x2 and 0x4.
    const auto bit = static_cast<std::uint8_t>(1u << (button - 1));
    ModifierMask& chord = button_chords_[button - 1];
    if (pressed) {
        auto extra = static_cast<ModifierMask>(mods & kModAll & ~held_modifiers_);
        if (extra != 0) {
            press_modifiers(extra);
            chord |= extra;
        }
        sink_.mouse_button(button, true);
        held_buttons_ |= bit;
    } else {
        sink_.mouse_button(button, false);
        held_buttons_ = static_cast<std::uint8_t>(held_buttons_ & ~bit);
        ModifierMask released = chord;
        chord = 0;
        if (released != 0) release_modifiers(released);
    }
}

void InputState::send_chord(std::span<const std::uint16_t> modifier_vks, std::uint16_t vk) {
    ModifierMask mask = 0;
    for (std::uint16_t mod_vk : modifier_vks) mask |= modifier_bit_of_vk(mod_vk);
    // Modifiers already held are left alone both going down and coming up; vks that are not
    // left-hand modifiers add no bit.
    mask = static_cast<ModifierMask>(mask & ~held_modifiers_);
    press_modifiers(mask);
    tap_key(vk_to_key_code(vk));
    release_modifiers(mask);
}

void InputState::tap_key(KeyCode code) {
    key_down(code);
    // A client-style up: a lone Win or Alt tapped here is not masked.
    key_up(code, false);
}

void InputState::add_pending_move(std::int32_t dx, std::int32_t dy) {
    pending_dx_ = saturating_add(pending_dx_, dx);
    pending_dy_ = saturating_add(pending_dy_, dy);
}

void InputState::flush_move() {
    // An all-zero batch injects no move.
    if (pending_dx_ != 0 || pending_dy_ != 0) sink_.mouse_move(pending_dx_, pending_dy_);
    pending_dx_ = 0;
    pending_dy_ = 0;
}

void InputState::press_zoom_ctrl() {
    // Goes through key_down, so it also ends any lone Win or Alt.
    key_down(vk_to_key_code(kVkLeftCtrl));
    zoom_ctrl_held_ = true;
}

void InputState::release_zoom_ctrl() {
    if (!zoom_ctrl_held_) return;
    // Released as the host's own, so it is masked if it is the lone key.
    key_up(vk_to_key_code(kVkLeftCtrl), true);
    zoom_ctrl_held_ = false;
}

void InputState::release_all() {
    flush_move();
    // Ascending usage order; the modifier keys (0xE0..) therefore come last.
    for (std::size_t usage = 0; usage < kUsageSlots; ++usage) {
        if (!held_keys_.test(usage)) continue;
        held_keys_.reset(usage);
        // Masked for a lone Win or Alt, since the host is the one letting go.
        if (auto code = usage_to_key_code(static_cast<std::uint16_t>(usage))) key_up(*code, true);
    }
    // Modifiers held as keys still have their bits here and get a second
    // key-up, which is harmless and makes sure nothing stays down.
    release_modifiers(held_modifiers_);
    for (std::uint8_t button = 1; button <= 3; ++button) {
        if ((held_buttons_ & (1u << (button - 1))) != 0) sink_.mouse_button(button, false);
    }
    held_buttons_ = 0;
    release_zoom_ctrl();
    // Chord entries are dropped without their own releases, because release_modifiers above has
    // already let go of every held modifier.
    key_chords_.fill(0);
    button_chords_.fill(0);
}

}  // namespace korvex
