#pragma once
// A fresh folder under the system's temporary folder, for one test alone
// (owner-only where the OS has modes), removed with its contents at the end.
// Making it throws, which fails the test that needs it.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace korvex::test {

class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "korvex-test") {
        namespace fs = std::filesystem;
        const fs::path base = fs::temp_directory_path();
        std::random_device random;
        // A random name: another test run, or another test in this one, may make its own beside it.
        for (int attempt = 0;; ++attempt) {
            const std::uint64_t tag = std::uint64_t{random()} << 32 | random();
            fs::path candidate = base / (std::string(prefix) + "-" + hex(tag));
            if (fs::create_directory(candidate)) {
                path_ = std::move(candidate);
                break;
            }
            if (attempt == 100)
                throw fs::filesystem_error("no fresh folder", candidate, std::make_error_code(std::errc::file_exists));
        }
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // UTF-8 text of the folder, or of `name` inside it, as the seams take paths.
    std::string utf8(const std::filesystem::path& name = {}) const {
        const std::u8string text = (name.empty() ? path_ : path_ / name).u8string();
        return std::string(text.begin(), text.end());
    }

private:
    static std::string hex(std::uint64_t value) {
        std::string out(16, '0');
        for (std::size_t i = 16; i-- > 0; value >>= 4) out[i] = "0123456789abcdef"[value & 0xF];
        return out;
    }

    std::filesystem::path path_;
};

}  // namespace korvex::test
