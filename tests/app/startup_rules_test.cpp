// Start on login: the Run value's comparison, the logon task's command lines
// and cache, the prompt's name, the timer counter and
// the one-time notices.
#include <gtest/gtest.h>

#include <chrono>

#include "app/startup_rules.h"
#include "support/fakes.h"

namespace korvex::app {
namespace {

using test::MemoryFileSystem;

using namespace std::chrono_literals;

TEST(SingleInstance, NameAndHowAStartReadsIt) {
    EXPECT_EQ(single_instance_name("S-1-5-21-1-2-3-1001"), "Local\\KorvexHost-S-1-5-21-1-2-3-1001");
    struct Case {
        bool created;
        unsigned long error;
        InstanceCheck expected;
    };
    const Case cases[] = {
        {true, 0, InstanceCheck::First},
        {true, 183, InstanceCheck::AlreadyRunning},  // ERROR_ALREADY_EXISTS: another start of this user
        {false, 5, InstanceCheck::AlreadyRunning},   // ERROR_ACCESS_DENIED: the elevated copy holds it
        {false, 8, InstanceCheck::Unguarded},        // out of memory: go on, unguarded
    };
    for (const auto& c : cases) EXPECT_EQ(read_instance_check(c.created, c.error), c.expected) << c.error;

    const std::string user = "S-1-5-21-1-2-3-1001";
    EXPECT_TRUE(instance_owner_is_ours(user, user));            // the user's other start
    EXPECT_TRUE(instance_owner_is_ours("S-1-5-32-544", user));  // the user's elevated start
    EXPECT_FALSE(instance_owner_is_ours("S-1-5-21-1-2-3-1002", user));  // another account
    EXPECT_FALSE(instance_owner_is_ours("S-1-5-18", user));
    EXPECT_FALSE(instance_owner_is_ours("", user));
}

TEST(RunValue, ComparisonCases) {
    const std::string exe = "C:\\Program Files\\Korvex\\korvex-host.exe";
    struct Case {
        std::string stored;
        bool present;
    };
    const Case cases[] = {
        {"\"C:\\Program Files\\Korvex\\korvex-host.exe\"", true},
        {"\"C:\\Program Files\\Korvex\\korvex-host.exe\"" + std::string(2, '\0'), true},  // NULs from the query
        {"\"c:\\PROGRAM FILES\\korvex\\KORVEX-HOST.EXE\"", true},                         // case only
        {"C:\\Program Files\\Korvex\\korvex-host.exe", false},                             // unquoted
        {"\"D:\\Other\\korvex-host.exe\"", false},                                          // another copy
        {"\"C:\\Program Files\\Korvex\\korvex-host.exe\" --x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(run_value_matches(c.stored, exe), c.present);
    }
    EXPECT_EQ(run_value_text(exe), "\"C:\\Program Files\\Korvex\\korvex-host.exe\"");
    // Non-ASCII letters are compared exactly.
    EXPECT_FALSE(run_value_matches("\"C:\\\xC3\x89t\xC3\xA9\\k.exe\"", "C:\\\xC3\xA9t\xC3\xA9\\k.exe"));
    EXPECT_EQ(run_value_text(""), "\"\"");
}

TEST(StartupSwitch, StatesTaskManagerAndSettingsWrite) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stored;
        bool on;
    };
    const Case cases[] = {
        {"never switched (no value)", {}, true},
        {"switched on", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"switched off, with the time", {3, 0, 0, 0, 0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0x01}, false},
        {"on, other flags set", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"off, other flags set", {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"a short value, off", {1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(startup_switch_on(c.stored), c.on) << c.what;
    // What turning it on here writes reads back as on, in the switch's own
    // twelve-byte form.
    const auto written = startup_switch_on_value();
    EXPECT_EQ(written[0], 2);
    EXPECT_TRUE(startup_switch_on(written));
    EXPECT_EQ(kStartupApprovedRunPath, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");
}

TEST(LogonTask, QueryAndDeleteCommandLines) {
    EXPECT_EQ(logon_task_query_arguments(), (std::vector<std::string>{"/Query", "/TN", "KorvexHost"}));
    EXPECT_EQ(logon_task_delete_arguments(), (std::vector<std::string>{"/Delete", "/TN", "KorvexHost", "/F"}));
}

struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    LogonTaskCache::Now seam() {
        return [this] { return now; };
    }
};

TEST(LogonTask, CacheAsksForOneBackgroundQueryAMinuteAndNeverWaits) {
    FakeClock clock;
    LogonTaskCache cache(clock.seam());
    // Nothing known: shows absent and asks for one query, not a second
    // while that one runs.
    auto first = cache.look();
    EXPECT_FALSE(first.present);
    EXPECT_TRUE(first.query_due);
    EXPECT_FALSE(cache.look().query_due);
    cache.learn(true);
    clock.now += 59s;
    EXPECT_EQ(cache.look().present, true);
    EXPECT_FALSE(cache.look().query_due);
    clock.now += 1s;
    auto stale = cache.look();
    EXPECT_TRUE(stale.present);  // the last answer shows while the next is asked
    EXPECT_TRUE(stale.query_due);

    // What the elevated step made true shows at once and counts as fresh.
    cache.learn(false);
    EXPECT_FALSE(cache.look().present);
    EXPECT_FALSE(cache.look().query_due);
    // A step that said nothing certain: ask again at the next look.
    cache.forget();
    EXPECT_TRUE(cache.look().query_due);
}

TEST(ProgramName, StemOrThisApp) {
    struct Case {
        std::optional<std::string_view> path;
        std::string name;
    };
    const Case cases[] = {
        {"C:\\Apps\\foo.bar.exe", "foo.bar"},
        {"C:\\Apps\\korvex-host.exe", "korvex-host"},
        {"C:\\Apps\\noext", "noext"},
        {"C:\\Apps\\.exe", ".exe"},
        {"C:\\Apps\\", "This app"},
        {"", "This app"},
        {std::nullopt, "This app"},
    };
    for (const auto& c : cases) EXPECT_EQ(program_display_name(c.path), c.name);
}

TEST(TimerResolution, OnWhileAnySessionIsEstablished) {
    TimerResolutionCounter counter;
    EXPECT_TRUE(counter.connected());    // 0 -> 1: switch on
    EXPECT_FALSE(counter.connected());   // second session
    EXPECT_FALSE(counter.disconnected());  // one left: stays on
    EXPECT_TRUE(counter.disconnected());   // last: switch off
    EXPECT_FALSE(counter.disconnected());  // extra at zero: nothing
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(counter.connected());
}

TEST(OneTimeNotice, MarkerWrittenFirstAndOnlyOnce) {
    MemoryFileSystem fs;
    EXPECT_TRUE(take_one_time_notice(fs, "data", "startup_prompted"));
    EXPECT_EQ(fs.files.at("data/startup_prompted"), Bytes{'1'});
    EXPECT_FALSE(take_one_time_notice(fs, "data", "startup_prompted"));
    // A marker that cannot be written: the notice comes back next time.
    fs.fail_write = true;
    EXPECT_TRUE(take_one_time_notice(fs, "data", "vigem_notified"));
    EXPECT_TRUE(take_one_time_notice(fs, "data", "vigem_notified"));
}

}  // namespace
}  // namespace korvex::app
