// The real Linux seams: files, modes, environment and the identity on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/state/data_files.h"
#include "core/state/identity.h"
#include "core/ports/clock.h"
#include "core/ports/environment.h"
#include "core/ports/file_system.h"
#include "core/ports/random_source.h"
#include "core/ports/secret_protector.h"
#include "support/temp_folder.h"

namespace korvex {
namespace {

// Each test gets a fresh temporary folder and the process-wide real FileSystem. Members are
// initialised in declaration order, so `temp` exists before `root` reads its path.
class PosixFiles : public ::testing::Test {
protected:
    static mode_t mode_of(const std::string& path) {
        struct stat st{};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Masks with 0777, unlike the 07777 used elsewhere, so special bits play no part in these
        // comparisons.
        return st.st_mode & 0777;
    }
    test::TempFolder temp;
    std::string root = temp.utf8();
    FileSystem& fs = os_file_system();
};

// The save goes through the .tmp sibling with the same stem. After two saves the second text is in
// place, the temporary file is gone because it was renamed, and the result has mode 0600.
TEST_F(PosixFiles, WriteAtomicallyReplacesAndLeavesNoTemporary) {
    std::string path = root + "/paired_devices.json";
    ASSERT_TRUE(write_atomically(fs, path, as_bytes("first")));
    ASSERT_TRUE(write_atomically(fs, path, as_bytes("second")));
    auto read = fs.read_file(path);
    // read_file returns a result that holds an optional: the outer check means the read did not
    // fail, and the inner check means the file existed.
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(as_text(**read), "second");
    EXPECT_FALSE(std::filesystem::exists(root + "/paired_devices.tmp"));
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(PosixFiles, LinkPlantedAtTheTemporaryNameIsNotFollowed) {
    std::string path = root + "/paired_devices.json";
    std::string target = root + "/elsewhere";
    ASSERT_TRUE(fs.write_file_flushed(target, as_bytes("untouched")));
    ::chmod(target.c_str(), 0644);
    // A symlink sits at the temporary file's name. The save must replace the link rather than
    // write through it, so the target keeps both its text and its 0644 mode.
    ASSERT_EQ(::symlink(target.c_str(), (root + "/paired_devices.tmp").c_str()), 0);
    ASSERT_TRUE(write_atomically(fs, path, as_bytes("secret")));
    auto kept = fs.read_file(target);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(as_text(**kept), "untouched");
    EXPECT_EQ(mode_of(target), 0644u) << "the link's target keeps its own mode too";
    auto written = fs.read_file(path);
    ASSERT_TRUE(written && *written);
    EXPECT_EQ(as_text(**written), "secret");
    EXPECT_EQ(mode_of(path), 0600u);
    // symlink_status is used because plain exists() follows a link and would report on the target,
    // not on the link itself.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root + "/paired_devices.tmp")));
}

// Writing over an existing 0666 file must end with 0600 and only the new content, so the old
// file's wide mode is not carried over.
TEST_F(PosixFiles, StaleTemporaryWithAWideModeIsReplacedOwnerOnly) {
    std::string tmp = root + "/gamepad_mapping.tmp";
    ASSERT_TRUE(fs.write_file_flushed(tmp, as_bytes("left over")));
    ::chmod(tmp.c_str(), 0666);
    ASSERT_TRUE(fs.write_file_flushed(tmp, as_bytes("new")));
    EXPECT_EQ(mode_of(tmp), 0600u);
    auto read = fs.read_file(tmp);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(as_text(**read), "new");
}

// The folder already exists with 0775, so create_directories must narrow an existing folder. The
// folder is then reopened to 0755 to show that load_or_create_identity narrows it again on its
// own.
TEST_F(PosixFiles, ExistingDataFolderIsNarrowedToItsOwner) {
    std::string dir = root + "/Korvex";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0775), 0);
    ASSERT_TRUE(fs.create_directories(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
    auto protector = make_os_secret_protector();
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_TRUE(load_or_create_identity(fs, *protector, os_random(), dir));
    EXPECT_EQ(mode_of(dir), 0700u) << "the identity's creation narrows it too";
}

// A missing file is a success holding an empty optional. Reading a folder, creating a folder under
// a regular file, and renaming from a missing path are all failures.
TEST_F(PosixFiles, MissingUnreadableAndFolders) {
    auto missing = fs.read_file(root + "/nothing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    std::string nested = root + "/a/b/c";
    ASSERT_TRUE(fs.create_directories(nested));
    ASSERT_TRUE(fs.create_directories(nested));  // existing is fine
    // The intermediate folders created along the way get 0700 too, not only the last one.
    EXPECT_EQ(mode_of(root + "/a/b"), 0700u);
    ASSERT_TRUE(fs.write_file_flushed(root + "/file", as_bytes("x")));
    EXPECT_FALSE(fs.create_directories(root + "/file/sub"));
    EXPECT_FALSE(fs.read_file(nested));  // a folder is not a readable file
    EXPECT_FALSE(fs.rename_replace(root + "/nothing", root + "/else"));
}

// The second call finds host_identity.bin and loads it instead of creating a new identity, so
// host_id and seed must equal the first call's values.
TEST_F(PosixFiles, IdentityCreatedInAPrivateFolderAndReadBack) {
    std::string dir = root + "/cfg/Korvex";
    auto protector = make_os_secret_protector();
    auto created = load_or_create_identity(fs, *protector, os_random(), dir);
    ASSERT_TRUE(created);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir + "/host_identity.bin"), 0600u);
    auto loaded = load_or_create_identity(fs, *protector, os_random(), dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->host_id, created->host_id);
    EXPECT_EQ(loaded->seed, created->seed);
}

TEST(PosixServices, EnvironmentRandomAndClock) {
    ::setenv("KORVEX_TEST_VAR", "caf\xc3\xa9", 1);
    // A value that is valid UTF-8 comes back unchanged. The next value holds the invalid byte 0xff
    // and is treated like an unset variable, giving nullopt.
    EXPECT_EQ(os_environment().get("KORVEX_TEST_VAR"), "caf\xc3\xa9");
    ::setenv("KORVEX_TEST_VAR", "bad\xff", 1);
    EXPECT_EQ(os_environment().get("KORVEX_TEST_VAR"), std::nullopt);
    ::unsetenv("KORVEX_TEST_VAR");
    EXPECT_EQ(os_environment().get("KORVEX_TEST_VAR"), std::nullopt);

    ByteArray<32> a{}, b{};
    os_random().fill(a);
    os_random().fill(b);
    // Two independent 32-byte fills match only with negligible probability, so equal buffers would
    // mean the fill did not draw fresh bytes.
    EXPECT_NE(a, b);
    // unix_now must be above a fixed lower bound, which a clock that returned zero would fail.
    EXPECT_GT(system_clock().unix_now(), 1700000000u);
}

}  // namespace
}  // namespace korvex
