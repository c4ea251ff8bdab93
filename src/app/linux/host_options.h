#pragma once
// The Linux host's command line: --help, --version, --data-dir DIR, --pair,
// --pair-file PATH, --input auto|portal|xtest.
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "platform/linux/input_choice.h"

namespace korvex::posix {

struct HostCommandLine {
    bool help = false;
    bool version = false;
    bool pair = false;  // open a pairing code at start, for a host without a console
    std::optional<std::string> pair_file;  // --pair-file: where that offer is written (implies --pair)
    std::optional<std::string> data_dir;
    InputRequest input = InputRequest::Automatic;  // --input: where keyboard and pointer input goes
};

// The error names the option that was not understood (exit code 2).
Result<HostCommandLine> parse_host_options(const std::vector<std::string>& args);
const char* host_usage();

}  // namespace korvex::posix
