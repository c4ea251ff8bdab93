/*
 * Checks the path and time helpers of the state code against fakes, with no real environment or
 * disk. It covers picking the data directory from environment variables and a separator, naming
 * siblings by swapping the last extension, joining paths, replacing a file by writing a tmp
 * sibling and renaming it, and turning Windows FILETIME ticks into Unix seconds.
 */
#include "core/state/data_files.h"

#include <gtest/gtest.h>

#include "core/base/time.h"
#include "support/fakes.h"

namespace korvex {
namespace {

// The table fixes the precedence. RC_DATA_DIR wins whenever it is set, and an empty value gives an
// empty path rather than falling through. With '\\', APPDATA comes next, then HOME, then "." in
// place of HOME. With '/', a non-empty XDG_CONFIG_HOME beats HOME, an empty one is skipped, and a
// trailing '/' on HOME is not doubled.
TEST(DataDir, ResolutionRules) {
    struct Case {
        std::map<std::string, std::string, std::less<>> vars;
        char sep;
        const char* expected;
    };
    const Case cases[] = {
        {{{"RC_DATA_DIR", "D:\\data"}, {"APPDATA", "C:\\AppData"}}, '\\', "D:\\data"},
        {{{"RC_DATA_DIR", ""}, {"APPDATA", "C:\\AppData"}}, '\\', ""},
        {{{"APPDATA", "C:\\Users\\x\\AppData\\Roaming"}}, '\\', "C:\\Users\\x\\AppData\\Roaming\\Korvex"},
        {{{"HOME", "C:\\Users\\x"}}, '\\', "C:\\Users\\x\\.config\\Korvex"},
        {{}, '\\', ".\\.config\\Korvex"},
        {{{"HOME", "/home/x"}}, '/', "/home/x/.config/Korvex"},
        {{{"HOME", "/home/x/"}}, '/', "/home/x/.config/Korvex"},
        {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/x"}}, '/', "/cfg/Korvex"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/x"}}, '/', "/home/x/.config/Korvex"},
        {{{"RC_DATA_DIR", "/d"}, {"XDG_CONFIG_HOME", "/cfg"}}, '/', "/d"},
        // Windows never takes XDG_CONFIG_HOME, with or without APPDATA.
        {{{"XDG_CONFIG_HOME", "C:\\cfg"}, {"HOME", "C:\\Users\\x"}}, '\\', "C:\\Users\\x\\.config\\Korvex"},
        {{{"XDG_CONFIG_HOME", "C:\\cfg"}, {"APPDATA", "C:\\AppData"}}, '\\', "C:\\AppData\\Korvex"},
    };
    for (const auto& c : cases) {
        // A fresh environment for each case keeps one row's variables out of the next.
        test::FakeEnvironment env;
        env.vars = c.vars;
        EXPECT_EQ(data_dir(env, c.sep), c.expected);
    }
}

TEST(DataDir, SiblingNames) {
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    };
    // Only the last dot of the file name counts: the dot in the directory "k.d" is ignored, a
    // leading dot as in ".hidden" is not an extension, and "archive.tar.gz" keeps ".tar".
    const Case cases[] = {
        {"C:\\k\\host_identity.bin", "tmp", "C:\\k\\host_identity.tmp"},
        {"/k/paired_devices.json", "tmp", "/k/paired_devices.tmp"},
        {"/k/paired_devices.json", "json.rejected", "/k/paired_devices.json.rejected"},
        {"/k/host_identity.bin", "bin.rejected", "/k/host_identity.bin.rejected"},
        {"/k.d/startup_prompted", "tmp", "/k.d/startup_prompted.tmp"},
        {"/k/.hidden", "tmp", "/k/.hidden.tmp"},
        {"archive.tar.gz", "tmp", "archive.tar.tmp"},
        {"host_identity.bin", "tmp", "host_identity.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_extension(c.path, c.ext), c.expected) << c.path;
    // No separator is added after an empty base or after one that already ends in the separator.
    EXPECT_EQ(join_path("", "x", '\\'), "x");
    EXPECT_EQ(join_path("C:\\", "x", '\\'), "C:\\x");
}

// On success no tmp sibling remains; a failed rename returns false with the old file intact; a
// failed write leaves the target as it was.
TEST(WriteAtomically, WritesTheTmpSiblingThenRenames) {
    test::MemoryFileSystem fs;
    fs.files["/d/paired_devices.json"] = test::bytes_of("old");
    ASSERT_TRUE(write_atomically(fs, "/d/paired_devices.json", as_bytes("new")));
    EXPECT_EQ(fs.text("/d/paired_devices.json"), "new");
    EXPECT_EQ(fs.files.count("/d/paired_devices.tmp"), 0u);

    fs.fail_rename = true;
    EXPECT_FALSE(write_atomically(fs, "/d/paired_devices.json", as_bytes("newer")));
    EXPECT_EQ(fs.text("/d/paired_devices.json"), "new");
    EXPECT_EQ(fs.text("/d/paired_devices.tmp"), "newer");  // left behind, not removed

    fs.fail_rename = false;
    fs.fail_write = true;
    EXPECT_FALSE(write_atomically(fs, "/d/paired_devices.json", as_bytes("newest")));
    EXPECT_EQ(fs.text("/d/paired_devices.json"), "new");
}

TEST(UnixTime, FromFiletime) {
    // FILETIME counts 100 ns ticks from 1601, so this is 1970 in ticks. Earlier times clamp to 0
    // and fractions truncate: 15,000,000 ticks past it is 1.5 s, which gives 1.
    constexpr std::uint64_t epoch = 116444736000000000ULL;
    EXPECT_EQ(unix_seconds_from_filetime(0), 0u);
    EXPECT_EQ(unix_seconds_from_filetime(epoch - 1), 0u);
    EXPECT_EQ(unix_seconds_from_filetime(epoch + 5000000), 0u);   // 00:00:00.5
    EXPECT_EQ(unix_seconds_from_filetime(epoch + 15000000), 1u);  // one second later
    EXPECT_EQ(unix_seconds_from_filetime(epoch + 17000000000000000ULL), 1700000000u);
}

}  // namespace
}  // namespace korvex
