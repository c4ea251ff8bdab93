#pragma once
// File access the core needs, behind a seam: the real one per OS, and fakes in
// tests that fail a write or a rename on purpose. Paths are UTF-8 text.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace korvex {

// What a bounded read of one file found.
enum class FileReadStatus {
    Read,        // `data` holds the whole file
    NotFound,    // nothing at the path (nor its folder)
    NotRegular,  // a folder, pipe, device or socket: never read, never waited on
    TooLarge,    // more than the limit, judged before reading: nothing read
    Unreadable,  // there, but it cannot be opened or read (permission, owner, lock, I/O)
};

struct FileRead {
    FileReadStatus status = FileReadStatus::NotFound;
    Bytes data;
    // Why, in words that name the path, for NotRegular, TooLarge and Unreadable.
    Error error;
    // The size the opened file has, for TooLarge.
    std::uint64_t size = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // '\\' on Windows, '/' elsewhere.
    virtual char separator() const = 0;
    // The whole file; nothing when it does not exist; an error when it exists
    // but cannot be read.
    virtual Result<std::optional<Bytes>> read_file(const std::string& path) = 0;
    // Creates or truncates the file, writes every byte and flushes it to the
    // disk before returning, so a later rename never exposes a partial file.
    // Files are private to the user where the OS has such modes.
    virtual Status write_file_flushed(const std::string& path, ByteView data) = 0;
    // Renames, replacing any file at `to`.
    virtual Status rename_replace(const std::string& from, const std::string& to) = 0;
    // Creates the folder and its missing parents; an existing folder is fine.
    virtual Status create_directories(const std::string& path) = 0;

    // Reads a file only if it is a regular one of at most `max_bytes`, both
    // judged on the opened file before any byte is read, and never blocks
    // (a FIFO in its place is NotRegular at once). The real file systems
    // override this; the fallback, for fakes that only know read_file, reads
    // first and judges after.
    virtual FileRead read_regular_file(const std::string& path, std::uint64_t max_bytes) {
        FileRead out;
        auto data = read_file(path);
        if (!data) {
            out.status = FileReadStatus::Unreadable;
            out.error = std::move(data.error());
        } else if (*data) {
            out.size = (*data)->size();
            if (out.size > max_bytes) {
                out.status = FileReadStatus::TooLarge;
                out.error = Error{path + " is larger than " + std::to_string(max_bytes) + " bytes"};
            } else {
                out.status = FileReadStatus::Read;
                out.data = std::move(**data);
            }
        }
        return out;
    }

    // Renames only when nothing is at `to`: true when moved, false when `to`
    // is taken (left as it was). The real file systems do it in one step;
    // the fallback, for fakes, looks first.
    virtual Result<bool> rename_no_replace(const std::string& from, const std::string& to) {
        if (read_regular_file(to, 0).status != FileReadStatus::NotFound) return false;
        if (auto moved = rename_replace(from, to); !moved) return std::unexpected(std::move(moved.error()));
        return true;
    }
};

inline constexpr std::uint64_t kNoFileSizeLimit = std::numeric_limits<std::uint64_t>::max();

FileSystem& os_file_system();

}  // namespace korvex
