/*
 * Runs helper programs through posix_spawn with pipes and a deadline. run_child collects standard
 * output up to a bound while draining standard error, polling both pipes until each reaches end of
 * file, then polls waitpid until the child exits. run_with_input feeds a string through a
 * non-blocking pipe and then waits the same way. In both, a guard object kills and reaps the child
 * on every early return, and clearing its pid hands the child back once it has been reaped.
 */
#include "platform/linux/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace korvex::posix {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on destruction or reset; -1 means empty, so a second reset
// closes nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const noexcept { return fd_; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The code carries the errno value (or posix_spawn's return value, which is an errno number), so
// callers can tell causes apart.
Error errno_error(const std::string& context, int err) {
    return Error{context + ": " + std::strerror(err), static_cast<std::uint32_t>(err)};
}

// Milliseconds left until `deadline` for poll(), 0 once it has passed.
int remaining_ms(Clock::time_point deadline) {
    // Rounded up, so a deadline 0.2 ms away gives 1 rather than 0 and poll still waits; capped at
    // 1,000,000 ms so a long limit fits in an int.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1'000'000));
}

// Default signal handling for the child, whatever the host blocked or
// ignored for itself (its stop signals, SIGPIPE), plus `flags`.
void init_spawn_attributes(posix_spawnattr_t& attr, short flags) {
    posix_spawnattr_init(&attr);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default set take effect only because these two flags are added to the
    // caller's flags.
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

// The child's process group is killed and reaped unless it was reaped already.
struct Child {
    pid_t pid = -1;
    ~Child() {
        // The negative pid targets the whole process group, which run_child makes the child lead,
        // so tools it started die with it.
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            int status = 0;
            // Retried on EINTR so the child is reaped even when a signal lands mid-wait.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

}  // namespace

Result<ChildResult> run_child(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                              std::size_t max_output) {
    // argv's first element is both the program searched on PATH and the name used in every error
    // text.
    if (argv.empty()) return fail("no program to run");
    const std::string& program = argv.front();
    const auto deadline = Clock::now() + time_limit;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // Both pipes are close-on-exec; the dup2 actions give the child copies on 1 and 2 without that
    // flag, so only those copies survive the exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_error("pipe", errno));
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    // If this second pipe fails, out_read and out_write already own the first one and close it on
    // return.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_error("pipe", errno));
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    posix_spawnattr_t attr;
    init_spawn_attributes(attr, POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child lead a new group numbered by its own pid, which is what Child's
    // destructor kills as -pid.
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Declared before the spawn, so every return after a successful start kills and reaps the
    // group.
    Child child;
    int rc = ::posix_spawnp(&child.pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // After a failed spawn the pid names no child to reap, so it is cleared before Child's
        // destructor runs.
        child.pid = -1;
        return std::unexpected(errno_error("could not start " + program, rc));
    }
    // The parent's write ends must close, or the reads would never see end of file after the child
    // exits.
    out_write.reset();
    err_write.reset();

    ChildResult result;
    bool out_open = true, err_open = true;
    char buffer[16384];
    while (out_open || err_open) {
        int left = remaining_ms(deadline);
        if (left == 0) return fail(program + " did not finish in time and was stopped");
        // A negative descriptor makes poll skip that entry, so a closed stream stops being watched
        // without rebuilding the array.
        pollfd fds[2] = {{out_open ? out_read.get() : -1, POLLIN, 0}, {err_open ? err_read.get() : -1, POLLIN, 0}};
        int n = ::poll(fds, 2, left);
        if (n < 0 && errno != EINTR) return std::unexpected(errno_error("poll", errno));
        // Zero means the wait timed out or was interrupted; the loop returns to remaining_ms,
        // which gives 0 and stops it once the deadline has passed.
        if (n <= 0) continue;
        if (out_open && fds[0].revents != 0) {
            ssize_t got = ::read(out_read.get(), buffer, sizeof buffer);
            if (got > 0) {
                // The bound covers the whole output: with max_output 65536 and 60000 bytes held, a
                // 16384-byte read fails even though part of it would fit.
                if (result.standard_output.size() + static_cast<std::size_t>(got) > max_output)
                    return fail(program + " wrote too much and was stopped");
                result.standard_output.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                out_open = false;
            }
        }
        // Standard error is drained as well, so a child that writes a lot to it never blocks on a
        // full pipe.
        if (err_open && fds[1].revents != 0) {
            // Read and dropped: nothing of it is shown anywhere.
            ssize_t got = ::read(err_read.get(), buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR)) err_open = false;
        }
    }

    // Both outputs are closed; the program normally exits right after.
    while (true) {
        int status = 0;
        // WNOHANG plus a 5 ms sleep keeps the deadline in force; a blocking waitpid could not be
        // cut off at the time limit.
        pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) {
            // Once the child is reaped, the pid is cleared so Child does not signal a pid that may
            // have been reused.
            child.pid = -1;
            // A child ended by a signal is a failure rather than an exit code, and the output
            // collected so far is dropped.
            if (!WIFEXITED(status)) return fail(program + " ended by a signal");
            result.exit_code = WEXITSTATUS(status);
            return result;
        }
        if (done < 0 && errno != EINTR) {
            int err = errno;
            child.pid = -1;
            return std::unexpected(errno_error("waitpid", err));
        }
        if (remaining_ms(deadline) == 0) return fail(program + " did not finish in time and was stopped");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<int> run_with_input(const std::vector<std::string>& argv, std::string_view input,
                           std::chrono::milliseconds time_limit) {
    if (argv.empty()) return fail("no program to run");
    const std::string& program = argv.front();
    const auto deadline = Clock::now() + time_limit;
    int in_pipe[2] = {-1, -1};
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_error("pipe", errno));
    UniqueFd in_read(in_pipe[0]), in_write(in_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    // SETSID gives the child a new session and group; the Reaper below still kills only the
    // program's own pid.
    init_spawn_attributes(attr, POSIX_SPAWN_SETSID);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn, unlike run_child's posix_spawnp, does no PATH search.
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(errno_error("could not start " + program, rc));
    // The parent closes its read end, so once the child exits, writes fail with EPIPE instead of
    // filling the pipe.
    in_read.reset();
    // Only the program itself is killed at the time limit: its session may
    // hold a server it started on purpose.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    } reaper{pid};

    int flags = ::fcntl(in_write.get(), F_GETFL);
    // Non-blocking writes let the loop fall back to poll with the time left, instead of blocking
    // past the deadline when the child stops reading. If F_GETFL fails, the descriptor stays
    // blocking.
    if (flags >= 0) ::fcntl(in_write.get(), F_SETFL, flags | O_NONBLOCK);
    std::size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::write(in_write.get(), input.data() + written, input.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN means the pipe is full and EINTR an interrupted call; both wait for room with
        // poll, while any other error, such as EPIPE, ends the run.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(program + " did not take its input");
        int left = remaining_ms(deadline);
        if (left == 0) return fail(program + " did not take its input in time and was stopped");
        pollfd p{in_write.get(), POLLOUT, 0};
        ::poll(&p, 1, left);
    }
    // Closing the write end gives the child end of file, which a reader of its whole input needs
    // before it can finish.
    in_write.reset();

    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // The child is reaped, so the Reaper must not kill or wait on this pid again.
            reaper.pid = -1;
            if (!WIFEXITED(status)) return fail(program + " ended by a signal");
            return WEXITSTATUS(status);
        }
        if (done < 0 && errno != EINTR) {
            int err = errno;
            reaper.pid = -1;
            return std::unexpected(errno_error("waitpid", err));
        }
        if (remaining_ms(deadline) == 0) return fail(program + " did not finish in time and was stopped");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace korvex::posix
