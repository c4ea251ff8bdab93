// Windows files: UTF-16 paths, FlushFileBuffers before the rename, and a
// write-through replace. New files inherit the folder's ACL; the data folder
// under %APPDATA% is the user's own.
#include <algorithm>

#include "core/ports/file_system.h"
#include "platform/win32/win32_support.h"

namespace korvex {
namespace {

using win32::UniqueHandle;
using win32::win32_error;

// Both slash forms count when runs of separators between components are skipped.
bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool starts_with(const std::wstring& text, std::wstring_view prefix) {
    // A prefix longer than the text compares against the shorter substring and is simply false.
    return std::wstring_view(text).substr(0, prefix.size()) == prefix;
}

// Where the part that always exists ends: "C:\", "C:", "\", "\\server\share\",
// "\\?\C:\" ... Components after it are the folders we may have to create.
std::size_t root_length(const std::wstring& path) {
    // Index just past the next backslash at or after `from`, or the path's end when there is none.
    auto after_next_separator = [&](std::size_t from) {
        std::size_t at = path.find(L'\\', from);
        return at == std::wstring::npos ? path.size() : at + 1;
    };
    if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\")) {
        // "\\?\UNC\srv\share\a" skips from 8 past "srv\" to 12, then past "share\" to 18, so
        // "\\?\UNC\srv\share\" is the root.
        if (starts_with(path.substr(4), L"UNC\\")) return after_next_separator(after_next_separator(8));
        // "\\?\C:\x" has its colon at index 5 and gives 7, covering "\\?\C:\". The min keeps
        // "\\?\C:" itself within bounds.
        if (path.size() >= 6 && path[5] == L':') return std::min<std::size_t>(path.size(), 7);
        return after_next_separator(4);  // a volume name such as Volume{...}
    }
    // "\\srv\share\x": past "srv\" to 6, then past "share\" to 12.
    if (starts_with(path, L"\\\\")) return after_next_separator(after_next_separator(2));
    // "C:\a" gives 3; the drive-relative "C:a" gives 2.
    if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && path[2] == L'\\' ? 3 : 2;
    // "\a" gives 1. A relative path such as "a\b" gives 0, so every component may be created.
    if (!path.empty() && path[0] == L'\\') return 1;
    return 0;
}

bool is_directory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Used only in messages: a path that cannot be narrowed shows as "?".
std::string utf8(const std::wstring& path) { return win32::narrow(path).value_or("?"); }

// An existing folder succeeds, and anything else at that name fails with ERROR_DIRECTORY.
// Otherwise the folder is created with the default security, inheriting from its parent.
Status ensure_directory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
        return std::unexpected(win32_error("Not a folder: " + utf8(path), ERROR_DIRECTORY));
    }
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    DWORD err = GetLastError();
    // Someone else may have made it in the meantime.
    if (err == ERROR_ALREADY_EXISTS && is_directory(path)) return {};
    return std::unexpected(win32_error("Cannot create folder " + utf8(path), err));
}

FileRead too_large(const std::string& path, std::uint64_t size, std::uint64_t max_bytes) {
    FileRead out;
    out.status = FileReadStatus::TooLarge;
    out.size = size;
    out.error = Error{path + " is " + std::to_string(size) + " bytes, more than the " + std::to_string(max_bytes) +
                      " it may have"};
    return out;
}

class Win32FileSystem final : public FileSystem {
public:
    char separator() const override { return '\\'; }

    // A missing file is an empty optional rather than an error. Every other status but Read
    // becomes the FileRead's error.
    Result<std::optional<Bytes>> read_file(const std::string& path) override {
        FileRead read = read_regular_file(path, kNoFileSizeLimit);
        if (read.status == FileReadStatus::NotFound) return std::optional<Bytes>{};
        if (read.status != FileReadStatus::Read) return std::unexpected(std::move(read.error));
        return std::optional<Bytes>(std::move(read.data));
    }

    FileRead read_regular_file(const std::string& path, std::uint64_t max_bytes) override {
        FileRead out;
        auto wide = win32::wide_path(path);
        if (!wide) {
            out.status = FileReadStatus::Unreadable;
            out.error = std::move(wide.error());
            return out;
        }
        // Sharing delete lets a writer replace the file while we read it.
        // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
        UniqueHandle file(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file.valid()) {
            DWORD err = GetLastError();
            // A missing file or folder on the way returns `out` without setting a status.
            if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return out;
            // Opening a folder fails without backup semantics, so the failure is looked at again
            // to tell NotRegular from Unreadable.
            if (is_directory(*wide)) {
                out.status = FileReadStatus::NotRegular;
                out.error = win32_error("Cannot open " + path + ", which is a folder, not a regular file", err);
            } else {
                out.status = FileReadStatus::Unreadable;
                out.error = win32_error("Cannot open " + path, err);
            }
            return out;
        }
        // A device (NUL, CON, a COM port) or a pipe answers to a path as well:
        // only a disk file that is no folder is read.
        DWORD type = GetFileType(file.get());
        BY_HANDLE_FILE_INFORMATION info{};
        if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            out.status = FileReadStatus::NotRegular;
            out.error = Error{path + " is " + (type == FILE_TYPE_PIPE ? "a pipe" : type == FILE_TYPE_DISK ? "a folder" : "a device") +
                              ", not a regular file"};
            return out;
        }
        LARGE_INTEGER size{};
        // A negative size is refused along with a failed query, so the casts to unsigned below
        // never see one.
        if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
            out.status = FileReadStatus::Unreadable;
            out.error = win32_error("Cannot examine " + path, GetLastError());
            return out;
        }
        if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
            return too_large(path, static_cast<std::uint64_t>(size.QuadPart), max_bytes);
        Bytes data;
        // The reserve is capped at 64 MiB (1 << 26 bytes), so a reported size alone cannot force
        // one huge allocation. Larger files grow the vector as they are read.
        data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart), 1u << 26)));
        std::uint8_t chunk[16384];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
                out.status = FileReadStatus::Unreadable;
                out.error = win32_error("Cannot read " + path, GetLastError());
                return out;
            }
            // ReadFile succeeds with 0 bytes at the end of the file.
            if (got == 0) break;
            data.insert(data.end(), chunk, chunk + got);
            // A file that grows while it is read stops at the limit as well.
            if (data.size() > max_bytes) return too_large(path, data.size(), max_bytes);
        }
        out.status = FileReadStatus::Read;
        out.data = std::move(data);
        return out;
    }

    // True when the file moved, false when the target name is taken, and an error for any other
    // failure.
    Result<bool> rename_no_replace(const std::string& from, const std::string& to) override {
        auto wide_from = win32::wide_path(from);
        if (!wide_from) return std::unexpected(wide_from.error());
        auto wide_to = win32::wide_path(to);
        if (!wide_to) return std::unexpected(wide_to.error());
        // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name,
        // in one step.
        if (MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_WRITE_THROUGH)) return true;
        DWORD err = GetLastError();
        // Both codes mean an existing target and are treated alike.
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
        // A folder at that name is refused as access denied.
        if (err == ERROR_ACCESS_DENIED && GetFileAttributesW(wide_to->c_str()) != INVALID_FILE_ATTRIBUTES) return false;
        return std::unexpected(win32_error("Cannot rename to " + to, err));
    }

    Status write_file_flushed(const std::string& path, ByteView data) override {
        auto wide = win32::wide_path(path);
        if (!wide) return std::unexpected(wide.error());
        // Share mode 0 keeps other openers out while writing, and CREATE_ALWAYS truncates an
        // existing file.
        UniqueHandle file(CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        if (!file.valid()) return std::unexpected(win32_error("Cannot create " + path, GetLastError()));
        std::size_t done = 0;
        while (done < data.size()) {
            // WriteFile takes a DWORD count, so each call writes at most 1 GiB (1 << 30). A 3 GiB
            // buffer takes at least three calls, and a short write continues from `done`.
            DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
            DWORD wrote = 0;
            if (!WriteFile(file.get(), data.data() + done, want, &wrote, nullptr))
                return std::unexpected(win32_error("Cannot write " + path, GetLastError()));
            done += wrote;
        }
        // Flushing before close puts the data on disk before a following rename_replace makes it
        // visible under the final name.
        if (!FlushFileBuffers(file.get())) return std::unexpected(win32_error("Cannot flush " + path, GetLastError()));
        // close() is checked here instead of being left to the destructor, so its failure reaches
        // the caller.
        if (!file.close()) return std::unexpected(win32_error("Cannot close " + path, GetLastError()));
        return {};
    }

    Status rename_replace(const std::string& from, const std::string& to) override {
        auto wide_from = win32::wide_path(from);
        if (!wide_from) return std::unexpected(wide_from.error());
        auto wide_to = win32::wide_path(to);
        if (!wide_to) return std::unexpected(wide_to.error());
        // Write-through: the call returns once the new name is on the disk.
        if (!MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return std::unexpected(win32_error("Cannot rename to " + to, GetLastError()));
        return {};
    }

    // Ensures each folder from the root outward. For example, "C:\a\b" with neither present:
    // root_length gives 3, then "C:\a" and "C:\a\b" are ensured in turn.
    Status create_directories(const std::string& path) override {
        // An empty path names nothing to create.
        if (path.empty()) return {};
        auto wide = win32::wide_path(path);
        if (!wide) return std::unexpected(wide.error());
        std::wstring full = std::move(*wide);
        // "\\?\" paths are passed to the file system as they are, so only other
        // paths may use '/'.
        if (!starts_with(full, L"\\\\?\\")) std::replace(full.begin(), full.end(), L'/', L'\\');

        std::size_t pos = root_length(full);
        while (pos < full.size()) {
            while (pos < full.size() && is_separator(full[pos])) ++pos;
            if (pos == full.size()) break;
            std::size_t end = full.find(L'\\', pos);
            if (end == std::wstring::npos) end = full.size();
            if (auto made = ensure_directory(full.substr(0, end)); !made) return made;
            pos = end;
        }
        // Also covers a path that is only its root, where the loop ensured nothing.
        if (!is_directory(full)) return std::unexpected(win32_error("Not a folder: " + path, ERROR_DIRECTORY));
        return {};
    }
};

}  // namespace

// One shared instance for the whole process, initialised on first use.
FileSystem& os_file_system() {
    static Win32FileSystem fs;
    return fs;
}

}  // namespace korvex
