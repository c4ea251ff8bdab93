#include "platform/linux/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/ports/file_system.h"

namespace korvex::posix {

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Result<DataFolderLock> lock_data_folder(const std::string& folder) {
    const std::string dir = folder.empty() ? "." : folder;
    // Made owner-only from the start (an existing folder of ours is
    // narrowed), never briefly open to others.
    if (!folder.empty()) {
        if (Status made = os_file_system().create_directories(folder); !made)
            return fail("the data folder " + dir + " could not be created: " + made.error().text);
    }
    // The folder holds the host's key and its paired devices: another
    // user's (a host run once as root on a user's folder, say) or one that
    // others may write in is not used.
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0)
        return fail("the data folder " + dir + " could not be read: " + std::strerror(errno));
    if (st.st_uid != ::geteuid())
        return fail("the data folder " + dir + " belongs to another user; run the host as that user, or give it "
                    "a folder of its own with --data-dir");
    if ((st.st_mode & 022) != 0)
        return fail("the data folder " + dir + " can be written by other users; make it private (chmod 700 " + dir +
                    ") or give the host a folder of its own with --data-dir");
    const std::string path = dir + "/host.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("the lock file " + path + " could not be opened: " + std::strerror(errno));
    DataFolderLock lock(fd);
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        if (errno == EWOULDBLOCK)
            return fail("another Korvex host is already running on the data folder " + dir +
                        " (stop it first, or give this one another folder with --data-dir)");
        return fail("the lock file " + path + " could not be locked: " + std::strerror(errno));
    }
    return lock;
}

}  // namespace korvex::posix
