// The Linux host in a Wayland session: korvex-host on a private session bus
// where a stand-in for the desktop portal's RemoteDesktop interface (written
// from its documented behaviour) records every call; where Debian's
// xdg-desktop-portal is installed, also the real front end with a test back
// end that records what reaches it. The stand-in covers what the Debian
// front end lacks (restore tokens and the clipboard came with later
// versions of the interface). korvex-remote and the client library drive the
// host.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "client/connection.h"
#include "client/events.h"
#include "core/ports/random_source.h"
#include "core/protocol/pairing_uri.h"
#include "host/linux/child_process.h"
#include "host/linux/library_client.h"
#include "host/linux/x_probe.h"
#include "support/temp_folder.h"

namespace korvex::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// What typing "H\u00e9\u20ac\n" gives: each keysym pressed and released,
// Latin-1 as itself, the euro sign as its Unicode keysym, the newline as
// Return.
Json typed_text_calls() {
    return Json::array({{0x48, 1}, {0x48, 0}, {0xE9, 1}, {0xE9, 0}, {0x10020AC, 1}, {0x10020AC, 0}, {0xFF0D, 1},
                        {0xFF0D, 0}});
}

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kFrontEnd = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kPermissionStore = "/usr/libexec/xdg-permission-store";
constexpr const char* kPython = "/usr/bin/python3";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class PortalHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kDbusDaemon, X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
        {
            ChildProcess check(kPython, {}, {"-c", "import dbus, dbus.mainloop.glib; from gi.repository import GLib"});
            if (!check.started() || check.wait_exit(20s) != 0) GTEST_SKIP() << "python3-dbus (with python3-gi) is missing";
        }
        // A bus of our own: no desktop's services, nothing activated.
        write_text(work.path() / "bus.conf",
                   "<busconfig><type>session</type><listen>unix:dir=" + work.utf8() +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                       "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        bus = std::make_unique<ChildProcess>(
            kDbusDaemon, std::map<std::string, std::string>{},
            std::vector<std::string>{"--config-file=" + (work.path() / "bus.conf").string(), "--print-address=1",
                                     "--nofork", "--nopidfile"});
        auto address = bus->read_until([](const std::string& l) { return l.starts_with("unix:"); }, 10s);
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        bus_address = *address;
        std::filesystem::create_directory(control());
    }

    // The real front end with the test back end, on the same bus; false
    // when the front end is not installed.
    bool start_real_portal() {
        if (::access(kFrontEnd, X_OK) != 0 || ::access(kPermissionStore, X_OK) != 0) return false;
        std::filesystem::create_directory(work.path() / "portals");
        std::filesystem::create_directory(work.path() / "share");
        write_text(work.path() / "portals" / "korvextest.portal",
                   "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.korvextest\n"
                   "Interfaces=org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.ScreenCast;\n"
                   "UseIn=korvextest\n");
        const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus_address},
                                                        {"XDG_DATA_HOME", (work.path() / "share").string()},
                                                        {"XDG_CURRENT_DESKTOP", "korvextest"},
                                                        {"XDG_DESKTOP_PORTAL_DIR", (work.path() / "portals").string()}};
        permission_store = std::make_unique<ChildProcess>(kPermissionStore, env);
        portal = std::make_unique<ChildProcess>(
            kPython, env, std::vector<std::string>{KORVEX_PORTAL_TEST_BACKEND, log_path().string(), control().string()});
        EXPECT_TRUE(portal->read_until([](const std::string& l) { return l == "ready"; }, 20s)) << "no test back end";
        front_end = std::make_unique<ChildProcess>(kFrontEnd, env, std::vector<std::string>{"--verbose"});
        auto acquired = front_end->read_until(
            [](const std::string& l) { return l.find("org.freedesktop.portal.Desktop acquired") != std::string::npos; },
            20s);
        EXPECT_TRUE(acquired) << "the portal front end did not start";
        return acquired.has_value();
    }

    void start_portal() {
        portal = std::make_unique<ChildProcess>(
            kPython, std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus_address}},
            std::vector<std::string>{KORVEX_STAND_IN_PORTAL, log_path().string(), control().string()});
        ASSERT_TRUE(portal->read_until([](const std::string& l) { return l == "ready"; }, 20s)) << "no stand-in portal";
    }

    void TearDown() override { stop_host(); }

    std::filesystem::path log_path() { return work.path() / "calls.jsonl"; }
    std::filesystem::path control() { return work.path() / "control"; }
    std::filesystem::path token_file() { return data.path() / "portal_restore_token"; }

    void start_host(const std::string& display = "", const std::vector<std::string>& args = {}) {
        host = std::make_unique<ChildProcess>(
            KORVEX_HOST_PROGRAM,
            std::map<std::string, std::string>{{"RC_DATA_DIR", data.utf8()},
                                               {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                                               {"DBUS_SYSTEM_BUS_ADDRESS", bus_address},
                                               {"WAYLAND_DISPLAY", "wayland-korvex-test"},
                                               {"DISPLAY", display},
                                               {"XDG_SESSION_TYPE", ""}},
            args);
        ASSERT_TRUE(host->started());
        auto listening = listening_port(*host);
        ASSERT_TRUE(listening) << dump();
        port = *listening;
    }

    void stop_host() {
        if (!host || !host->started()) return;
        host->write_line("exit");
        host->wait_exit(20s);
        host.reset();
    }

    std::string dump() {
        std::string text;
        if (host)
            for (const auto& line : host->transcript()) text += line + "\n";
        return text;
    }

    // The status line's input part once it starts with `prefix`; the last
    // one seen otherwise.
    std::string input_line(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
        std::string last;
        wait_for(
            [&] {
                if (!host->write_line("status")) return true;
                auto line = host->read_until([](const std::string& l) { return l.starts_with("Input: "); }, 2s);
                if (line) last = line->substr(7);
                return last.starts_with(prefix);
            },
            limit);
        return last;
    }

    void pair_tool() {
        ASSERT_TRUE(host->write_line("pair"));
        auto line = host->read_until([](const std::string& l) { return l.starts_with("Pairing URI: "); }, 10s);
        ASSERT_TRUE(line) << dump();
        uri = line->substr(std::string("Pairing URI: ").size());
        ASSERT_EQ(remote({"pair", uri, "--host", "127.0.0.1", "--port", port, "--name", "Remote Tool"}), 0);
    }

    int remote(std::vector<std::string> args) {
        ChildProcess tool(KORVEX_REMOTE_PROGRAM, {{"KORVEX_REMOTE_DIR", remote_dir.utf8()}}, args);
        if (!tool.started()) return -1;
        tool.read_until([](const std::string&) { return false; }, 20s);
        auto code = tool.wait_exit(10s);
        return code ? *code : -1;
    }

    client::Connection library_client() {
        EXPECT_TRUE(host->write_line("pair"));
        auto line = host->read_until([](const std::string& l) { return l.starts_with("Pairing URI: "); }, 10s);
        EXPECT_TRUE(line);
        if (!line) return client::Connection();
        return pair_library_client(line->substr(std::string("Pairing URI: ").size()), port);
    }

    void send(client::Connection& c, InputEvent event) {
        event.seq = ++seq;
        ASSERT_TRUE(c.send_event(event));
    }

    // The stand-in's log, one call a record.
    std::vector<Json> records(const std::string& call = {}) {
        std::vector<Json> out;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) {
            Json record = Json::parse(line, nullptr, false);
            if (!record.is_discarded() && (call.empty() || record["call"] == call)) out.push_back(record);
        }
        return out;
    }

    // The arguments of the last `count` calls named `call`, once there are
    // at least `total` of them.
    std::vector<Json> args_of(const std::string& call, std::size_t total) {
        wait_for([&] { return records(call).size() >= total; });
        std::vector<Json> out;
        for (const auto& record : records(call)) out.push_back(record["args"]);
        return out;
    }

    TempFolder work{"korvex-portal"};
    TempFolder data{"korvex-portal-data"};
    TempFolder remote_dir{"korvex-portal-remote"};
    // Ended in reverse order of their start: the host before the portal.
    std::unique_ptr<ChildProcess> bus, permission_store, portal, front_end, host;
    std::string bus_address, port, uri;
    std::uint64_t seq = 0;
};

constexpr const char* kActive = "RemoteDesktop portal (keyboard and pointer)";

// In a Wayland session with XWayland the portal is chosen; XTest only when
// asked for, and then the status line says it reaches X11 windows only.
TEST_F(PortalHost, XTestOnlyWhenAskedForInAWaylandSession) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.started()) << "Xvfb did not start (the test command installs it)";
    start_portal();
    start_host(xvfb.display());
    EXPECT_EQ(input_line(kActive), kActive) << dump();
    stop_host();
    const std::string only_x = "XTest on display " + xvfb.display() + " (only X11 windows receive input)";
    start_host(xvfb.display(), {"--input", "xtest"});
    EXPECT_EQ(input_line(only_x), only_x) << dump();
    EXPECT_EQ(records("CreateSession").size(), 1u);
}

// Without a portal on the bus the host says so; it does not fall back to
// XTest in a Wayland session.
TEST_F(PortalHost, NoPortalIsTheNullSinkWithItsReason) {
    start_host();
    const std::string none = "none (the desktop offers no remote desktop portal";
    EXPECT_TRUE(input_line(none).starts_with(none)) << dump();
    bool noticed = false;
    for (const auto& line : host->transcript())
        noticed |= line.starts_with("Korvex: keyboard and mouse injection is off: the desktop offers no remote desktop portal");
    EXPECT_TRUE(noticed) << dump();
}

TEST_F(PortalHost, InputArrivesAsPortalCallsAndTheConsentIsKept) {
    start_portal();
    start_host();
    ASSERT_EQ(input_line(kActive), kActive) << dump();

    // One consent, asked with keyboard and pointer and kept until revoked;
    // its restore token stored for the next start, readable by the user alone.
    auto select = records("SelectDevices");
    ASSERT_EQ(select.size(), 1u);
    EXPECT_EQ(select[0]["options"]["types"], 3);
    EXPECT_EQ(select[0]["options"]["persist_mode"], 2);
    EXPECT_FALSE(select[0]["options"].contains("restore_token"));
    ASSERT_EQ(records("Start").size(), 1u);
    EXPECT_EQ(records("Start")[0]["consent"], "asked");
    EXPECT_TRUE(wait_for([&] { return read_text(token_file()) == "stand-in-token-1"; })) << read_text(token_file());
    struct stat st{};
    ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    pair_tool();
    // Text as keysyms, each pressed and released: Latin-1 as itself, the
    // euro sign as its Unicode keysym, the newline as Return.
    ASSERT_EQ(remote({"type", "H\u00e9\u20ac\n"}), 0);
    EXPECT_EQ(Json(args_of("NotifyKeyboardKeysym", 8)), typed_text_calls());

    // Keys by evdev code: Shift, Ctrl, T and back in reverse order, then an
    // extended key and a keypad key.
    ASSERT_EQ(remote({"key", "t", "--mods", "ctrl,shift"}), 0);
    ASSERT_EQ(remote({"key", "up", "--udp"}), 0);
    ASSERT_EQ(remote({"key", "numpadDivide"}), 0);
    Json keys = Json::array({{42, 1}, {29, 1}, {20, 1}, {20, 0}, {29, 0}, {42, 0}, {103, 1}, {103, 0}, {98, 1}, {98, 0}});
    EXPECT_EQ(Json(args_of("NotifyKeyboardKeycode", 10)), keys);

    // The pointer: relative motion and the three buttons as BTN_ codes.
    ASSERT_EQ(remote({"move", "37", "-12"}), 0);
    EXPECT_EQ(Json(args_of("NotifyPointerMotion", 1)), Json::array({{37.0, -12.0}}));
    for (const char* b : {"left", "right", "middle"}) ASSERT_EQ(remote({"click", b}), 0);
    Json buttons = Json::array({{272, 1}, {272, 0}, {273, 1}, {273, 0}, {274, 1}, {274, 0}});
    EXPECT_EQ(Json(args_of("NotifyPointerButton", 6)), buttons);

    // The wheel: a finger's scroll (27 x 4.5 = 122 units) as smooth scrolling
    // of ten units a notch, upward; whole notches as discrete steps, up and
    // (the horizontal axis inverted) left.
    ASSERT_EQ(remote({"scroll", "27"}), 0);
    auto smooth = args_of("NotifyPointerAxis", 1);
    ASSERT_EQ(smooth.size(), 1u);
    EXPECT_EQ(smooth[0][0], 0.0);
    EXPECT_NEAR(smooth[0][1].get<double>(), -122.0 * 10 / 120, 1e-6);
    EXPECT_EQ(records("NotifyPointerAxis")[0]["options"]["finish"], true);
    auto c = library_client();
    send(c, client::scroll_event(0, 80.0f / 3));
    send(c, client::scroll_event(80.0f / 3, 0));
    EXPECT_EQ(Json(args_of("NotifyPointerAxisDiscrete", 2)), Json::array({{0, -1}, {1, -1}}));

    // A key and a button held when the host exits go up, and the session
    // is closed.
    send(c, client::key_event(0xE1, client::KeyAction::Down));
    send(c, client::mouse_button_event(client::MouseButton::Right, true));
    ASSERT_EQ(args_of("NotifyPointerButton", 7).size(), 7u);
    stop_host();
    auto last_keys = args_of("NotifyKeyboardKeycode", 12);
    ASSERT_EQ(last_keys.size(), 12u);
    EXPECT_EQ(last_keys[10], Json::array({42, 1}));
    EXPECT_EQ(last_keys[11], Json::array({42, 0}));
    EXPECT_EQ(args_of("NotifyPointerButton", 8).back(), Json::array({273, 0}));
    EXPECT_EQ(records("Close").size(), 1u);

    // The next start restores the permission with the stored token: no
    // second consent, and the new token replaces the used one.
    start_host();
    ASSERT_EQ(input_line(kActive), kActive) << dump();
    select = records("SelectDevices");
    ASSERT_EQ(select.size(), 2u);
    EXPECT_EQ(select[1]["options"]["restore_token"], "stand-in-token-1");
    ASSERT_EQ(records("Start").size(), 2u);
    EXPECT_EQ(records("Start")[1]["consent"], "restored");
    EXPECT_TRUE(wait_for([&] { return read_text(token_file()) == "stand-in-token-2"; })) << read_text(token_file());
}

TEST_F(PortalHost, DeclinedConsentIsTheNullSinkWithItsReasonAndAskedAgainOnce) {
    write_text(control() / "mode", "decline");
    start_portal();
    start_host();
    EXPECT_TRUE(input_line("none (remote control was declined").starts_with("none (remote control was declined"))
        << dump();
    EXPECT_FALSE(std::filesystem::exists(token_file()));
    pair_tool();
    // The next input asks again (declined again), later input within the
    // minute does not; nothing is injected.
    ASSERT_EQ(remote({"key", "a"}), 0);
    EXPECT_TRUE(wait_for([&] { return records("Start").size() == 2; })) << records("Start").size();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(remote({"key", "b"}), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(records("CreateSession").size(), 2u);
    EXPECT_TRUE(records("NotifyKeyboardKeycode").empty());
    EXPECT_TRUE(input_line("none (remote control was declined").starts_with("none (remote control was declined"));
}

TEST_F(PortalHost, AClosedSessionIsReportedAndOpenedAgainOnceAtTheNextInput) {
    start_portal();
    start_host();
    ASSERT_EQ(input_line(kActive), kActive) << dump();
    pair_tool();

    write_text(control() / "close", "");
    const std::string closed = "none (the desktop closed the remote control session";
    EXPECT_TRUE(input_line(closed).starts_with(closed)) << dump();
    // The key that finds the session closed asks for a new one (restored
    // with the token, no consent) and is itself dropped; the next arrives.
    ASSERT_EQ(remote({"key", "a"}), 0);
    ASSERT_EQ(input_line(kActive), kActive) << dump();
    EXPECT_EQ(records("CreateSession").size(), 2u);
    EXPECT_EQ(records("Start").back()["consent"], "restored");
    ASSERT_EQ(remote({"key", "b"}), 0);
    EXPECT_EQ(Json(args_of("NotifyKeyboardKeycode", 2)), Json::array({{48, 1}, {48, 0}}));

    // Closed again within the minute: reported, and not asked again.
    write_text(control() / "close", "");
    EXPECT_TRUE(input_line(closed).starts_with(closed)) << dump();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(remote({"key", "c"}), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(records("CreateSession").size(), 2u);
    EXPECT_EQ(records("NotifyKeyboardKeycode").size(), 2u);
}

// The clipboard through the portal's: the desktop takes the selection, an
// application's paste reads the text, and the auto-paste's Ctrl+V follows.
TEST_F(PortalHost, ClipboardThroughThePortal) {
    start_portal();
    start_host();
    ASSERT_EQ(input_line(kActive), kActive) << dump();
    EXPECT_EQ(records("RequestClipboard").size(), 1u);
    pair_tool();
    ASSERT_EQ(remote({"clip", "Clip w\u00f6rld \u6F22", "--paste"}), 0);
    ASSERT_TRUE(wait_for([&] { return !records("SelectionWriteDone").empty(); })) << dump();
    auto done = records("SelectionWriteDone")[0];
    EXPECT_EQ(done["success"], true);
    EXPECT_EQ(done["text"], "Clip w\u00f6rld \u6F22");
    EXPECT_EQ(records("SetSelection")[0]["options"]["mime_types"][0], "text/plain;charset=utf-8");
    EXPECT_EQ(Json(args_of("NotifyKeyboardKeycode", 4)), Json::array({{29, 1}, {47, 1}, {47, 0}, {29, 0}}));
}

// A desktop without the portal's clipboard: the text is refused, so the
// phone's paste gets no Ctrl+V (which would paste the old clipboard).
TEST_F(PortalHost, WithoutAClipboardNoStalePaste) {
    write_text(control() / "no-clipboard", "");
    start_portal();
    start_host();
    ASSERT_EQ(input_line(kActive), kActive) << dump();
    pair_tool();
    ASSERT_EQ(remote({"clip", "text", "--paste"}), 0);
    ASSERT_EQ(remote({"key", "a"}), 0);
    // The key after it arrives alone.
    EXPECT_EQ(Json(args_of("NotifyKeyboardKeycode", 2)), Json::array({{30, 1}, {30, 0}}));
    EXPECT_TRUE(records("SetSelection").empty());
}

// Through Debian's own portal front end: the same calls reach the back end,
// in order, whatever threads the front end hands them to; a declined
// consent is the null sink with its reason.
TEST_F(PortalHost, ThroughTheRealPortalFrontEnd) {
    if (!start_real_portal()) GTEST_SKIP() << "xdg-desktop-portal is not installed";
    start_host();
    ASSERT_EQ(input_line(kActive), kActive) << dump();
    EXPECT_EQ(records("Start").size(), 1u);
    pair_tool();
    ASSERT_EQ(remote({"type", "H\u00e9\u20ac\n"}), 0);
    EXPECT_EQ(Json(args_of("NotifyKeyboardKeysym", 8)), typed_text_calls());
    ASSERT_EQ(remote({"key", "t", "--mods", "ctrl,shift"}), 0);
    Json keys = Json::array({{42, 1}, {29, 1}, {20, 1}, {20, 0}, {29, 0}, {42, 0}});
    EXPECT_EQ(Json(args_of("NotifyKeyboardKeycode", 6)), keys);
    ASSERT_EQ(remote({"move", "37", "-12"}), 0);
    EXPECT_EQ(Json(args_of("NotifyPointerMotion", 1)), Json::array({{37.0, -12.0}}));
    for (const char* b : {"left", "right"}) ASSERT_EQ(remote({"click", b}), 0);
    EXPECT_EQ(Json(args_of("NotifyPointerButton", 4)), Json::array({{272, 1}, {272, 0}, {273, 1}, {273, 0}}));
    ASSERT_EQ(remote({"scroll", "27"}), 0);
    EXPECT_EQ(args_of("NotifyPointerAxis", 1).size(), 1u);
    stop_host();

    write_text(control() / "mode", "decline");
    start_host();
    const std::string declined = "none (remote control was declined";
    EXPECT_TRUE(input_line(declined).starts_with(declined)) << dump();
}

// Keep-awake holds idle and suspend off through the portal's Inhibit (let
// go when the host ends); lock goes to logind's session.
TEST_F(PortalHost, KeepAwakeAndLock) {
    start_portal();
    start_host();
    ASSERT_EQ(input_line(kActive), kActive) << dump();
    pair_tool();
    ASSERT_EQ(remote({"move", "5", "5"}), 0);
    ASSERT_TRUE(wait_for([&] { return !records("Inhibit").empty(); })) << dump();
    auto inhibit = records("Inhibit")[0];
    EXPECT_EQ(inhibit["flags"], 12);
    EXPECT_FALSE(inhibit["options"]["reason"].get<std::string>().empty());
    ASSERT_EQ(remote({"lock"}), 0);
    EXPECT_TRUE(wait_for([&] { return records("Lock").size() == 1; })) << dump();
    stop_host();
    EXPECT_TRUE(wait_for([&] { return records("InhibitClose").size() == 1; }));
    EXPECT_EQ(records("Inhibit").size(), 1u);
}

// The host ends on a signal right after releasing what devices hold: the
// releases still reach the desktop.
TEST_F(PortalHost, ASignalLeavesNothingDown) {
    start_portal();
    start_host();
    ASSERT_EQ(input_line(kActive), kActive) << dump();
    auto c = library_client();
    send(c, client::key_event(0xE1, client::KeyAction::Down));
    send(c, client::mouse_button_event(client::MouseButton::Left, true));
    ASSERT_EQ(args_of("NotifyPointerButton", 1).size(), 1u);
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(20s), 0) << dump();
    host.reset();
    EXPECT_EQ(Json(args_of("NotifyKeyboardKeycode", 2)), Json::array({{42, 1}, {42, 0}}));
    EXPECT_EQ(Json(args_of("NotifyPointerButton", 2)), Json::array({{272, 1}, {272, 0}}));
}

}  // namespace
}  // namespace korvex::test
