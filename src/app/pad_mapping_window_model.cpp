/*
 * Holds the platform-neutral model of the gamepad mapping window. It covers a fixed control layout
 * with numeric ids, helpers that scale the window and place it within a work area, the texts of
 * its lists and labels, and MappingEdit. MappingEdit keeps a saved and an edited GamepadMapping
 * and renders the edited one into a MappingView. decode_control_id turns an id made by
 * build_controls back into a role and an index, so both must agree on the id spacing. KeyCapture
 * turns raw key messages into a usage plus modifiers, which capture_result stores into the slot or
 * stick direction held in capture_.
 */
#include "app/pad_mapping_window_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/input/vocabulary.h"

namespace korvex::app {

namespace {

// The order here is read as ActionItem values by index, so it follows the enum's order: keyboard
// key, three mouse buttons, four wheel directions, four move directions, then Nothing.
constexpr std::array<std::string_view, kActionItemCount> kActionTexts = {
    "Keyboard key",   "Left mouse button", "Right mouse button", "Middle mouse button", "Wheel up",
    "Wheel down",     "Wheel left",        "Wheel right",        "Move mouse up",       "Move mouse down",
    "Move mouse left", "Move mouse right", "Nothing",
};
constexpr std::array<std::string_view, 2> kOutputTexts = {"Virtual controller (ViGEmBus)",
                                                          "Keyboard / mouse mapping"};

std::vector<ControlSpec> build_controls() {
    using C = ControlClass;
    std::vector<ControlSpec> c;
    c.push_back({C::GroupBox, 0, "Buttons", 12, 8, 482, 470});
    // Each slot row is 27 units below the one before, starting at 30: slot 3 sits at y = 111. Each
    // row holds a label, a binding label, a Change button and an action list.
    for (std::size_t i = 0; i < kPadSlotCount; ++i) {
        const int y = 30 + 27 * static_cast<int>(i);
        c.push_back({C::Label, 0, std::string(slot_label(static_cast<PadSlot>(i))), 24, y, 150, 23});
        c.push_back({C::LabelEdged, slot_control_id(kIdSlotBinding, i), "", 176, y, 120, 23});
        c.push_back({C::Button, slot_control_id(kIdSlotChange, i), std::string(kChangeText), 302, y, 74, 23});
        c.push_back({C::ComboBox, slot_control_id(kIdSlotAction, i), "", 382, y, 102, kComboListHeight96});
    }
    c.push_back({C::Label, 0, "Change... then press a key (hold Ctrl / Shift / Alt for a combination).", 12, 484,
                 482, 23});
    c.push_back({C::Label, 0, "Output:", 508, 10, 62, 23});
    c.push_back({C::ComboBox, kIdOutput, "", 572, 10, 296, kComboListHeight96});
    c.push_back({C::Label, kIdExplanation, "", 508, 40, 360, 34});
    c.push_back({C::Label, 0, "Preset:", 508, 78, 62, 23});
    c.push_back({C::ComboBox, kIdPreset, "", 572, 78, 296, kComboListHeight96});
    // The two stick groups are 186 units apart, the left stick at y = 112 and the right at y =
    // 298. Within a group, the four direction buttons are 84 units apart and take consecutive ids
    // from kIdStickUp.
    for (std::size_t s = 0; s < 2; ++s) {
        const int gy = 112 + 186 * static_cast<int>(s);
        c.push_back({C::GroupBox, 0, s == 0 ? "Left stick" : "Right stick", 508, gy, 360, 178});
        c.push_back({C::Label, 0, "Mode:", 520, gy + 22, 60, 23});
        c.push_back({C::ComboBox, stick_control_id(kIdStickMode, s), "", 584, gy + 22, 272, kComboListHeight96});
        for (int d = 0; d < 4; ++d)
            c.push_back({C::Button, stick_control_id(kIdStickUp, s) + d, "", 520 + 84 * d, gy + 52, 80, 25});
        c.push_back({C::Label, 0, "Deadzone:", 520, gy + 84, 76, 23});
        c.push_back({C::Trackbar, stick_control_id(kIdStickDeadzone, s), "", 596, gy + 82, 200, 27});
        c.push_back({C::Label, stick_control_id(kIdStickDeadzoneText, s), "", 800, gy + 84, 60, 23});
        c.push_back({C::Label, 0, "Sensitivity:", 520, gy + 114, 76, 23});
        c.push_back({C::Trackbar, stick_control_id(kIdStickSensitivity, s), "", 596, gy + 112, 200, 27});
        c.push_back({C::Label, stick_control_id(kIdStickSensitivityText, s), "", 800, gy + 114, 60, 23});
        c.push_back({C::CheckBox, stick_control_id(kIdStickInvertY, s), "Invert Y (up/down)", 520, gy + 146, 200, 23});
    }
    c.push_back({C::Button, kIdReset, "Reset to defaults", 508, 484, 130, 25});
    c.push_back({C::DefaultButton, kIdSave, "Save", 696, 484, 82, 25});
    c.push_back({C::Button, kIdClose, "Close", 786, 484, 82, 25});
    return c;
}

std::string_view lower_direction(PadDirection d) { return direction_name(d); }  // "up", "down", ...

}  // namespace

// The height is negative and scales with the layout dpi: 96 gives -12, 144 gives -18.
int mapping_font_height(unsigned layout_dpi) { return -static_cast<int>(layout_dpi / 8); }

Size mapping_client_size(unsigned layout_dpi) {
    return {scale_to_dpi(kMappingClientWidth96, layout_dpi), scale_to_dpi(kMappingClientHeight96, layout_dpi)};
}

// Starts at the larger of the screen dpi and the minimum, then steps down one dpi at a time until
// the scaled client area fits the work area less the frame. The minimum is returned even when the
// window does not fit at it.
unsigned mapping_layout_dpi(unsigned dpi, Rect work_area, Size frame) {
    const int width = work_area.right - work_area.left - frame.width;
    const int height = work_area.bottom - work_area.top - frame.height;
    unsigned layout = std::max(dpi, kMappingMinLayoutDpi);
    while (layout > kMappingMinLayoutDpi) {
        const Size client = mapping_client_size(layout);
        if (client.width <= width && client.height <= height) break;
        --layout;
    }
    return layout;
}

Rect fit_into_work_area(Rect window, Rect work_area) {
    const int width = window.right - window.left, height = window.bottom - window.top;
    // The window is first pulled left or up so its right and bottom edges are inside. For a window
    // 900 wide at left 500 in an area from 0 to 1280, left becomes 380.
    int left = std::min(window.left, work_area.right - width);
    int top = std::min(window.top, work_area.bottom - height);
    // The clamp to the left and top edges comes second, so a window wider or taller than the area
    // is pinned to its top-left corner rather than to its right or bottom edge.
    left = std::max(left, work_area.left);
    top = std::max(top, work_area.top);
    return {left, top, left + width, top + height};
}

// When the window is larger than the area, the centring offset goes negative, and
// fit_into_work_area then moves it to the area's left or top edge.
Rect centred_in_work_area(Size window, Rect work_area) {
    const int left = work_area.left + (work_area.right - work_area.left - window.width) / 2;
    const int top = work_area.top + (work_area.bottom - work_area.top - window.height) / 2;
    return fit_into_work_area({left, top, left + window.width, top + window.height}, work_area);
}

std::span<const ControlSpec> mapping_window_controls() {
    // The vector is built on the first call and kept for the program's life, so the returned span
    // stays valid.
    static const std::vector<ControlSpec> controls = build_controls();
    return controls;
}

ControlRole decode_control_id(int id) {
    using K = ControlRole::Kind;
    // Slot rows are decoded as four consecutive ids each, starting at kIdSlotBinding. For example,
    // kIdSlotBinding + 9 gives slot 2, and remainder 1 makes it that slot's Change button.
    constexpr int kSlotIds = 4 * static_cast<int>(kPadSlotCount);
    if (id >= kIdSlotBinding && id < kIdSlotBinding + kSlotIds) {
        const auto slot = static_cast<std::size_t>((id - kIdSlotBinding) / 4);
        switch ((id - kIdSlotBinding) % 4) {
            case 0: return {K::SlotBinding, slot};
            case 1: return {K::SlotChange, slot};
            case 2: return {K::SlotAction, slot};
            default: return {};  // the fourth id of a row is unused
        }
    }
    // Stick ids are decoded in blocks of 20 per stick. The remainder is added back onto
    // kIdStickMode, so it can be compared with the stick-0 role constants; for example,
    // kIdStickMode + 23 is stick 1 with the role of kIdStickMode + 3.
    if (id >= kIdStickMode && id < stick_control_id(kIdStickMode, 2)) {
        const auto stick = static_cast<std::size_t>((id - kIdStickMode) / 20);
        const int role = kIdStickMode + (id - kIdStickMode) % 20;
        // The four direction buttons are consecutive ids, so the distance from kIdStickUp is the
        // PadDirection value.
        if (role >= kIdStickUp && role < kIdStickUp + 4)
            return {K::StickDirection, stick, static_cast<PadDirection>(role - kIdStickUp)};
        switch (role) {
            case kIdStickMode: return {K::StickMode, stick};
            case kIdStickDeadzone: return {K::StickDeadzone, stick};
            case kIdStickDeadzoneText: return {K::StickDeadzoneText, stick};
            case kIdStickSensitivity: return {K::StickSensitivity, stick};
            case kIdStickSensitivityText: return {K::StickSensitivityText, stick};
            case kIdStickInvertY: return {K::StickInvertY, stick};
            default: return {};
        }
    }
    // Any id outside the slot and stick ranges that is not one of these single controls decodes to
    // the empty role.
    switch (id) {
        case kIdOutput: return {K::Output};
        case kIdPreset: return {K::Preset};
        case kIdReset: return {K::Reset};
        case kIdSave: return {K::Save};
        case kIdClose: return {K::Close};
        case kIdExplanation: return {K::Explanation};
        default: return {};
    }
}

std::span<const std::string_view> action_item_texts() { return kActionTexts; }
std::span<const std::string_view> output_item_texts() { return kOutputTexts; }

std::span<const std::string_view> preset_item_texts() {
    static const std::array<std::string_view, kPresetCount> texts = [] {
        std::array<std::string_view, kPresetCount> t{};
        for (std::size_t i = 0; i < kPresetCount; ++i) t[i] = preset_label(static_cast<Preset>(i));
        return t;
    }();
    return texts;
}

std::span<const std::string_view> stick_mode_item_texts() {
    static const std::array<std::string_view, 4> texts = {
        stick_mode_label(StickMode::Off), stick_mode_label(StickMode::Keys), stick_mode_label(StickMode::Mouse),
        stick_mode_label(StickMode::Scroll)};
    return texts;
}

// Mouse button numbers 1 to 3 are cast straight to ActionItem, and wheel and move items are found
// by adding the direction to the first item. Both rely on the enum order that kActionTexts
// follows; for example, a Scroll binding with direction value 2 becomes WheelUp + 2.
ActionItem action_item_of(const Binding& b) {
    const auto dir = static_cast<std::uint8_t>(b.direction());
    switch (b.kind) {
        case BindingKind::Key: return ActionItem::KeyboardKey;
        case BindingKind::MouseButton:
            if (b.button() >= 1 && b.button() <= 3) return static_cast<ActionItem>(b.button());
            return ActionItem::Nothing;
        case BindingKind::Scroll: return static_cast<ActionItem>(static_cast<std::uint8_t>(ActionItem::WheelUp) + dir);
        case BindingKind::MouseMove: return static_cast<ActionItem>(static_cast<std::uint8_t>(ActionItem::MoveUp) + dir);
        case BindingKind::Nothing: break;
    }
    return ActionItem::Nothing;
}

std::string key_label_text(std::uint8_t usage) {
    // Usage 0 and any usage without a vocabulary row both show as "-".
    if (usage == 0) return "-";
    const KeyVocabularyRow* row = find_key_row(usage);
    return row ? std::string(row->label) : std::string("-");
}

std::string binding_display_text(const Binding& b) {
    switch (b.kind) {
        case BindingKind::Nothing: return "Nothing";
        case BindingKind::Key: {
            std::string text;
            // Modifiers are always written in the order Ctrl, Shift, Alt, Win, however they were
            // pressed: a key with Shift and Ctrl reads "Ctrl+Shift+" followed by the key's label.
            if (b.mods() & kMapCtrl) text += "Ctrl+";
            if (b.mods() & kMapShift) text += "Shift+";
            if (b.mods() & kMapAlt) text += "Alt+";
            if (b.mods() & kMapWin) text += "Win+";
            return text + key_label_text(b.usage());
        }
        case BindingKind::MouseButton:
            switch (b.button()) {
                case 1: return "Left mouse";
                case 2: return "Right mouse";
                case 3: return "Middle mouse";
                default: return "Mouse ?";
            }
        case BindingKind::MouseMove: return "Move mouse " + std::string(lower_direction(b.direction()));
        case BindingKind::Scroll: {
            std::string text = "Wheel " + std::string(lower_direction(b.direction()));
            // The step count is shown only when it is not 1: a scroll amount of 3 downward reads
            // "Wheel down x3".
            if (b.amount() != 1) text += " x" + std::to_string(b.amount());
            return text;
        }
    }
    return "Nothing";
}

std::string stick_direction_text(PadDirection direction, std::uint8_t usage) {
    return std::string(direction_label(direction)) + ": " + key_label_text(usage);
}

std::string deadzone_text(int position) { return std::to_string(position) + " %"; }

std::string sensitivity_text(int position) {
    char text[16];
    // The position is in tenths: 15 gives "1.5x", and 7 gives "0.7x".
    std::snprintf(text, sizeof text, "%d.%dx", position / 10, position % 10);
    return text;
}

std::string mapping_explanation(PadOutputMode output, PadProbeResult probe) {
    // Keyboard and mouse output is checked before the probe result, so in that mode the driver's
    // state is never mentioned.
    if (output == PadOutputMode::KeyboardMouse) return "Controller input is turned into the keys and mouse actions below.";
    if (probe == PadProbeResult::NoBus)
        return "ViGEmBus driver not installed, so the keyboard / mouse mapping below is used. See docs/GAMEPAD.md.";
    if (probe != PadProbeResult::Ready)
        return "The virtual controller " + std::string(pad_absence_reason(probe, kWindowsTerms)) +
               ", so the keyboard / mouse mapping below is used until Korvex is restarted.";
    return "Games see a virtual Xbox 360-style controller. The mapping below is used only in keyboard / mouse mode.";
}

int deadzone_position(float deadzone) {
    // The stored fraction is shown as a whole percent: 0.254 rounds to 25, and values outside the
    // range are clamped to 0 to kDeadzoneMax.
    return std::clamp(static_cast<int>(std::lround(deadzone * 100.0f)), 0, kDeadzoneMax);
}

int sensitivity_position(float sensitivity) {
    // Stored as a multiplier and shown in tenths: 1.5 becomes 15, clamped to kSensitivityMin to
    // kSensitivityMax.
    return std::clamp(static_cast<int>(std::lround(sensitivity * 10.0f)), kSensitivityMin, kSensitivityMax);
}

// ---- MappingEdit ----

MappingEdit::MappingEdit(const GamepadMapping& active, PadProbeResult probe)
    : saved_(active), edited_(active), probe_(probe) {}

// Only bindings and stick settings count. The output mode is not compared, and choose_output never
// calls this, so switching output keeps the named preset. Setting a value to what it already was
// keeps the preset too.
void MappingEdit::changed(const GamepadMapping& before) {
    if (edited_.bindings != before.bindings || edited_.left_stick != before.left_stick ||
        edited_.right_stick != before.right_stick)
        edited_.preset = Preset::Custom;
}

// The return value is true only when Keyboard key is picked for a slot that is not already a key.
// In that case nothing is changed here; capture_result is what writes a key binding.
bool MappingEdit::choose_action(std::size_t slot, ActionItem item) {
    if (slot >= kPadSlotCount) return false;
    const GamepadMapping before = edited_;
    Binding& b = edited_.bindings[slot];
    const auto offset = [item](ActionItem first) {
        return static_cast<PadDirection>(static_cast<std::uint8_t>(item) - static_cast<std::uint8_t>(first));
    };
    switch (item) {
        case ActionItem::KeyboardKey:
            if (b.kind == BindingKind::Key) return false;
            return true;
        case ActionItem::LeftMouse:
        case ActionItem::RightMouse:
        // The item's own value is used as the button number, so LeftMouse, RightMouse and
        // MiddleMouse must equal 1, 2 and 3.
        case ActionItem::MiddleMouse: b = Binding::mouse_button(static_cast<std::uint8_t>(item)); break;
        case ActionItem::WheelUp:
        case ActionItem::WheelDown:
        case ActionItem::WheelLeft:
        case ActionItem::WheelRight: b = Binding::scroll(offset(ActionItem::WheelUp), 1); break;
        case ActionItem::MoveUp:
        case ActionItem::MoveDown:
        case ActionItem::MoveLeft:
        case ActionItem::MoveRight: {
            // Switching between move directions keeps the slot's speed; coming from any other kind
            // of binding starts at 1.0.
            const float speed = b.kind == BindingKind::MouseMove ? b.speed : 1.0f;
            b = Binding::mouse_move(offset(ActionItem::MoveUp), speed);
            break;
        }
        case ActionItem::Nothing: b = Binding::nothing(); break;
    }
    changed(before);
    return false;
}

void MappingEdit::choose_preset(Preset preset) {
    if (preset == Preset::Custom) {
        // Custom names whatever is set now; it has no values of its own to load.
        edited_.preset = Preset::Custom;
        return;
    }
    // The whole mapping is replaced by the preset's, but the current output mode is carried over.
    edited_ = preset_mapping(preset, edited_.pad_output);
}

// Defaults are the Shooter preset, again keeping the current output mode.
void MappingEdit::reset_to_defaults() { edited_ = preset_mapping(Preset::Shooter, edited_.pad_output); }

void MappingEdit::choose_output(PadOutputMode output) { edited_.pad_output = output; }

void MappingEdit::set_stick_mode(std::size_t index, StickMode mode) {
    if (index > 1) return;
    const GamepadMapping before = edited_;
    stick(index).mode = mode;
    changed(before);
}

void MappingEdit::set_deadzone(std::size_t index, int position) {
    if (index > 1) return;
    const GamepadMapping before = edited_;
    // The slider position is a percent: 35 is stored as 0.35 after clamping to 0 to kDeadzoneMax.
    stick(index).deadzone = static_cast<float>(std::clamp(position, 0, kDeadzoneMax)) / 100.0f;
    changed(before);
}

void MappingEdit::set_sensitivity(std::size_t index, int position) {
    if (index > 1) return;
    const GamepadMapping before = edited_;
    // The slider position is in tenths: 12 is stored as 1.2 after clamping to the sensitivity
    // range.
    stick(index).sensitivity = static_cast<float>(std::clamp(position, kSensitivityMin, kSensitivityMax)) / 10.0f;
    changed(before);
}

void MappingEdit::set_invert_y(std::size_t index, bool invert) {
    if (index > 1) return;
    const GamepadMapping before = edited_;
    stick(index).invert_y = invert;
    changed(before);
}

void MappingEdit::capture_result(std::uint8_t usage, MappingMods mods) {
    const CaptureTarget target = capture_;
    // The capture is cleared before anything is written, so view shows the Change text again. A
    // target that is out of range writes nothing, and the preset stays as it is.
    capture_ = CaptureTarget::none();
    const GamepadMapping before = edited_;
    if (target.kind == CaptureTarget::Kind::Slot && target.slot < kPadSlotCount)
        edited_.bindings[target.slot] = Binding::key(usage, mods);
    else if (target.kind == CaptureTarget::Kind::StickDirection && target.stick < 2)
        stick(target.stick).keys[static_cast<std::size_t>(target.direction)] = usage;
    changed(before);
}

void MappingEdit::external_change(const GamepadMapping& active, PadProbeResult probe) {
    // With no unsaved edits, the window follows the new active mapping. With unsaved edits, those
    // edits are kept and are now compared against the new saved_.
    if (edited_ == saved_) edited_ = active;
    saved_ = active;
    probe_ = probe;
}

MappingView MappingEdit::view() const {
    MappingView v;
    for (std::size_t i = 0; i < kPadSlotCount; ++i) {
        SlotView& s = v.slots[i];
        s.label = slot_label(static_cast<PadSlot>(i));
        s.binding = binding_display_text(edited_.bindings[i]);
        s.change = std::string(capture_ == CaptureTarget::for_slot(i) ? kPressKeyText : kChangeText);
        s.action = static_cast<int>(action_item_of(edited_.bindings[i]));
    }
    for (std::size_t k = 0; k < 2; ++k) {
        const StickSettings& st = k == 0 ? edited_.left_stick : edited_.right_stick;
        StickView& sv = v.sticks[k];
        sv.mode = static_cast<int>(st.mode);
        for (std::size_t d = 0; d < 4; ++d) {
            const auto dir = static_cast<PadDirection>(d);
            sv.directions[d] = capture_ == CaptureTarget::for_stick(k, dir)
                                   ? std::string(kPressKeyText)
                                   : stick_direction_text(dir, st.keys[d]);
        }
        // The view enables the direction buttons only in Keys mode, the deadzone in every mode
        // except Off, and sensitivity and Invert Y only for Mouse and Scroll.
        const bool pointer = st.mode == StickMode::Mouse || st.mode == StickMode::Scroll;
        sv.directions_enabled = st.mode == StickMode::Keys;
        sv.deadzone = deadzone_position(st.deadzone);
        sv.deadzone_text = deadzone_text(sv.deadzone);
        sv.deadzone_enabled = st.mode != StickMode::Off;
        sv.sensitivity = sensitivity_position(st.sensitivity);
        sv.sensitivity_text = sensitivity_text(sv.sensitivity);
        sv.sensitivity_enabled = pointer;
        sv.invert_y = st.invert_y;
        sv.invert_enabled = pointer;
    }
    v.output = static_cast<int>(edited_.pad_output);
    v.preset = static_cast<int>(edited_.preset);
    v.explanation = mapping_explanation(edited_.pad_output, probe_);
    // Save is enabled whenever unsaved() reports a difference from the saved mapping.
    v.save_enabled = unsaved();
    return v;
}

// ---- key capture ----

std::uint8_t captured_usage_of_vk(std::uint16_t vk) {
    constexpr std::uint16_t kVkReturn = 0x0D;
    // The Return virtual key is mapped directly, before the table scan.
    if (vk == kVkReturn) return 0x28;
    // Every usage up to 230 is looked up, and the lowest usage whose row has this virtual key
    // wins. A result of 0 means no match, and on_key then ignores the key.
    for (unsigned usage = 0; usage <= 230; ++usage) {
        const KeyVocabularyRow* row = find_key_row(static_cast<std::uint16_t>(usage));
        if (row && row->code.vk == vk) return static_cast<std::uint8_t>(usage);
    }
    return 0;
}

namespace {
// Left and right Ctrl, Shift, Alt count alike; only Left Win is a modifier.
MappingMods capture_modifier_bit(std::uint8_t usage) {
    // Any usage not listed returns 0, which on_key reads as "not a modifier".
    switch (usage) {
        case 0xE0: case 0xE4: return kMapCtrl;
        case 0xE1: case 0xE5: return kMapShift;
        case 0xE2: case 0xE6: return kMapAlt;
        case 0xE3: return kMapWin;
        default: return 0;
    }
}
}  // namespace

HookDecision KeyCapture::on_key(std::uint16_t vk, KeyMessage message, bool injected) {
    // The host's own injection never ends a capture.
    if (injected) return {};
    const std::uint8_t usage = captured_usage_of_vk(vk);
    if (usage == 0) return {};
    if (const MappingMods bit = capture_modifier_bit(usage)) {
        HookDecision d{true, std::nullopt};
        // Repeated Down messages while a modifier is held only set the same bit again and keep it
        // as the last modifier.
        if (message == KeyMessage::Down) {
            held_ |= bit;
            last_modifier_ = usage;
        } else if (message == KeyMessage::Up) {
            // A release of a modifier that was not seen going down, for example one pressed before
            // the capture began, is passed on unchanged.
            if (!(held_ & bit)) return {};
            // Pressed and released with nothing in between: the modifier itself is the key.
            if (last_modifier_ == usage) d.result = CaptureResult{usage, 0};
            held_ = static_cast<MappingMods>(held_ & ~bit);
        }
        return d;
    }
    // Key-up and other messages for ordinary keys pass through; only a Down ends the capture.
    if (message != KeyMessage::Down) return {};
    // Clearing this means that a modifier released after an ordinary key does not also count as a
    // key of its own.
    last_modifier_ = 0;
    // The result carries every modifier held at that moment: with Ctrl held, the key comes back
    // with kMapCtrl.
    return {true, CaptureResult{usage, held_}};
}

}  // namespace korvex::app
