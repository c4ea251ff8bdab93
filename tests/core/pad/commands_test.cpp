// The tray's and the console's gamepad commands: a preset keeping the pad
// output, the pad output keeping the rest; each installs, then saves.
#include "core/pad/commands.h"

#include <gtest/gtest.h>

#include "core/input/controller.h"
#include "core/pad/test_fakes.h"
#include "support/fakes.h"
#include "support/input_fakes.h"

namespace korvex {
namespace {

using namespace korvex::test;
using Log = std::vector<std::string>;

// A fixture that wires a controller to a keyboard/mouse Shooter engine. The engine presses keys
// through its own InputState on the same recording sink, and an in-memory file system holds the
// saved mappings.
class PadCommands : public testing::Test {
protected:
    PadCommands() {
        controller.add_client(1);
        controller.set_pad_output(&engine);
        // Client 1 takes control here, so the pad events it dispatches later in the tests drive
        // the engine.
        controller.dispatch_event(1, make_event(5, 1), 1000);
    }

    // Stands in for HostShared::with_core: runs f on the locked parts.
    auto locked() {
        // Each entry is counted so a test can check that a command locks exactly once; f gets both
        // locked parts, and whatever it returns is passed back.
        return [this](auto f) {
            ++lock_count;
            return f(controller, engine);
        };
    }

    RecordingSink sink;
    FakeSas sas;
    // Members are initialised in declaration order, so sink and sas must stay above the
    // controller, and mapping_out above the engine built from it.
    InputController controller{sink, sas};
    InputState mapping_out{sink};
    GamepadEngine engine{mapping_out, preset_mapping(Preset::Shooter, PadOutputMode::KeyboardMouse)};
    MemoryFileSystem fs;
    int lock_count = 0;
};

TEST_F(PadCommands, PresetKeepsThePadOutputInstallsAndSaves) {
    // The command must lock once, install the preset with the output mode kept as KeyboardMouse,
    // and write a mapping that loads back equal to the active one.
    ASSERT_TRUE(run_preset_command(locked(), fs, "/data", Preset::MouseOnly));
    EXPECT_EQ(lock_count, 1);
    EXPECT_EQ(engine.mapping(), preset_mapping(Preset::MouseOnly, PadOutputMode::KeyboardMouse));
    EXPECT_EQ(load_mapping(fs, "/data"), engine.mapping());
}

TEST_F(PadCommands, PresetReplacesEditedValues) {
    // The edited mapping is Custom with A unbound; choosing Shooter, the preset the engine started
    // with, must still restore every binding.
    GamepadMapping edited = engine.mapping();
    edited.binding(PadSlot::A) = Binding::nothing();
    edited.preset = Preset::Custom;
    install_mapping(controller, engine, edited);
    // choose_preset returns the mapping it installed, so the test compares both the return value
    // and the engine.
    GamepadMapping m = choose_preset(controller, engine, Preset::Shooter);
    EXPECT_EQ(m, preset_mapping(Preset::Shooter, PadOutputMode::KeyboardMouse));
    EXPECT_EQ(engine.mapping(), m);
}

TEST_F(PadCommands, PadOutputKeepsTheRest) {
    // The inverted left-stick Y is the part the output change must carry over; in the expected
    // mapping only pad_output differs.
    GamepadMapping edited = preset_mapping(Preset::Custom, PadOutputMode::KeyboardMouse);
    edited.left_stick.invert_y = true;
    install_mapping(controller, engine, edited);
    ASSERT_TRUE(run_pad_output_command(locked(), fs, "/data", PadOutputMode::VirtualController));
    GamepadMapping expected = edited;
    expected.pad_output = PadOutputMode::VirtualController;
    EXPECT_EQ(engine.mapping(), expected);
    EXPECT_EQ(load_mapping(fs, "/data"), expected);
}

TEST_F(PadCommands, OutputChangeReleasesWhatTheMappingHeld) {
    // Bit 0x001 is A, which Shooter binds to space.
    controller.dispatch_event(1, make_pad_buttons(2, 0x001, 0, 0, 0), 1000);
    EXPECT_EQ(sink.take().back(), "space down");
    // Switching output first releases every key the mapping holds.
    choose_pad_output(controller, engine, PadOutputMode::VirtualController);
    // No virtual controller here, so the mapping takes the held A again.
    EXPECT_EQ(sink.take(), (Log{"space up", "space down"}));
}

TEST_F(PadCommands, OutputChangeSendsTheVirtualControllerItsNeutralReport) {
    FakePadBus bus;
    bus.device = PadDeviceScript{};
    install_virtual_pad(controller, engine, open_virtual_pad(bus));
    controller.dispatch_event(1, make_pad_buttons(2, 0x001, 0, 0, 0), 1000);
    // Discards the space down, so only what the switch emits is compared.
    sink.take();
    choose_pad_output(controller, engine, PadOutputMode::VirtualController);
    EXPECT_EQ(sink.take(), (Log{"space up"}));
    std::vector<XusbReport> reports = bus.log->reports();
    // The neutral report comes before the one for the still-held A, which the virtual controller
    // encodes as 0x1000 rather than the pad's 0x001.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], XusbReport{});
    EXPECT_EQ(reports[1].buttons, 0x1000);
    choose_pad_output(controller, engine, PadOutputMode::KeyboardMouse);
    // Going back to keyboard/mouse leaves the virtual controller neutral, and the mapping presses
    // the held A again.
    EXPECT_EQ(bus.log->reports().back(), XusbReport{});
    EXPECT_EQ(sink.take(), (Log{"space down"}));
}

TEST_F(PadCommands, SaveFailureLeavesTheMappingActive) {
    // Installing is not undone when writing fails: the command returns false while Arrows stays
    // active.
    fs.fail_write = true;
    EXPECT_FALSE(run_preset_command(locked(), fs, "/data", Preset::Arrows));
    EXPECT_EQ(engine.mapping().preset, Preset::Arrows);
}

// Digits 0 to 3 with surrounding spaces, a few aliases, and the status labels are accepted, lower
// case included. Custom, 4, 12 and empty text give nullopt.
TEST(PadCommandArguments, Presets) {
    EXPECT_EQ(parse_preset_argument("0"), Preset::Shooter);
    EXPECT_EQ(parse_preset_argument("1"), Preset::Arrows);
    EXPECT_EQ(parse_preset_argument(" 2 "), Preset::MouseOnly);
    EXPECT_EQ(parse_preset_argument("3"), Preset::TwinStick);
    EXPECT_EQ(parse_preset_argument("4"), std::nullopt);
    EXPECT_EQ(parse_preset_argument("custom"), std::nullopt);
    EXPECT_EQ(parse_preset_argument("twin-stick"), Preset::TwinStick);
    EXPECT_EQ(parse_preset_argument("emulator"), Preset::Arrows);
    EXPECT_EQ(parse_preset_argument(""), std::nullopt);
    EXPECT_EQ(parse_preset_argument("12"), std::nullopt);
    // The labels the status line shows, whole or up to the parenthesis.
    EXPECT_EQ(parse_preset_argument("Shooter"), Preset::Shooter);
    EXPECT_EQ(parse_preset_argument("Shooter (WASD + mouse look)"), Preset::Shooter);
    EXPECT_EQ(parse_preset_argument("Arrow keys / emulator"), Preset::Arrows);
    EXPECT_EQ(parse_preset_argument("mouse only"), Preset::MouseOnly);
    EXPECT_EQ(parse_preset_argument("Twin stick (WASD + arrow keys)"), Preset::TwinStick);
    EXPECT_EQ(parse_preset_argument("Custom"), std::nullopt);
    // The choices list names only the four fixed presets, numbered as the parser reads the digits.
    EXPECT_EQ(preset_choices_text(),
              "0 Shooter (WASD + mouse look), 1 Arrow keys / emulator, 2 Mouse only (desktop), 3 Twin stick (WASD + "
              "arrow keys)");
}

TEST(PadCommandArguments, Outputs) {
    // virtual and vigem pick the virtual controller, mapping and keyboardMouse the mapping, and
    // both is rejected.
    EXPECT_EQ(parse_pad_output_argument("virtual"), PadOutputMode::VirtualController);
    EXPECT_EQ(parse_pad_output_argument("mapping"), PadOutputMode::KeyboardMouse);
    EXPECT_EQ(parse_pad_output_argument("keyboardMouse"), PadOutputMode::KeyboardMouse);
    EXPECT_EQ(parse_pad_output_argument("vigem"), PadOutputMode::VirtualController);
    EXPECT_EQ(parse_pad_output_argument("both"), std::nullopt);
}

// The line of the engine's state, its values taken as the host's status
// snapshot takes them.
TEST(PadCommandStatus, Line) {
    RecordingSink sink;
    InputState out(sink);
    GamepadEngine engine(out);
    // Mode and probe come from the engine the way the host snapshot takes them. Without a virtual
    // pad the probe reads as NoBus, which Windows terms word as a missing driver.
    auto line = [&engine] {
        return gamepad_status_line(
            engine.virtual_pad_in_use() ? PadOutputMode::VirtualController : PadOutputMode::KeyboardMouse,
            engine.has_virtual_pad() ? PadProbeResult::Ready : PadProbeResult::NoBus, engine.mapping().preset,
            kWindowsTerms);
    };
    // A freshly built engine starts on the Shooter preset with no virtual pad.
    EXPECT_EQ(line(),
              "Gamepad: keyboard / mouse mapping (ViGEmBus driver not installed), preset Shooter (WASD + mouse look)");
    FakePadBus bus;
    bus.device = PadDeviceScript{};
    // Once a virtual pad is set, the engine reports it in use, and the line names the backend
    // instead of a reason.
    engine.set_virtual_pad(open_virtual_pad(bus));
    EXPECT_EQ(line(), "Gamepad: virtual controller (ViGEmBus), preset Shooter (WASD + mouse look)");
    // Back on the keyboard/mouse mapping with a pad present, the probe is Ready, so no reason is
    // shown. Custom is named without a label.
    engine.install_mapping(preset_mapping(Preset::Custom, PadOutputMode::KeyboardMouse), PadState{});
    EXPECT_EQ(line(), "Gamepad: keyboard / mouse mapping, preset Custom");
}

TEST(PadCommandStatus, LineFromSnapshotValuesInTheWordsOfEachSystem) {
    // A keyboard/mouse line gains a reason for NoBus, NotReady and Failed but not for Ready. NoBus
    // is worded per system, and the other two share their words.
    EXPECT_EQ(gamepad_status_line(PadOutputMode::KeyboardMouse, PadProbeResult::NoBus, Preset::Arrows, kLinuxTerms),
              "Gamepad: keyboard / mouse mapping (no access to /dev/uinput), preset Arrow keys / emulator");
    EXPECT_EQ(gamepad_status_line(PadOutputMode::VirtualController, PadProbeResult::Ready, Preset::Shooter, kLinuxTerms),
              "Gamepad: virtual controller (uinput), preset Shooter (WASD + mouse look)");
    EXPECT_EQ(gamepad_status_line(PadOutputMode::KeyboardMouse, PadProbeResult::NoBus, Preset::Shooter, kWindowsTerms),
              "Gamepad: keyboard / mouse mapping (ViGEmBus driver not installed), preset Shooter (WASD + mouse look)");
    // The driver is there: saying it is missing would invite a needless reinstall.
    EXPECT_EQ(gamepad_status_line(PadOutputMode::KeyboardMouse, PadProbeResult::NotReady, Preset::Shooter, kWindowsTerms),
              "Gamepad: keyboard / mouse mapping (virtual controller did not become ready), preset Shooter (WASD + "
              "mouse look)");
    EXPECT_EQ(gamepad_status_line(PadOutputMode::KeyboardMouse, PadProbeResult::Failed, Preset::Shooter, kLinuxTerms),
              "Gamepad: keyboard / mouse mapping (virtual controller could not be plugged in), preset Shooter (WASD + "
              "mouse look)");
    EXPECT_EQ(gamepad_status_line(PadOutputMode::KeyboardMouse, PadProbeResult::Ready, Preset::Custom, kWindowsTerms),
              "Gamepad: keyboard / mouse mapping, preset Custom");
}

}  // namespace
}  // namespace korvex
