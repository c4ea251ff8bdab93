#pragma once
// The korvex-remote command line: parsing into a request (cli_parse.h,
// testable without a network) and running it.
#include <iosfwd>
#include <span>
#include <string>

#include "client/cli_parse.h"

namespace korvex {
class Environment;
class FileSystem;
class RandomSource;
}  // namespace korvex

namespace korvex::client {

struct CliContext {
    FileSystem& fs;
    RandomSource& rng;
    const Environment& env;
    std::istream& in;  // type - and clip - read it
    std::ostream& out;
    std::ostream& err;
};

// Exit codes: 0 done, 1 the operation failed, the host refused or the output
// could not be written, 2 bad usage.
int run_cli(std::span<const std::string> args, CliContext& ctx);

}  // namespace korvex::client
