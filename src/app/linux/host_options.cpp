/*
 * Turns the host's argument list, without the program name, into a HostCommandLine and supplies
 * the help text. Flags are matched exactly. Options that take a value go through option_value,
 * which accepts both the separate form and the "=" form. Arguments are read left to right, parsing
 * stops at the first one that cannot be used, and when an option is repeated its last value wins.
 */
#include "host_options.h"

namespace korvex::posix {

namespace {

// The value of option `name` at args[i], given as "NAME VALUE" (i moves past
// it) or "NAME=VALUE": nothing when args[i] is another option, an empty
// inner optional when the value is missing.
std::optional<std::optional<std::string>> option_value(const std::vector<std::string>& args, std::size_t& i,
                                                       std::string_view name) {
    const std::string& a = args[i];
    if (a == name) {
        // The name is the last argument, so the outer optional is engaged and holds an empty inner
        // one; the caller reports the option as missing its value.
        if (i + 1 >= args.size()) return std::optional<std::string>();
        // The next argument is taken as it is, even when it starts with "-": "--data-dir --pair"
        // sets the folder to "--pair", and i skips past it.
        return std::optional<std::string>(args[++i]);
    }
    // The size check makes a[name.size()] a valid index. "--input=" gives an empty string here,
    // which is not the same as a missing value.
    if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=')
        return std::optional<std::string>(a.substr(name.size() + 1));
    // An empty outer optional lets the caller go on to test the next option name against the same
    // argument.
    return std::nullopt;
}

}  // namespace

Result<HostCommandLine> parse_host_options(const std::vector<std::string>& args) {
    HostCommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            line.help = true;
        } else if (a == "--version") {
            line.version = true;
        } else if (a == "--pair") {
            line.pair = true;
        } else if (auto dir = option_value(args, i, "--data-dir")) {
            // "--data-dir=" passes option_value as an empty string, so it is caught here together
            // with a truly missing value.
            if (!*dir || (*dir)->empty()) return fail("--data-dir needs a folder");
            line.data_dir = **dir;
        } else if (auto file = option_value(args, i, "--pair-file")) {
            if (!*file || (*file)->empty()) return fail("--pair-file needs a file name");
            line.pair_file = **file;
            // A file name implies --pair, so "--pair-file PATH" alone is enough to open a code.
            line.pair = true;
        } else if (auto input = option_value(args, i, "--input")) {
            // Only a missing value is caught here; "--input=" reaches the final else and is quoted
            // in that message as "".
            if (!*input) return fail("--input needs auto, portal or xtest");
            if (**input == "auto") line.input = InputRequest::Automatic;
            else if (**input == "portal") line.input = InputRequest::Portal;
            else if (**input == "xtest") line.input = InputRequest::XTest;
            else return fail("--input needs auto, portal or xtest, not \"" + **input + "\"");
        } else if (a.starts_with("-")) {
            return fail("unknown option \"" + a + "\"");
        } else {
            return fail("unexpected argument \"" + a + "\"");
        }
    }
    return line;
}

const char* host_usage() {
    return "Usage: korvex-host [--data-dir DIR] [--pair] [--pair-file PATH] [--input auto|portal|xtest]\n"
           "\n"
           "Runs the Korvex host: paired devices control this PC over the network. Commands are\n"
           "read from standard input (type \"help\"); without a terminal the host keeps serving\n"
           "when its input ends.\n"
           "\n"
           "Options:\n"
           "  --data-dir DIR  keep the identity, paired devices and gamepad mapping in DIR\n"
           "                  (default: RC_DATA_DIR, else $XDG_CONFIG_HOME/Korvex, else\n"
           "                  ~/.config/Korvex); one host per folder\n"
           "  --pair          open a pairing code at start, for a host without a console; it\n"
           "                  stays open until a device uses it, for at most 5 minutes. The\n"
           "                  code, key fingerprint and URI are printed only to a terminal:\n"
           "                  elsewhere (a pipe, a service's journal) no code is opened\n"
           "  --pair-file PATH\n"
           "                  --pair, with the offer written to PATH instead, a new file\n"
           "                  readable by you alone (an existing file or link is refused)\n"
           "  --input auto|portal|xtest\n"
           "                  where keyboard and mouse input goes: auto (the default) uses the\n"
           "                  desktop's remote desktop portal in a Wayland session (the desktop\n"
           "                  asks you once to allow it) and XTest in an X11 session; xtest in a\n"
           "                  Wayland session reaches X11 (XWayland) windows only\n"
           "  --version       print the version and exit\n"
           "  -h, --help      print this help and exit\n";
}

}  // namespace korvex::posix
