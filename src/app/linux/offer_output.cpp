/*
 * Decides where the pairing offer of --pair goes, and owns the file that receives it.
 * choose_offer_output is a pure choice: a named file wins, then a terminal, otherwise the offer is
 * withheld. OfferFile::create makes the file once, exclusively and owner-only. write then sends
 * the whole offer and closes the file, and discard closes and removes it when the host stops
 * before pairing.
 */
#include "offer_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace korvex::posix {

OfferOutput choose_offer_output(bool stdout_is_terminal, bool file_named) {
    if (file_named) return OfferOutput::File;
    return stdout_is_terminal ? OfferOutput::Terminal : OfferOutput::Withheld;
}

std::string withheld_offer_text() {
    return "No pairing code was opened: standard output is not a terminal, and a code printed here could be kept "
           "in a log. Start with \"--pair-file PATH\" to have the offer written to a file only you can read, or "
           "run \"korvex-host --pair\" in a terminal.";
}

std::string offer_file_text(std::string_view path) {
    return "The pairing code, fingerprint and URI are in " + std::string(path) + " (readable by you alone).";
}

Result<OfferFile> OfferFile::create(const std::string& path) {
    // O_EXCL refuses whatever is there, a symbolic link included (it is not
    // followed), so the offer never lands in a file someone else prepared.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (err == EEXIST)
            return fail("--pair-file " + path + " exists already: give a name that does not exist yet");
        return fail("--pair-file " + path + ": cannot create it: " + std::strerror(err));
    }
    // The mode passed to open is narrowed by the umask; fchmod sets 0600 exactly. If it fails, the
    // file this call just made is closed and unlinked, so nothing is left at that path.
    if (::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail("--pair-file " + path + ": cannot make it private: " + std::strerror(err));
    }
    return OfferFile(path, fd);
}

// The moved-from object keeps fd -1, so its destructor closes nothing and only the new owner holds
// the descriptor.
OfferFile::OfferFile(OfferFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OfferFile::~OfferFile() {
    if (fd_ >= 0) ::close(fd_);
}

// This can be used once only: the descriptor is closed on the way out, so a second call returns
// the "is closed" error.
Status OfferFile::write(std::string_view text) {
    if (fd_ < 0) return fail("the pairing file " + path_ + " is closed");
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried, and a short write goes round the loop with
        // the rest of the text.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(std::exchange(fd_, -1));
            return fail("cannot write the pairing file " + path_ + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(std::exchange(fd_, -1)) != 0)
        return fail("cannot write the pairing file " + path_ + ": " + std::strerror(errno));
    return {};
}

// The unlink uses the stored path even when write has already closed the descriptor.
void OfferFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    ::unlink(path_.c_str());
}

}  // namespace korvex::posix
