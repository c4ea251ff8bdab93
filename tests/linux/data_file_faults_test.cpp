// The data files on a real disk under a user's bad day: a file made by
// another user (the host once run as root), a FIFO or a folder in its place,
// a damaged identity twice over, a store of 200 MB. What cannot be read
// stops the load with the file named and stays byte for byte; what is
// damaged is kept under a name of its own.
//
// The other-owner case runs the load in a child that drops to "nobody"
// when the tests run as root (where permission bits do not stop a read).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/pad/mapping_file.h"
#include "core/ports/file_system.h"
#include "core/ports/random_source.h"
#include "core/ports/secret_protector.h"
#include "core/state/data_files.h"
#include "core/state/identity.h"
#include "core/state/store.h"

namespace korvex {
namespace {

namespace stdfs = std::filesystem;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Bytes this process has had read(2) hand it so far.
std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// Each test gets a fresh folder under /tmp whose data folder already holds all three data files:
// an identity just created, a store saved with one client, and the Arrows preset mapping, so a
// test can damage one file while the others stay valid.
class DataFileFaultsOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        crypto_init();
        // mkdtemp fills in the X's of tmpl in place, so tmpl names the created folder after the
        // call; a failed ASSERT here ends SetUp early.
        char tmpl[] = "/tmp/korvex-data-faults-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        dir = root + "/data";
        protector = make_os_secret_protector();
        auto identity = load_or_create_identity(fs, *protector, os_random(), dir);
        ASSERT_TRUE(identity) << identity.error().text;
        // Later store loads must use the seed the store was saved with, so it is kept from the
        // identity made here.
        seed = identity->seed;
        PairedStore store = load_store(fs, dir, seed).value();
        upsert_client(store, {"phone-1", "Phone", "Pixel 8", std::string(64, 'c'), 1700000000, 1700000010, "10.0.0.7"});
        ASSERT_TRUE(save_store(fs, store));
        ASSERT_TRUE(save_mapping(fs, dir, preset_mapping(Preset::Arrows)));
    }
    // The error is ignored so that whatever a test left behind does not turn teardown into a
    // second failure.
    void TearDown() override {
        std::error_code ignored;
        stdfs::remove_all(root, ignored);
    }

    std::string path(std::string_view name) const { return join_path(dir, name, '/'); }

    // Each data file's load: the notice, or the error.
    struct Load {
        const char* name;
        std::string_view file;
        std::function<Result<std::optional<std::string>>()> run;
    };
    // Each lambda captures this and runs against the fixture's current fs, protector, dir and
    // seed. KORVEX_TRY returns a failed load's error at once, so the result is either that error
    // or the load's notice, which is empty when the file loaded without a word.
    std::vector<Load> loads() {
        return {
            {"identity", kIdentityFileName,
             [this]() -> Result<std::optional<std::string>> {
                 KORVEX_TRY(auto loaded, load_or_create_identity_noted(fs, *protector, os_random(), dir));
                 return loaded.notice;
             }},
            {"store", kStoreFileName,
             [this]() -> Result<std::optional<std::string>> {
                 KORVEX_TRY(auto loaded, load_store_noted(fs, dir, seed));
                 return loaded.notice;
             }},
            {"mapping", kMappingFileName,
             [this]() -> Result<std::optional<std::string>> {
                 KORVEX_TRY(auto loaded, load_mapping_noted(fs, dir));
                 return loaded.notice;
             }},
        };
    }

    // Names are sorted so that two listings compare equal whatever order the directory yields;
    // comparing listings shows that a refused load neither moved nor created a file.
    std::vector<std::string> folder_listing() const {
        std::vector<std::string> names;
        for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    FileSystem& fs = os_file_system();
    std::unique_ptr<SecretProtector> protector;
    std::string root, dir;
    Key32 seed{};
};

TEST_F(DataFileFaultsOnDisk, AFileOfAnotherOwnerStopsTheLoadAndStaysAsItWas) {
    // As root, permission bits do not stop a read, so the refusal must come from running the load
    // as another user.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        // The child that plays the normal user must reach the folder.
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    }
    for (const Load& load : loads()) {
        SCOPED_TRACE(load.name);
        const std::string file = path(load.file);
        const std::string before = read_text(file);
        const auto listing = folder_listing();
        std::string error;
        if (as_root) {
            // The files stay root's, mode 0600; the load runs as "nobody".
            int pipe_fds[2];
            ASSERT_EQ(::pipe(pipe_fds), 0);
            // The child reports through its exit code: 3 if it could not change user, 1 if the
            // load went on, 0 if it was refused. Its error text comes back through the pipe.
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(pipe_fds[0]);
                int code = 3;
                // The group is dropped before the user, since after setuid the process can no
                // longer change its group.
                if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
                    auto loaded = load.run();
                    std::string said = loaded ? std::string("loaded") : loaded.error().text;
                    (void)!::write(pipe_fds[1], said.data(), said.size());
                    code = loaded ? 1 : 0;
                }
                ::_exit(code);
            }
            ::close(pipe_fds[1]);
            // The parent's write end is already closed, so read returns 0 once the child has
            // exited instead of blocking.
            char buf[4096];
            ssize_t n;
            while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) error.append(buf, static_cast<std::size_t>(n));
            ::close(pipe_fds[0]);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_NE(WEXITSTATUS(status), 3) << "could not become nobody";
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the load went on: " << error;
        } else {
            // Mode 0 makes the file unreadable to its owner. The mode is restored before any
            // assertion so that a failure still leaves the file readable for the comparisons below
            // and for teardown.
            ASSERT_EQ(::chmod(file.c_str(), 0), 0);
            auto loaded = load.run();
            ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
            ASSERT_FALSE(loaded);
            error = loaded.error().text;
        }
        // The error must name the file and carry the system's own reason.
        EXPECT_TRUE(contains(error, file)) << error;
        EXPECT_TRUE(contains(error, "Permission denied")) << error;
        // Neither the contents nor the folder changed: nothing was rewritten or moved aside.
        EXPECT_EQ(read_text(file), before);
        EXPECT_EQ(folder_listing(), listing);
    }
}

TEST_F(DataFileFaultsOnDisk, AFifoOrAFolderInPlaceOfADataFileIsRefusedAtOnce) {
    struct Kind {
        const char* name;
        std::function<int(const std::string&)> make;
        const char* said;
    };
    const Kind kinds[] = {
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }, "is a named pipe (FIFO)"},
        {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }, "is a folder"},
    };
    for (const Load& load : loads()) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(load.name) + " as a " + kind.name);
            const std::string file = path(load.file);
            // The regular file is cleared first so that the FIFO or folder can take its name.
            stdfs::remove_all(file);
            ASSERT_EQ(kind.make(file), 0);
            const auto listing = folder_listing();
            // No writer ever opens the FIFO: a blocking open would hang here.
            auto loaded = load.run();
            ASSERT_FALSE(loaded);
            // The message names the path followed by what kind of node it is.
            EXPECT_TRUE(contains(loaded.error().text, file + " " + kind.said)) << loaded.error().text;
            EXPECT_TRUE(contains(loaded.error().text, "cannot be read")) << loaded.error().text;
            EXPECT_EQ(folder_listing(), listing);
            // The node is removed, not the original restored, so the next kind starts with no file
            // at that path.
            stdfs::remove_all(file);
        }
    }
}

TEST_F(DataFileFaultsOnDisk, TwoDamagedIdentitiesInARowKeepBothCopies) {
    const std::string file = path(kIdentityFileName);
    const std::string original = read_text(file);
    // Half of the file's bytes stand for a truncated identity.
    write_text(file, original.substr(0, original.size() / 2));  // truncated
    auto first = load_or_create_identity_noted(fs, *protector, os_random(), dir);
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(first->notice);
    EXPECT_TRUE(contains(*first->notice, "moved aside to " + file + ".rejected;")) << *first->notice;
    const std::string second_identity = read_text(file);
    write_text(file, "not an identity");
    auto second = load_or_create_identity_noted(fs, *protector, os_random(), dir);
    ASSERT_TRUE(second) << second.error().text;
    ASSERT_TRUE(second->notice);
    // .rejected is already taken by the first copy, so the second damaged copy goes to
    // .rejected.1. The next two checks show that each copy kept its own bytes.
    EXPECT_TRUE(contains(*second->notice, "moved aside to " + file + ".rejected.1;")) << *second->notice;
    EXPECT_EQ(read_text(file + ".rejected"), original.substr(0, original.size() / 2));
    EXPECT_EQ(read_text(file + ".rejected.1"), "not an identity");
    // A new identity was created after each rejection, so the host id changed.
    EXPECT_NE(second->value.host_id, first->value.host_id);
    // The new identity loads again without a word.
    auto third = load_or_create_identity_noted(fs, *protector, os_random(), dir);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->notice);
    EXPECT_EQ(third->value.host_id, second->value.host_id);
}

TEST_F(DataFileFaultsOnDisk, AnOversizeStoreIsMovedAsideWithoutBeingRead) {
    const std::string file = path(kStoreFileName);
    // 200ull << 20 is 209,715,200 bytes; ftruncate extends the file with a hole, so no data blocks
    // are written.
    constexpr std::uint64_t kSize = 200ull << 20;  // sparse: no disk space taken
    {
        // No O_CREAT is needed: SetUp already saved the store file.
        int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
        ::close(fd);
    }
    // rchar in /proc/self/io counts bytes handed over by read calls even when they come from the
    // page cache. The difference therefore shows how much the load read, and it stays under 1 MiB
    // (1,048,576 bytes) only if the load judged the file by its size alone.
    const std::uint64_t read_before = bytes_read_so_far();
    auto loaded = load_store_noted(fs, dir, seed);
    const std::uint64_t read_during = bytes_read_so_far() - read_before;
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_TRUE(loaded->value.clients.empty());
    ASSERT_TRUE(loaded->notice);
    EXPECT_TRUE(contains(*loaded->notice, std::to_string(kSize) + " bytes, more than the " +
                                              std::to_string(kMaxStoreFileBytes)))
        << *loaded->notice;
    EXPECT_LT(read_during, 1u << 20) << "the store was read";
    EXPECT_FALSE(stdfs::exists(file));
    // The file was renamed aside whole, not copied or cut short.
    EXPECT_EQ(stdfs::file_size(file + ".rejected"), kSize);
}

TEST_F(DataFileFaultsOnDisk, RenameNoReplaceNeverReplaces) {
    const std::string a = root + "/a", b = root + "/b";
    write_text(a, "A");
    write_text(b, "B");
    // With b present the rename is refused, and both files keep their contents.
    EXPECT_EQ(fs.rename_no_replace(a, b), false);
    EXPECT_EQ(read_text(a), "A");
    EXPECT_EQ(read_text(b), "B");
    EXPECT_EQ(fs.rename_no_replace(a, root + "/c"), true);
    EXPECT_FALSE(stdfs::exists(a));
    EXPECT_EQ(read_text(root + "/c"), "A");
}

TEST_F(DataFileFaultsOnDisk, BoundedReadsOfRegularFiles) {
    const std::string file = root + "/f";
    write_text(file, "12345");
    struct Case {
        std::uint64_t limit;
        FileReadStatus status;
    };
    // The limit is an inclusive maximum: a 5-byte file reads with limit 5, and limit 4 gives
    // TooLarge and no data.
    for (const Case& c : {Case{5, FileReadStatus::Read}, Case{4, FileReadStatus::TooLarge}}) {
        FileRead read = fs.read_regular_file(file, c.limit);
        EXPECT_EQ(read.status, c.status) << c.limit;
        EXPECT_EQ(read.data.size(), c.status == FileReadStatus::Read ? 5u : 0u);
    }
    EXPECT_EQ(fs.read_regular_file(root + "/none", 10).status, FileReadStatus::NotFound);
    // /dev/null is a character device and root is a folder, so both are NotRegular rather than
    // read.
    EXPECT_EQ(fs.read_regular_file("/dev/null", 10).status, FileReadStatus::NotRegular);
    EXPECT_EQ(fs.read_regular_file(root, 10).status, FileReadStatus::NotRegular);
}

}  // namespace
}  // namespace korvex
