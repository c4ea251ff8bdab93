// The mapping window's rules without a window: display texts, editing, the
// Save state, changes from the tray, and the key capture's decisions.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "app/pad_mapping_window_model.h"

namespace korvex::app {
namespace {

// Key usage codes as captured_usage_of_vk returns them. Below, 'K' maps to kK, and these are also
// the codes the Binding::key texts print as K, A and Left Shift.
constexpr std::uint8_t kK = 0x0E, kA = 0x04, kW = 0x1A, kLeftShift = 0xE1;

// Modifiers always print in the order Ctrl, Shift, Alt, Win, whatever order their bits are OR-ed
// in. Key code 0 shows as "-". A mouse button above 3 shows "Mouse ?". A scroll amount of 1 has no
// count, while larger amounts add "xN". A mouse move's speed never appears in the text.
TEST(MappingWindowTexts, BindingDisplayTexts) {
    struct Case {
        Binding binding;
        const char* text;
    };
    const Case cases[] = {
        {Binding::nothing(), "Nothing"},
        {Binding::key(kK), "K"},
        {Binding::key(kK, kMapCtrl), "Ctrl+K"},
        {Binding::key(kA, kMapWin | kMapAlt | kMapShift | kMapCtrl), "Ctrl+Shift+Alt+Win+A"},
        {Binding::key(0x2C, kMapShift | kMapWin), "Shift+Win+Space"},
        {Binding::key(kLeftShift), "Left Shift"},
        {Binding::key(0), "-"},
        {Binding::mouse_button(1), "Left mouse"},
        {Binding::mouse_button(2), "Right mouse"},
        {Binding::mouse_button(3), "Middle mouse"},
        {Binding::mouse_button(7), "Mouse ?"},
        {Binding::mouse_move(PadDirection::Left, 2.5f), "Move mouse left"},
        {Binding::mouse_move(PadDirection::Up, 1.0f), "Move mouse up"},
        {Binding::scroll(PadDirection::Down, 1), "Wheel down"},
        {Binding::scroll(PadDirection::Right, 3), "Wheel right x3"},
        {Binding::scroll(PadDirection::Up, 10), "Wheel up x10"},
    };
    // The expected text is streamed into the failure message so a broken case names itself.
    for (const auto& c : cases) EXPECT_EQ(binding_display_text(c.binding), c.text) << c.text;

    EXPECT_EQ(stick_direction_text(PadDirection::Up, kW), "Up: W");
    EXPECT_EQ(stick_direction_text(PadDirection::Right, 0), "Right: -");
    // The dead zone is shown as a whole percent. Sensitivity is kept in tenths, so 15 reads "1.5x"
    // and 1 reads "0.1x".
    EXPECT_EQ(deadzone_text(25), "25 %");
    EXPECT_EQ(sensitivity_text(15), "1.5x");
    EXPECT_EQ(sensitivity_text(1), "0.1x");
    // A stored dead zone of 0.9 lands on trackbar position 60, so positions are capped below what
    // the mapping can hold. A sensitivity of 0.12 is 1.2 tenths and gives position 1.
    EXPECT_EQ(deadzone_position(0.9f), 60);  // the file allows more than the trackbar shows
    EXPECT_EQ(sensitivity_position(0.12f), 1);
}

// In keyboard/mouse mode the probe result does not change the text. Only virtual-controller mode
// explains why it fell back, one text for each probe result.
TEST(MappingWindowTexts, Explanation) {
    EXPECT_EQ(mapping_explanation(PadOutputMode::KeyboardMouse, PadProbeResult::Ready),
              "Controller input is turned into the keys and mouse actions below.");
    EXPECT_EQ(mapping_explanation(PadOutputMode::KeyboardMouse, PadProbeResult::NoBus),
              "Controller input is turned into the keys and mouse actions below.");
    EXPECT_EQ(mapping_explanation(PadOutputMode::VirtualController, PadProbeResult::NoBus),
              "ViGEmBus driver not installed, so the keyboard / mouse mapping below is used. See docs/GAMEPAD.md.");
    // With the driver installed, nothing sends the user to reinstall it.
    EXPECT_EQ(mapping_explanation(PadOutputMode::VirtualController, PadProbeResult::NotReady),
              "The virtual controller did not become ready, so the keyboard / mouse mapping below is used until "
              "Korvex is restarted.");
    EXPECT_EQ(mapping_explanation(PadOutputMode::VirtualController, PadProbeResult::Failed),
              "The virtual controller could not be plugged in, so the keyboard / mouse mapping below is used until "
              "Korvex is restarted.");
    EXPECT_EQ(mapping_explanation(PadOutputMode::VirtualController, PadProbeResult::Ready),
              "Games see a virtual Xbox 360-style controller. The mapping below is used only in keyboard / mouse "
              "mode.");
}

// Controls with id 0 may repeat; every other id must be unique. Each control must fit the 96-DPI
// client width. Combo boxes are exempt only from the bottom check.
TEST(MappingWindowLayout, IdsAndPlaces) {
    std::set<int> ids;
    const ControlSpec* save = nullptr;
    const ControlSpec* last_slot_combo = nullptr;
    const ControlSpec* right_invert = nullptr;
    for (const auto& c : mapping_window_controls()) {
        if (c.id != 0) {
            EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
        }
        // The control's text is streamed so the failing control can be identified.
        EXPECT_LE(c.x + c.width, kMappingClientWidth96) << c.text;
        if (c.kind != ControlClass::ComboBox) {
            EXPECT_LE(c.y + c.height, kMappingClientHeight96) << c.text;
        }
        if (c.id == kIdSave) save = &c;
        if (c.id == slot_control_id(kIdSlotAction, 15)) last_slot_combo = &c;
        if (c.id == stick_control_id(kIdStickInvertY, 1)) right_invert = &c;
    }
    // 16 rows of 3 ids, 2 sticks of 10, 6 others.
    EXPECT_EQ(ids.size(), 16u * 3 + 2 * 10 + 6);
    // ASSERT rather than EXPECT, so the dereferences below never run on a null pointer.
    ASSERT_TRUE(save && last_slot_combo && right_invert);
    EXPECT_EQ(save->kind, ControlClass::DefaultButton);
    // Coordinates here are in 96-DPI client pixels, before any scaling.
    EXPECT_EQ((std::array{save->x, save->y, save->width, save->height}), (std::array{696, 484, 82, 25}));
    // Slot 15 is the last of the 16 rows, so its combo sets the lowest row of the slot table.
    EXPECT_EQ((std::array{last_slot_combo->x, last_slot_combo->y, last_slot_combo->width}), (std::array{382, 435, 102}));
    // Inside the right stick's group box (508, 298, 360 x 178).
    EXPECT_GE(right_invert->y, 298);
    // The invert box must end inside the right stick's group box, whose bottom is at 298 + 178 =
    // 476.
    EXPECT_LE(right_invert->y + right_invert->height, 298 + 178);
    // The action list has 13 entries, and "Nothing" is the last, at index 12.
    EXPECT_EQ(action_item_texts().size(), 13u);
    EXPECT_EQ(action_item_texts()[12], "Nothing");
    EXPECT_EQ(preset_item_texts()[3], "Twin stick (WASD + arrow keys)");
    EXPECT_EQ(stick_mode_item_texts()[1], "Keys (4 directions)");
}

// These cases show the id scheme. Slots start at 100 with four ids each: binding, change and
// action, while the fourth is unused. So 100 + 4 × 15 + 2 = 162 is slot 15's action, and 164 falls
// outside. Each stick takes 20 ids from 200 or 220, and only the first ten are used: mode,
// Up/Down/Left/Right, dead zone, its text, sensitivity, its text, invert. So 225 is stick 1's dead
// zone. Ids 300 to 305 are single controls. Anything else decodes to the empty role.
TEST(MappingWindowLayout, ControlIdDecoding) {
    using K = ControlRole::Kind;
    using D = PadDirection;
    struct Case {
        int id;
        ControlRole role;
    };
    const Case cases[] = {
        {0, {}},
        {2, {}},  // IDCANCEL: Esc, handled apart from the controls
        {99, {}},
        {100, {K::SlotBinding, 0}},
        {101, {K::SlotChange, 0}},
        {102, {K::SlotAction, 0}},
        {103, {}},
        {104, {K::SlotBinding, 1}},
        {100 + 4 * 15 + 1, {K::SlotChange, 15}},
        {100 + 4 * 15 + 2, {K::SlotAction, 15}},
        {100 + 4 * 16, {}},
        {199, {}},
        {200, {K::StickMode, 0}},
        {201, {K::StickDirection, 0, D::Up}},
        {202, {K::StickDirection, 0, D::Down}},
        {203, {K::StickDirection, 0, D::Left}},
        {204, {K::StickDirection, 0, D::Right}},
        {205, {K::StickDeadzone, 0}},
        {206, {K::StickDeadzoneText, 0}},
        {207, {K::StickSensitivity, 0}},
        {208, {K::StickSensitivityText, 0}},
        {209, {K::StickInvertY, 0}},
        {210, {}},
        {219, {}},
        {220, {K::StickMode, 1}},
        {224, {K::StickDirection, 1, D::Right}},
        {225, {K::StickDeadzone, 1}},
        {227, {K::StickSensitivity, 1}},
        {229, {K::StickInvertY, 1}},
        {230, {}},
        {240, {}},
        {300, {K::Output}},
        {301, {K::Preset}},
        {302, {K::Reset}},
        {303, {K::Save}},
        {304, {K::Close}},
        {305, {K::Explanation}},
        {306, {}},
        {-1, {}},
    };
    // SCOPED_TRACE tags any failure inside the loop with the id being decoded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(decode_control_id(c.id), c.role);
    }
}

// The loop runs the mapping the other way, from created controls to roles, so a control whose id
// falls in an unused gap fails here.
TEST(MappingWindowLayout, EveryControlIdDecodesToItsOwnRole) {
    // Each id the window creates names a role, no two the same, and the
    // id helpers give the id back.
    using K = ControlRole::Kind;
    // Kind, index and direction together identify a role. A failed insert means two controls
    // decode to the same role.
    std::set<std::tuple<int, std::size_t, int>> roles;
    for (const auto& c : mapping_window_controls()) {
        if (c.id == 0) continue;
        const ControlRole r = decode_control_id(c.id);
        ASSERT_NE(r.kind, K::None) << c.id;
        EXPECT_TRUE(roles.insert({static_cast<int>(r.kind), r.index, static_cast<int>(r.direction)}).second) << c.id;
        if (r.kind == K::SlotBinding) {
            EXPECT_EQ(slot_control_id(kIdSlotBinding, r.index), c.id);
        }
        if (r.kind == K::StickDirection) {
            // Stick direction ids are the stick's Up id plus the direction's enum value, so the
            // enum order Up, Down, Left, Right must match the id order.
            EXPECT_EQ(stick_control_id(kIdStickUp, r.index) + static_cast<int>(r.direction), c.id);
        }
        if (r.kind == K::StickSensitivity) {
            EXPECT_EQ(stick_control_id(kIdStickSensitivity, r.index), c.id);
        }
        // Combo boxes and trackbars are filled by their role.
        if (c.kind == ControlClass::ComboBox) {
            // Only these four roles have item lists, so any other combo box would stay empty.
            EXPECT_TRUE(r.kind == K::SlotAction || r.kind == K::StickMode || r.kind == K::Output ||
                        r.kind == K::Preset)
                << c.id;
        }
        if (c.kind == ControlClass::Trackbar) {
            EXPECT_TRUE(r.kind == K::StickDeadzone || r.kind == K::StickSensitivity) << c.id;
        }
    }
    // Same count as in IdsAndPlaces: every nonzero id maps to a distinct role.
    EXPECT_EQ(roles.size(), 16u * 3 + 2 * 10 + 6);
}

// The baseline every editing test starts from: the shooter preset with keyboard/mouse output.
GamepadMapping shooter() { return preset_mapping(Preset::Shooter, PadOutputMode::KeyboardMouse); }

// Each case edits a fresh copy of the shooter preset. The result is compared with shooter plus the
// case's own change, and with the preset set to Custom when `custom` is true. The saved mapping
// must stay untouched. Save must be enabled exactly when the edit differs from it.
TEST(MappingEdit, EditingRules) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must be captureless.
        void (*edit)(MappingEdit&);
        // Builds the expected mapping from a fresh shooter preset.
        void (*expect)(GamepadMapping&);  // applied to the shooter preset
        bool custom;
    };
    const Case cases[] = {
        {"left mouse", [](MappingEdit& e) { e.choose_action(2, ActionItem::LeftMouse); },
         [](GamepadMapping& m) { m.bindings[2] = Binding::mouse_button(1); }, true},
        {"middle mouse", [](MappingEdit& e) { e.choose_action(2, ActionItem::MiddleMouse); },
         [](GamepadMapping& m) { m.bindings[2] = Binding::mouse_button(3); }, true},
        {"wheel left, amount 1", [](MappingEdit& e) { e.choose_action(2, ActionItem::WheelLeft); },
         [](GamepadMapping& m) { m.bindings[2] = Binding::scroll(PadDirection::Left, 1); }, true},
        {"move from a key: speed 1", [](MappingEdit& e) { e.choose_action(2, ActionItem::MoveUp); },
         [](GamepadMapping& m) { m.bindings[2] = Binding::mouse_move(PadDirection::Up, 1.0f); }, true},
        {"nothing", [](MappingEdit& e) { e.choose_action(2, ActionItem::Nothing); },
         [](GamepadMapping& m) { m.bindings[2] = Binding::nothing(); }, true},
        {"keyboard key on a key binding keeps it", [](MappingEdit& e) { e.choose_action(2, ActionItem::KeyboardKey); },
         [](GamepadMapping&) {}, false},
        {"stick mode", [](MappingEdit& e) { e.set_stick_mode(1, StickMode::Scroll); },
         [](GamepadMapping& m) { m.right_stick.mode = StickMode::Scroll; }, true},
        {"dead zone", [](MappingEdit& e) { e.set_deadzone(0, 40); },
         [](GamepadMapping& m) { m.left_stick.deadzone = 0.4f; }, true},
        {"dead zone at its value", [](MappingEdit& e) { e.set_deadzone(0, 25); }, [](GamepadMapping&) {}, false},
        {"sensitivity", [](MappingEdit& e) { e.set_sensitivity(1, 25); },
         [](GamepadMapping& m) { m.right_stick.sensitivity = 2.5f; }, true},
        {"invert y", [](MappingEdit& e) { e.set_invert_y(1, true); },
         [](GamepadMapping& m) { m.right_stick.invert_y = true; }, true},
        {"output keeps the preset", [](MappingEdit& e) { e.choose_output(PadOutputMode::VirtualController); },
         [](GamepadMapping& m) { m.pad_output = PadOutputMode::VirtualController; }, false},
        {"preset", [](MappingEdit& e) { e.choose_preset(Preset::Arrows); },
         [](GamepadMapping& m) { m = preset_mapping(Preset::Arrows, PadOutputMode::KeyboardMouse); }, false},
        {"custom keeps the bindings",
         [](MappingEdit& e) {
             // Slot 2 is changed first so the next step can be seen to keep it.
             e.choose_action(2, ActionItem::Nothing);
             // Choosing Custom keeps the current bindings instead of loading a preset's.
             e.choose_preset(Preset::Custom);
         },
         [](GamepadMapping& m) { m.bindings[2] = Binding::nothing(); }, true},
        {"reset after edits: shooter, output kept",
         [](MappingEdit& e) {
             // Changing preset and stick settings is all undone by the reset below. The case
             // expects plain shooter, whose keyboard/mouse output matches the start.
             e.choose_preset(Preset::MouseOnly);
             e.set_invert_y(0, true);
             e.reset_to_defaults();
         },
         [](GamepadMapping&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MappingEdit edit(shooter());
        c.edit(edit);
        GamepadMapping expected = shooter();
        c.expect(expected);
        // Any real edit that is not a preset or output choice switches the preset to Custom.
        if (c.custom) expected.preset = Preset::Custom;
        EXPECT_EQ(edit.edited(), expected);
        EXPECT_EQ(edit.saved(), shooter());
        // Save is enabled exactly when the edited mapping differs from the saved shooter.
        EXPECT_EQ(edit.view().save_enabled, edit.edited() != shooter());
    }
}

TEST(MappingEdit, MoveSpeedAndKeyboardKeyCapture) {
    GamepadMapping m = shooter();
    m.bindings[4] = Binding::mouse_move(PadDirection::Up, 2.5f);
    MappingEdit edit(m);
    // Changing the move direction keeps the existing speed of 2.5 rather than resetting it to 1.
    // It returns false because no key capture is needed.
    EXPECT_FALSE(edit.choose_action(4, ActionItem::MoveLeft));
    EXPECT_EQ(edit.edited().bindings[4], Binding::mouse_move(PadDirection::Left, 2.5f));
    EXPECT_EQ(edit.edited().preset, Preset::Custom);

    // "Keyboard key" on a non-key binding asks for a capture and changes nothing yet.
    EXPECT_TRUE(edit.choose_action(4, ActionItem::KeyboardKey));
    // A true return only asks the window to start a capture. The binding stays a mouse move until
    // a key arrives.
    EXPECT_EQ(edit.edited().bindings[4].kind, BindingKind::MouseMove);
    // The combo still shows the current binding, MoveLeft, not the "Keyboard key" item just
    // chosen.
    EXPECT_EQ(edit.view().slots[4].action, static_cast<int>(ActionItem::MoveLeft));
}

TEST(MappingEdit, CaptureTargets) {
    MappingEdit edit(shooter());
    // Starting a capture changes only that slot's button text. The mapping is still unedited, so
    // Save stays off.
    edit.start_capture(CaptureTarget::for_slot(3));
    MappingView v = edit.view();
    EXPECT_EQ(v.slots[3].change, "Press a key");
    EXPECT_EQ(v.slots[2].change, "Change...");
    EXPECT_FALSE(v.save_enabled);
    // The result sets the key and its modifiers on the captured slot, ends the capture and marks
    // the preset Custom.
    edit.capture_result(kK, kMapCtrl);
    EXPECT_FALSE(edit.capture().active());
    v = edit.view();
    EXPECT_EQ(v.slots[3].binding, "Ctrl+K");
    EXPECT_EQ(v.slots[3].change, "Change...");
    EXPECT_EQ(edit.edited().preset, Preset::Custom);
    EXPECT_TRUE(v.save_enabled);

    // A stick direction drops the modifiers.
    edit.start_capture(CaptureTarget::for_stick(1, PadDirection::Left));
    // Direction texts are indexed Up, Down, Left, Right, so index 2 is Left.
    EXPECT_EQ(edit.view().sticks[1].directions[2], "Press a key");
    edit.capture_result(kK, kMapCtrl | kMapShift);
    // Only the key is stored, because a stick direction has no modifier field.
    EXPECT_EQ(edit.edited().right_stick.keys[2], kK);
    EXPECT_EQ(edit.view().sticks[1].directions[2], "Left: K");

    // Stopped without a result (deactivation): nothing changes; a late result is ignored.
    const GamepadMapping before = edit.edited();
    // Stopping without a result, as on deactivation, leaves the mapping as it was.
    edit.start_capture(CaptureTarget::for_slot(0));
    edit.stop_capture();
    // The capture is no longer active, so this late result is discarded.
    edit.capture_result(kA, 0);
    EXPECT_EQ(edit.edited(), before);
    EXPECT_EQ(edit.view().slots[0].change, "Change...");
}

// Each stick mode enables only the controls it uses. Keys uses directions and dead zone. Mouse and
// Scroll use dead zone, sensitivity and invert. Off uses nothing.
TEST(MappingEdit, EnabledStatesByStickMode) {
    struct Case {
        StickMode mode;
        bool directions, deadzone, sensitivity, invert;
    };
    const Case cases[] = {
        {StickMode::Off, false, false, false, false},
        {StickMode::Keys, true, true, false, false},
        {StickMode::Mouse, false, true, true, true},
        {StickMode::Scroll, false, true, true, true},
    };
    for (const auto& c : cases) {
        MappingEdit edit(shooter());
        // Only the left stick, index 0, is changed, and only its view is checked.
        edit.set_stick_mode(0, c.mode);
        const StickView s = edit.view().sticks[0];
        EXPECT_EQ(s.mode, static_cast<int>(c.mode));
        EXPECT_EQ(s.directions_enabled, c.directions);
        EXPECT_EQ(s.deadzone_enabled, c.deadzone);
        EXPECT_EQ(s.sensitivity_enabled, c.sensitivity);
        EXPECT_EQ(s.invert_enabled, c.invert);
    }
    // The shooter right stick shows dead zone 12 and sensitivity 10 tenths, so "1.0x". Its Up key
    // is W.
    const StickView right = MappingEdit(shooter()).view().sticks[1];
    EXPECT_EQ(right.deadzone, 12);
    EXPECT_EQ(right.deadzone_text, "12 %");
    EXPECT_EQ(right.sensitivity, 10);
    EXPECT_EQ(right.sensitivity_text, "1.0x");
    EXPECT_EQ(right.directions[0], "Up: W");
}

TEST(MappingEdit, SaveStateAndExternalChanges) {
    // Editing back to the saved values disables Save again.
    MappingEdit edit(shooter());
    edit.set_invert_y(0, true);
    EXPECT_TRUE(edit.view().save_enabled);
    // Turning invert back off leaves the preset as Custom. Choosing Shooter again makes the edit
    // equal the saved mapping, so Save turns off.
    edit.set_invert_y(0, false);
    edit.choose_preset(Preset::Shooter);
    EXPECT_FALSE(edit.view().save_enabled);
    // A changed output alone differs from the saved mapping and enables Save.
    edit.choose_output(PadOutputMode::VirtualController);
    EXPECT_TRUE(edit.view().save_enabled);
    // mark_saved moves the baseline to the current edit, so the saved mapping now carries the
    // virtual output.
    edit.mark_saved();
    EXPECT_FALSE(edit.view().save_enabled);
    EXPECT_EQ(edit.saved().pad_output, PadOutputMode::VirtualController);

    struct Case {
        const char* what;
        bool pending_edit;
        GamepadMapping external;
        bool expect_followed;
        bool save_enabled;
    };
    GamepadMapping virtual_shooter = preset_mapping(Preset::Shooter, PadOutputMode::VirtualController);
    GamepadMapping arrows_km = preset_mapping(Preset::Arrows, PadOutputMode::KeyboardMouse);
    const Case cases[] = {
        {"no edits: the edit follows", false, virtual_shooter, true, false},
        {"no edits, a preset from the tray", false, arrows_km, true, false},
        {"pending edits stay, the baseline moves", true, virtual_shooter, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built with the NoBus probe so the external change can be seen to replace the probe
        // result.
        MappingEdit e(shooter(), PadProbeResult::NoBus);
        // A dead zone of 40 differs from the shooter's 25 and so leaves a pending edit.
        if (c.pending_edit) e.set_deadzone(0, 40);
        const GamepadMapping edited_before = e.edited();
        // The saved baseline always becomes the external mapping. The edit follows it only when
        // nothing was pending; otherwise the edit is kept and Save stays on.
        e.external_change(c.external, PadProbeResult::Ready);
        EXPECT_EQ(e.saved(), c.external);
        EXPECT_EQ(e.edited(), c.expect_followed ? c.external : edited_before);
        const MappingView v = e.view();
        EXPECT_EQ(v.save_enabled, c.save_enabled);
        // The output combo and the explanation follow the edited output together with the new
        // Ready probe.
        EXPECT_EQ(v.output, static_cast<int>(e.edited().pad_output));
        EXPECT_EQ(v.explanation, mapping_explanation(e.edited().pad_output, PadProbeResult::Ready));
    }
    // The edit that matches the new baseline by chance is no longer unsaved.
    MappingEdit e(shooter());
    // This pending edit happens to equal the incoming virtual shooter mapping. After the change,
    // edit and baseline match, so Save is off.
    e.choose_output(PadOutputMode::VirtualController);
    e.external_change(virtual_shooter, PadProbeResult::NoBus);
    EXPECT_FALSE(e.view().save_enabled);
}

// Keys are given as virtual-key codes. Only keys that captured_usage_of_vk maps to a nonzero usage
// can be captured, and Right Win maps to 0.
TEST(KeyCapture, HookDecisions) {
    constexpr std::uint16_t kVkK = 'K', kVkA = 'A', kVkLCtrl = 0xA2, kVkRCtrl = 0xA3, kVkLShift = 0xA0,
                            kVkLWin = 0x5B, kVkRWin = 0x5C, kVkReturn = 0x0D, kVkEsc = 0x1B, kVkVolume = 0xAF;
    EXPECT_EQ(captured_usage_of_vk(kVkK), kK);
    EXPECT_EQ(captured_usage_of_vk(kVkReturn), 0x28);
    EXPECT_EQ(captured_usage_of_vk(kVkRCtrl), 0xE4);
    EXPECT_EQ(captured_usage_of_vk(kVkRWin), 0);  // not in the captured range
    EXPECT_EQ(captured_usage_of_vk(kVkVolume), 0);

    using M = KeyMessage;
    // Each step feeds one key event and states whether the hook must swallow it and which capture
    // result, if any, it yields.
    struct Step {
        std::uint16_t vk;
        KeyMessage message;
        bool injected;
        bool swallow;
        std::optional<CaptureResult> result;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Every non-injected key-down with a usage is swallowed. A modifier pressed alone gives no
    // result until it is released with no other key. Its release then captures the modifier itself
    // with no modifiers, as with Left Shift. Once a key is captured, that key's release passes,
    // but the held modifier's release is still swallowed. Injected events pass and never count as
    // held modifiers. In one case, Ctrl is injected before A, and A is captured with no modifiers.
    const Case cases[] = {
        {"Ctrl held, then K",
         {{kVkLCtrl, M::Down, false, true, {}}, {kVkK, M::Down, false, true, CaptureResult{kK, kMapCtrl}}}},
        {"Left Shift alone",
         {{kVkLShift, M::Down, false, true, {}}, {kVkLShift, M::Up, false, true, CaptureResult{kLeftShift, 0}}}},
        {"Shift, A, both released: Shift's key-up swallowed, A's passed",
         {{kVkLShift, M::Down, false, true, {}},
          {kVkA, M::Down, false, true, CaptureResult{kA, kMapShift}},
          {kVkA, M::Up, false, false, {}},
          {kVkLShift, M::Up, false, true, {}}}},
        {"right Ctrl counts as Ctrl, Left Win as Win",
         {{kVkRCtrl, M::Down, false, true, {}},
          {kVkLWin, M::Down, false, true, {}},
          {kVkK, M::Down, false, true, CaptureResult{kK, kMapCtrl | kMapWin}}}},
        {"a modifier released that was never seen passes",
         {{kVkLCtrl, M::Up, false, false, {}}}},
        {"injected keys pass and change nothing",
         {{kVkLCtrl, M::Down, true, false, {}},
          {kVkK, M::Down, true, false, {}},
          {kVkA, M::Down, false, true, CaptureResult{kA, 0}}}},
        {"Esc is a key like any other", {{kVkEsc, M::Down, false, true, CaptureResult{0x29, 0}}}},
        {"a key without a usage passes", {{kVkVolume, M::Down, false, false, {}}}},
        {"other messages of a modifier are swallowed", {{kVkLShift, M::Other, false, true, {}}}},
    };
    // Each case uses a new KeyCapture, so modifiers held in one case never leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyCapture capture;
        for (const auto& s : c.steps) {
            HookDecision d = capture.on_key(s.vk, s.message, s.injected);
            EXPECT_EQ(d.swallow, s.swallow) << s.vk;
            EXPECT_EQ(d.result, s.result) << s.vk;
        }
    }
}

}  // namespace
}  // namespace korvex::app

namespace korvex::app {
namespace {

// The caption and borders Windows adds to the window at a DPI (a caption of
// 23 and borders of 7 at 96, as AdjustWindowRectExForDpi gives on Windows 11,
// rounded up).
Size frame_at(unsigned dpi) { return {2 * scale_to_dpi(7, dpi), scale_to_dpi(23 + 2 * 7, dpi)}; }

// Edges may coincide: a window exactly the size of the work area counts as within it.
bool within(Rect inner, Rect outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The whole window, the Save row included, lands inside the work area of
// the monitor it opens on, at the monitor's DPI where it fits and at the
// largest DPI that fits where not.
TEST(MappingWindowPlacement, WithinWorkAreasOfEverySizeAndScale) {
    // full_size tells whether the layout can use the monitor's own DPI or must shrink.
    struct Case {
        const char* name;
        Rect work;  // the monitor's work area: the screen less a 48-pixel (at 96) taskbar
        unsigned dpi;
        bool full_size;  // drawn at the monitor's own DPI
    };
    // The taskbar height scales with the DPI. At 144 it is 72, so a 1080-pixel screen leaves a
    // work area 1008 high.
    const auto below_taskbar = [](int left, int top, int width, int height, unsigned dpi) {
        return Rect{left, top, left + width, top + height - scale_to_dpi(48, dpi)};
    };
    const Case cases[] = {
        {"1920x1080 at 100 %", below_taskbar(0, 0, 1920, 1080, 96), 96, true},
        {"1920x1080 at 125 %", below_taskbar(0, 0, 1920, 1080, 120), 120, true},
        {"1920x1080 at 150 %", below_taskbar(0, 0, 1920, 1080, 144), 144, true},
        {"1920x1080 at 175 %", below_taskbar(0, 0, 1920, 1080, 168), 168, false},
        {"1920x1080 at 200 %", below_taskbar(0, 0, 1920, 1080, 192), 192, false},
        {"2560x1440 at 150 %", below_taskbar(0, 0, 2560, 1440, 144), 144, true},
        {"2560x1440 at 175 %", below_taskbar(0, 0, 2560, 1440, 168), 168, true},
        {"3840x2160 at 200 %", below_taskbar(0, 0, 3840, 2160, 192), 192, true},
        {"1366x768 at 100 %", below_taskbar(0, 0, 1366, 768, 96), 96, true},
        {"1366x768 at 125 %", below_taskbar(0, 0, 1366, 768, 120), 120, false},
        {"1280x720 at 100 %", below_taskbar(0, 0, 1280, 720, 96), 96, true},
        {"1024x600 at 100 %", below_taskbar(0, 0, 1024, 600, 96), 96, false},
        {"left of the primary, 1920x1080 at 175 %", below_taskbar(-1920, 0, 1920, 1080, 168), 168, false},
        {"above the primary, 2560x1440 at 125 %", Rect{0, -1440, 2560, 0}, 120, true},
    };
    // The frame is sized at the monitor's DPI; only the client layout shrinks. The centred window
    // must then fit the work area.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Size frame = frame_at(c.dpi);
        const unsigned layout = mapping_layout_dpi(c.dpi, c.work, frame);
        EXPECT_EQ(layout == c.dpi, c.full_size) << layout;
        // The layout DPI never exceeds the monitor's and never drops below the floor.
        EXPECT_LE(layout, c.dpi);
        EXPECT_GE(layout, kMappingMinLayoutDpi);
        const Size client = mapping_client_size(layout);
        const Rect window = centred_in_work_area({client.width + frame.width, client.height + frame.height}, c.work);
        EXPECT_TRUE(within(window, c.work)) << window.left << "," << window.top << " " << window.right << ","
                                            << window.bottom;
        // The largest that fits: one DPI more would not.
        if (layout < c.dpi) {
            // When the layout is shrunk, one DPI step more must overflow the width or the height,
            // so the chosen DPI is the largest that fits.
            const Size bigger = mapping_client_size(layout + 1);
            EXPECT_TRUE(bigger.width + frame.width > c.work.right - c.work.left ||
                        bigger.height + frame.height > c.work.bottom - c.work.top);
        }
    }
    // At 175 % on 1920 x 1080 the layout shrinks by a few percent only.
    const Rect work = below_taskbar(0, 0, 1920, 1080, 168);
    // The 168-DPI case shrinks only to 160 or more, about 5 % smaller.
    EXPECT_GE(mapping_layout_dpi(168, work, frame_at(168)), 160u);
    // Text is never drawn smaller than the floor, even where nothing fits.
    EXPECT_EQ(mapping_layout_dpi(96, Rect{0, 0, 640, 440}, frame_at(96)), kMappingMinLayoutDpi);
    // The font height scales with the layout DPI and keeps its negative sign: 12 × 168 / 96 = 21.
    EXPECT_EQ(mapping_font_height(168), -21);
    EXPECT_EQ(mapping_font_height(96), -12);
}

// Windows are moved, never resized. The Save-row case keeps its 860-pixel height, and its bottom
// moves to 1032, giving a top of 172. A window larger than the area is pinned to the area's
// top-left corner, so the caption stays reachable.
TEST(MappingWindowPlacement, FitIntoWorkArea) {
    const Rect work{0, 0, 1920, 1032};
    const struct {
        const char* name;
        Rect window, expected;
    } cases[] = {
        {"inside stays", {100, 100, 1000, 700}, {100, 100, 1000, 700}},
        {"the Save row under the taskbar moves up", {200, 300, 1540, 1160}, {200, 172, 1540, 1032}},
        {"off the right edge moves left", {1500, 10, 2400, 600}, {1020, 10, 1920, 600}},
        {"above the top moves down", {10, -50, 900, 500}, {10, 0, 900, 550}},
        {"larger than the work area keeps its caption in", {-30, -40, 2000, 1100}, {0, 0, 2030, 1140}},
    };
    // The case name is streamed so a failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(fit_into_work_area(c.window, work), c.expected) << c.name;
    // A monitor left of the primary has negative coordinates.
    EXPECT_EQ(fit_into_work_area({-100, 0, 800, 600}, Rect{-1920, 0, 0, 1040}), (Rect{-900, 0, 0, 600}));
    // Centring works with negative coordinates too. The left is −1920 + (1920 − 880) / 2 = −1400,
    // and the top is (1040 − 540) / 2 = 250.
    EXPECT_EQ(centred_in_work_area({880, 540}, Rect{-1920, 0, 0, 1040}), (Rect{-1400, 250, -520, 790}));
}

}  // namespace
}  // namespace korvex::app
