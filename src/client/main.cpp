// korvex-remote: the command-line face of the client library.
#include <iostream>
#include <string>
#include <vector>

#include "client/cli.h"
#include "core/protocol/crypto.h"
#include "core/ports/environment.h"
#include "core/ports/file_system.h"
#include "core/ports/random_source.h"

// Builds the argument list and the OS-backed context, then hands both to run_cli.
int main(int argc, char** argv) {
    korvex::crypto_init();
    // Drops argv[0], the program's own name. With argc of 0 both bounds are argv, so args is
    // empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    korvex::client::CliContext ctx{korvex::os_file_system(), korvex::os_random(), korvex::os_environment(), std::cin, std::cout,
                                   std::cerr};
    // The process exit status is whatever run_cli returns.
    return korvex::client::run_cli(args, ctx);
}
