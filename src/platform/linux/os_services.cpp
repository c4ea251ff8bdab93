// Linux implementations of the small OS seams: randomness, clock, environment
// and secret protection.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/base/utf8.h"
#include "core/ports/clock.h"
#include "core/ports/environment.h"
#include "core/ports/random_source.h"
#include "core/ports/secret_protector.h"

namespace korvex {
namespace {

class GetrandomSource final : public RandomSource {
public:
    // getrandom can return fewer bytes than asked for, or be interrupted by a signal, so it loops
    // until out is full. Any other failure aborts the process, because fill returns nothing a
    // caller could check.
    void fill(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                std::fputs("Korvex: the system random generator failed\n", stderr);
                std::abort();
            }
            done += static_cast<std::size_t>(n);
        }
    }
};

class RealtimeClock final : public Clock {
public:
    // Whole seconds of wall-clock time. A clock set before 1970 reads as 0 instead of wrapping to
    // a huge unsigned value.
    std::uint64_t unix_now() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec);
    }
};

class ProcessEnvironment final : public Environment {
public:
    // The name is copied into a std::string to get a terminating NUL for getenv. A variable that
    // is unset or not valid UTF-8 reads as absent.
    std::optional<std::string> get(std::string_view name) const override {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
        return std::string(value);
    }
};

// The file's owner-only mode is the protection here; the bytes pass unchanged.
class PassThroughProtector final : public SecretProtector {
public:
    // Both directions copy the bytes as they are, so anything protected here unprotects to itself.
    Result<Bytes> protect(ByteView plain) override { return Bytes(plain.begin(), plain.end()); }
    Result<Bytes> unprotect(ByteView sealed) override { return Bytes(sealed.begin(), sealed.end()); }
};

}  // namespace

// A function-local static, created on the first call and shared by every caller afterwards.
RandomSource& os_random() {
    static GetrandomSource source;
    return source;
}

const Clock& system_clock() {
    static const RealtimeClock clock;
    return clock;
}

const Environment& os_environment() {
    static const ProcessEnvironment env;
    return env;
}

std::unique_ptr<SecretProtector> make_os_secret_protector() { return std::make_unique<PassThroughProtector>(); }

}  // namespace korvex
