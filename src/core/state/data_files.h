#pragma once
// Where the host keeps its files, how it reads and replaces them, and what
// it does with one that is damaged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace korvex {

class Environment;
class FileSystem;

inline constexpr std::string_view kIdentityFileName = "host_identity.bin";
inline constexpr std::string_view kStoreFileName = "paired_devices.json";
inline constexpr std::string_view kMappingFileName = "gamepad_mapping.json";
// The data folder's own name under APPDATA or the configuration folder.
inline constexpr std::string_view kDataFolderName = "Korvex";

// RC_DATA_DIR as given (empty means the working directory), else
// APPDATA/Korvex, else (Linux only) XDG_CONFIG_HOME/Korvex, else HOME (or
// ".")/.config/Korvex; `separator` '\\' is Windows. Never touches the disk.
std::string data_dir(const Environment& env, char separator);

// `dir` joined with `name`; an empty `dir` gives `name` alone.
std::string join_path(std::string_view dir, std::string_view name, char separator);

// The path with the extension of its last component replaced by `ext`, or
// `ext` appended when it has none: "a/host_identity.bin" -> "a/host_identity.tmp".
std::string with_extension(std::string_view path, std::string_view ext);

// A loaded value and, when the load had to put a damaged file aside, the
// words for the user (console, tray notice, log); the load went on.
template <typename T>
struct Loaded {
    T value;
    std::optional<std::string> notice;
};

// A data file as read for a load: its bytes, nothing when there is none, or
// why it is damaged when it is there but too large to be one of ours.
struct DataFileRead {
    std::optional<Bytes> data;
    std::optional<std::string> damage;
};

// Reads a data file of at most `max_bytes`. One that is there but cannot be
// read (a folder, a pipe or device, no permission, another owner) is an
// error naming `what` and the path, and is left alone: it is not damaged,
// and the host must not replace it.
Result<DataFileRead> read_data_file(FileSystem& fs, const std::string& path, std::uint64_t max_bytes,
                                    std::string_view what);

// How many moved-aside copies of one file are kept: ".rejected", then
// ".rejected.1" up to ".rejected.<kMaxRejectedCopies - 1>".
inline constexpr int kMaxRejectedCopies = 100;

// Moves a damaged file to the first free name of "<path>.rejected",
// "<path>.rejected.1", ..., never over an earlier copy. Returns the name
// used; an error when the move fails or every name is taken.
Result<std::string> move_aside(FileSystem& fs, const std::string& path);

// The notice for a damaged file that was moved aside.
std::string damaged_file_notice(std::string_view what, const std::string& path, std::string_view why,
                                const std::string& moved_to, std::string_view consequence);

// Writes the sibling ".tmp" file, flushed to disk, then renames it over
// `path`. A leftover temporary file after a failure is not removed.
Status write_atomically(FileSystem& fs, const std::string& path, ByteView data);

}  // namespace korvex
