// The Linux host's data folder before anything is read from it: made
// owner-only from the start, one host at a time, and refused when it is
// another user's or others may write in it.
#include "platform/linux/data_dir_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace korvex::test {
namespace {

// Keeps all permission bits, including setuid, setgid and sticky (mask 07777), so a stray special
// bit also fails the 0700 comparisons. Because `st` starts zeroed, a failed stat is reported as a
// test failure and then reads as mode 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(DataFolderLock, CreatedOwnerOnlyAndHeldByOneHost) {
    TempFolder temp;
    // Neither "a" nor "Korvex" exists yet, so lock_data_folder has to create the intermediate
    // folder as well, and the check on "a" shows that this folder is made owner-only too.
    const auto folder = temp.path() / "a" / "Korvex";
    auto lock = posix::lock_data_folder(folder.string());
    ASSERT_TRUE(lock) << lock.error().text;
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(temp.path() / "a"), 0700u);
    // The first lock is still held in `lock`, so this second call from the same process must be
    // refused. The test identifies the refusal by the text "already running" in its error.
    auto second = posix::lock_data_folder(folder.string());
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().text.find("already running"), std::string::npos) << second.error().text;
}

TEST(DataFolderLock, FolderChecks) {
    // Each case prepares one folder and may give it to another user or make it the working
    // directory. It then expects either acceptance with the mode narrowed to 0700, or the named
    // refusal with no host.lock written.
    struct Case {
        const char* what;
        mode_t mode;
        std::optional<uid_t> owner;  // another user, where we may give it one
        bool working_folder;         // the folder given as "" (the working directory)
        const char* refusal;         // nullptr: accepted
    };
    const Case cases[] = {
        {"own folder, open to the group: narrowed", 0775, std::nullopt, false, nullptr},
        {"own folder, private", 0700, std::nullopt, false, nullptr},
        {"another user's folder", 0700, uid_t{65534}, false, "belongs to another user"},
        {"working folder writable by others", 0777, std::nullopt, true, "can be written by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // chown to another uid needs root. Without root, the case is reported on stdout and
        // skipped rather than failed.
        if (c.owner && ::geteuid() != 0) {
            std::printf("skipped (needs root to give a folder away): %s\n", c.what);
            continue;
        }
        TempFolder temp;
        const auto folder = temp.path() / "Korvex";
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.owner) {
            ASSERT_EQ(::chown(folder.c_str(), *c.owner, static_cast<gid_t>(-1)), 0);
        }
        const auto before = std::filesystem::current_path();
        // An empty path is resolved against the working directory, so the folder is made current
        // only for the call and restored before any assertion can return early.
        if (c.working_folder) std::filesystem::current_path(folder);
        auto lock = posix::lock_data_folder(c.working_folder ? std::string() : folder.string());
        if (c.working_folder) std::filesystem::current_path(before);
        if (c.refusal) {
            ASSERT_FALSE(lock);
            EXPECT_NE(lock.error().text.find(c.refusal), std::string::npos) << lock.error().text;
            // The refusal must come before the lock file is created, so a rejected folder is left
            // untouched.
            EXPECT_FALSE(std::filesystem::exists(folder / "host.lock")) << "nothing written into it";
        } else {
            // The 0775 case ends at 0700, so an accepted folder that is open to its group is
            // narrowed rather than refused.
            ASSERT_TRUE(lock) << lock.error().text;
            EXPECT_EQ(mode_of(folder), 0700u);
        }
    }
}

}  // namespace
}  // namespace korvex::test
