#pragma once
// One way to run a helper program on Linux: found on PATH, in a process
// group of its own with default signal handling (whatever the host changed
// for itself), standard input from /dev/null, standard output collected up
// to a bound, standard error read and dropped. At the time limit the whole
// group is killed and reaped, so no path leaves a zombie or a stray tool.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace korvex::posix {

struct ChildResult {
    int exit_code = 0;
    std::string standard_output;
};

// Fails when the program cannot start, outlives `time_limit`, writes more
// than `max_output` bytes, or ends by a signal; the texts name the program.
Result<ChildResult> run_child(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                              std::size_t max_output);

// Runs `argv` (its first element an absolute path, no PATH search) with
// `input` on its standard input and its outputs on /dev/null, in a session
// of its own: a helper that leaves a server behind it (wl-copy serving the
// clipboard) keeps it when the host ends. Waits for the program itself, at
// most `time_limit` (then it is killed), and gives its exit code. A host
// that writes to a helper that stopped reading must ignore SIGPIPE, as
// korvex-host does.
Result<int> run_with_input(const std::vector<std::string>& argv, std::string_view input,
                           std::chrono::milliseconds time_limit);

}  // namespace korvex::posix
