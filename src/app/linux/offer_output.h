#pragma once
// Where `korvex-host --pair` puts the pairing offer. The code and URI are a
// secret for as long as the code is open: they go to a terminal, or to an
// owner-only file the user names, never to a pipe or a journal that keeps
// them.
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace korvex::posix {

enum class OfferOutput {
    Terminal,  // standard output is a terminal: print it there
    File,      // --pair-file: write it into the file, print only where it is
    Withheld,  // neither: open no code, and say how to get one
};

OfferOutput choose_offer_output(bool stdout_is_terminal, bool file_named);

// What is printed instead of the offer when it is withheld.
std::string withheld_offer_text();
// What is printed once the offer is in the file.
std::string offer_file_text(std::string_view path);

// The file named by --pair-file, created before the host starts so a bad
// name stops it at once: exclusively (an existing file or a symbolic link
// there is refused), owner-only (0600) whatever the umask.
class OfferFile {
public:
    static Result<OfferFile> create(const std::string& path);
    OfferFile(OfferFile&& other) noexcept;
    OfferFile& operator=(OfferFile&&) = delete;
    OfferFile(const OfferFile&) = delete;
    ~OfferFile();

    const std::string& path() const { return path_; }
    // Writes the offer and closes the file.
    Status write(std::string_view text);
    // Removes the file this run created, when the host could not start.
    void discard();

private:
    OfferFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
};

}  // namespace korvex::posix
