// The elevated host's protected folder on a real file system: a link planted
// where the folder or one of its files should be is refused, and nothing is
// read or written through it.
//
// The link is a folder link made beside this program when the build was set
// up: Wine reports a Unix symbolic link to a folder as a reparse point, as
// Windows does a junction, and a Windows program cannot make one under Wine
// (its CreateSymbolicLinkW reports success and makes nothing). Without it
// the link cases are skipped.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/ports/file_system.h"
#include "platform/win32/elevation.h"
#include "support/program_folder.h"
#include "support/temp_folder.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using test::program_dir;
using test::TempFolder;

// The planted link and the folder it leads to, or nothing.
struct PlantedLink {
    fs::path link;
    fs::path target;
};
std::optional<PlantedLink> planted_link() {
    PlantedLink planted{program_dir() / "planted-link", program_dir() / "planted-link-target"};
    DWORD attributes = GetFileAttributesW(planted.link.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
    // Emptied first: what an earlier failed run let through must not fail this one.
    for (const auto& entry : fs::directory_iterator(planted.target)) fs::remove_all(entry.path());
    return planted;
}

bool empty_folder(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

TEST(ProtectedFolder, MadeFreshWithBothLevels) {
    TempFolder temp;
    const fs::path parent = temp.path() / "Korvex";
    const fs::path dir = parent / "S-1-5-21-1-2-3-1001";
    auto made = win32::prepare_protected_folder(parent.string(), dir.string());
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_TRUE(fs::is_directory(dir));
    // Made again over itself: the same folders are taken as they are.
    made = win32::prepare_protected_folder(parent.string(), dir.string());
    EXPECT_TRUE(made) << made.error().text;
}

TEST(ProtectedFolder, AFileInTheWayIsNotAFolder) {
    TempFolder temp;
    const fs::path parent = temp.path() / "Korvex";
    ASSERT_TRUE(os_file_system().write_file_flushed(parent.string(), Bytes{}));
    auto made = win32::prepare_protected_folder(parent.string(), (parent / "S-1-5-21-1").string());
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().text.find("exists and is not a folder"), std::string::npos) << made.error().text;
}

TEST(ProtectedFolder, ALinkInPlaceOfTheFolderIsRefusedAndNotFollowed) {
    auto planted = planted_link();
    if (!planted) GTEST_SKIP() << "no folder link beside the program";
    ASSERT_TRUE(empty_folder(planted->target));

    // The program's folder under ProgramData planted as a link.
    auto made = win32::prepare_protected_folder(planted->link.string(), (planted->link / "S-1-5-21-1").string());
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().text.find("is a link (reparse point), not a folder: refused"), std::string::npos)
        << made.error().text;
    // The user's folder inside it planted as a link.
    TempFolder temp;
    made = win32::prepare_protected_folder((temp.path() / "Korvex").string(), planted->link.string());
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().text.find("is a link (reparse point), not a folder: refused"), std::string::npos)
        << made.error().text;
    EXPECT_TRUE(empty_folder(planted->target)) << "a folder was made through the link";
}

TEST(ProtectedFolder, ALinkAmongItsFilesIsNeitherReadNorWritten) {
    auto planted = planted_link();
    if (!planted) GTEST_SKIP() << "no folder link beside the program";
    auto protected_fs = win32::make_protected_file_system(os_file_system());
    const std::string link = planted->link.string();
    const Bytes data{'{', '}'};

    auto read = protected_fs->read_regular_file(link, 1024);
    EXPECT_EQ(read.status, FileReadStatus::Unreadable);
    EXPECT_NE(read.error.text.find("is a link (reparse point) in a protected folder: refused"), std::string::npos)
        << read.error.text;
    const auto refused = [](const auto& result) {
        return !result && result.error().text.find("is a link (reparse point) in a protected folder: refused") !=
                              std::string::npos;
    };
    EXPECT_TRUE(refused(protected_fs->read_file(link)));
    EXPECT_TRUE(refused(protected_fs->write_file_flushed(link, data)));
    EXPECT_TRUE(refused(protected_fs->create_directories(link)));
    TempFolder temp;
    EXPECT_TRUE(refused(protected_fs->rename_replace(link, (temp.path() / "moved").string())));
    EXPECT_TRUE(refused(protected_fs->rename_no_replace(link, (temp.path() / "moved").string())));
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_TRUE(empty_folder(planted->target)) << "something was written through the link";
}

}  // namespace
}  // namespace korvex
