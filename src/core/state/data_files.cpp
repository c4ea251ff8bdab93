/*
 * Works out where the data folder is from environment variables, builds paths inside it, and
 * reads, replaces and sets aside its files through the FileSystem port. A load calls
 * read_data_file, which sorts the outcome into bytes, nothing, damage or a hard error. When the
 * file is damaged, the caller calls move_aside and then damaged_file_notice. Every write goes
 * through write_atomically.
 */
#include "core/state/data_files.h"

#include "core/ports/environment.h"
#include "core/ports/file_system.h"

namespace korvex {

// A separator is added only after a non-empty dir that does not already end in the separator or
// '/', so join_path("C:/x/", "a", '\\') gives "C:/x/a".
std::string join_path(std::string_view dir, std::string_view name, char separator) {
    std::string out(dir);
    if (!out.empty() && out.back() != separator && out.back() != '/') out.push_back(separator);
    out.append(name);
    return out;
}

std::string data_dir(const Environment& env, char separator) {
    // RC_DATA_DIR is returned even when empty, and join_path then gives bare file names relative
    // to the working directory.
    if (auto dir = env.get("RC_DATA_DIR")) return *dir;
    if (auto appdata = env.get("APPDATA")) return join_path(*appdata, kDataFolderName, separator);
    // XDG is a Linux desktop's convention; on Windows a variable left over
    // from a Unix tool must not move the data folder.
    if (auto xdg = env.get("XDG_CONFIG_HOME"); separator == '/' && xdg && !xdg->empty())
        return join_path(*xdg, kDataFolderName, separator);
    // Without HOME the result is relative: "./.config/Korvex" with '/'.
    std::string home = env.get("HOME").value_or(".");
    return join_path(join_path(home, ".config", separator), kDataFolderName, separator);
}

std::string with_extension(std::string_view path, std::string_view ext) {
    std::size_t name_start = path.find_last_of("/\\");
    name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
    std::string_view name = path.substr(name_start);
    // rfind takes the last dot, so "d/a.b.bin" becomes "d/a.b.tmp"; a name whose only dot is its
    // first character, such as "d/.hidden", has none and becomes "d/.hidden.tmp".
    std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension; "." and ".." have none either.
    bool has_extension = dot != std::string_view::npos && dot > 0 && name != "..";
    std::string out(path.substr(0, has_extension ? name_start + dot : path.size()));
    // A path ending in a separator has an empty last component and is returned unchanged rather
    // than given a bare ".tmp" name.
    if (name.empty()) return out;
    out.push_back('.');
    out.append(ext);
    return out;
}

Result<DataFileRead> read_data_file(FileSystem& fs, const std::string& path, std::uint64_t max_bytes,
                                    std::string_view what) {
    FileRead read = fs.read_regular_file(path, max_bytes);
    // Only Read and NotFound succeed plainly; TooLarge is damage for the caller to move aside,
    // while NotRegular and Unreadable become an error carrying the OS code.
    switch (read.status) {
        case FileReadStatus::Read: return DataFileRead{std::move(read.data), std::nullopt};
        case FileReadStatus::NotFound: return DataFileRead{};
        case FileReadStatus::TooLarge:
            return DataFileRead{std::nullopt, std::to_string(read.size) + " bytes, more than the " +
                                                  std::to_string(max_bytes) + " it may have"};
        case FileReadStatus::NotRegular:
        case FileReadStatus::Unreadable: break;
    }
    return fail("The " + std::string(what) + " " + path + " cannot be read (" + read.error.text +
                    "). It was left as it is: make it a regular file this user can read, or move it out of the way, and start again.",
                read.error.os_code);
}

Result<std::string> move_aside(FileSystem& fs, const std::string& path) {
    const std::string first = path + ".rejected";
    // A false result from rename_no_replace moves on to the next suffix, while a rename error
    // stops the search at once.
    for (int n = 0; n < kMaxRejectedCopies; ++n) {
        std::string name = n == 0 ? first : first + "." + std::to_string(n);
        auto moved = fs.rename_no_replace(path, name);
        if (!moved) return std::unexpected(std::move(moved.error()));
        if (*moved) return name;
    }
    return fail("every name from " + first + " to " + first + "." + std::to_string(kMaxRejectedCopies - 1) +
                " is taken by an earlier copy");
}

std::string damaged_file_notice(std::string_view what, const std::string& path, std::string_view why,
                                const std::string& moved_to, std::string_view consequence) {
    std::string text = "The " + std::string(what) + " " + path + " was damaged (" + std::string(why) +
                       ") and was moved aside to " + moved_to;
    if (!consequence.empty()) text += "; " + std::string(consequence);
    return text + ".";
}

Status write_atomically(FileSystem& fs, const std::string& path, ByteView data) {
    // "a/paired_devices.json" is staged as "a/paired_devices.tmp"; a failed write returns before
    // the rename, so path keeps its old content.
    std::string tmp = with_extension(path, "tmp");
    if (auto written = fs.write_file_flushed(tmp, data); !written) return written;
    return fs.rename_replace(tmp, path);
}

}  // namespace korvex
