// The Linux korvex-host as a user meets it: its command line, one host per
// data folder, end of input, headless pairing, and device names that must
// not reach the terminal raw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "client/config.h"
#include "client/connection.h"
#include "core/protocol/crypto.h"
#include "core/protocol/pairing_offer_text.h"
#include "core/protocol/pairing_uri.h"
#include "korvex_version.h"
#include "host/linux/child_process.h"
#include "support/temp_folder.h"
#include "core/ports/random_source.h"

namespace korvex::test {
namespace {

using namespace std::chrono_literals;

// Matched at the start of a line and cut off to leave the port number.
constexpr std::string_view kListening = "Korvex host listening on port ";

std::string dump(const ChildProcess& child) {
    std::string text;
    for (const auto& line : child.transcript()) text += line + "\n";
    return text;
}

// A host on its own empty folder, without a display.
std::map<std::string, std::string> host_env(const TempFolder& data) {
    // The empty values unset both display variables in the child, and RC_DATA_DIR points at the
    // test's own folder.
    return {{"RC_DATA_DIR", data.utf8()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
}

// Nothing when no listening line arrives within 20 s; stoi parses the digits after the prefix.
std::optional<std::uint16_t> wait_listening(ChildProcess& host) {
    auto line = host.read_until([](const std::string& l) { return l.starts_with(kListening); }, 20s);
    if (!line) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(line->substr(kListening.size())));
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(HostCommandLine, OptionsTable) {
    TempFolder data("korvex-cli");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string expected;  // part of the output (standard output and error)
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: korvex-host [--data-dir DIR] [--pair]"},
        {{"-h"}, 0, "--data-dir DIR"},
        {{"--version"}, 0, "korvex-host " + std::string(kVersion)},
        {{"--bogus"}, 2, "korvex-host: unknown option \"--bogus\""},
        {{"extra"}, 2, "korvex-host: unexpected argument \"extra\""},
        {{"--data-dir"}, 2, "korvex-host: --data-dir needs a folder"},
        {{"--data-dir="}, 2, "korvex-host: --data-dir needs a folder"},
        {{"--pair-file"}, 2, "korvex-host: --pair-file needs a file name"},
        {{"--pair-file="}, 2, "korvex-host: --pair-file needs a file name"},
        {{"--input"}, 2, "korvex-host: --input needs auto, portal or xtest"},
        {{"--input=wayland"}, 2, "korvex-host: --input needs auto, portal or xtest, not \"wayland\""},
        {{"--help", "--bogus"}, 2, "Try \"korvex-host --help\"."},
    };
    // Every case starts a new child on the same folder. After the exit, a matcher that never
    // accepts drains the remaining output for up to 2 s, so every line is in the transcript before
    // it is checked.
    for (const auto& c : cases) {
        ChildProcess host(KORVEX_HOST_PROGRAM, host_env(data), c.args);
        ASSERT_TRUE(host.started());
        auto exit_code = host.wait_exit(20s);
        host.read_until([](const std::string&) { return false; }, 2s);
        EXPECT_EQ(exit_code, c.exit_code) << c.args[0] << "\n" << dump(host);
        EXPECT_TRUE(contains(dump(host), c.expected)) << c.args[0] << "\n" << dump(host);
    }
    // Nothing of a host was created by asking for help.
    EXPECT_TRUE(std::filesystem::is_empty(data.utf8()));
}

TEST(HostCommandLine, DataDirOptionAndOneHostPerFolder) {
    TempFolder data("korvex-cli");
    const std::string folder = data.utf8() + "/given";
    // RC_DATA_DIR points elsewhere, so the printed folder and the identity file found under
    // `folder` show that --data-dir takes precedence.
    ChildProcess first(KORVEX_HOST_PROGRAM, {{"RC_DATA_DIR", data.utf8() + "/ignored"}, {"DISPLAY", ""}},
                       {"--data-dir", folder});
    ASSERT_TRUE(wait_listening(first)) << dump(first);
    EXPECT_TRUE(contains(dump(first), "(data folder: " + folder + ")")) << dump(first);
    EXPECT_TRUE(std::filesystem::exists(folder + "/host_identity.bin"));

    // The second host uses the --data-dir= form and has no RC_DATA_DIR, and it must refuse the
    // same folder with exit code 1.
    ChildProcess second(KORVEX_HOST_PROGRAM, {{"DISPLAY", ""}}, {"--data-dir=" + folder});
    EXPECT_EQ(second.wait_exit(20s), 1);
    second.read_until([](const std::string&) { return false; }, 2s);
    EXPECT_TRUE(contains(dump(second), "another Korvex host is already running on the data folder " + folder))
        << dump(second);

    ASSERT_TRUE(first.write_line("exit"));
    EXPECT_EQ(first.wait_exit(20s), 0) << dump(first);
}

TEST(HostConsole, CommandsKeepTheCodeOpenAndEndOfInputKeepsServing) {
    TempFolder data("korvex-cli");
    ChildProcess host(KORVEX_HOST_PROGRAM, host_env(data));
    auto port = wait_listening(host);
    ASSERT_TRUE(port) << dump(host);
    ASSERT_TRUE(host.write_line("pair"));
    auto uri_line = host.read_until([](const std::string& l) { return l.starts_with("Pairing URI: "); }, 10s);
    ASSERT_TRUE(uri_line) << dump(host);
    auto offer = parse_pairing_uri(uri_line->substr(std::string("Pairing URI: ").size()));
    ASSERT_TRUE(offer) << offer.error().text;
    // The os field of the offer is expected to name the platform.
    EXPECT_EQ(offer->os, "linux");
    // The fingerprint a typed code is checked with is the key's the URI carries.
    EXPECT_TRUE(contains(dump(host), "\nFingerprint: " + host_fingerprint(offer->pk) + " (type it with the code"))
        << dump(host);

    // Neither status nor a refused command withdraws the code.
    struct Case {
        std::string command;
        std::string answer;
    };
    // Each answer is matched as an exact line. The two status answers are read in the order given,
    // since read_until consumes output up to each match.
    const Case cases[] = {
        {"status", "Gamepad: keyboard / mouse mapping (no access to /dev/uinput), preset Shooter (WASD + mouse look)"},
        {"status", "Version: " + std::string(kVersion)},
        {"remove", "Usage: remove N, with one number from the list \"devices\" shows."},
        {"remove 1 2", "Usage: remove N, with one number from the list \"devices\" shows."},
        {"remove x", "Usage: remove N, with one number from the list \"devices\" shows."},
        {"remove 1", "No device number 1. Type \"devices\" to list them."},
        {"preset Mouse only", "Gamepad: keyboard / mouse mapping (no access to /dev/uinput), preset Mouse only (desktop)"},
        {"preset Twin stick (WASD + arrow keys)",
         "Gamepad: keyboard / mouse mapping (no access to /dev/uinput), preset Twin stick (WASD + arrow keys)"},
        {"preset nonsense",
         "Unknown preset \"nonsense\". Presets: 0 Shooter (WASD + mouse look), 1 Arrow keys / emulator, 2 Mouse only "
         "(desktop), 3 Twin stick (WASD + arrow keys)."},
        {"output virtual",
         "No virtual controller here (no access to /dev/uinput, see docs/GAMEPAD.md); the keyboard / mouse mapping "
         "stays in use."},
        {"devices", "No Paired Devices"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(host.write_line(c.command));
        EXPECT_TRUE(host.read_until([&](const std::string& l) { return l == c.answer; }, 10s))
            << c.command << "\n" << dump(host);
    }
    // None of these commands, refused or not, may print the withdrawal line.
    EXPECT_FALSE(contains(dump(host), "Pairing code withdrawn.")) << dump(host);

    // The code is still open: a device pairs with it, under a name made to
    // recolour the terminal and forge a line.
    client::ClientIdentity identity = client::new_client_identity(os_random());
    client::Connection c;
    ASSERT_TRUE(c.connect("127.0.0.1", *port, 5s));
    // The name carries an escape byte and a newline. The expected line shows each of them replaced
    // by '?', so the whole name stays on one console line.
    auto paired = c.pair(identity, offer->code, "Evil\x1b[31m\nPairing code: 000 000", "Model", offer->pk);
    ASSERT_TRUE(paired) << paired.error().text;
    EXPECT_EQ(paired->os_type, "linux");
    EXPECT_TRUE(host.read_until(
        [](const std::string& l) { return l == "Paired with Evil?[31m?Pairing code: 000 000."; }, 10s))
        << dump(host);
    ASSERT_TRUE(host.write_line("devices"));
    EXPECT_TRUE(host.read_until([](const std::string& l) { return l.starts_with("1. Evil?[31m?Pairing"); }, 10s))
        << dump(host);
    // Checks every line captured so far, not only the matched ones.
    for (const auto& line : host.transcript()) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;

    // Without a terminal the end of input leaves the host serving, and says
    // how to pair without a console.
    host.close_input();
    // After end of input the host prints a hint naming --pair, and it must still be running 300 ms
    // later.
    EXPECT_TRUE(host.read_until([](const std::string& l) { return contains(l, "korvex-host --pair"); }, 10s))
        << dump(host);
    EXPECT_FALSE(host.wait_exit(300ms));
    client::Connection again;
    ASSERT_TRUE(again.connect("127.0.0.1", *port, 5s));
    // A new authentication of the paired identity shows that the listener still serves without a
    // console.
    EXPECT_TRUE(again.authenticate(identity, offer->pk)) << again.last_reason();
}

// Where --pair's offer goes: to a terminal, into the file --pair-file names
// (new, owner-only), and otherwise nowhere, with no code opened at all; the
// code never reaches a pipe or a journal.
TEST(HostConsole, PairOptionShowsTheOfferOnlyToATerminalOrAPrivateFile) {
    // Without script(1) the terminal cases are reported as skipped, and only the others run.
    const bool have_script = std::filesystem::exists("/usr/bin/script");
    struct Case {
        const char* what;
        bool terminal;      // standard output is a pseudo-terminal (through script(1))
        bool file;          // --pair-file
        bool offer_shown;   // the URI is on standard output
        std::string said;   // part of a line on standard output
    };
    const Case cases[] = {
        {"terminal", true, false, true, "at most 5 minutes"},
        {"file", false, true, false, "(readable by you alone)"},
        {"file at a terminal", true, true, false, "(readable by you alone)"},
        {"neither", false, false, false, "No pairing code was opened: standard output is not a terminal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.terminal && !have_script) {
            std::cout << "[  SKIPPED ] " << c.what << ": no /usr/bin/script to give the host a terminal\n";
            continue;
        }
        TempFolder data("korvex-cli");
        const std::string offer_path = data.utf8() + "/offer.txt";
        std::vector<std::string> host_args = {KORVEX_HOST_PROGRAM, "--data-dir", data.utf8() + "/data"};
        // The file cases pass --pair-file alone, without --pair.
        if (c.file) host_args.insert(host_args.end(), {"--pair-file", offer_path});
        else host_args.push_back("--pair");
        std::string command;
        // script runs the joined command under a pseudo-terminal: -q quiet, -f flush, -e the
        // child's exit code, -c the command, with its own log sent to /dev/null.
        for (const auto& word : host_args) command += (command.empty() ? "" : " ") + word;
        ChildProcess host(c.terminal ? "/usr/bin/script" : host_args[0], host_env(data),
                          c.terminal ? std::vector<std::string>{"-qfec", command, "/dev/null"}
                                     : std::vector<std::string>(host_args.begin() + 1, host_args.end()));
        auto port = wait_listening(host);
        ASSERT_TRUE(port) << dump(host);
        ASSERT_TRUE(host.read_until([&](const std::string& l) { return contains(l, c.said); }, 10s)) << dump(host);

        std::optional<PairingUri> offer;
        // Takes the text after "Pairing URI: " (13 characters) up to the first CR or LF, since
        // output through script ends lines with CR LF. With no line end, npos as the length takes
        // the rest of the text.
        auto uri_in = [](const std::string& text) -> std::optional<PairingUri> {
            const auto at = text.find("Pairing URI: ");
            if (at == std::string::npos) return std::nullopt;
            const auto end = text.find_first_of("\r\n", at);
            auto uri = parse_pairing_uri(text.substr(at + 13, end == std::string::npos ? end : end - at - 13));
            if (!uri) return std::nullopt;
            return *uri;
        };
        // The URI appears on standard output only in the terminal case without a file.
        EXPECT_EQ(uri_in(dump(host)).has_value(), c.offer_shown) << dump(host);
        if (c.offer_shown) offer = uri_in(dump(host));
        if (c.file) {
            struct stat st{};
            ASSERT_EQ(::stat(offer_path.c_str(), &st), 0);
            // Only the owner may read and write the offer file.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            std::ifstream file(offer_path);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            offer = uri_in(text);
            ASSERT_TRUE(offer) << text;
            EXPECT_TRUE(contains(text, "Fingerprint: " + host_fingerprint(offer->pk))) << text;
            // In the file case the code must appear on standard output neither in grouped form nor
            // as the URI's code parameter.
            EXPECT_FALSE(contains(dump(host), group_code(offer->code))) << dump(host);
            EXPECT_FALSE(contains(dump(host), "code=" + offer->code)) << dump(host);
        } else {
            EXPECT_FALSE(std::filesystem::exists(offer_path));
        }
        if (!c.terminal) {
            // Without a terminal no code line is printed, and closing input prints the serving
            // notice instead of ending the host.
            EXPECT_FALSE(contains(dump(host), "Pairing code: ")) << dump(host);
            host.close_input();  // no console: the code stays open
            ASSERT_TRUE(
                host.read_until([](const std::string& l) { return contains(l, "serving until interrupted"); }, 10s));
        }

        client::Connection c_conn;
        ASSERT_TRUE(c_conn.connect("127.0.0.1", *port, 5s));
        // In the "neither" case no code was opened, so even a made-up code is refused with
        // "no_active_code", and the loop moves on to the next case.
        if (!offer) {
            // Nothing was shown, so nothing was opened.
            EXPECT_FALSE(c_conn.pair(client::new_client_identity(os_random()), "123456", "Phone", "", {}));
            EXPECT_EQ(c_conn.last_reason(), "no_active_code");
            continue;
        }
        // The offer, taken from the terminal or from the file, must pair.
        auto paired =
            c_conn.pair(client::new_client_identity(os_random()), offer->code, "Headless Phone", "", offer->pk);
        EXPECT_TRUE(paired) << paired.error().text;
        EXPECT_TRUE(
            host.read_until([](const std::string& l) { return contains(l, "Paired with Headless Phone."); }, 10s))
            << dump(host);
    }
}

// --pair-file makes a new file: one already there, or a symbolic link in its
// place, stops the host before it starts and is left as it was.
TEST(HostConsole, PairFileRefusesAnExistingFileOrLink) {
    TempFolder data("korvex-cli");
    const std::string existing = data.utf8() + "/existing";
    const std::string link = data.utf8() + "/link";
    const std::string target = data.utf8() + "/target";
    { std::ofstream(existing) << "mine\n"; }
    // The link points at a target that does not exist, so any write through the link would create
    // it.
    std::filesystem::create_symlink(target, link);
    for (const std::string& path : {existing, link}) {
        ChildProcess host(KORVEX_HOST_PROGRAM, host_env(data),
                          {"--data-dir", data.utf8() + "/data", "--pair-file", path});
        // Each refusal exits with 1 before a listening line is printed.
        EXPECT_EQ(host.wait_exit(20s), 1) << path;
        host.read_until([](const std::string&) { return false; }, 2s);
        EXPECT_TRUE(contains(dump(host), "korvex-host: --pair-file " + path + " exists already")) << dump(host);
        EXPECT_FALSE(contains(dump(host), kListening)) << dump(host);
    }
    std::ifstream kept(existing);
    std::string line;
    // The file's one line is unchanged.
    EXPECT_TRUE(std::getline(kept, line) && line == "mine");
    // The target still does not exist, and the link is left in place.
    EXPECT_FALSE(std::filesystem::exists(target)) << "nothing was written through the link";
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace korvex::test
