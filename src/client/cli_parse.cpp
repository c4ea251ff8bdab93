/*
 * Turns an argument list into a CliRequest without opening any connection. split_arguments sorts
 * the words into positional arguments, --name value options and flags. parse_command_line then
 * takes the command from the first positional word, checks which options apply to it, and
 * validates that command's arguments; the ten event commands go through parse_events, which builds
 * their InputEvent lists. --version and --help return before any other check. usage_text builds
 * its command lists from the same tables the parser checks names against, so the help shows
 * exactly the accepted names.
 */
#include "client/cli_parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "client/events.h"
#include "client/text_messages.h"
#include "core/base/utf8.h"
#include "core/input/vocabulary.h"

namespace korvex::client {
namespace {

using Command = CliRequest::Command;

// The std::less<> comparator lets find and contains take string literals and string_views
// directly, without building a std::string for each lookup.
struct RawArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> values;  // --name value
    std::map<std::string, bool, std::less<>> flags;          // --udp
};

// A value option takes its value either inline, as "--port=49182", or from the next word, as
// "--port 49182"; a flag takes no value at all.
constexpr std::string_view kValueOptions[] = {"--host", "--port",        "--name", "--timeout",
                                              "--code", "--fingerprint", "--mods"};
constexpr std::string_view kFlagOptions[] = {"--udp", "--paste", "--help", "--version"};
// The commands that send input events, the only ones --udp applies to.
constexpr std::string_view kEventCommands[] = {"key",  "move", "click", "scroll",  "media",
                                               "edit", "lock", "cad",   "shortcut", "release"};

// Lets a negative number reach the positional list instead of being read as an option. In "move
// -10 5", "-10" passes because its second character is a digit, and "-.5" passes because it is a
// dot; a lone "-" is handled by the caller.
bool looks_like_number(std::string_view arg) {
    return arg.size() >= 2 && arg[0] == '-' && ((arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.');
}

Result<RawArgs> split_arguments(std::span<const std::string> args) {
    RawArgs raw;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A word is positional after "--", when it is empty, when it does not start with '-', when
        // it is the "-" that means standard input, or when it is a negative number.
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-" || looks_like_number(arg)) {
            raw.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // "-h" is the only short option; every other option must be spelled out in full.
        if (arg == "-h") {
            raw.flags["--help"] = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inline_value;
        // Splits at the first '=' only, so "--name=a=b" gives the name "--name" and the value
        // "a=b".
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        bool is_value = std::find(std::begin(kValueOptions), std::end(kValueOptions), name) != std::end(kValueOptions);
        bool is_flag = std::find(std::begin(kFlagOptions), std::end(kFlagOptions), name) != std::end(kFlagOptions);
        if (!is_value && !is_flag) return fail("unknown option " + name);
        if (is_flag) {
            if (inline_value) return fail(name + " takes no value");
            raw.flags[name] = true;
            continue;
        }
        // Repeating a value option is an error, while repeating a flag just sets it again.
        if (raw.values.contains(name)) return fail(name + " is given twice");
        if (inline_value) {
            raw.values[name] = *inline_value;
        } else {
            // The next word is taken as the value even if it starts with '-', so "--name -x" sets
            // the name to "-x".
            if (i + 1 >= args.size()) return fail(name + " needs a value");
            raw.values[name] = args[++i];
        }
    }
    return raw;
}

// Accepts only a whole, finite number: from_chars must consume every character. "1.5" gives 1.5,
// while "1.5s", "" and "inf" fail; an overflowing value fails through the returned error code.
Result<float> parse_float(std::string_view text, std::string_view what) {
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return fail(std::string(what) + " must be a number, not \"" + std::string(text) + "\"");
    return value;
}

// Waiting is counted in whole milliseconds, so 0.001 s is the shortest wait.
Result<std::chrono::milliseconds> parse_timeout(std::string_view text) {
    KORVEX_TRY(float seconds, parse_float(text, "--timeout"));
    if (seconds < 0.001f || seconds > 3600)
        return fail("--timeout takes seconds from 0.001 to 3600, not \"" + std::string(text) + "\"");
    // Rounds up to whole milliseconds, so a short wait is never rounded down to zero. 2.5 s gives
    // 2500 ms, and 0.0015 s gives ceil(1.5) = 2 ms.
    auto ms = static_cast<std::int64_t>(std::ceil(seconds * 1000.0f));
    return std::chrono::milliseconds(ms);
}

// Joins the table's names with ", "; this text feeds both the unknown-name error and the help
// text.
std::string command_names(std::span<const NamedCommand> table) {
    std::string out;
    for (const auto& c : table) out += (out.empty() ? "" : ", ") + std::string(c.name);
    return out;
}

// A list for the right-hand column of the help text, broken at commas.
std::string wrapped(const std::string& list) {
    // kColumn is the indent of the help text's right-hand column, and kWidth is the longest a line
    // may get. Each item keeps its trailing comma, because the substring runs one character past
    // the item's end. A line breaks when the next item would pass the width: with 50 characters
    // already on a line, a 5-character item needs 33 + 50 + 1 + 5 = 89 columns and stays.
    // Continuation lines are padded with 33 spaces. The result always ends with a newline, and an
    // item longer than the width is never split.
    constexpr std::size_t kColumn = 33, kWidth = 92;
    std::string out, line;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(", ", start);
        std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        start = end == std::string::npos ? list.size() : end + 2;
        if (!line.empty() && kColumn + line.size() + 1 + item.size() > kWidth) {
            out += line + "\n" + std::string(kColumn, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + item;
    }
    return out + line + "\n";
}

// The only commands that --udp applies to, and the ones parse_command_line hands to parse_events.
bool is_event_command(std::string_view name) {
    return std::find(std::begin(kEventCommands), std::end(kEventCommands), name) != std::end(kEventCommands);
}

std::string event_command_list() {
    std::string out;
    for (std::string_view name : kEventCommands) out += (out.empty() ? "" : ", ") + std::string(name);
    return out;
}

// An empty string counts as not all digits, so the code checks below never accept an empty group.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The code as the host shows it ("824 329"), with a dash ("824-329") or
// run together ("824329"): its six digits, or nothing.
std::optional<std::string> pairing_code_digits(std::string_view text) {
    if (text.size() == 7 && (text[3] == ' ' || text[3] == '-') && all_digits(text.substr(0, 3)) &&
        all_digits(text.substr(4)))
        return std::string(text.substr(0, 3)) + std::string(text.substr(4));
    if (text.size() == 6 && all_digits(text)) return std::string(text);
    return std::nullopt;
}

// Both bounds are inclusive. The error reads "usage: korvex-remote NAME USAGE", with no trailing
// space when the usage text is empty.
Status expect_arguments(const CliRequest& r, const std::vector<std::string>& args, std::size_t min, std::size_t max,
                        std::string_view usage) {
    if (args.size() < min || args.size() > max)
        return fail("usage: korvex-remote " + r.name + (usage.empty() ? "" : " ") + std::string(usage));
    return {};
}

// Builds one command's events and sets r.wait_sas_result when the host will send a Ctrl+Alt+Del
// reply. key and click each give a press followed by a release carrying the same modifiers. move,
// scroll and the named-table commands each give a single event, and scroll always passes 0 for the
// horizontal amount.
Result<std::vector<InputEvent>> parse_events(const std::string& name, const std::vector<std::string>& args,
                                             const RawArgs& raw, CliRequest& r) {
    ModifierMask mods = 0;
    if (auto it = raw.values.find("--mods"); it != raw.values.end()) {
        if (name != "key" && name != "click") return fail("--mods applies to key and click only");
        auto parsed = parse_modifiers(it->second);
        if (!parsed) return fail("unknown modifier in \"" + it->second + "\" (use ctrl, shift, alt, win)");
        mods = *parsed;
    }
    std::vector<InputEvent> events;
    if (name == "key") {
        if (auto ok = expect_arguments(r, args, 1, 1, "NAME [--mods ctrl,shift,alt,win]"); !ok)
            return std::unexpected(ok.error());
        auto usage = parse_key_name(args[0]);
        if (!usage) return fail("unknown key name \"" + args[0] + "\" (\"korvex-remote keys\" lists them)");
        events.push_back(key_event(*usage, KeyAction::Down, mods));
        events.push_back(key_event(*usage, KeyAction::Up, mods));
    } else if (name == "move") {
        if (auto ok = expect_arguments(r, args, 2, 2, "DX DY"); !ok) return std::unexpected(ok.error());
        KORVEX_TRY(float dx, parse_float(args[0], "DX"));
        KORVEX_TRY(float dy, parse_float(args[1], "DY"));
        events.push_back(pointer_move_event(dx, dy));
    } else if (name == "click") {
        if (auto ok = expect_arguments(r, args, 0, 1, "[left|right|middle]"); !ok) return std::unexpected(ok.error());
        MouseButton button = MouseButton::Left;
        if (!args.empty()) {
            auto parsed = parse_mouse_button(args[0]);
            if (!parsed) return fail("unknown mouse button \"" + args[0] + "\" (left, right or middle)");
            button = *parsed;
        }
        events.push_back(mouse_button_event(button, true, mods));
        events.push_back(mouse_button_event(button, false, mods));
    } else if (name == "scroll") {
        if (auto ok = expect_arguments(r, args, 1, 1, "DY"); !ok) return std::unexpected(ok.error());
        KORVEX_TRY(float dy, parse_float(args[0], "DY"));
        events.push_back(scroll_event(0.0f, dy));
    } else if (name == "media" || name == "edit" || name == "shortcut") {
        // media, edit and shortcut share one path and differ only in the table the name is looked
        // up in and the event that is built from its number.
        auto table = name == "media" ? media_commands() : name == "edit" ? edit_commands() : desktop_shortcuts();
        if (auto ok = expect_arguments(r, args, 1, 1, "NAME"); !ok) return std::unexpected(ok.error());
        auto number = find_command(table, args[0]);
        if (!number) return fail("unknown " + name + " name \"" + args[0] + "\" (" + command_names(table) + ")");
        if (name == "media")
            events.push_back(media_event(*number));
        else if (name == "edit")
            events.push_back(edit_command_event(*number));
        else
            events.push_back(desktop_shortcut_event(*number));
        // "edit" with the Ctrl+Alt+Del entry waits for the host's reply just as "cad" does.
        r.wait_sas_result = name == "edit" && *number == kEditCtrlAltDel;
    } else if (name == "lock" || name == "cad") {
        if (auto ok = expect_arguments(r, args, 0, 0, ""); !ok) return std::unexpected(ok.error());
        events.push_back(edit_command_event(name == "lock" ? kEditLock : kEditCtrlAltDel));
        r.wait_sas_result = name == "cad";
    } else if (name == "release") {
        if (auto ok = expect_arguments(r, args, 0, 0, ""); !ok) return std::unexpected(ok.error());
        events.push_back(release_all_event());
    }
    return events;
}

// "h:p" and "[v6]:p" name a port; "h", "[v6]" and a bare IPv6 address do not.
bool names_port(std::string_view text) {
    // A bracketed address names a port only when "]:" follows it. Without brackets, exactly one
    // colon means "host:port"; "fe80::1" has several colons and counts as a bare address with no
    // port.
    if (!text.empty() && text.front() == '[') return text.find("]:") != std::string_view::npos;
    return std::count(text.begin(), text.end(), ':') == 1;
}

// Rejoins the text words with single spaces, so "type hello world" typed without quotes sends
// "hello world".
std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

// Returns the first error found; the messages are meant to be shown to the user as they are.
Result<CliRequest> parse_command_line(std::span<const std::string> args) {
    KORVEX_TRY(RawArgs raw, split_arguments(args));
    CliRequest r;
    // --version is answered only when --help is absent, and --help, no command or "help" as the
    // command all give Help before any further check.
    if (raw.flags.contains("--version") && !raw.flags.contains("--help")) {
        r.command = Command::Version;
        r.name = "--version";
        return r;
    }
    if (raw.flags.contains("--help") || raw.positional.empty() || raw.positional[0] == "help") {
        r.command = Command::Help;
        r.name = "help";
        return r;
    }
    r.name = raw.positional[0];
    // The words after the command name are its arguments.
    std::vector<std::string> rest(raw.positional.begin() + 1, raw.positional.end());

    if (auto it = raw.values.find("--timeout"); it != raw.values.end()) {
        KORVEX_TRY(r.timeout, parse_timeout(it->second));
    }
    if (auto it = raw.values.find("--name"); it != raw.values.end()) {
        if (it->second.size() > 256) return fail("--name is longer than 256 bytes");
        if (!is_valid_utf8(it->second)) return fail("--name is not UTF-8 text");
        r.device_name = it->second;
    }
    // --port is parsed before any host is set, so set_host already knows about it when it checks
    // for a port given twice.
    if (auto it = raw.values.find("--port"); it != raw.values.end()) {
        KORVEX_TRY(r.port, parse_port(it->second));
    }
    // The host as an address; a paired host's name or id is looked up when run.
    auto set_host = [&](const std::string& text) -> Status {
        if (r.port && names_port(text)) return fail("give the port either in --host or with --port, not both");
        r.host_text = text;
        KORVEX_TRY(r.target, parse_host_port(text, r.port.value_or(kDefaultPort)));
        return {};
    };
    if (auto it = raw.values.find("--host"); it != raw.values.end()) {
        if (auto ok = set_host(it->second); !ok) return std::unexpected(ok.error());
    }
    r.udp = raw.flags.contains("--udp");
    r.paste = raw.flags.contains("--paste");
    // These options are checked against the command name before the command itself is checked, so
    // their errors come first even when the command name is unknown.
    if (r.udp && !is_event_command(r.name))
        return fail("--udp does not apply to " + r.name + "; it applies to " + event_command_list());
    if (r.paste && r.name != "clip") return fail("--paste applies to clip only");
    if (raw.values.contains("--code") && r.name != "pair") return fail("--code applies to pair only");
    if (raw.values.contains("--fingerprint") && r.name != "pair") return fail("--fingerprint applies to pair only");
    if (raw.values.contains("--mods") && r.name != "key" && r.name != "click")
        return fail("--mods applies to key and click only");

    // forget needs exactly one argument and info takes at most one. forget's argument is a paired
    // name or id, not an address, so it skips set_host and rejects --port.
    if (r.name == "info" || r.name == "forget") {
        const bool forget = r.name == "forget";
        r.command = forget ? Command::Forget : Command::Info;
        if (auto ok = expect_arguments(r, rest, forget ? 1 : 0, 1, forget ? "HOST (a name or id from hosts)" : "[HOST[:PORT]]");
            !ok)
            return std::unexpected(ok.error());
        if (!rest.empty()) {
            if (r.host_text) return fail("give the host either as an argument or with --host, not both");
            if (forget) {
                if (r.port) return fail("--port does not apply to forget");
                r.host_text = rest[0];
            } else if (auto ok = set_host(rest[0]); !ok) {
                return std::unexpected(ok.error());
            }
        }
    } else if (r.name == "pair") {
        r.command = Command::Pair;
        auto code = raw.values.find("--code");
        auto fingerprint = raw.values.find("--fingerprint");
        // An unquoted "--code 824 329" arrives as two words.
        if (code != raw.values.end() && rest.size() == 1 && code->second.size() == 3 && all_digits(code->second) &&
            rest[0].size() == 3 && all_digits(rest[0])) {
            code->second += " " + rest[0];
            rest.clear();
        }
        if (auto ok = expect_arguments(r, rest, 0, 1, "URI | pair --host H [--port P] --code C --fingerprint F"); !ok)
            return std::unexpected(ok.error());
        if (!rest.empty()) {
            // A leftover word after --code that is not a korvex: URI most likely comes from a code
            // typed without quotes, so the error explains how to quote it.
            if (code != raw.values.end() && !rest[0].starts_with("korvex:"))
                return fail("unexpected \"" + rest[0] + "\" after --code: give the code as the host shows it, "
                            "in quotes if it has a space (\"824 329\")");
            if (code != raw.values.end()) return fail("the pairing URI carries the code: leave out --code");
            if (fingerprint != raw.values.end())
                return fail("the pairing URI carries the host's whole key: leave out --fingerprint");
            auto uri = parse_pairing_uri(rest[0]);
            // The extra hint depends on the exact wording of parse_pairing_uri's error for a
            // missing key.
            if (!uri && uri.error().text.find("is missing the key") != std::string::npos)
                return fail(uri.error().text +
                            "; an unquoted URI is cut at the first \"&\" by the shell: put it in single quotes, "
                            "korvex-remote pair 'korvex://pair?...'");
            if (!uri) return std::unexpected(uri.error());
            r.uri = std::move(*uri);
        } else {
            // On this path r.target can only come from --host, because pair takes no host
            // argument.
            if (!r.target || code == raw.values.end())
                return fail("pair needs a pairing URI, or --host, --code and --fingerprint");
            auto digits = pairing_code_digits(code->second);
            if (!digits)
                return fail("the pairing code must be the six digits the host shows (\"824 329\", \"824-329\" or "
                            "\"824329\"), not \"" + code->second + "\"");
            r.code = *digits;
            // A typed code alone would let whoever answers in the host's
            // place take the code's proof away and work the code out.
            if (fingerprint == raw.values.end())
                return fail("pairing with a typed code needs the host's key fingerprint as well: add --fingerprint "
                            "with the 16 characters the host shows beside the code (or pair with the pairing URI)");
            auto parsed = parse_host_fingerprint(fingerprint->second);
            if (!parsed)
                return fail("the fingerprint must be the 16 characters 0-9 and a-f the host shows beside the code, "
                            "not \"" + fingerprint->second + "\"");
            r.fingerprint = *parsed;
        }
    } else if (r.name == "ping") {
        r.command = Command::Ping;
        if (auto ok = expect_arguments(r, rest, 0, 0, ""); !ok) return std::unexpected(ok.error());
    } else if (r.name == "type" || r.name == "clip") {
        r.command = r.name == "type" ? Command::Type : Command::Clip;
        // Accepts from 1 to 1000 words.
        if (auto ok = expect_arguments(r, rest, 1, 1000, r.name == "type" ? "TEXT | -" : "TEXT | - [--paste]"); !ok)
            return std::unexpected(ok.error());
        // Only a single "-" reads standard input; a "-" among other words is typed as it stands.
        r.text_from_stdin = rest.size() == 1 && rest[0] == "-";
        if (!r.text_from_stdin) r.text = join(rest);
        if (!is_valid_utf8(r.text)) return fail("the text is not UTF-8");
    } else if (r.name == "keys") {
        r.command = Command::Keys;
        if (auto ok = expect_arguments(r, rest, 0, 0, ""); !ok) return std::unexpected(ok.error());
    } else if (r.name == "hosts") {
        r.command = Command::Hosts;
        if (auto ok = expect_arguments(r, rest, 0, 0, ""); !ok) return std::unexpected(ok.error());
    } else if (is_event_command(r.name)) {
        r.command = Command::Events;
        KORVEX_TRY(r.events, parse_events(r.name, rest, raw, r));
    } else {
        return fail("unknown command \"" + r.name + "\"");
    }
    // keys and hosts never contact a host, so giving them an address or a port is an error. When
    // both were given, the message names --port.
    if ((r.port || r.host_text) && (r.command == Command::Keys || r.command == Command::Hosts))
        return fail(std::string(r.port ? "--port" : "--host") + " does not apply to " + r.name);
    return r;
}

// The clip limit and the media, edit, shortcut and --udp lists are built from the same functions
// and tables the parser uses. Each wrapped(...) part ends in a newline, so the next literal starts
// a new line of the help text.
std::string usage_text() {
    return "Usage: korvex-remote COMMAND [ARGUMENTS] [OPTIONS]\n"
           "\n"
           "Controls a PC running the Korvex host from this machine.\n"
           "\n"
           "Pairing and checks:\n"
           "  info [HOST[:PORT]]             show a host's name, id and key fingerprint\n"
           "  pair URI                       pair with the korvex://pair?... URI the host shows\n"
           "  pair --host H --code C --fingerprint F\n"
           "                                 pair with the six-digit code (\"824 329\") and the key\n"
           "                                 fingerprint (16 characters) the host shows\n"
           "  hosts                          list the paired hosts (the last paired is the default)\n"
           "  forget HOST                    forget a paired host, by the name or id hosts shows\n"
           "  ping                           authenticate and measure one round trip\n"
           "\n"
           "Input (to the most recently paired host unless --host is given):\n"
           "  type TEXT                      type the text; long text goes as several messages\n"
           "  clip TEXT [--paste]            set the host's clipboard (at most " +
           std::to_string(clipboard_text_limit(true)) +
           " bytes),\n"
           "                                 and paste it with --paste\n"
           "  type -, clip -                 the same with the text read from standard input\n"
           "  key NAME [--mods LIST]         press and release a key (a, enter, f5, left, ...);\n"
           "                                 LIST: ctrl,shift,alt,win\n"
           "  keys                           list the key names\n"
           "  move DX DY                     move the pointer by DX, DY pixels\n"
           "  click [left|right|middle]      press and release a mouse button\n"
           "  scroll DY                      scroll vertically by DY (positive: up, negative: down)\n"
           "  media NAME                     " +
           wrapped(command_names(media_commands())) + "  edit NAME                      " +
           wrapped(command_names(edit_commands())) + "  shortcut NAME                  " +
           wrapped(command_names(desktop_shortcuts())) +
           "  lock                           lock the workstation\n"
           "  cad                            Ctrl+Alt+Del, and print the host's answer\n"
           "  release                        release every key and button the host holds\n"
           "\n"
           "Options:\n"
           "  --host H[:P]    a paired host's name or id (as hosts shows), or an address or\n"
           "                  network name; IPv6 as [addr]:port\n"
           "  --port P        the host's port (default 49182; alone: the default host on port P)\n"
           "  --name NAME     this device's name (default: this machine's host name when pairing,\n"
           "                  the name given at pairing afterwards)\n"
           "  --udp           send the input events as datagrams, each acknowledged; for\n"
           "                  " +
           event_command_list() +
           "\n"
           "  --timeout S     seconds to wait for each answer, 0.001 to 3600 (default 5)\n"
           "  -h, --help      show this text\n"
           "  --version       show the version\n"
           "\n"
           "The identity of this device and the paired hosts are kept in KORVEX_REMOTE_DIR, else\n"
           "the korvex-remote folder of the user's configuration folder.\n"
           "Exit status: 0 done, 1 failed, refused by the host or output not written, 2 bad usage.\n";
}

}  // namespace korvex::client
