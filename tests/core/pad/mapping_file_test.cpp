// The mapping file: every reading rule (aliases, clamps, members
// falling back one by one, the legacy "pad_output" file), the written form,
// the save/load round trip and the failures of saving.
#include "core/pad/mapping_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/input/vocabulary.h"
#include "core/pad/commands.h"
#include "support/fakes.h"

namespace korvex {
namespace {

using test::bytes_of;
using test::MemoryFileSystem;

// The tests pass kDir to load and save and expect the two other paths to be built from it: kPath
// for the JSON mapping file and kLegacy for the older one-word file.
constexpr const char* kDir = "/data";
constexpr const char* kPath = "/data/gamepad_mapping.json";
constexpr const char* kLegacy = "/data/pad_output";

// The result of parse_key_name is taken with value() and no check, so every name given here must
// be one that parse_key_name knows.
std::uint8_t usage_of(std::string_view name) { return static_cast<std::uint8_t>(parse_key_name(name).value()); }

// Most ParseMapping cases compare against this. bindings_file names the shooter preset, and an
// unknown or missing preset also gives shooter's values.
GamepadMapping shooter() { return preset_mapping(Preset::Shooter); }

// The mapping with one slot's binding replaced.
GamepadMapping shooter_with(PadSlot slot, Binding b) {
    // The copy keeps every other slot, the sticks, the preset and the output. An expected value
    // built this way differs from shooter in exactly one slot.
    GamepadMapping m = shooter();
    m.binding(slot) = b;
    return m;
}

// A file holding only these bindings members.
std::string bindings_file(const std::string& members) { return R"({"preset":"shooter","bindings":{)" + members + "}}"; }

// With neither the mapping file nor the legacy file present, load_mapping returns default_mapping.
TEST(LoadMapping, NoFileGivesTheDefault) {
    MemoryFileSystem fs;
    EXPECT_EQ(load_mapping(fs, kDir), default_mapping());
}

// The legacy file holds one word. Surrounding spaces, tabs and line ends are trimmed, but the
// match is exact after that. "Arrows" and "dual keys" are rejected, and so is the preset name
// "mouseOnly". An empty file is rejected too. Any rejected word gives the default mapping, not an
// error.
TEST(LoadMapping, LegacyPadOutputFile) {
    const struct {
        const char* text;
        std::optional<Preset> preset;
    } cases[] = {
        {"wasdMouse", Preset::Shooter},   {"arrows", Preset::Arrows},         {"dualKeys", Preset::TwinStick},
        {"  arrows\r\n", Preset::Arrows}, {"\tdualKeys ", Preset::TwinStick}, {"Arrows", std::nullopt},
        {"dual keys", std::nullopt},      {"mouseOnly", std::nullopt},        {"", std::nullopt},
    };
    // A fresh file system for each case keeps one case's file from leaking into the next.
    for (const auto& c : cases) {
        MemoryFileSystem fs;
        fs.files[kLegacy] = bytes_of(c.text);
        // A case with no preset expects default_mapping, because an unknown word falls back
        // silently.
        GamepadMapping expected = c.preset ? preset_mapping(*c.preset) : default_mapping();
        EXPECT_EQ(load_mapping(fs, kDir), expected) << c.text;
        // The legacy file carries no output mode, so every case, known word or not, loads with the
        // virtual controller.
        EXPECT_EQ(load_mapping(fs, kDir).pad_output, PadOutputMode::VirtualController);
    }
}

// The legacy file is read only when the mapping file is absent, or fails to read as in the next
// test. A mapping file that reads fine but is not valid JSON gives the default. The legacy
// "arrows" is then ignored.
TEST(LoadMapping, LegacyFileOnlyWhenTheMappingFileCannotBeRead) {
    MemoryFileSystem fs;
    fs.files[kLegacy] = bytes_of("arrows");
    fs.files[kPath] = bytes_of("not json");  // read fine, but bad: the default, not the legacy choice
    EXPECT_EQ(load_mapping(fs, kDir), default_mapping());
    // A valid mapping file wins over the legacy file.
    fs.files[kPath] = bytes_of(R"({"preset":"mouseOnly"})");
    EXPECT_EQ(load_mapping(fs, kDir), preset_mapping(Preset::MouseOnly));
    // With the mapping file removed, the legacy "arrows" takes effect.
    fs.files.erase(kPath);
    EXPECT_EQ(load_mapping(fs, kDir), preset_mapping(Preset::Arrows));
}

// A file system that fails to read one path.
class OneUnreadableFile final : public FileSystem {
public:
    // Holds the real files. Every call is forwarded here, except a read of the path in unreadable.
    MemoryFileSystem inner;
    // The one path whose read_file returns a failure instead of its contents.
    std::string unreadable;
    // '/' matches the form of kPath, so load_mapping joins "/data" and the file name into the same
    // string that unreadable holds.
    char separator() const override { return '/'; }
    Result<std::optional<Bytes>> read_file(const std::string& path) override {
        // A failed read is not the same as a missing file. This test shows load_mapping treats a
        // failed read like a missing file when it chooses the legacy fallback.
        if (path == unreadable) return fail("read refused");
        return inner.read_file(path);
    }
    Status write_file_flushed(const std::string& path, ByteView data) override {
        return inner.write_file_flushed(path, data);
    }
    Status rename_replace(const std::string& from, const std::string& to) override {
        return inner.rename_replace(from, to);
    }
    Status create_directories(const std::string& path) override { return inner.create_directories(path); }
};

// The mapping file exists and holds mouseOnly, but its read fails. Load then uses the legacy
// "dualKeys", which gives TwinStick.
TEST(LoadMapping, UnreadableMappingFileFallsBackToTheLegacyFile) {
    OneUnreadableFile fs;
    fs.unreadable = kPath;
    fs.inner.files[kPath] = bytes_of(R"({"preset":"mouseOnly"})");
    fs.inner.files[kLegacy] = bytes_of("dualKeys");
    EXPECT_EQ(load_mapping(fs, kDir), preset_mapping(Preset::TwinStick));
    // Now the legacy read fails and the mapping file is gone. Neither source yields anything, so
    // the default results.
    fs.unreadable = kLegacy;
    fs.inner.files.erase(kPath);
    EXPECT_EQ(load_mapping(fs, kDir), default_mapping());
}

// The folder and file name are joined with the file system's separator only when needed. An empty
// folder gives the bare name, and a folder that already ends in '/' gets no second one.
TEST(LoadMapping, DataFolderJoinedWithItsSeparator) {
    MemoryFileSystem fs;
    fs.files["gamepad_mapping.json"] = bytes_of(R"({"preset":"arrows"})");
    EXPECT_EQ(load_mapping(fs, ""), preset_mapping(Preset::Arrows));
    fs.files["/data/gamepad_mapping.json"] = bytes_of(R"({"preset":"twin"})");
    EXPECT_EQ(load_mapping(fs, "/data/"), preset_mapping(Preset::TwinStick));
}

// The whole text must be one JSON object, with only white space around it and no member name given
// twice. Anything else gives the full default, not a partial read. A number too large for a
// double, such as 1e999, counts as invalid JSON and fails the whole document. Unknown members and
// "version" are ignored. An empty object has no preset, so it gives shooter's values.
TEST(ParseMapping, WholeDocumentRules) {
    const struct {
        const char* text;
        GamepadMapping expected;
    } cases[] = {
        {"", default_mapping()},
        {"not json", default_mapping()},
        {R"(["preset","arrows"])", default_mapping()},
        {R"("arrows")", default_mapping()},
        {"42", default_mapping()},
        {"null", default_mapping()},
        {R"({"preset":"arrows"} x)", default_mapping()},                               // trailing data
        {R"({"preset":"arrows","preset":"arrows"})", default_mapping()},               // a member given twice
        {R"({"preset":"arrows","leftStick":{"deadzone":1e999}})", default_mapping()},  // out of range: not JSON here
        {"{\"preset\":\"arrows\"}  \r\n\t ", preset_mapping(Preset::Arrows)},          // trailing white space
        {"  {\"preset\":\"arrows\"}", preset_mapping(Preset::Arrows)},
        {"{}", default_mapping()},
        {R"({"version":99,"unknown":[1,2,{"x":null}],"preset":"arrows"})", preset_mapping(Preset::Arrows)},
    };
    // The streamed text names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(parse_mapping(c.text), c.expected) << c.text;
}

// Preset names match without regard to case, spaces, underscores or hyphens. The aliases map fps,
// wasdMouse and default to Shooter, emulator to Arrows, mouse and desktop to MouseOnly, and twin
// and dual-keys to TwinStick.
TEST(ParseMapping, Preset) {
    const struct {
        const char* text;
        Preset preset;
    } cases[] = {
        {R"({"preset":"shooter"})", Preset::Shooter},      {R"({"preset":"Mouse Only"})", Preset::MouseOnly},
        {R"({"preset":"twin_stick"})", Preset::TwinStick}, {R"({"preset":"ARROWS"})", Preset::Arrows},
        {R"({"preset":"fps"})", Preset::Shooter},          {R"({"preset":"WasdMouse"})", Preset::Shooter},
        {R"({"preset":"default"})", Preset::Shooter},      {R"({"preset":"emulator"})", Preset::Arrows},
        {R"({"preset":"mouse"})", Preset::MouseOnly},      {R"({"preset":"Desktop"})", Preset::MouseOnly},
        {R"({"preset":"twin"})", Preset::TwinStick},       {R"({"preset":"dual-keys"})", Preset::TwinStick},
    };
    // preset_mapping with its default output is the virtual controller. That agrees with a file
    // that has no "mode" member.
    for (const auto& c : cases) EXPECT_EQ(parse_mapping(c.text), preset_mapping(c.preset)) << c.text;

    // Custom: shooter's values under the custom number.
    EXPECT_EQ(parse_mapping(R"({"preset":"custom"})"), preset_mapping(Preset::Custom));
    // Unknown or missing: shooter's values; called shooter while they are
    // shooter's, custom once the file changed them.
    for (const char* text : {R"({"preset":"racing"})", R"({"preset":3})", R"({"mode":"virtual"})"}) {
        // An unknown name, a non-string preset and a missing preset all give shooter's values,
        // still called shooter.
        EXPECT_EQ(parse_mapping(text), shooter()) << text;
    }
    // Here the preset is unknown and one binding is changed. The values now differ from shooter's,
    // so the preset becomes Custom. A takes "enter" and B keeps shooter's binding.
    GamepadMapping changed = parse_mapping(R"({"preset":"racing","bindings":{"a":"enter"}})");
    EXPECT_EQ(changed.preset, Preset::Custom);
    EXPECT_EQ(changed.binding(PadSlot::A), Binding::key(usage_of("enter")));
    EXPECT_EQ(changed.binding(PadSlot::B), shooter().binding(PadSlot::B));
    // A known preset stays itself even when the file changes its values.
    EXPECT_EQ(parse_mapping(R"({"preset":"arrows","bindings":{"a":"space"}})").preset, Preset::Arrows);
}

// "mode" picks the output through several aliases for each value. Unknown words such as "mouse",
// an empty string and a non-string mode such as 1 all give the virtual controller. The mode never
// changes the preset.
TEST(ParseMapping, PadOutputMode) {
    const struct {
        const char* mode;
        PadOutputMode expected;
    } cases[] = {
        {"virtual", PadOutputMode::VirtualController},    {"ViGEm", PadOutputMode::VirtualController},
        {"XInput", PadOutputMode::VirtualController},     {"XINPUT", PadOutputMode::VirtualController},
        {"controller", PadOutputMode::VirtualController}, {"keyboardMouse", PadOutputMode::KeyboardMouse},
        {"keyboard-mouse", PadOutputMode::KeyboardMouse}, {"Keyboard", PadOutputMode::KeyboardMouse},
        {"mapping", PadOutputMode::KeyboardMouse},        {"keys", PadOutputMode::KeyboardMouse},
        {"mouse", PadOutputMode::VirtualController},      {"", PadOutputMode::VirtualController},
    };
    for (const auto& c : cases) {
        // Each mode is pasted into the JSON unescaped. No case contains a quote or a backslash, so
        // the text stays valid.
        std::string text = std::string(R"({"preset":"arrows","mode":")") + c.mode + "\"}";
        GamepadMapping m = parse_mapping(text);
        EXPECT_EQ(m.pad_output, c.expected) << c.mode;
        EXPECT_EQ(m.preset, Preset::Arrows);
    }
    EXPECT_EQ(parse_mapping(R"({"mode":1})").pad_output, PadOutputMode::VirtualController);
}

// A binding given as a string is a key name, and key names have aliases too: "Page Up" gives
// pageUp and "esc" gives escape. Slot names accept aliases: select and View give Back, menu and
// options give Start, and the bare directions give the D-pad. "none" in any case, an empty string
// or a blank string clears the slot. An unknown key, a number, null, an array or an unknown slot
// name such as guide leaves the preset's binding.
TEST(ParseMapping, BindingsAsText) {
    const struct {
        const char* members;
        GamepadMapping expected;
    } cases[] = {
        {R"("lt":"Page Up")", shooter_with(PadSlot::LT, Binding::key(usage_of("pageUp")))},
        {R"("lt":"not a key")", shooter()},
        {R"("lt":"none")", shooter_with(PadSlot::LT, Binding::nothing())},
        {R"("lt":"None")", shooter_with(PadSlot::LT, Binding::nothing())},
        {R"("lt":"")", shooter_with(PadSlot::LT, Binding::nothing())},
        {R"("lt":"   ")", shooter_with(PadSlot::LT, Binding::nothing())},
        {R"("a":"esc")", shooter_with(PadSlot::A, Binding::key(usage_of("escape")))},
        {R"("select":"f1")", shooter_with(PadSlot::Back, Binding::key(usage_of("f1")))},
        {R"("View":"f1")", shooter_with(PadSlot::Back, Binding::key(usage_of("f1")))},
        {R"("menu":"f2")", shooter_with(PadSlot::Start, Binding::key(usage_of("f2")))},
        {R"("options":"f2")", shooter_with(PadSlot::Start, Binding::key(usage_of("f2")))},
        {R"("up":"w")", shooter_with(PadSlot::DpadUp, Binding::key(usage_of("w")))},
        {R"("down":"s")", shooter_with(PadSlot::DpadDown, Binding::key(usage_of("s")))},
        {R"("left":"a")", shooter_with(PadSlot::DpadLeft, Binding::key(usage_of("a")))},
        {R"("right":"d")", shooter_with(PadSlot::DpadRight, Binding::key(usage_of("d")))},
        {R"("DPAD_UP":"w")", shooter_with(PadSlot::DpadUp, Binding::key(usage_of("w")))},
        {R"("guide":"w","paddle1":"x")", shooter()},
        {R"("a":5)", shooter()},
        {R"("a":null)", shooter()},
        {R"("a":["space"])", shooter()},
    };
    // Each row changes at most one slot of the shooter file.
    for (const auto& c : cases) EXPECT_EQ(parse_mapping(bindings_file(c.members)), c.expected) << c.members;
    // "bindings" that is not an object is ignored as a whole.
    EXPECT_EQ(parse_mapping(R"({"preset":"shooter","bindings":["enter"]})"), shooter());
    EXPECT_EQ(parse_mapping(R"({"preset":"shooter","bindings":"enter"})"), shooter());
}

// For "key" objects, "mods" is read first. "modifiers" is used only when "mods" is absent. A
// "mods" that is not an array gives no modifiers and still hides "modifiers". Unknown or
// non-string entries are skipped. A missing, unknown or non-string key rejects the object. "none"
// as a key also rejects it; it does not clear the slot. Type names ignore case and have aliases.
TEST(ParseMapping, BindingsAsObjects) {
    // The expected usage for every key case. The "K" case shows that key names also ignore case.
    const std::uint8_t k = usage_of("k");
    const struct {
        const char* binding;
        Binding expected;  // for slot lt; shooter's own when unchanged
    } cases[] = {
        {R"({"type":"none"})", Binding::nothing()},
        {R"({"type":"off"})", Binding::nothing()},
        {R"({"type":"Nothing"})", Binding::nothing()},
        {R"({"type":"key","key":"k"})", Binding::key(k)},
        {R"({"type":"KEY","key":"K","mods":[]})", Binding::key(k)},
        {R"({"type":"key","key":"k","mods":["ctrl","shift","alt","win"]})", Binding::key(k, kMapAll)},
        {R"({"type":"key","key":"k","mods":["Control","OPTION"]})", Binding::key(k, kMapCtrl | kMapAlt)},
        {R"({"type":"key","key":"k","mods":["cmd"]})", Binding::key(k, kMapWin)},
        {R"({"type":"key","key":"k","mods":["meta","super","command"]})", Binding::key(k, kMapWin)},
        {R"({"type":"key","key":"k","mods":["hyper",1,null,"shift"]})", Binding::key(k, kMapShift)},
        {R"({"type":"key","key":"k","modifiers":["alt"]})", Binding::key(k, kMapAlt)},
        {R"({"type":"key","key":"k","mods":["ctrl"],"modifiers":["alt"]})", Binding::key(k, kMapCtrl)},
        {R"({"type":"key","key":"k","mods":"ctrl"})", Binding::key(k)},
        {R"({"type":"key","key":"k","mods":"ctrl","modifiers":["alt"]})", Binding::key(k)},
        {R"({"type":"key","key":"none"})", Binding::mouse_button(2)},
        {R"({"type":"key","key":"bogus"})", Binding::mouse_button(2)},
        {R"({"type":"key"})", Binding::mouse_button(2)},
        {R"({"type":"key","key":7})", Binding::mouse_button(2)},
        {R"({"type":"mouse","button":"left"})", Binding::mouse_button(1)},
        {R"({"type":"mouse","button":"Primary"})", Binding::mouse_button(1)},
        {R"({"type":"mouseButton","button":"secondary"})", Binding::mouse_button(2)},
        {R"({"type":"mouse_button","button":"middle"})", Binding::mouse_button(3)},
        {R"({"type":"mouse","button":"x1"})", Binding::mouse_button(2)},
        {R"({"type":"mouse","button":1})", Binding::mouse_button(2)},
        {R"({"type":"mouse"})", Binding::mouse_button(2)},
        {R"({"type":"mouseMove","direction":"up","speed":2.5})", Binding::mouse_move(PadDirection::Up, 2.5f)},
        {R"({"type":"move","dir":"Left"})", Binding::mouse_move(PadDirection::Left, 1.0f)},
        {R"({"type":"pointer","direction":"down","speed":10})", Binding::mouse_move(PadDirection::Down, 5.0f)},
        {R"({"type":"mousemove","direction":"right","speed":0})", Binding::mouse_move(PadDirection::Right, 0.1f)},
        {R"({"type":"move","direction":"right","speed":-3})", Binding::mouse_move(PadDirection::Right, 0.1f)},
        {R"({"type":"move","direction":"right","speed":"fast"})", Binding::mouse_move(PadDirection::Right, 1.0f)},
        {R"({"type":"move","direction":"north"})", Binding::mouse_button(2)},
        {R"({"type":"move","speed":2})", Binding::mouse_button(2)},
        {R"({"type":"move","direction":"north","dir":"up"})", Binding::mouse_button(2)},
        {R"({"type":"move","dir":"up","direction":"down"})", Binding::mouse_move(PadDirection::Down, 1.0f)},
        {R"({"type":"scroll","direction":"up","amount":3})", Binding::scroll(PadDirection::Up, 3)},
        {R"({"type":"wheel","dir":"down"})", Binding::scroll(PadDirection::Down, 1)},
        {R"({"type":"scroll","direction":"left","amount":0})", Binding::scroll(PadDirection::Left, 1)},
        {R"({"type":"scroll","direction":"left","amount":25})", Binding::scroll(PadDirection::Left, 10)},
        {R"({"type":"scroll","direction":"right","amount":2.6})", Binding::scroll(PadDirection::Right, 3)},
        {R"({"type":"scroll","direction":"right","amount":2.4})", Binding::scroll(PadDirection::Right, 2)},
        {R"({"type":"scroll","direction":"right","amount":"3"})", Binding::scroll(PadDirection::Right, 1)},
        {R"({"type":"scroll"})", Binding::mouse_button(2)},
        {R"({"type":"macro","keys":["a","b"]})", Binding::mouse_button(2)},
        {R"({"type":7})", Binding::mouse_button(2)},
        {R"({"key":"k"})", Binding::mouse_button(2)},
        {R"({})", Binding::mouse_button(2)},
    };
    // Shooter's LT is mouse button 2. Any case that expects mouse_button(2) therefore means the
    // object was rejected and the slot kept its preset value.
    ASSERT_EQ(shooter().binding(PadSlot::LT), Binding::mouse_button(2));
    // mouseMove needs a direction. "dir" is an alias, but when both are given "direction" wins and
    // must be valid. speed defaults to 1.0 when it is absent or not a number, and is clamped to
    // 0.1–5, so 10 gives 5, and 0 and -3 give 0.1. A scroll amount is rounded and clamped to 1–10:
    // 2.6 gives 3, 2.4 gives 2, 25 gives 10 and 0 gives 1. A non-number amount gives 1.
    for (const auto& c : cases) {
        GamepadMapping m = parse_mapping(bindings_file(std::string(R"("lt":)") + c.binding));
        EXPECT_EQ(m.binding(PadSlot::LT), c.expected) << c.binding;
        // LT is reset to shooter's binding and the whole mapping is compared. This proves that
        // parsing one slot's object never touched another slot, the sticks, the preset or the
        // output.
        GamepadMapping rest = m;
        rest.binding(PadSlot::LT) = shooter().binding(PadSlot::LT);
        EXPECT_EQ(rest, shooter()) << c.binding;  // only that slot changed
    }
}

// Each bad member falls back on its own. "b" has an unknown key and "x" an unknown button, so both
// keep arrows' bindings. In leftStick the mode, "down" and "deadzone" are invalid and keep arrows'
// values, while "up" and "sensitivity" apply. The non-object rightStick is ignored. The preset
// stays Arrows because it is a known name, even though values changed.
TEST(ParseMapping, InvalidMembersFallBackOneByOne) {
    GamepadMapping m = parse_mapping(R"({
        "preset": "arrows",
        "mode": "keyboard",
        "bindings": {
            "a": "k",
            "b": "bogus",
            "x": {"type": "mouse", "button": "sideways"},
            "y": {"type": "scroll", "direction": "up", "amount": 2}
        },
        "leftStick": {"mode": "sideways", "up": "i", "down": "bogus", "deadzone": "wide", "sensitivity": 2},
        "rightStick": 5
    })");
    // "keyboard" is one of the aliases for the keyboard-and-mouse output.
    GamepadMapping expected = preset_mapping(Preset::Arrows, PadOutputMode::KeyboardMouse);
    expected.binding(PadSlot::A) = Binding::key(usage_of("k"));
    expected.binding(PadSlot::Y) = Binding::scroll(PadDirection::Up, 2);
    // keys follows the order up, down, left, right, so index 0 is the "up" member.
    expected.left_stick.keys[0] = usage_of("i");
    expected.left_stick.sensitivity = 2.0f;
    EXPECT_EQ(m, expected);
}

TEST(ParseMapping, Sticks) {
    const GamepadMapping base = shooter();
    struct Case {
        const char* stick;
        StickSettings expected;
    };
    // Copies shooter's left stick and applies one change, so each expected value names only what
    // differs.
    auto left = [&](auto change) {
        StickSettings s = base.left_stick;
        change(s);
        return s;
    };
    const Case cases[] = {
        {R"({})", base.left_stick},
        {R"({"mode":"mouse"})", left([](StickSettings& s) { s.mode = StickMode::Mouse; })},
        {R"({"mode":"Scroll"})", left([](StickSettings& s) { s.mode = StickMode::Scroll; })},
        {R"({"mode":"off"})", left([](StickSettings& s) { s.mode = StickMode::Off; })},
        {R"({"mode":"none"})", left([](StickSettings& s) { s.mode = StickMode::Off; })},
        {R"({"mode":"Disabled"})", left([](StickSettings& s) { s.mode = StickMode::Off; })},
        {R"({"mode":"look"})", left([](StickSettings& s) { s.mode = StickMode::Mouse; })},
        {R"({"mode":"mouse_look"})", left([](StickSettings& s) { s.mode = StickMode::Mouse; })},
        {R"({"mode":"wheel"})", left([](StickSettings& s) { s.mode = StickMode::Scroll; })},
        {R"({"mode":"dpad"})", base.left_stick},
        {R"({"mode":2})", base.left_stick},
        {R"({"up":"none","down":"None"})", left([](StickSettings& s) { s.keys[0] = s.keys[1] = 0; })},
        {R"({"up":"i","down":"k","left":"j","right":"l"})", left([](StickSettings& s) {
             // The keys array follows the order up, down, left, right, the same as the members.
             s.keys = {usage_of("i"), usage_of("k"), usage_of("j"), usage_of("l")};
         })},
        {R"({"left":"arrow left","right":"bogus","up":""})",
         left([](StickSettings& s) { s.keys[2] = usage_of("left"); })},
        {R"({"up":1})", base.left_stick},
        {R"({"deadzone":0.5})", left([](StickSettings& s) { s.deadzone = 0.5f; })},
        {R"({"deadzone":2})", left([](StickSettings& s) { s.deadzone = 0.9f; })},
        {R"({"deadzone":-0.1})", left([](StickSettings& s) { s.deadzone = 0.0f; })},
        {R"({"deadzone":0})", left([](StickSettings& s) { s.deadzone = 0.0f; })},
        {R"({"deadzone":"0.5"})", base.left_stick},
        {R"({"sensitivity":0})", left([](StickSettings& s) { s.sensitivity = 0.1f; })},
        {R"({"sensitivity":7})", left([](StickSettings& s) { s.sensitivity = 5.0f; })},
        {R"({"sensitivity":2.5})", left([](StickSettings& s) { s.sensitivity = 2.5f; })},
        {R"({"invertY":true})", left([](StickSettings& s) { s.invert_y = true; })},
        {R"({"invertY":1})", base.left_stick},
        {R"({"invertY":"yes"})", base.left_stick},
    };
    for (const auto& c : cases) {
        // The stick text is spliced in as the value of "leftStick".
        GamepadMapping m = parse_mapping(std::string(R"({"preset":"shooter","leftStick":)") + c.stick + "}");
        EXPECT_EQ(m.left_stick, c.expected) << c.stick;
        EXPECT_EQ(m.right_stick, base.right_stick) << c.stick;
    }
    // The right stick starts from the preset's right stick.
    GamepadMapping arrows = parse_mapping(R"({"preset":"mouseOnly","rightStick":{"invertY":true}})");
    StickSettings expected = preset_mapping(Preset::MouseOnly).right_stick;
    expected.invert_y = true;
    EXPECT_EQ(arrows.right_stick, expected);
    // A non-object rightStick is ignored. The result equals the preset exactly and stays called
    // mouseOnly.
    EXPECT_EQ(parse_mapping(R"({"preset":"mouseOnly","rightStick":[1]})"), preset_mapping(Preset::MouseOnly));
}

TEST(ParseMapping, TheExampleOfTheUserHelp) {
    // docs/GAMEPAD.md, "Example".
    GamepadMapping m = parse_mapping(R"({
  "version": 1,
  "mode": "keyboardMouse",
  "preset": "custom",
  "bindings": {
    "a": {"type": "key", "key": "space", "mods": []},
    "b": {"type": "key", "key": "c", "mods": ["ctrl"]},
    "x": {"type": "mouse", "button": "middle"},
    "y": {"type": "none"},
    "lb": {"type": "scroll", "direction": "up", "amount": 3},
    "rb": {"type": "scroll", "direction": "down", "amount": 3},
    "lt": {"type": "mouse", "button": "right"},
    "rt": {"type": "mouse", "button": "left"},
    "back": "tab",
    "start": "escape",
    "dpadUp": {"type": "mouseMove", "direction": "up", "speed": 0.5}
  },
  "leftStick": {
    "mode": "keys",
    "up": "w", "down": "s", "left": "a", "right": "d",
    "deadzone": 0.25, "sensitivity": 1.0, "invertY": false
  },
  "rightStick": {
    "mode": "mouse",
    "up": "none", "down": "none", "left": "none", "right": "none",
    "deadzone": 0.12, "sensitivity": 1.5, "invertY": true
  }
}
)");
    // Custom carries shooter's values, so only the slots where the example differs from shooter
    // are set below. A, LT, RT, Back, Start and the left stick already match shooter.
    GamepadMapping expected = preset_mapping(Preset::Custom, PadOutputMode::KeyboardMouse);
    expected.binding(PadSlot::B) = Binding::key(usage_of("c"), kMapCtrl);
    expected.binding(PadSlot::X) = Binding::mouse_button(3);
    expected.binding(PadSlot::Y) = Binding::nothing();
    expected.binding(PadSlot::LB) = Binding::scroll(PadDirection::Up, 3);
    expected.binding(PadSlot::RB) = Binding::scroll(PadDirection::Down, 3);
    expected.binding(PadSlot::DpadUp) = Binding::mouse_move(PadDirection::Up, 0.5f);
    // "none" for each direction gives usage 0.
    expected.right_stick.keys = {0, 0, 0, 0};
    expected.right_stick.sensitivity = 1.5f;
    expected.right_stick.invert_y = true;
    EXPECT_EQ(m, expected);
}

// Deadzone is clamped to 0–0.9 and sensitivity to 0.1–5, with both ends included, so 0.9 and 5,
// and 0 and 0.1, pass unchanged. NaN and both infinities are replaced by 0.2 and 1.0 rather than
// clamped, so -inf does not become 0 or 0.1.
TEST(ClampStickSettings, RangesAndNonFiniteValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float deadzone, sensitivity, want_deadzone, want_sensitivity;
    } cases[] = {
        {0.3f, 1.5f, 0.3f, 1.5f}, {2.0f, 0.0f, 0.9f, 0.1f}, {-1.0f, 9.0f, 0.0f, 5.0f}, {nan, nan, 0.2f, 1.0f},
        {inf, inf, 0.2f, 1.0f},   {-inf, -inf, 0.2f, 1.0f}, {0.9f, 5.0f, 0.9f, 5.0f},  {0.0f, 0.1f, 0.0f, 0.1f},
    };
    for (const auto& c : cases) {
        // Fields other than deadzone and sensitivity keep their defaults and are not checked.
        StickSettings s;
        s.deadzone = c.deadzone;
        s.sensitivity = c.sensitivity;
        StickSettings out = clamp_stick_settings(s);
        // An exact float comparison works because each clamp or replacement yields one of the same
        // float literals listed in the cases.
        EXPECT_EQ(out.deadzone, c.want_deadzone) << c.deadzone;
        EXPECT_EQ(out.sensitivity, c.want_sensitivity) << c.sensitivity;
    }
}

// The written form uses two-space indentation and a fixed member order: version, mode, preset,
// bindings in slot order, leftStick, rightStick. Every key binding carries a mods array, written
// inline as [] when empty. Whole floats keep one decimal, as in 1.0. The text has no trailing
// newline.
TEST(EncodeMapping, TheWrittenFormOfTheDefault) {
    const std::string expected = R"({
  "version": 1,
  "mode": "virtual",
  "preset": "shooter",
  "bindings": {
    "a": {
      "type": "key",
      "key": "space",
      "mods": []
    },
    "b": {
      "type": "key",
      "key": "leftCtrl",
      "mods": []
    },
    "x": {
      "type": "key",
      "key": "r",
      "mods": []
    },
    "y": {
      "type": "key",
      "key": "q",
      "mods": []
    },
    "lb": {
      "type": "key",
      "key": "g",
      "mods": []
    },
    "rb": {
      "type": "key",
      "key": "e",
      "mods": []
    },
    "lt": {
      "type": "mouse",
      "button": "right"
    },
    "rt": {
      "type": "mouse",
      "button": "left"
    },
    "back": {
      "type": "key",
      "key": "tab",
      "mods": []
    },
    "start": {
      "type": "key",
      "key": "escape",
      "mods": []
    },
    "l3": {
      "type": "key",
      "key": "leftShift",
      "mods": []
    },
    "r3": {
      "type": "key",
      "key": "v",
      "mods": []
    },
    "dpadUp": {
      "type": "key",
      "key": "up",
      "mods": []
    },
    "dpadDown": {
      "type": "key",
      "key": "down",
      "mods": []
    },
    "dpadLeft": {
      "type": "key",
      "key": "left",
      "mods": []
    },
    "dpadRight": {
      "type": "key",
      "key": "right",
      "mods": []
    }
  },
  "leftStick": {
    "mode": "keys",
    "up": "w",
    "down": "s",
    "left": "a",
    "right": "d",
    "deadzone": 0.25,
    "sensitivity": 1.0,
    "invertY": false
  },
  "rightStick": {
    "mode": "mouse",
    "up": "w",
    "down": "s",
    "left": "a",
    "right": "d",
    "deadzone": 0.12,
    "sensitivity": 1.0,
    "invertY": false
  }
})";
    EXPECT_EQ(encode_mapping(default_mapping()), expected);
}

TEST(EncodeMapping, EveryBindingKind) {
    GamepadMapping m = preset_mapping(Preset::Custom, PadOutputMode::KeyboardMouse);
    m.binding(PadSlot::A) = Binding::key(usage_of("k"), kMapAll);
    m.binding(PadSlot::B) = Binding::key(usage_of("a"), kMapShift | kMapWin);
    m.binding(PadSlot::X) = Binding::nothing();
    m.binding(PadSlot::Y) = Binding::mouse_button(3);
    m.binding(PadSlot::LB) = Binding::mouse_move(PadDirection::Left, 2.5f);
    m.binding(PadSlot::RB) = Binding::scroll(PadDirection::Down, 4);
    m.binding(PadSlot::LT) = Binding::mouse_move(PadDirection::Up, 0.1f);
    m.left_stick.keys = {0, 0, 0, 0};
    m.left_stick.deadzone = 0.33349f;  // three decimals
    m.right_stick.sensitivity = 2.0f / 3.0f;
    m.right_stick.invert_y = true;
    std::string text = encode_mapping(m);
    // Substring checks are used because the previous test already fixes the full layout.
    auto has = [&](const std::string& part) { return text.find(part) != std::string::npos; };
    EXPECT_TRUE(has(R"("mode": "keyboardMouse")"));
    EXPECT_TRUE(has(R"("preset": "custom")"));
    EXPECT_TRUE(
        has("\"key\": \"k\",\n      \"mods\": [\n        \"ctrl\",\n        \"shift\",\n        \"alt\",\n"
            "        \"win\"\n      ]"));
    EXPECT_TRUE(has("\"key\": \"a\",\n      \"mods\": [\n        \"shift\",\n        \"win\"\n      ]"));
    EXPECT_TRUE(has("\"x\": {\n      \"type\": \"none\"\n    }"));
    EXPECT_TRUE(has("\"y\": {\n      \"type\": \"mouse\",\n      \"button\": \"middle\"\n    }"));
    EXPECT_TRUE(
        has("\"lb\": {\n      \"type\": \"mouseMove\",\n      \"direction\": \"left\",\n      \"speed\": 2.5\n    }"));
    EXPECT_TRUE(
        has("\"rb\": {\n      \"type\": \"scroll\",\n      \"direction\": \"down\",\n      \"amount\": 4\n    }"));
    // LT's speed of 0.1f is written as 0.1, not as a longer decimal expansion of the float.
    EXPECT_TRUE(has(R"("speed": 0.1)"));
    EXPECT_TRUE(has("\"up\": \"none\",\n    \"down\": \"none\""));
    EXPECT_TRUE(has(R"("deadzone": 0.333,)"));
    EXPECT_TRUE(has(R"("sensitivity": 0.667,)"));
    EXPECT_TRUE(has(R"("invertY": true)"));
}

// Every preset, Custom included, with both outputs must load back equal to what was saved. After a
// successful save no temporary file may remain.
TEST(SaveMapping, RoundTripOfEveryPresetAndOutput) {
    for (std::uint8_t p = 0; p < kPresetCount; ++p) {
        for (auto output : {PadOutputMode::VirtualController, PadOutputMode::KeyboardMouse}) {
            MemoryFileSystem fs;
            GamepadMapping m = preset_mapping(static_cast<Preset>(p), output);
            ASSERT_TRUE(save_mapping(fs, kDir, m));
            EXPECT_EQ(load_mapping(fs, kDir), m) << int(p);
            EXPECT_EQ(fs.files.count("/data/gamepad_mapping.json.tmp"), 0u);
        }
    }
}

// The values sit at the edges of the load clamps: scroll amount 10, speed 0.1, sensitivity 0.1 and
// 5, deadzone 0. They must come back unchanged. Speed 4.7f is written as 4.7 and must read back as
// the same float.
TEST(SaveMapping, RoundTripOfAnEditedMapping) {
    GamepadMapping m = preset_mapping(Preset::Custom, PadOutputMode::KeyboardMouse);
    m.binding(PadSlot::A) = Binding::key(usage_of("k"), kMapCtrl | kMapAlt);
    m.binding(PadSlot::B) = Binding::key(usage_of("rightAlt"), kMapWin);
    m.binding(PadSlot::X) = Binding::nothing();
    m.binding(PadSlot::Y) = Binding::mouse_button(3);
    m.binding(PadSlot::LB) = Binding::mouse_move(PadDirection::Left, 2.5f);
    m.binding(PadSlot::RB) = Binding::mouse_move(PadDirection::Down, 0.1f);
    m.binding(PadSlot::LT) = Binding::mouse_move(PadDirection::Up, 4.7f);
    m.binding(PadSlot::RT) = Binding::scroll(PadDirection::Right, 10);
    m.binding(PadSlot::DpadUp) = Binding::scroll(PadDirection::Up, 1);
    // StickSettings fields in aggregate order: mode, keys (up, down, left, right), deadzone,
    // sensitivity, invert_y.
    m.left_stick = {StickMode::Scroll, {0, usage_of("numpad2"), 0, usage_of("f12")}, 0.6f, 0.1f, true};
    m.right_stick = {StickMode::Off, {usage_of("grave"), 0, 0, 0}, 0.0f, 5.0f, false};
    MemoryFileSystem fs;
    ASSERT_TRUE(save_mapping(fs, kDir, m));
    EXPECT_EQ(load_mapping(fs, kDir), m);
    // Saving the loaded mapping writes the same text.
    std::string first = fs.text(kPath);
    ASSERT_TRUE(save_mapping(fs, kDir, load_mapping(fs, kDir)));
    EXPECT_EQ(fs.text(kPath), first);
}

// A save that creates the directory, writes the temporary file and renames it may fail at each
// step. A failed create returns false before anything is written. A failed write returns false and
// leaves the old file as it was.
TEST(SaveMapping, Failures) {
    {
        MemoryFileSystem fs;
        fs.fail_mkdir = true;
        EXPECT_FALSE(save_mapping(fs, kDir, default_mapping()));
        EXPECT_TRUE(fs.files.empty());
    }
    {
        MemoryFileSystem fs;
        fs.files[kPath] = bytes_of("old");
        fs.fail_write = true;
        EXPECT_FALSE(save_mapping(fs, kDir, default_mapping()));
        EXPECT_EQ(fs.text(kPath), "old");
    }
    {
        MemoryFileSystem fs;
        fs.files[kPath] = bytes_of("old");
        // When the rename fails, the old mapping file survives and the temporary file is left
        // holding the new text.
        fs.fail_rename = true;
        EXPECT_FALSE(save_mapping(fs, kDir, default_mapping()));
        EXPECT_EQ(fs.text(kPath), "old");
        // The temporary file is "gamepad_mapping.json" followed by ".tmp", left behind.
        EXPECT_EQ(fs.text("/data/gamepad_mapping.json.tmp"), encode_mapping(default_mapping()));
    }
}

// Save writes only the mapping file. The legacy file keeps its text, and load then prefers the new
// mapping file over it.
TEST(SaveMapping, NeverTouchesTheLegacyFile) {
    MemoryFileSystem fs;
    fs.files[kLegacy] = bytes_of("arrows");
    ASSERT_TRUE(save_mapping(fs, kDir, preset_mapping(Preset::MouseOnly)));
    EXPECT_EQ(fs.text(kLegacy), "arrows");
    EXPECT_EQ(load_mapping(fs, kDir), preset_mapping(Preset::MouseOnly));
}

}  // namespace
}  // namespace korvex
