/*
 * Tests the korvex-remote command-line tool at two levels: parse_command_line, parse_host_port and
 * format_host_port on their own, and run_cli end to end against a FakeHost with an in-memory file
 * system, a counting random source and a fake environment. The CliRun fixture builds a fresh
 * CliContext around its string streams on every run. Each call therefore starts with empty output
 * and reads the text set in `input` as standard input, while files written by one run, such as
 * hosts.json, stay for the next. Tests check exit statuses and the exact wording of one-line
 * refusals: 2 for refusals the parser makes, 1 for failures while running. The last test lifts the
 * command lines out of the README, splits them like a shell and runs them against the same host.
 */
#include "client/cli.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "client/config.h"
#include "client/events.h"
#include "client/fake_host.h"
#include "client/raw_server.h"
#include "client/text_messages.h"
#include "core/protocol/pairing_uri.h"
#include "korvex_version.h"

namespace korvex::client {
namespace {

using namespace std::chrono_literals;
using Command = CliRequest::Command;

// Wraps parse_command_line so a test can pass a braced list of words. The vector is taken by
// value, so the temporary built from the braces lives through the call.
Result<CliRequest> parse(std::vector<std::string> args) { return parse_command_line(args); }

// Events are compared through encode_input_event, so each pair must match byte for byte in wire
// form. A key with --mods expands into a down and an up event that carry the same modifiers.
TEST(CliParse, CommandsAndTheirArguments) {
    auto key = parse({"key", "a", "--mods", "ctrl,shift"});
    ASSERT_TRUE(key) << key.error().text;
    EXPECT_EQ(key->command, Command::Events);
    ASSERT_EQ(key->events.size(), 2u);
    EXPECT_EQ(encode_input_event(key->events[0]), encode_input_event(key_event(0x04, KeyAction::Down, 3)));
    EXPECT_EQ(encode_input_event(key->events[1]), encode_input_event(key_event(0x04, KeyAction::Up, 3)));

    auto move = parse({"move", "-10", "2.5"});
    ASSERT_TRUE(move) << move.error().text;
    EXPECT_EQ(encode_input_event(move->events.at(0)), encode_input_event(pointer_move_event(-10.0f, 2.5f)));

    // --udp is accepted before the command. A click with no button name gives a press and a
    // release, with button 1 in the first payload byte.
    auto click = parse({"--udp", "click"});
    ASSERT_TRUE(click);
    EXPECT_TRUE(click->udp);
    EXPECT_EQ(click->events.size(), 2u);
    EXPECT_EQ(click->events[0].payload[0], 1) << "left by default";

    // cad sets wait_sas_result, so a run waits for the host's answer and prints it, as
    // CtrlAltDelPrintsTheHostsAnswer checks.
    auto cad = parse({"cad"});
    ASSERT_TRUE(cad);
    EXPECT_TRUE(cad->wait_sas_result);
    EXPECT_EQ(cad->events.at(0).payload[0], kEditCtrlAltDel);

    auto media = parse({"media", "play-pause"});
    ASSERT_TRUE(media);
    EXPECT_EQ(media->events.at(0).kind, 10);
    EXPECT_EQ(media->events.at(0).payload[0], 4);

    // type joins its remaining words with single spaces. After --, a word that starts with dashes
    // is taken as text, not as an option.
    auto type = parse({"type", "hello", "world"});
    ASSERT_TRUE(type);
    EXPECT_EQ(type->command, Command::Type);
    EXPECT_EQ(type->text, "hello world");

    auto dashes = parse({"type", "--", "--not-an-option"});
    ASSERT_TRUE(dashes);
    EXPECT_EQ(dashes->text, "--not-an-option");

    auto clip = parse({"clip", "x", "--paste"});
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->paste);

    // A bracketed IPv6 literal loses its brackets in target and keeps the port named after them.
    auto info = parse({"info", "[::1]:50000"});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->target, (HostPort{"::1", 50000}));

    // Options may come before the command, in either --opt=value or --opt value form; a --timeout
    // of 0.25 seconds becomes 250 ms.
    auto options = parse({"--host=192.168.1.9", "--port", "49183", "--timeout", "0.25", "--name", "Laptop", "ping"});
    ASSERT_TRUE(options) << options.error().text;
    EXPECT_EQ(options->command, Command::Ping);
    EXPECT_EQ(options->target, (HostPort{"192.168.1.9", 49183}));
    EXPECT_EQ(options->timeout, 250ms);
    EXPECT_EQ(options->device_name, "Laptop");

    // With --host, --code and --fingerprint, the port written in --host is parsed into target, and
    // code and fingerprint are kept as given.
    auto pair_code =
        parse({"pair", "--host", "10.0.0.2:49190", "--code", "000123", "--fingerprint", "0123456789abcdef"});
    ASSERT_TRUE(pair_code) << pair_code.error().text;
    EXPECT_EQ(pair_code->code, "000123");
    EXPECT_EQ(pair_code->fingerprint, "0123456789abcdef");
    EXPECT_EQ(pair_code->target, (HostPort{"10.0.0.2", 49190}));

    // A URI from build_pairing_uri parses back into uri with the same public key; a key filled
    // with 9s shows up any byte that is lost or moved.
    Key32 pk{};
    pk.fill(9);
    auto pair_uri =
        parse({"pair", build_pairing_uri(PairingUri{"id", "PC", "windows", "1.2.3.4:5", "", pk, "123456"})});
    ASSERT_TRUE(pair_uri) << pair_uri.error().text;
    EXPECT_EQ(pair_uri->uri->pk, pk);

    // No words at all, each spelling of help, and --help after a command all parse as Help.
    // --version also wins when it follows a command.
    for (auto help : {std::vector<std::string>{}, {"--help"}, {"-h"}, {"help"}, {"key", "--help"}})
        EXPECT_EQ(parse(help).value().command, Command::Help);
    for (auto version : {std::vector<std::string>{"--version"}, {"ping", "--version"}})
        EXPECT_EQ(parse(version).value().command, Command::Version);
}

// A code typed with a space, with a dash, split over two shell words, or in --code= form all
// reduce to the same six digits.
TEST(CliParse, PairingCodesAsPeopleTypeThem) {
    struct Case {
        std::vector<std::string> args;
        std::string digits;
    };
    const Case cases[] = {
        {{"pair", "--host", "h", "--code", "824329"}, "824329"},
        {{"pair", "--host", "h", "--code", "824 329"}, "824329"},
        {{"pair", "--host", "h", "--code", "824-329"}, "824329"},
        {{"pair", "--host", "h", "--code", "824", "329"}, "824329"},  // unquoted: two words
        {{"pair", "--host", "h", "--code=007-001"}, "007001"},
    };
    // Each Case is copied so the fingerprint can be appended to its own args; every case then
    // passes the fingerprint check, and only the code varies.
    for (Case c : cases) {
        c.args.insert(c.args.end(), {"--fingerprint", "0123456789abcdef"});
        auto r = parse(c.args);
        ASSERT_TRUE(r) << c.digits << ": " << r.error().text;
        EXPECT_EQ(r->code, c.digits);
    }
}

// A typed code is only as safe as the check of the host's key that comes
// with it: without the fingerprint there is none, so it is refused.
TEST(CliParse, TypedCodeNeedsTheFingerprint) {
    // Each case appends its options to this same typed-code command, so the fingerprint options
    // alone decide the outcome.
    const std::vector<std::string> typed = {"pair", "--host", "h", "--code", "824 329"};
    struct Case {
        std::vector<std::string> extra;
        std::string fingerprint;  // as read, or empty
        std::string refusal;      // part of the one-line refusal, or empty
    };
    // Spaces, upper case and colons are normalised to 16 lower-case hex digits. Fifteen digits, a
    // non-hex g, an empty value and a missing value are each refused with their own text.
    const Case cases[] = {
        {{"--fingerprint", "0123456789abcdef"}, "0123456789abcdef", ""},
        {{"--fingerprint", "0123 4567 89AB CDEF"}, "0123456789abcdef", ""},
        {{"--fingerprint=01:23:45:67:89:ab:cd:ef"}, "0123456789abcdef", ""},
        {{}, "", "pairing with a typed code needs the host's key fingerprint as well: add --fingerprint"},
        {{"--fingerprint", "0123456789abcde"}, "", "the fingerprint must be the 16 characters"},
        {{"--fingerprint", "0123456789abcdeg"}, "", "not \"0123456789abcdeg\""},
        {{"--fingerprint", ""}, "", "the fingerprint must be the 16 characters"},
        {{"--fingerprint"}, "", "--fingerprint needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = typed;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = parse(args);
        // An empty refusal marks a case that must parse; otherwise the parse must fail with text
        // that contains the refusal fragment.
        if (c.refusal.empty()) {
            ASSERT_TRUE(r) << c.fingerprint << ": " << r.error().text;
            EXPECT_EQ(r->fingerprint, c.fingerprint);
            EXPECT_EQ(r->code, "824329");
        } else {
            ASSERT_FALSE(r) << c.refusal;
            EXPECT_NE(r.error().text.find(c.refusal), std::string::npos) << r.error().text;
        }
    }
}

TEST(CliParse, HostsByNameAndThePortAlone) {
    // --port alone leaves target empty and keeps the port apart, so the run later applies it to a
    // stored host, as the ping --port case in CommandLinesAndWhatTheySay shows.
    auto port_only = parse({"ping", "--port", "49183"});
    ASSERT_TRUE(port_only) << port_only.error().text;
    EXPECT_FALSE(port_only->target);
    EXPECT_EQ(port_only->port, 49183);

    // A host text that is not an address is kept in host_text, to be looked up at run time by name
    // or by id.
    auto named = parse({"ping", "--host", "Test Desk"});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->host_text, "Test Desk");

    auto forget = parse({"forget", "host-7f3a"});
    ASSERT_TRUE(forget);
    EXPECT_EQ(forget->command, Command::Forget);
    EXPECT_EQ(forget->host_text, "host-7f3a");

    // A dash that is the whole text means standard input, leaving text empty; a dash among other
    // words, as in "- x", is literal text.
    auto from_stdin = parse({"clip", "-", "--paste"});
    ASSERT_TRUE(from_stdin);
    EXPECT_TRUE(from_stdin->text_from_stdin);
    EXPECT_TRUE(from_stdin->text.empty());
    auto dash_in_text = parse({"type", "-", "x"});
    ASSERT_TRUE(dash_in_text);
    EXPECT_FALSE(dash_in_text->text_from_stdin);
    EXPECT_EQ(dash_in_text->text, "- x");
}

// Each refusal must contain its expected fragment and hold no newline. The "korvex-remote: "
// prefix and the --help pointer are added at run time, as RefusalsGiveOneLineAndExitStatus shows.
TEST(CliParse, RefusalsAreOneClearLine) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // The cases cover unknown names, wrong argument counts, options given to commands they do not
    // fit, and pairing URIs cut at an unquoted &. They also cover bad UTF-8, port and timeout
    // ranges (including inf as a non-number), a flag given a value, and options given twice.
    const Case cases[] = {
        {{"fly"}, "unknown command \"fly\""},
        {{"ping", "--color"}, "unknown option --color"},
        {{"key"}, "usage: korvex-remote key NAME"},
        {{"key", "nosuch"}, "unknown key name \"nosuch\""},
        {{"key", "a", "--mods", "ctrl,hyper"}, "unknown modifier"},
        {{"move", "1"}, "usage: korvex-remote move DX DY"},
        {{"move", "1", "x"}, "DY must be a number"},
        {{"move", "inf", "1"}, "DX must be a number"},
        {{"click", "fourth"}, "unknown mouse button"},
        {{"media", "louder"}, "unknown media name \"louder\" (volume-up,"},
        {{"lock", "now"}, "usage: korvex-remote lock"},
        {{"type"}, "usage: korvex-remote type TEXT"},
        {{"type", "x", "--udp"},
         "--udp does not apply to type; it applies to key, move, click, scroll, media, edit, lock, cad, shortcut, "
         "release"},
        {{"ping", "--udp"}, "--udp does not apply to ping; it applies to key,"},
        {{"key", "a", "--paste"}, "--paste applies to clip only"},
        {{"ping", "--code", "123456"}, "--code applies to pair only"},
        {{"move", "1", "2", "--mods", "ctrl"}, "--mods applies to key and click only"},
        {{"pair"}, "pair needs a pairing URI, or --host, --code and --fingerprint"},
        {{"pair", "--host", "h"}, "pair needs a pairing URI, or --host, --code and --fingerprint"},
        {{"ping", "--fingerprint", "0123456789abcdef"}, "--fingerprint applies to pair only"},
        {{"pair", "korvex://x", "--fingerprint", "0123456789abcdef"}, "carries the host's whole key: leave out"},
        {{"pair", "--host", "h", "--code", "12345"}, "six digits"},
        {{"pair", "korvex://pair?v=1&id=a&code=123456"}, "missing the key pk"},
        {{"pair", "korvex://x", "--code", "123456"}, "leave out --code"},
        {{"hosts", "--port", "5"}, "--port does not apply to hosts"},
        {{"keys", "--host", "vm"}, "--host does not apply to keys"},
        {{"forget"}, "usage: korvex-remote forget HOST"},
        {{"forget", "vm", "--port", "5"}, "--port does not apply to forget"},
        {{"pair", "--host", "h", "--code", "824  329"}, "the six digits the host shows (\"824 329\""},
        {{"pair", "--host", "h", "--code", "82-4329"}, "not \"82-4329\""},
        {{"pair", "--host", "h", "--code", "824", "32"}, "unexpected \"32\" after --code"},
        {{"pair", "korvex://pair?v=1"}, "put it in single quotes"},
        {{"pair", "korvex://pair?v=1&id=a&pk=00"}, "missing the key code; an unquoted URI is cut at the first \"&\""},
        {{"type", "\xff"}, "the text is not UTF-8"},
        {{"ping", "--host", "h:1", "--port", "5"}, "either in --host or with --port"},
        {{"ping", "--host", "h", "--port", "0"}, "not a port number"},
        {{"ping", "--host", "h", "--port", "65536"}, "not a port number"},
        {{"ping", "--host", "[::1"}, "closing bracket"},
        {{"ping", "--timeout", "0"}, "--timeout takes seconds from 0.001 to 3600, not \"0\""},
        {{"ping", "--timeout", "0.0001"}, "--timeout takes seconds from 0.001 to 3600"},
        {{"ping", "--timeout", "3601"}, "--timeout takes seconds from 0.001 to 3600, not \"3601\""},
        {{"ping", "--timeout"}, "--timeout needs a value"},
        {{"ping", "--udp=1"}, "--udp takes no value"},
        {{"ping", "--name", "a", "--name", "b"}, "--name is given twice"},
        {{"info", "a", "--host", "b"}, "either as an argument or with --host"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.args);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().text.find(c.text), std::string::npos) << r.error().text;
        EXPECT_EQ(r.error().text.find('\n'), std::string::npos) << r.error().text;
    }
}

// parse_host_port fills in 49182 where no port is named. An IPv6 address without brackets is read
// whole as the host, and a zone after % stays part of the host.
TEST(CliParse, HostPortTexts) {
    struct Case {
        std::string text;
        HostPort expected;
    };
    const Case cases[] = {
        {"192.168.1.20", {"192.168.1.20", 49182}},
        {"192.168.1.20:49190", {"192.168.1.20", 49190}},
        {"desk.local:1", {"desk.local", 1}},
        {"[fe80::1%eth0]:49183", {"fe80::1%eth0", 49183}},
        {"[::1]", {"::1", 49182}},
        {"fd7a:115c::5", {"fd7a:115c::5", 49182}},
    };
    for (const auto& c : cases) {
        auto hp = parse_host_port(c.text);
        ASSERT_TRUE(hp) << c.text;
        EXPECT_EQ(*hp, c.expected) << c.text;
        // Texts that named a port come back unchanged.
        if (c.text.find('%') == std::string::npos && c.text != "[::1]" && c.text != "fd7a:115c::5" &&
            c.text != "192.168.1.20") {
            EXPECT_EQ(format_host_port(*hp), c.text);
        }
    }
    // An empty text, an empty host or empty brackets, an empty or non-numeric port, text after ]
    // and a port over 65535 are all refused.
    for (std::string bad : {"", ":5", "[]:5", "h:", "h:x", "[::1]x", "h:65536"})
        EXPECT_FALSE(parse_host_port(bad)) << bad;
}

// The tool end to end against the test host, with its files in memory.
class CliRun : public ::testing::Test {
protected:
    // crypto_init runs before any key is used. KORVEX_REMOTE_DIR points the tool at /cfg in the
    // memory file system, where the tests then read hosts.json and identity.json.
    void SetUp() override {
        crypto_init();
        env.vars["KORVEX_REMOTE_DIR"] = "/cfg";
    }

    // Empties both output streams and reloads standard input from `input` before each call.
    // in.clear() resets the eof and fail flags that the previous run's read may have left, which
    // would otherwise stop the new text being read.
    int run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        in.clear();
        in.str(input);
        CliContext ctx{fs, rng, env, in, out, err};
        return run_cli(args, ctx);
    }

    // Builds a pairing URI for the fake host, with its loopback port as the one LAN address and
    // its public key. The code is whatever the caller gives, so tests can send codes the host did
    // not open.
    std::string uri(const std::string& code) {
        std::vector<std::string> lan = {"127.0.0.1:" + std::to_string(host.port())};
        return build_pairing_uri(host.host_id(), host.host_name, lan, {}, host.host_public(), code);
    }

    test::FakeHost host;
    test::MemoryFileSystem fs;
    test::CountingRandom rng{0x30};
    test::FakeEnvironment env;
    std::string input;  // standard input of the next run
    std::istringstream in;
    std::ostringstream out, err;
};

// Pairing through a URI stores the host's endpoint and UDP port in hosts.json. Later commands that
// name no host use that stored entry.
TEST_F(CliRun, PairThenSendInputOverBothTransports) {
    host.open_pairing("246810");
    ASSERT_EQ(run({"pair", uri("246810"), "--name", "Script"}), 0) << err.str();
    EXPECT_NE(out.str().find("Paired with Test Desk"), std::string::npos) << out.str();
    EXPECT_EQ(host.paired().at(0).device_name, "Script");
    auto known = decode_known_hosts(fs.text("/cfg/hosts.json"));
    ASSERT_TRUE(known);
    ASSERT_EQ(known->hosts.size(), 1u);
    EXPECT_EQ(known->hosts[0].endpoint, "127.0.0.1:" + std::to_string(host.port()));
    EXPECT_EQ(known->hosts[0].udp_port, host.udp_port());

    ASSERT_EQ(run({"ping"}), 0) << err.str();
    EXPECT_NE(out.str().find("Pong from Test Desk (127.0.0.1:" + std::to_string(host.port()) + ") in "),
              std::string::npos)
        << out.str();

    // Empties the host's input log so the next check sees only the events of the key command.
    host.take_sink_log();
    ASSERT_EQ(run({"key", "a", "--mods", "ctrl"}), 0) << err.str();
    EXPECT_EQ(host.take_sink_log(), (std::vector<std::string>{"leftCtrl down", "a down", "a up", "leftCtrl up"}));
    // last_seq is written back to hosts.json after sending. The UDP click afterwards must leave a
    // higher value, so a later run does not start from numbers an earlier run used.
    std::uint64_t first_last_seq = decode_known_hosts(fs.text("/cfg/hosts.json"))->hosts[0].last_seq;
    EXPECT_GT(first_last_seq, 0u) << "the numbers used are remembered";

    ASSERT_EQ(run({"--udp", "click", "right"}), 0) << err.str();
    EXPECT_EQ(host.take_sink_log(), (std::vector<std::string>{"button 2 down", "button 2 up"}));
    // Both the down and the up of the click arrive as UDP datagrams.
    EXPECT_EQ(host.datagrams_dispatched(), 2);
    EXPECT_GT(decode_known_hosts(fs.text("/cfg/hosts.json"))->hosts[0].last_seq, first_last_seq);

    ASSERT_EQ(run({"type", "hi", "there"}), 0) << err.str();
    ASSERT_EQ(run({"clip", "copied", "--paste"}), 0) << err.str();
    auto log = host.take_sink_log();
    ASSERT_GE(log.size(), 2u);
    // The entry for typed text carries a count, 8 for "hi there", while the clipboard entry
    // carries the text itself.
    EXPECT_EQ(log[0], "type 8");
    EXPECT_EQ(log[1], "clipboard copied");

    // hosts lists the paired host by name and marks one entry as the default.
    ASSERT_EQ(run({"hosts"}), 0);
    EXPECT_NE(out.str().find("Test Desk"), std::string::npos);
    EXPECT_NE(out.str().find("(default)"), std::string::npos);
}

// The SAS outcome the fake host reports decides the run. Ok gives exit 0 and a fixed line;
// PolicyMissing gives exit 1 with the SoftwareSASGeneration policy named in the error.
TEST_F(CliRun, CtrlAltDelPrintsTheHostsAnswer) {
    host.open_pairing("135790");
    ASSERT_EQ(run({"pair", uri("135790")}), 0) << err.str();
    host.set_sas_outcome(SasOutcome::Ok);
    EXPECT_EQ(run({"cad"}), 0) << err.str();
    EXPECT_EQ(out.str(), "Ctrl+Alt+Del sent\n");
    host.set_sas_outcome(SasOutcome::PolicyMissing);
    EXPECT_EQ(run({"cad"}), 1);
    EXPECT_NE(err.str().find("SoftwareSASGeneration"), std::string::npos) << err.str();
}

// A typed code pairs only with the host whose key the typed fingerprint
// names, and a host paired before only with the key pinned then; when
// either check fails the code's proof never leaves, so no try is spent.
TEST_F(CliRun, TypedCodePairingHoldsTheHostToTheFingerprintAndThePinnedKey) {
    // typed is the right fingerprint split by a space and upper-cased, to show it is normalised.
    // wrong differs from right in the last digit, and other_key differs from the host key in one
    // bit.
    const std::string target = "127.0.0.1:" + std::to_string(host.port());
    const std::string right = host_fingerprint(host.host_public());
    std::string typed = right.substr(0, 8) + " " + right.substr(8);
    for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string wrong = right;
    wrong[15] = wrong[15] == '0' ? '1' : '0';
    Key32 other_key = host.host_public();
    other_key[0] ^= 1;
    struct Case {
        const char* what;
        std::vector<std::string> fingerprint;  // the options added
        std::optional<Key32> pinned;           // a key this device paired the host with before
        int exit;
        std::string said;  // on standard output when exit is 0, else on standard error
    };
    const Case cases[] = {
        {"no fingerprint", {}, std::nullopt, 2, "needs the host's key fingerprint as well: add --fingerprint"},
        {"wrong fingerprint", {"--fingerprint", wrong}, std::nullopt, 1,
         "the host's key fingerprint is " + right + ", not " + wrong + " as given"},
        {"right fingerprint", {"--fingerprint", right}, std::nullopt, 0, "Paired with Test Desk"},
        {"right fingerprint as typed", {"--fingerprint", typed}, std::nullopt, 0, "Paired with Test Desk"},
        {"paired before with this key", {"--fingerprint", right}, host.host_public(), 0, "Paired with Test Desk"},
        {"paired before with another key", {"--fingerprint", right}, other_key, 1,
         "paired before with another key (fingerprint " + host_fingerprint(other_key) + "; it now shows " + right},
    };
    // Each case gets its own config folder, so a key pinned in one case cannot carry into the
    // next.
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = "/typed" + std::to_string(++folder);
        env.vars["KORVEX_REMOTE_DIR"] = dir;
        if (c.pinned) {
            KnownHosts known;
            // Pins a key for this host before pairing, as if an earlier pairing had stored it.
            known.remember({host.host_id(), "Test Desk", *c.pinned, target, host.udp_port(), 1, 0});
            ASSERT_TRUE(save_known_hosts(fs, dir, known));
        }
        const std::size_t paired_before = host.paired().size();
        host.open_pairing("000001");
        std::vector<std::string> args = {"pair", "--host", target, "--code", "000 001"};
        args.insert(args.end(), c.fingerprint.begin(), c.fingerprint.end());
        EXPECT_EQ(run(args), c.exit) << err.str();
        EXPECT_NE((c.exit == 0 ? out : err).str().find(c.said), std::string::npos) << out.str() << err.str();
        // The paired count rises only on success. On refusal, the code stays open with no failed
        // attempt counted, which shows the code's proof was never sent.
        EXPECT_EQ(host.paired().size(), paired_before + (c.exit == 0 ? 1 : 0));
        if (c.exit != 0) {
            EXPECT_EQ(host.active_code(), "000001") << "the code stays open";
            EXPECT_EQ(host.failed_attempts(), 0) << "no try was spent";
        }
        // The key kept is the host's, or the one pinned before.
        auto known = load_known_hosts(fs, dir);
        ASSERT_TRUE(known);
        const KnownHost* kept = known->find(host.host_id());
        // On a refusal with nothing pinned the file may hold no entry for the host, so only the
        // success and pinned cases look up the kept key.
        if (c.exit == 0) {
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->ed25519_public, host.host_public());
        } else if (c.pinned) {
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->ed25519_public, *c.pinned);
        }
    }

    // Once the old pairing is forgotten, the host pairs with the key it shows.
    ASSERT_EQ(run({"forget", host.host_id()}), 0) << err.str();
    host.open_pairing("000001");
    ASSERT_EQ(run({"pair", "--host", target, "--code", "000001", "--fingerprint", right}), 0) << err.str();
    // With the old pin forgotten and the pairing done, info on the address reports the host as
    // paired.
    ASSERT_EQ(run({"info", target}), 0) << err.str();
    EXPECT_NE(out.str().find("Paired:        yes"), std::string::npos) << out.str();
}

// Failures while running exit 1 and name the host's reason, such as no_active_code, invalid_code
// or unpaired. Usage errors exit 2 with a second line pointing to --help, and --help itself exits
// 0.
TEST_F(CliRun, RefusalsGiveOneLineAndExitStatus) {
    // Nothing paired yet.
    EXPECT_EQ(run({"ping"}), 1);
    EXPECT_NE(err.str().find("no host is paired yet"), std::string::npos) << err.str();

    // No code open on the host.
    EXPECT_EQ(run({"pair", uri("111111")}), 1);
    EXPECT_NE(err.str().find("no_active_code"), std::string::npos) << err.str();

    // A wrong code.
    host.open_pairing("222222");
    EXPECT_EQ(run({"pair", uri("333333")}), 1);
    EXPECT_NE(err.str().find("invalid_code"), std::string::npos) << err.str();

    // A host this device was removed from.
    host.open_pairing("444444");
    ASSERT_EQ(run({"pair", uri("444444")}), 0) << err.str();
    auto identity = decode_client_identity(fs.text("/cfg/identity.json"));
    ASSERT_TRUE(identity);
    // Removing this device's client id on the host makes the stored pairing stale, so the next
    // ping is refused as unpaired.
    host.remove_client(identity->client_id);
    EXPECT_EQ(run({"ping"}), 1);
    EXPECT_NE(err.str().find("unpaired"), std::string::npos) << err.str();

    // Usage errors.
    EXPECT_EQ(run({"key"}), 2);
    EXPECT_EQ(err.str(),
              "korvex-remote: usage: korvex-remote key NAME [--mods ctrl,shift,alt,win]\n"
              "Try \"korvex-remote --help\".\n");
    // No arguments at all exits 2, even though parse_command_line turns the empty list into Help.
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(out.str().find("Usage: korvex-remote"), std::string::npos);
}

// Every {port} and {closed} in `text` replaced.
std::string with_ports(std::string text, std::uint16_t port, std::uint16_t closed) {
    for (auto [key, value] : {std::pair<std::string, std::uint16_t>{"{port}", port}, {"{closed}", closed}})
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), std::to_string(value));
    return text;
}

// Pairs once with a typed code and fingerprint, then runs the table in order. Order matters: the
// last cases forget the host and then expect ping to find nothing paired.
TEST_F(CliRun, CommandLinesAndWhatTheySay) {
    host.open_pairing("824329");
    ASSERT_EQ(run({"pair", "--host", "127.0.0.1:" + std::to_string(host.port()), "--code", "824 329", "--fingerprint",
                   host_fingerprint(host.host_public())}),
              0)
        << err.str();
    host.take_sink_log();
    // closed_port gives a port where the tests expect "connection refused", so a ping there must
    // fail with that address in the error.
    const std::uint16_t closed = test::closed_port();
    // Text one byte over clipboard_text_limit(false) is refused both from standard input and as an
    // argument, each with its own wording.
    const std::size_t clip_limit = clipboard_text_limit(false);
    const std::string over_limit(clip_limit + 1, 'a');

    struct Case {
        std::vector<std::string> args;
        std::string input;   // standard input
        int exit;
        std::string said;    // on standard output when exit is 0, else on standard error
        std::string typed;   // the host's input log, joined by "|"
    };
    // Hosts are resolved by name, by id (host-7f3a), or by --port alone against the stored host.
    // When --host and --port are both given, the port given replaces the stored one.
    const Case cases[] = {
        {{"--version"}, "", 0, "korvex-remote " + std::string(kVersion) + "\n", ""},
        {{"ping"}, "", 0, "Pong from Test Desk (127.0.0.1:{port}) in ", ""},
        {{"ping", "--host", "Test Desk"}, "", 0, "Pong from Test Desk (127.0.0.1:{port}) in ", ""},
        {{"ping", "--host", "host-7f3a"}, "", 0, "Pong from Test Desk (127.0.0.1:{port}) in ", ""},
        {{"ping", "--port", "{port}"}, "", 0, "Pong from Test Desk (127.0.0.1:{port}) in ", ""},
        {{"ping", "--port", "{closed}"}, "", 1, "connection refused by 127.0.0.1:{closed}", ""},
        {{"ping", "--host", "Test Desk", "--port", "{closed}"}, "", 1, "connection refused by 127.0.0.1:{closed}", ""},
        {{"type", "hello", "--udp"}, "", 2, "--udp does not apply to type; it applies to key, move, click,", ""},
        {{"ping", "--timeout", "0"}, "", 2, "--timeout takes seconds from 0.001 to 3600, not \"0\"", ""},
        {{"type", "-"}, "h\xC3\xA9llo\n", 0, "", "type 6"},
        {{"clip", "-", "--paste"}, "from a pipe\n", 0, "", "clipboard from a pipe\n|leftCtrl down|v down|v up|leftCtrl up"},
        {{"clip", "-"}, over_limit, 1,
         "standard input holds more than " + std::to_string(clip_limit) + " bytes; clip takes at most that", ""},
        {{"clip", over_limit}, "", 1,
         "the text is " + std::to_string(clip_limit + 1) + " bytes; clip takes at most " + std::to_string(clip_limit) +
             " bytes",
         ""},
        {{"forget", "nobody"}, "", 1, "no paired host has the name or id \"nobody\" (korvex-remote hosts lists them)", ""},
        {{"hosts"}, "", 0, "Test Desk  127.0.0.1:{port}  fingerprint ", ""},
        {{"forget", "Test Desk"}, "", 0, "Forgot Test Desk (id host-7f3a).", ""},
        {{"hosts"}, "", 0, "No paired hosts.\n", ""},
        {{"ping"}, "", 1, "no host is paired yet", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        // Arguments and expected text both pass through with_ports, so the table can name the live
        // port and the closed one.
        for (const auto& a : c.args) args.push_back(with_ports(a, host.port(), closed));
        // line holds the first one or two words and is used only in failure messages.
        std::string line = args.empty() ? "" : args[0] + (args.size() > 1 ? " " + args[1] : "");
        input = c.input;
        EXPECT_EQ(run(args), c.exit) << line << "\n" << err.str();
        const std::string said = c.exit == 0 ? out.str() : err.str();
        EXPECT_NE(said.find(with_ports(c.said, host.port(), closed)), std::string::npos) << line << ": " << said;
        // One line, and a pointer to --help after a usage error.
        if (c.exit != 0) {
            // A usage error prints the error plus the --help pointer, two lines in all; any other
            // failure prints one line.
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.exit == 2 ? 2 : 1) << said;
        }
        std::string typed;
        // Joins the log entries with | so a case's whole input log compares as one string; an
        // empty string means nothing reached the host.
        for (const auto& entry : host.take_sink_log()) typed += (typed.empty() ? "" : "|") + entry;
        EXPECT_EQ(typed, c.typed) << line;
    }
}

// Four wrong codes each leave the code open and give the same message. The fifth retires the code,
// after which even the right code finds no pairing open, and nothing gets paired.
TEST_F(CliRun, WrongCodesSayWhatIsLeftAndWhenTheCodeIsRetired) {
    host.open_pairing("222222");
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_EQ(run({"pair", uri("333333")}), 1);
        EXPECT_EQ(err.str(),
                  "korvex-remote: wrong pairing code: it is not the code the host shows (invalid_code); the code is "
                  "still open, but the host retires it after 5 wrong tries in all\n")
            << attempt;
    }
    EXPECT_EQ(run({"pair", uri("333333")}), 1);
    EXPECT_NE(err.str().find("That was the last try: after 5 wrong codes the host retired the code. Start pairing on "
                             "the host again"),
              std::string::npos)
        << err.str();
    EXPECT_FALSE(host.active_code());
    EXPECT_EQ(run({"pair", uri("222222")}), 1);
    EXPECT_NE(err.str().find("the host is not pairing right now"), std::string::npos) << err.str();
    EXPECT_TRUE(host.paired().empty()) << "the checks never pair anything";
}

TEST_F(CliRun, ATimeOutIsSaidInWords) {
    // The raw server accepts the connection and sends nothing, so info must hit its 0.2 s timeout
    // and report it in words.
    test::RawServer silent({}, test::RawServer::Then::WaitForClient);
    std::string target = "127.0.0.1:" + std::to_string(silent.port());
    EXPECT_EQ(run({"info", target, "--timeout", "0.2"}), 1);
    EXPECT_EQ(err.str(), "korvex-remote: " + target +
                             " did not answer within 0.2 s; is the host running? --timeout waits longer\n");
}

// Two stored hosts share the name Twin, with endpoints on a closed port. Both ping and forget by
// that name are refused with a list of the ids, while forget by id removes one entry.
TEST_F(CliRun, HostsOfTheSameNameNeedTheirId) {
    KnownHosts known;
    for (std::string id : {"id-one", "id-two"}) {
        KnownHost h;
        h.host_id = id;
        h.name = "Twin";
        h.endpoint = "127.0.0.1:" + std::to_string(test::closed_port());
        known.remember(h);
    }
    std::string text = encode_known_hosts(known);
    // Written straight into the memory file system rather than through save_known_hosts.
    fs.files["/cfg/hosts.json"] = Bytes(text.begin(), text.end());
    for (std::vector<std::string> args : {std::vector<std::string>{"ping", "--host", "Twin"}, {"forget", "Twin"}}) {
        EXPECT_EQ(run(args), 1);
        EXPECT_EQ(err.str(),
                  "korvex-remote: 2 paired hosts are named \"Twin\": give the id instead (id-one, id-two)\n");
    }
    EXPECT_EQ(run({"forget", "id-one"}), 0) << err.str();
    EXPECT_EQ(decode_known_hosts(fs.text("/cfg/hosts.json"))->hosts.size(), 1u);
}

// A stream whose every write fails, as on a full disk.
struct FullDisk : std::streambuf {
    // With no buffer set, every character write reaches overflow. Returning eof there makes each
    // write fail and sets badbit on the ostream.
    int overflow(int) override { return traits_type::eof(); }
};

// For commands whose success is only their output, a failed write turns the run into exit 1 with
// one fixed error. full_out.clear() resets the stream's error state before the next command.
TEST_F(CliRun, OutputThatCannotBeWrittenFails) {
    FullDisk full;
    std::ostream full_out(&full);
    for (std::vector<std::string> args : {std::vector<std::string>{"hosts"}, {"keys"}, {"--version"}, {"--help"}}) {
        err.str("");
        CliContext ctx{fs, rng, env, in, full_out, err};
        EXPECT_EQ(run_cli(args, ctx), 1) << args[0];
        EXPECT_EQ(err.str(), "korvex-remote: cannot write the output\n");
        full_out.clear();
    }
}

// The README's korvex-remote lines run as written, with the pairing URI the
// host printed in place of the one abridged there and this host's address.
std::vector<std::string> readme_command_lines() {
    // Reads the README named by KORVEX_README and takes every line inside a ``` fence that
    // contains "korvex-remote ". A missing file yields no lines, which the test then reports.
    std::ifstream file(KORVEX_README);
    std::vector<std::string> lines;
    bool in_code = false;
    for (std::string line; std::getline(file, line);) {
        // A fence line toggles whether later lines are inside a code block; the fence line itself
        // is never taken.
        if (line.starts_with("```")) in_code = !in_code;
        else if (in_code && line.find("korvex-remote ") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// A line of the README split as the shell would: words, quotes, a comment,
// and "echo WORDS |" before the program as its standard input.
struct ShellLine {
    // The arguments after the program's path.
    std::vector<std::string> words;
    // Text from the echo before the pipe, ending in a newline as echo writes it.
    std::string input;
};

// Single or double quotes group text, spaces included, into one word with the quotes removed. A #
// or | that starts a word ends the command or marks the end of the echo. For example, "echo a b |
// korvex-remote type -" gives input "a b\n" and words {"type", "-"}.
ShellLine shell_split(const std::string& line) {
    ShellLine out;
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    // end_word adds a word only if one was started, so repeated spaces add nothing.
    auto end_word = [&] {
        if (in_word) words.push_back(word);
        word.clear();
        in_word = false;
    };
    for (char c : line) {
        if (quote) {
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == ' ') {
            end_word();
        } else if (c == '#' && !in_word) {
            break;
        } else if (c == '|' && !in_word) {
            // A pipe is expected only after an echo; the echo's words, joined by spaces, become
            // standard input, and the word list starts again for the program.
            EXPECT_FALSE(words.empty() || words[0] != "echo") << line;
            for (std::size_t i = 1; i < words.size(); ++i) out.input += (i > 1 ? " " : "") + words[i];
            out.input += "\n";
            words.clear();
        } else {
            word += c;
            in_word = true;
        }
    }
    end_word();
    // The program's path as the README gives it; the arguments follow.
    if (!words.empty() && words[0].ends_with("korvex-remote")) out.words.assign(words.begin() + 1, words.end());
    return out;
}

// Each abridged pairing URI is replaced by one for the host's open code, so the README's pair line
// pairs for real and the lines after it find a host. At least four lines must be found.
TEST_F(CliRun, TheReadmeExamplesRunAsWritten) {
    auto lines = readme_command_lines();
    ASSERT_GE(lines.size(), 4u) << "README not found at " << KORVEX_README;
    host.open_pairing("551199");
    for (const auto& line : lines) {
        ShellLine command = shell_split(line);
        ASSERT_FALSE(command.words.empty()) << line;
        for (auto& word : command.words)
            if (word.starts_with("korvex://pair?")) word = uri("551199");
        input = command.input;
        EXPECT_EQ(run(command.words), 0) << line << "\n" << err.str();
    }
    EXPECT_FALSE(host.paired().empty());
}

}  // namespace
}  // namespace korvex::client
