// POSIX files: owner-only modes, fsync before rename and of the folder after.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/ports/file_system.h"

namespace korvex {
namespace {

Error os_error(const std::string& what, const std::string& path, int err) {
    return Error{what + " " + path + ": " + std::strerror(err), static_cast<std::uint32_t>(err)};
}

std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Makes a new name itself durable; a folder that cannot be synced is not a
// reason to report the rename as failed.
void sync_parent(const std::string& path) {
    FdGuard dir(::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

FileRead too_large(const std::string& path, std::uint64_t size, std::uint64_t max_bytes) {
    FileRead out;
    out.status = FileReadStatus::TooLarge;
    out.size = size;
    out.error = Error{path + " is " + std::to_string(size) + " bytes, more than the " + std::to_string(max_bytes) +
                      " it may have"};
    return out;
}

class PosixFileSystem final : public FileSystem {
public:
    char separator() const override { return '/'; }

    Result<std::optional<Bytes>> read_file(const std::string& path) override {
        FileRead read = read_regular_file(path, kNoFileSizeLimit);
        if (read.status == FileReadStatus::NotFound) return std::optional<Bytes>{};
        if (read.status != FileReadStatus::Read) return std::unexpected(std::move(read.error));
        return std::optional<Bytes>(std::move(read.data));
    }

    FileRead read_regular_file(const std::string& path, std::uint64_t max_bytes) override {
        FileRead out;
        // Non-blocking, so that a FIFO without a writer (or a device) at the
        // path opens at once and is then refused by its type; no controlling
        // terminal is taken from a tty either.
        FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (fd.get() < 0) {
            int err = errno;
            if (err == ENOENT) return out;
            // A socket cannot be opened at all: ENXIO.
            out.status = err == ENXIO ? FileReadStatus::NotRegular : FileReadStatus::Unreadable;
            out.error = os_error("Cannot open", path, err);
            return out;
        }
        // The type and size of what was opened, not of what a path names a
        // moment apart.
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0) {
            out.status = FileReadStatus::Unreadable;
            out.error = os_error("Cannot examine", path, errno);
            return out;
        }
        if (!S_ISREG(st.st_mode)) {
            out.status = FileReadStatus::NotRegular;
            out.error = Error{path + " is " + kind_of(st.st_mode) + ", not a regular file"};
            return out;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > max_bytes) return too_large(path, size, max_bytes);
        Bytes data;
        data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 26)));
        std::uint8_t chunk[16384];
        for (;;) {
            ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                out.status = FileReadStatus::Unreadable;
                out.error = os_error("Cannot read", path, errno);
                return out;
            }
            if (n == 0) break;
            data.insert(data.end(), chunk, chunk + n);
            // A file that grows while it is read stops at the limit as well.
            if (data.size() > max_bytes) return too_large(path, data.size(), max_bytes);
        }
        out.status = FileReadStatus::Read;
        out.data = std::move(data);
        return out;
    }

    Result<bool> rename_no_replace(const std::string& from, const std::string& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            sync_parent(to);
            return true;
        }
        int err = errno;
        if (err == EEXIST) return false;
        if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
            return std::unexpected(os_error("Cannot rename to", to, err));
        // A file system without the flag: a hard link fails on a taken name
        // just as well.
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) != 0) return std::unexpected(os_error("Cannot remove", from, errno));
            sync_parent(to);
            return true;
        }
        err = errno;
        if (err == EEXIST) return false;
        // Nor hard links (a FAT stick): look, then rename. The data folder's
        // lock keeps a second host from racing us here.
        struct stat st{};
        if (::lstat(to.c_str(), &st) == 0) return false;
        if (errno != ENOENT) return std::unexpected(os_error("Cannot examine", to, errno));
        if (auto moved = rename_replace(from, to); !moved) return std::unexpected(std::move(moved.error()));
        return true;
    }

    Status write_file_flushed(const std::string& path, ByteView data) override {
        // A file or link left at this name (an interrupted save, or a link
        // planted to make us write elsewhere) goes first; the new file is
        // then created afresh, never through a link, and owner-only whatever
        // the umask or an old file's mode said.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(os_error("Cannot remove the old", path, errno));
        FdGuard fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) return std::unexpected(os_error("Cannot create", path, errno));
        if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(os_error("Cannot restrict", path, errno));
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error("Cannot write", path, errno));
            }
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0) return std::unexpected(os_error("Cannot flush", path, errno));
        if (::close(fd.release()) != 0) return std::unexpected(os_error("Cannot close", path, errno));
        return {};
    }

    Status rename_replace(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error("Cannot rename to", to, errno));
        sync_parent(to);
        return {};
    }

    Status create_directories(const std::string& path) override {
        if (path.empty()) return {};
        std::size_t pos = 0;
        while (pos != std::string::npos) {
            pos = path.find('/', pos + 1);
            std::string prefix = path.substr(0, pos);
            if (prefix.empty()) continue;
            if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(os_error("Cannot create folder", prefix, errno));
        }
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::unexpected(os_error("Not a folder:", path, ENOTDIR));
        // The folder holds the host's key and its paired devices: one that
        // exists already (made by hand, or by an older version) is narrowed
        // to its owner when that owner is us. Someone else's folder is left.
        if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
            return std::unexpected(os_error("Cannot restrict folder", path, errno));
        return {};
    }
};

}  // namespace

FileSystem& os_file_system() {
    static PosixFileSystem fs;
    return fs;
}

}  // namespace korvex
