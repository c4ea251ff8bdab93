// run_child: the one way the Linux host runs a helper program; run_with_input
// for a helper that takes text on its standard input.
#include "platform/linux/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/temp_folder.h"

namespace korvex::posix {
namespace {

using namespace std::chrono_literals;

TEST(RunChild, OutcomesTable) {
    struct Case {
        std::vector<std::string> argv;
        std::chrono::milliseconds limit;
        std::size_t max_output;
        int exit_code;            // when it succeeds
        std::string output;       // when it succeeds
        std::string error_start;  // empty: succeeds
    };
    const Case cases[] = {
        {{"true"}, 5000ms, 16, 0, "", ""},
        {{"sh", "-c", "exit 3"}, 5000ms, 16, 3, "", ""},
        {{"sh", "-c", "echo hi; echo dropped >&2"}, 5000ms, 16, 0, "hi\n", ""},
        {{"sh", "-c", "echo 0123456789abcdef0"}, 5000ms, 16, 0, "", "sh wrote too much and was stopped"},
        {{"sh", "-c", "sleep 30"}, 200ms, 16, 0, "", "sh did not finish in time and was stopped"},
        // The time limit holds even when the program keeps its output open
        // through a child of its own: the whole group goes.
        {{"sh", "-c", "sleep 30 & wait"}, 200ms, 16, 0, "", "sh did not finish in time and was stopped"},
        {{"sh", "-c", "kill -TERM $$"}, 5000ms, 16, 0, "", "sh ended by a signal"},
        {{"korvex-no-such-program"}, 5000ms, 16, 0, "", "could not start korvex-no-such-program"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto ran = run_child(c.argv, c.limit, c.max_output);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 20s) << c.argv.back();  // stopped at the limit, not after the 30 s sleep
        if (c.error_start.empty()) {
            ASSERT_TRUE(ran) << c.argv.back() << ": " << ran.error().text;
            EXPECT_EQ(ran->exit_code, c.exit_code) << c.argv.back();
            EXPECT_EQ(ran->standard_output, c.output) << c.argv.back();
        } else {
            ASSERT_FALSE(ran) << c.argv.back();
            EXPECT_TRUE(ran.error().text.starts_with(c.error_start)) << c.argv.back() << ": " << ran.error().text;
        }
    }
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(RunWithInput, OutcomesTable) {
    test::TempFolder folder{"korvex-input"};
    const std::string file = (folder.path() / "got").string();
    struct Case {
        std::vector<std::string> argv;
        std::string input;
        std::chrono::milliseconds limit;
        int exit_code;            // when it succeeds
        std::string error_start;  // empty: succeeds
    };
    const std::string big(200 * 1024, 'x');  // more than a pipe holds
    const Case cases[] = {
        {{"/bin/sh", "-c", "cat > '" + file + "'"}, "w\u00f6rld \u6F22", 5000ms, 0, ""},
        {{"/bin/sh", "-c", "cat > '" + file + "'"}, big, 5000ms, 0, ""},
        {{"/bin/sh", "-c", "exit 4"}, "", 5000ms, 4, ""},
        {{"/bin/sh", "-c", "sleep 30"}, "", 200ms, 0, "/bin/sh did not finish in time and was stopped"},
        {{"/bin/sh", "-c", "sleep 30"}, big, 200ms, 0, "/bin/sh did not take its input in time and was stopped"},
        // No search of PATH: the program is named by its absolute path.
        {{"sh", "-c", "true"}, "", 5000ms, 0, "could not start sh"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        auto ran = run_with_input(c.argv, c.input, c.limit);
        if (c.error_start.empty()) {
            ASSERT_TRUE(ran) << c.argv.back() << ": " << ran.error().text;
            EXPECT_EQ(*ran, c.exit_code) << c.argv.back();
            if (c.argv.back().starts_with("cat")) {
                EXPECT_EQ(read_text(file), c.input);
            }
        } else {
            ASSERT_FALSE(ran) << c.argv.back();
            EXPECT_TRUE(ran.error().text.starts_with(c.error_start)) << c.argv.back() << ": " << ran.error().text;
        }
    }
}

// A helper that leaves a server behind (as wl-copy does) keeps it: only
// the program itself is waited for.
TEST(RunWithInput, AServerLeftBehindKeepsRunning) {
    test::TempFolder folder{"korvex-input"};
    const std::string file = (folder.path() / "got").string();
    auto ran = run_with_input({"/bin/sh", "-c", "exec 3<&0; (sleep 0.2; cat <&3 > '" + file + "') & exit 0"},
                              "kept", 5000ms);
    ASSERT_TRUE(ran) << ran.error().text;
    EXPECT_EQ(*ran, 0);
    for (int i = 0; i < 200 && read_text(file) != "kept"; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_text(file), "kept");
}

}  // namespace
}  // namespace korvex::posix
