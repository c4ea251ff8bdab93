// The data files on a Windows file system: a file another program holds
// locked stops the load with the file named and stays as it is; a folder in
// place of a file is refused; a damaged identity twice over keeps both
// copies; a store of 200 MB is moved aside without being read.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/ports/file_system.h"
#include "core/ports/random_source.h"
#include "core/ports/secret_protector.h"
#include "core/state/data_files.h"
#include "core/state/identity.h"
#include "core/state/store.h"

namespace korvex {
namespace {

namespace stdfs = std::filesystem;

// SetUp gives each test a fresh folder, named after the process id and tick count, holding a valid
// identity and a store with one client. Each test then locks, damages, replaces or inflates one of
// those files and calls the noted loaders. It checks the error text or notice they return and
// whether the files and the sorted folder listing stayed as they were. The helpers read and write
// raw bytes, and TearDown removes the whole folder whatever a test left in it.
std::string utf8(const stdfs::path& path) {
    std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string, because
// the failed stream makes the iterator range empty.
std::string read_text(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates, so a shorter text wholly replaces a longer one; the temporary stream is closed at the
// end of the statement, so the file is complete before the next line reads it.
void write_text(const stdfs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Keeps only success or the error, so loaders of different result types fit one
// std::function<Status()> in the locked-file cases.
template <typename T>
Status status_of(const Result<T>& result) {
    if (result) return {};
    return std::unexpected(result.error());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Win32DataFileFaults : public ::testing::Test {
protected:
    void SetUp() override {
        crypto_init();
        // The process id and tick count keep parallel or repeated runs from sharing a folder.
        root = stdfs::temp_directory_path() /
               (L"korvex-data-faults-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()));
        stdfs::create_directories(root);
        dir = utf8(root / L"data");
        protector = make_os_secret_protector();
        // The identity comes first because its seed is what the store is loaded and saved with.
        auto identity = load_or_create_identity(fs, *protector, os_random(), dir);
        ASSERT_TRUE(identity) << identity.error().text;
        seed = identity->seed;
        PairedStore store = load_store(fs, dir, seed).value();
        // One client makes the store file exist with content, so a later load that replaced or
        // emptied it would differ from `before`.
        upsert_client(store, {"phone-1", "Phone", "Pixel 8", std::string(64, 'c'), 1700000000, 1700000010, "10.0.0.7"});
        ASSERT_TRUE(save_store(fs, store));
    }
    void TearDown() override {
        std::error_code ignored;
        stdfs::remove_all(root, ignored);
    }

    stdfs::path file(std::string_view name) const { return root / L"data" / std::string(name); }

    // Sorted because directory iteration has no set order; comparing two listings shows that no
    // file was added, renamed or moved aside.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : stdfs::directory_iterator(root / L"data")) names.push_back(utf8(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    FileSystem& fs = os_file_system();
    std::unique_ptr<SecretProtector> protector;
    stdfs::path root;
    std::string dir;
    Key32 seed{};
};

TEST_F(Win32DataFileFaults, AFileLockedByAnotherProgramStopsTheLoadAndStaysAsItWas) {
    struct Case {
        const char* name;
        std::string_view file;
        std::function<Status()> load;
    };
    const Case cases[] = {
        {"identity", kIdentityFileName,
         [&]() -> Status {
             return status_of(load_or_create_identity_noted(fs, *protector, os_random(), dir));
         }},
        {"store", kStoreFileName,
         [&]() -> Status { return status_of(load_store_noted(fs, dir, seed)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const stdfs::path path = file(c.file);
        const std::string before = read_text(path);
        const auto names = listing();
        // No sharing at all: every other open fails with a sharing violation.
        HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        // The load runs while the other handle holds the file with no sharing allowed.
        auto loaded = c.load();
        // The handle is closed before any assertion, so a failing ASSERT still leaves the file
        // free for TearDown to remove.
        CloseHandle(lock);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(contains(loaded.error().text, utf8(path))) << loaded.error().text;
        EXPECT_TRUE(contains(loaded.error().text, "cannot be read")) << loaded.error().text;
        // Neither the bytes nor the listing change: a locked file is not moved aside as a damaged
        // one would be.
        EXPECT_EQ(read_text(path), before);
        EXPECT_EQ(listing(), names);
    }
}

TEST_F(Win32DataFileFaults, AFolderInPlaceOfTheStoreIsRefused) {
    const stdfs::path path = file(kStoreFileName);
    stdfs::remove(path);
    // A folder now stands at the store's path; the listing taken next must be unchanged by the
    // refused load.
    stdfs::create_directory(path);
    const auto names = listing();
    auto loaded = load_store_noted(fs, dir, seed);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(contains(loaded.error().text, utf8(path) + ", which is a folder")) << loaded.error().text;
    EXPECT_EQ(listing(), names);
    // The bounded read tells a folder apart from a missing or oversized file with its own status.
    EXPECT_EQ(fs.read_regular_file(utf8(path), 10).status, FileReadStatus::NotRegular);
}

TEST_F(Win32DataFileFaults, TwoDamagedIdentitiesInARowKeepBothCopies) {
    const stdfs::path path = file(kIdentityFileName);
    const std::string original = read_text(path);
    // Half the file is a damaged identity; the first load moves it aside and creates a new one,
    // hence the notice.
    write_text(path, original.substr(0, original.size() / 2));
    auto first = load_or_create_identity_noted(fs, *protector, os_random(), dir);
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(first->notice);
    write_text(path, "not an identity");
    auto second = load_or_create_identity_noted(fs, *protector, os_random(), dir);
    ASSERT_TRUE(second) << second.error().text;
    ASSERT_TRUE(second->notice);
    // The second damaged copy gets the ".rejected.1" name, so the first copy under ".rejected" is
    // kept rather than replaced.
    EXPECT_TRUE(contains(*second->notice, utf8(path) + ".rejected.1;")) << *second->notice;
    EXPECT_EQ(read_text(path.wstring() + L".rejected"), original.substr(0, original.size() / 2));
    EXPECT_EQ(read_text(path.wstring() + L".rejected.1"), "not an identity");
    // The third load finds the identity the second load wrote: no notice, and the same host id.
    auto third = load_or_create_identity_noted(fs, *protector, os_random(), dir);
    ASSERT_TRUE(third) << third.error().text;
    EXPECT_FALSE(third->notice);
    EXPECT_EQ(third->value.host_id, second->value.host_id);
}

TEST_F(Win32DataFileFaults, AnOversizeStoreIsMovedAsideWithoutBeingRead) {
    const stdfs::path path = file(kStoreFileName);
    // 200 << 20 is 209,715,200 bytes, well above any store size the loader accepts.
    constexpr std::uint64_t kSize = 200ull << 20;
    {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        // Sparse where the file system can; the size is what counts.
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(kSize);
        // Moving the pointer to kSize and setting the end there gives the file its size without
        // writing any data.
        ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(h));
        CloseHandle(h);
    }
    IO_COUNTERS before{}, after{};
    // The process's read byte counters before and after the load show how much it read.
    GetProcessIoCounters(GetCurrentProcess(), &before);
    auto loaded = load_store_noted(fs, dir, seed);
    GetProcessIoCounters(GetCurrentProcess(), &after);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_TRUE(loaded->value.clients.empty());
    ASSERT_TRUE(loaded->notice);
    EXPECT_TRUE(contains(*loaded->notice, std::to_string(kSize) + " bytes, more than the ")) << *loaded->notice;
    // Less than 1 MiB read for a 209,715,200-byte file shows the size was checked before any
    // content was read.
    EXPECT_LT(after.ReadTransferCount - before.ReadTransferCount, 1u << 20) << "the store was read";
    EXPECT_FALSE(stdfs::exists(path));
    // The file is moved aside whole, keeping its size, and the load goes on with an empty store.
    EXPECT_EQ(stdfs::file_size(path.wstring() + L".rejected"), kSize);
}

TEST_F(Win32DataFileFaults, BoundedReadsAndRenamesThatNeverReplace) {
    const stdfs::path a = root / L"a", b = root / L"b";
    write_text(a, "12345");
    write_text(b, "B");
    struct Case {
        std::uint64_t limit;
        FileReadStatus status;
    };
    // The limit is inclusive: 5 bytes under a limit of 5 are read, while a limit of 4 gives
    // TooLarge and no data.
    for (const Case& c : {Case{5, FileReadStatus::Read}, Case{4, FileReadStatus::TooLarge}}) {
        FileRead read = fs.read_regular_file(utf8(a), c.limit);
        EXPECT_EQ(read.status, c.status) << c.limit;
        EXPECT_EQ(read.data.size(), c.status == FileReadStatus::Read ? 5u : 0u);
    }
    EXPECT_EQ(fs.read_regular_file(utf8(root / L"none"), 10).status, FileReadStatus::NotFound);
    // The target exists, so the rename fails and both files keep their contents.
    EXPECT_EQ(fs.rename_no_replace(utf8(a), utf8(b)), false);
    EXPECT_EQ(read_text(a), "12345");
    EXPECT_EQ(read_text(b), "B");
    EXPECT_EQ(fs.rename_no_replace(utf8(a), utf8(root / L"c")), true);
    EXPECT_FALSE(stdfs::exists(a));
    EXPECT_EQ(read_text(root / L"c"), "12345");
}

}  // namespace
}  // namespace korvex
