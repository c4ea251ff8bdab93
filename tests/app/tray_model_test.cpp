// The tray's menu model, commands and tooltip, from status snapshots.
#include <gtest/gtest.h>

#include "app/tray_model.h"

namespace korvex::app {
namespace {

using Kind = MenuItem::Kind;

// Baseline snapshot shared by every test here: a named host, one LAN address, Tailscale not
// connected, and a pad set to the virtual controller output with the Shooter preset, so each case
// changes only the field it is about.
host::HostStatus base_status() {
    host::HostStatus s;
    s.host_name = "Desk";
    s.lan_text = "192.168.1.20";
    s.tailscale_text = "Not connected";
    s.pad = {true, PadOutputMode::VirtualController, Preset::Shooter};
    return s;
}

// Searches the top level only and needs an exact text match. When nothing matches it records a
// non-fatal failure and returns a static empty item, so the caller reads an empty children list
// and its own expectation fails instead of touching a missing item.
const MenuItem& find_submenu(const TrayMenu& menu, std::string_view text) {
    for (const auto& item : menu.items)
        if (item.kind == Kind::Submenu && item.text == text) return item;
    ADD_FAILURE() << "no submenu " << text;
    static MenuItem none;
    return none;
}

// One line per item: text, id, flags; submenus indented.
void describe(const std::vector<MenuItem>& items, std::string indent, std::string& out) {
    // Separators have no id or flags and print as "---" alone. Every other item prints its text,
    // its id in brackets, then " checked" and " disabled" in that order, which is the form the
    // expected strings below are written in.
    for (const auto& item : items) {
        if (item.kind == Kind::Separator) {
            out += indent + "---\n";
            continue;
        }
        out += indent + item.text + " [" + std::to_string(item.id) + "]" + (item.checked ? " checked" : "") +
               (item.disabled ? " disabled" : "") + "\n";
        // Each submenu level adds two spaces, so a device's Remove Device item under Paired
        // Devices is indented by four.
        if (item.kind == Kind::Submenu) describe(item.children, indent + "  ", out);
    }
}

TEST(TrayMenu, WholeMenuWithTwoDevicesOneOnline) {
    auto status = base_status();
    status.devices = {{"c1", "Pixel", true}, {"c2", "iPad & Co", false}};
    status.controller = "Pixel";
    std::string text;
    // With true and false passed here, Start on Windows Login comes out checked and the
    // administrator item unchecked.
    describe(build_tray_menu(status, true, false).items, "", text);
    // Items without a command carry id 0. The '&' in "iPad & Co" is doubled so the menu shows it
    // rather than reading it as a mnemonic. Device ids 2000 and 2001 follow the order of
    // status.devices.
    EXPECT_EQ(text,
              "Korvex \u2014 Desk [0] disabled\n"
              "LAN: 192.168.1.20 \u00b7 Tailscale: Not connected [0] disabled\n"
              "Status: Controlled by Pixel [0] disabled\n"
              "---\n"
              "Pair New Device\u2026 [1001]\n"
              "Paired Devices [0]\n"
              "  Pixel (Online) [0]\n"
              "    Remove Device [2000]\n"
              "  iPad && Co (Offline) [0]\n"
              "    Remove Device [2001]\n"
              "---\n"
              "Gamepad output [0]\n"
              "  Virtual controller (ViGEmBus) [3100] checked\n"
              "  Keyboard / mouse mapping [3101]\n"
              "  ---\n"
              "  Shooter (WASD + mouse look) [3000] checked\n"
              "  Arrow keys / emulator [3001]\n"
              "  Mouse only (desktop) [3002]\n"
              "  Twin stick (WASD + arrow keys) [3003]\n"
              "Gamepad Mapping\u2026 [3102]\n"
              "---\n"
              "Start on Windows Login [1002] checked\n"
              "Run with Administrator Access (Control Admin Windows) [1003]\n"
              "---\n"
              "Exit Korvex [1099]\n");
}

TEST(TrayMenu, CasesFromTheSnapshot) {
    struct Case {
        const char* what;
        void (*change)(host::HostStatus&);
        const char* submenu;  // nullptr: the top level
        std::string expected_line;
    };
    // Each case applies change to a fresh base snapshot and then only needs its expected text to
    // appear somewhere in the top level or in the named submenu, not to match the whole menu.
    const Case cases[] = {
        {"no devices", [](host::HostStatus&) {}, "Paired Devices", "No Paired Devices [0] disabled\n"},
        {"IPv6-only LAN, no Tailscale",
         [](host::HostStatus& s) { s.lan_text = "fd12::5"; },
         nullptr, "LAN: fd12::5 \u00b7 Tailscale: Not connected [0] disabled\n"},
        {"Tailscale present",
         [](host::HostStatus& s) { s.tailscale_text = "100.64.0.7"; },
         nullptr, "LAN: 192.168.1.20 \u00b7 Tailscale: 100.64.0.7 [0] disabled\n"},
        {"ready", [](host::HostStatus&) {}, nullptr, "Status: Ready [0] disabled\n"},
        {"driver absent",
         [](host::HostStatus& s) { s.pad = {false, PadOutputMode::KeyboardMouse, Preset::Arrows}; },
         "Gamepad output",
         "Virtual controller (ViGEmBus driver not installed) [0] disabled\n"
         "Keyboard / mouse mapping [3101] checked\n"},
        // The driver is there: the menu must not send the user to reinstall it.
        {"controller not ready",
         [](host::HostStatus& s) { s.pad = {false, PadOutputMode::KeyboardMouse, Preset::Arrows, PadProbeResult::NotReady}; },
         "Gamepad output",
         "Virtual controller (did not become ready) [0] disabled\n"
         "Keyboard / mouse mapping [3101] checked\n"},
        {"controller not plugged in",
         [](host::HostStatus& s) { s.pad = {false, PadOutputMode::KeyboardMouse, Preset::Arrows, PadProbeResult::Failed}; },
         "Gamepad output",
         "Virtual controller (could not be plugged in) [0] disabled\n"
         "Keyboard / mouse mapping [3101] checked\n"},
        {"mapping output chosen",
         [](host::HostStatus& s) { s.pad.output = PadOutputMode::KeyboardMouse; },
         "Gamepad output",
         "Virtual controller (ViGEmBus) [3100]\nKeyboard / mouse mapping [3101] checked\n"},
        {"custom preset",
         [](host::HostStatus& s) { s.pad.preset = Preset::Custom; },
         "Gamepad output", "Twin stick (WASD + arrow keys) [3003]\nCustom [0] checked disabled\n"},
        // Names from phones: '&' is no mnemonic, a tab or newline no split.
        {"device named with & and a tab",
         [](host::HostStatus& s) { s.devices = {{"c1", "Tom & Jerry\tPhone\n", true}}; },
         "Paired Devices", "Tom && JerryPhone (Online)"},
        {"controller named with &",
         [](host::HostStatus& s) { s.controller = "A&B\x7f"; },
         nullptr, "Status: Controlled by A&&B [0] disabled\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto status = base_status();
        c.change(status);
        // The two flags are reversed from the whole-menu test, but no case here looks at the items
        // they control.
        auto menu = build_tray_menu(status, false, true);
        std::string text;
        describe(c.submenu ? find_submenu(menu, c.submenu).children : menu.items, "", text);
        EXPECT_NE(text.find(c.expected_line), std::string::npos) << text;
        // Every case except the custom one also checks that no Custom entry exists, so Custom
        // appears only when that preset is active, and then checked, disabled and with id 0.
        if (std::string_view(c.what) != "custom preset") {
            EXPECT_EQ(text.find("Custom"), std::string::npos);
        }
    }
}

TEST(TrayMenu, CommandsDecodeAgainstTheMenuTheyCameFrom) {
    auto status = base_status();
    status.devices = {{"c1", "Pixel", true}, {"c2", "Tab", false}};
    auto menu = build_tray_menu(status, true, false);
    using K = TrayCommand::Kind;
    // Id 0, which non-command items carry, decodes to None.
    EXPECT_EQ(decode_command(0, menu).kind, K::None);
    EXPECT_EQ(decode_command(1001, menu).kind, K::Pair);
    // 1002 is shown checked because the menu was built with true, so decoding it gives enable
    // false, meaning the click removes the Run entry. The task item, shown absent, decodes with
    // task_present false.
    auto run = decode_command(1002, menu);
    EXPECT_EQ(run.kind, K::SetRunEntry);
    EXPECT_FALSE(run.enable);  // shown present: the command removes it
    auto task = decode_command(1003, menu);
    EXPECT_EQ(task.kind, K::ToggleLogonTask);
    EXPECT_FALSE(task.task_present);
    EXPECT_EQ(decode_command(1099, menu).kind, K::Exit);
    // Device ids are read against the menu that was passed in: 2001 is the second device, "c2",
    // while 2002 lies past its two devices.
    EXPECT_EQ(decode_command(2001, menu).client_id, "c2");
    EXPECT_EQ(decode_command(2002, menu).kind, K::None);  // outside the remembered list
    EXPECT_EQ(decode_command(3002, menu).preset, Preset::MouseOnly);
    // 3004 follows the four preset ids 3000 to 3003, yet it decodes to None because Custom cannot
    // be chosen from the menu.
    EXPECT_EQ(decode_command(3004, menu).kind, K::None);  // custom has no command
    EXPECT_EQ(decode_command(3100, menu).output, PadOutputMode::VirtualController);
    EXPECT_EQ(decode_command(3101, menu).output, PadOutputMode::KeyboardMouse);
    EXPECT_EQ(decode_command(3102, menu).kind, K::MappingWindow);
    EXPECT_EQ(decode_command(1500, menu).kind, K::None);
}

TEST(TrayTooltip, ReadyControlledAndTheCutAt127Units) {
    auto status = base_status();
    EXPECT_EQ(tooltip_text(status), u"Korvex - Ready");
    status.controller = "Pixel 8";
    EXPECT_EQ(tooltip_text(status), u"Korvex - Controlled by Pixel 8");

    // The prefix takes 23 units, so 200 x characters are cut to 104, giving the 127-unit maximum.
    const std::string prefix = "Korvex - Controlled by ";  // 23 units
    status.controller = std::string(200, 'x');
    auto cut = tooltip_text(status);
    EXPECT_EQ(cut.size(), 127u);
    EXPECT_EQ(cut.substr(0, 23), u"Korvex - Controlled by ");

    // An emoji (two units) whose pair would hold units 127 and 128: it is
    // left out whole rather than split, so the tip ends after 126 units.
    status.controller = std::string(103, 'y') + "\xF0\x9F\x98\x80" + "z";
    // 23 prefix units plus 103 y characters fill 126 units. The emoji's surrogate pair would need
    // units 127 and 128, so it is dropped whole and z never appears.
    cut = tooltip_text(status);
    EXPECT_EQ(cut.size(), 126u);
    EXPECT_EQ(cut.back(), u'y');
    // One unit earlier, the pair fits exactly.
    status.controller = std::string(102, 'y') + "\xF0\x9F\x98\x80" + "z";
    // With 102 y characters, 125 units come before the emoji, so its pair fills indices 125 and
    // 126 exactly and the trailing z is cut.
    cut = tooltip_text(status);
    EXPECT_EQ(cut.size(), 127u);
    EXPECT_EQ(cut.substr(125), u"\U0001F600");
}

TEST(TrayNotify, EventsToMessages) {
    using K = HostEvent::Kind;
    EXPECT_EQ(host_notify_code(K::DevicePaired), 1u);
    EXPECT_EQ(host_notify_code(K::PairingCodeRetired), 2u);
    EXPECT_EQ(host_notify_code(K::DeviceConnected), 3u);
    // Connected, disconnected and paired-list changes all share code 3, so the code alone does not
    // tell them apart.
    EXPECT_EQ(host_notify_code(K::DeviceDisconnected), 3u);
    EXPECT_EQ(host_notify_code(K::PairedListChanged), 3u);
    EXPECT_EQ(host_notify_code(K::PairingNotSaved), 4u);
    EXPECT_EQ(host_notify_code(K::Notice), 5u);
}

TEST(TrayTooltip, Utf16Conversion) {
    // Malformed UTF-8 becomes U+FFFD. The overlong C0 80 gives one replacement per byte, the
    // encoded surrogate three, and a sequence cut off at the end one per remaining byte. The
    // second argument caps the output in UTF-16 units, so "abc" with 2 gives "ab".
    EXPECT_EQ(utf16_prefix("Caf\xC3\xA9 \xE2\x82\xAC", 100), u"Caf\u00e9 \u20ac");
    EXPECT_EQ(utf16_prefix("a\xFF" "b", 100), u"a\uFFFDb");          // stray byte
    EXPECT_EQ(utf16_prefix("\xC0\x80", 100), u"\uFFFD\uFFFD");        // overlong
    EXPECT_EQ(utf16_prefix("\xED\xA0\x80", 100), u"\uFFFD\uFFFD\uFFFD");  // surrogate
    EXPECT_EQ(utf16_prefix("ab\xE2\x82", 100), u"ab\uFFFD\uFFFD");    // cut short
    EXPECT_EQ(utf16_prefix("abc", 2), u"ab");
}

}  // namespace
}  // namespace korvex::app
