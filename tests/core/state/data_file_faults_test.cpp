// The three data files under the faults a user's folder can hold: one that
// is there but cannot be read stops the load and is left alone; a damaged
// or oversize one is moved aside under a name of its own, never over an
// earlier copy, and the load says so.
#include <gtest/gtest.h>

#include <functional>

#include "core/pad/mapping_file.h"
#include "core/state/data_files.h"
#include "core/state/identity.h"
#include "core/state/store.h"
#include "support/fakes.h"

namespace korvex {
namespace {

// Describes one of the three data files so that each fault test can loop over all of them: its
// path, the size above which it is refused unread, a load through its noted loader, and the bytes
// of a whole file.
struct DataFile {
    const char* name;
    std::string path;
    std::uint64_t limit;
    // Runs the load; its notice, or its error.
    std::function<Result<std::optional<std::string>>(test::MemoryFileSystem&)> load;
    // What a whole file of this kind holds.
    std::function<Bytes()> valid;
};

// The seed, protector and counting random source are members so that the lambdas built by files()
// can capture this and reuse them on every load.
class DataFileFaults : public ::testing::Test {
protected:
    void SetUp() override {
        // crypto_init runs before files() derives or protects anything; the valid store text is
        // built with derive_store_key(seed) and loaded with the same seed, so both sides see this
        // one value.
        crypto_init();
        seed.fill(0x42);
    }

    std::vector<DataFile> files() {
        return {
            {"identity", "/data/host_identity.bin", kMaxIdentityFileBytes,
             [this](test::MemoryFileSystem& fs) -> Result<std::optional<std::string>> {
                 KORVEX_TRY(auto loaded, load_or_create_identity_noted(fs, protector, rng, "/data"));
                 return loaded.notice;
             },
             [this] {
                 // The valid identity file is the protector's output, so it is written through the
                 // same protector the loader reads with.
                 HostIdentity id{"kept", seed};
                 return *protector.protect(as_bytes(encode_identity_file(id)));
             }},
            {"store", "/data/paired_devices.json", kMaxStoreFileBytes,
             [this](test::MemoryFileSystem& fs) -> Result<std::optional<std::string>> {
                 KORVEX_TRY(auto loaded, load_store_noted(fs, "/data", seed));
                 return loaded.notice;
             },
             [this] { return test::bytes_of(store_file_text(derive_store_key(seed), {})); }},
            {"mapping", "/data/gamepad_mapping.json", kMaxMappingFileBytes,
             [](test::MemoryFileSystem& fs) -> Result<std::optional<std::string>> {
                 KORVEX_TRY(auto loaded, load_mapping_noted(fs, "/data"));
                 return loaded.notice;
             },
             [] { return test::bytes_of(encode_mapping(default_mapping())); }},
        };
    }

    Key32 seed{};
    test::FakeProtector protector;
    test::CountingRandom rng{0x80};
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Both a whole file and an absent file load with no notice, and neither leaves a .rejected copy
// behind.
TEST_F(DataFileFaults, WholeFilesLoadWithoutANotice) {
    for (const DataFile& file : files()) {
        SCOPED_TRACE(file.name);
        test::MemoryFileSystem fs;
        fs.files[file.path] = file.valid();
        auto notice = file.load(fs);
        ASSERT_TRUE(notice) << notice.error().text;
        EXPECT_FALSE(*notice);
        EXPECT_FALSE(fs.exists(file.path + ".rejected"));
        // And none for a file that is not there yet.
        test::MemoryFileSystem empty;
        auto fresh = file.load(empty);
        ASSERT_TRUE(fresh);
        EXPECT_FALSE(*fresh);
    }
}

// Each file meets each read fault while a .rejected copy already exists. The load must fail with
// the path, "cannot be read" and the stated reason, read no bytes, and leave every file, the
// earlier copy included, exactly as it was. Only files that can be read are ever judged damaged
// and moved.
TEST_F(DataFileFaults, AFileThatCannotBeReadStopsTheLoadAndIsLeftAlone) {
    struct Fault {
        const char* name;
        std::set<std::string> test::MemoryFileSystem::*set;
        const char* said;
    };
    const Fault faults[] = {
        {"not a regular file (a FIFO, a folder)", &test::MemoryFileSystem::not_regular, "not a regular file"},
        {"no permission (another owner)", &test::MemoryFileSystem::unreadable, "Permission denied"},
    };
    for (const DataFile& file : files()) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(file.name) + ": " + fault.name);
            test::MemoryFileSystem fs;
            fs.files[file.path] = file.valid();
            fs.files[file.path + ".rejected"] = test::bytes_of("an earlier copy");
            (fs.*fault.set).insert(file.path);
            const auto before = fs.files;
            auto loaded = file.load(fs);
            ASSERT_FALSE(loaded);
            EXPECT_TRUE(contains(loaded.error().text, file.path)) << loaded.error().text;
            EXPECT_TRUE(contains(loaded.error().text, "cannot be read")) << loaded.error().text;
            EXPECT_TRUE(contains(loaded.error().text, fault.said)) << loaded.error().text;
            EXPECT_EQ(fs.files, before);
            EXPECT_EQ(fs.bytes_read, 0u);
        }
    }
}

// Three damaged loads in a row are moved to .rejected, .rejected.1 and .rejected.2 in turn, and
// after each one every earlier copy still holds its own text, so no move overwrote another.
// "[1,2]" is well-formed JSON of the wrong shape and is treated the same as broken text.
TEST_F(DataFileFaults, DamagedFilesInARowKeepEveryCopy) {
    const std::string damaged[] = {"{\"trunc", "not JSON at all", "[1,2]"};
    for (const DataFile& file : files()) {
        SCOPED_TRACE(file.name);
        test::MemoryFileSystem fs;
        const std::string names[] = {file.path + ".rejected", file.path + ".rejected.1", file.path + ".rejected.2"};
        for (std::size_t i = 0; i < std::size(damaged); ++i) {
            fs.files[file.path] = test::bytes_of(damaged[i]);
            auto notice = file.load(fs);
            ASSERT_TRUE(notice) << notice.error().text;
            ASSERT_TRUE(*notice);
            EXPECT_TRUE(contains(**notice, file.path + " was damaged")) << **notice;
            EXPECT_TRUE(contains(**notice, "moved aside to " + names[i] + ";")) << **notice;
            for (std::size_t kept = 0; kept <= i; ++kept) EXPECT_EQ(fs.text(names[kept]), damaged[kept]);
        }
        EXPECT_FALSE(fs.exists(file.path + ".rejected.3"));
    }
}

TEST_F(DataFileFaults, AnOversizeFileIsRefusedUnreadAsDamaged) {
    for (const DataFile& file : files()) {
        SCOPED_TRACE(file.name);
        test::MemoryFileSystem fs;
        // One byte over the limit L is refused on size alone: bytes_read stays 0, the notice must
        // contain "L+1 bytes, more than the L", and the whole file is still moved aside intact.
        fs.files[file.path] = Bytes(file.limit + 1, ' ');
        auto notice = file.load(fs);
        ASSERT_TRUE(notice) << notice.error().text;
        ASSERT_TRUE(*notice);
        EXPECT_TRUE(contains(**notice, std::to_string(file.limit + 1) + " bytes, more than the " +
                                           std::to_string(file.limit)))
            << **notice;
        EXPECT_EQ(fs.bytes_read, 0u);
        EXPECT_EQ(fs.files.at(file.path + ".rejected").size(), file.limit + 1);
        // At the limit it is still read (and refused for what it holds).
        fs.files.clear();
        fs.files[file.path] = Bytes(file.limit, ' ');
        ASSERT_TRUE(file.load(fs));
        // bytes_read equal to the limit shows that a file of exactly that size is read in full
        // before its content is judged.
        EXPECT_EQ(fs.bytes_read, file.limit);
    }
}

TEST_F(DataFileFaults, WhenEveryNameForACopyIsTakenTheLoadStops) {
    for (const DataFile& file : files()) {
        SCOPED_TRACE(file.name);
        test::MemoryFileSystem fs;
        fs.files[file.path + ".rejected"] = test::bytes_of("copy");
        for (int n = 1; n < kMaxRejectedCopies; ++n)
            fs.files[file.path + ".rejected." + std::to_string(n)] = test::bytes_of("copy");
        fs.files[file.path] = test::bytes_of("damaged");
        const auto before = fs.files;
        auto loaded = file.load(fs);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(contains(loaded.error().text, "cannot be moved aside")) << loaded.error().text;
        EXPECT_EQ(fs.files, before);
        // One free name in the middle is used.
        fs.files.erase(file.path + ".rejected.42");
        ASSERT_TRUE(file.load(fs));
        EXPECT_EQ(fs.text(file.path + ".rejected.42"), "damaged");
    }
}

// move_aside returns the name it used. A name held by something that is not a regular file counts
// as taken, so the second move skips .rejected.1. When the rename fails the result converts to
// false and the source keeps its contents.
TEST(MoveAside, NamesInOrderAndAFailedMoveIsAnError) {
    test::MemoryFileSystem fs;
    fs.files["/d/f"] = test::bytes_of("1");
    EXPECT_EQ(move_aside(fs, "/d/f"), "/d/f.rejected");
    fs.files["/d/f"] = test::bytes_of("2");
    fs.not_regular.insert("/d/f.rejected.1");  // a folder of that name is taken too
    EXPECT_EQ(move_aside(fs, "/d/f"), "/d/f.rejected.2");
    fs.files["/d/f"] = test::bytes_of("3");
    fs.fail_rename = true;
    EXPECT_FALSE(move_aside(fs, "/d/f"));
    EXPECT_EQ(fs.text("/d/f"), "3");
}

// A client whose second field alone is kMaxStoreFileBytes long cannot fit under the limit, so
// save_store must fail, name the limit in its message, and leave the file from the first save byte
// for byte.
TEST(SaveStore, NeverWritesAFileTheNextStartWouldRefuse) {
    crypto_init();
    test::MemoryFileSystem fs;
    Key32 seed{};
    PairedStore store = load_store(fs, "/data", seed).value();
    upsert_client(store, {"a", "n", "", std::string(64, 'a'), 1, 2, ""});
    ASSERT_TRUE(save_store(fs, store));
    const Bytes before = fs.files.at("/data/paired_devices.json");
    upsert_client(store, {"b", std::string(kMaxStoreFileBytes, 'x'), "", std::string(64, 'a'), 1, 2, ""});
    auto saved = save_store(fs, store);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(contains(saved.error().text, "more than the " + std::to_string(kMaxStoreFileBytes)));
    EXPECT_EQ(fs.files.at("/data/paired_devices.json"), before);
}

}  // namespace
}  // namespace korvex
