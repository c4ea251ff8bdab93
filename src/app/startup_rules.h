#pragma once
// The rules of starting with Windows, kept apart from the registry and the
// Task Scheduler: the Run value and its comparison, the logon task's command
// lines, the task cache over a clock seam, the elevated fallback's
// parameters, the name the prompts use, and the timer-resolution counter of
// the event sink.
#include <array>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::app {

inline constexpr std::string_view kRunKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "Korvex";
// Where Task Manager's and Settings' Startup-apps switch keeps its state,
// a binary value of the same name as the Run value.
inline constexpr std::string_view kStartupApprovedRunPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kLogonTaskName = "KorvexHost";
inline constexpr std::string_view kStartupPromptMarker = "startup_prompted";

// The Run value for the running program: its path in double quotes.
std::string run_value_text(std::string_view exe_path);

// The single-instance object of the user `user_sid` ("S-1-5-21-..."): local
// to the logon session, so another user or session can neither squat it
// nor be stopped by it, and the same for the user's elevated and normal
// starts, so that only one host runs.
std::string single_instance_name(std::string_view user_sid);
// How a start reads the result of creating that object.
enum class InstanceCheck { First, AlreadyRunning, Unguarded };
// `created`: a handle came back; `error`: GetLastError() after the call.
// Access denied means the elevated copy holds it: already running too.
InstanceCheck read_instance_check(bool created, unsigned long error);
// Whether an existing single-instance object is this user's other start:
// owned by the user, or by Administrators (the owner an elevated start's
// objects get). Anyone else's is a squatter: reported, never obeyed silently.
bool instance_owner_is_ours(std::string_view owner_sid, std::string_view user_sid);

// Whether a stored Run value (trailing NULs allowed) names this program:
// the same length and equal but for the case of ASCII letters.
bool run_value_matches(std::string_view stored, std::string_view exe_path);

// Whether the Startup-apps switch lets the Run value start the program:
// no value at all (never switched) or an even first byte (2: on) means yes,
// an odd one (3: switched off, followed by when) no.
bool startup_switch_on(std::span<const std::uint8_t> stored);
// What turning the program on here writes, so the switch shows it on too.
std::array<std::uint8_t, 12> startup_switch_on_value();

std::vector<std::string> logon_task_query_arguments();
std::vector<std::string> logon_task_delete_arguments();

// The name the prompts show: the executable's file name without its last
// extension; "This app" when the path is unknown or the stem is empty.
std::string program_display_name(std::optional<std::string_view> exe_path);

// What the logon task's presence was last learned as. The query runs a
// child process, which the UI thread never waits for: the menu shows what
// is known and asks for a query in the background when that is older than
// kValidFor.
class LogonTaskCache {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;
    static constexpr std::chrono::seconds kValidFor{60};

    explicit LogonTaskCache(Now now) : now_(std::move(now)) {}

    struct Look {
        bool present = false;     // what to show: the last answer, absent before any
        bool query_due = false;   // the caller starts one query; none other is due until it is learned
    };
    Look look();
    // A query's answer, or what the elevated step has just made true.
    void learn(bool presence);
    // A query that could not run: the next look asks again.
    void forget();

private:
    Now now_;
    std::mutex mutex_;
    bool presence_ = false;
    bool querying_ = false;
    std::optional<TimePoint> learned_;
};

// The 1 ms system timer resolution stays on while at least one session is
// established: these say when to switch it.
class TimerResolutionCounter {
public:
    // True when this connection is the first (switch on).
    bool connected();
    // True when this was the last one (switch off); at zero nothing changes.
    bool disconnected();
    unsigned count() const { return count_.load(); }

private:
    std::atomic<unsigned> count_{0};
};

}  // namespace korvex::app

namespace korvex {
class FileSystem;
}

namespace korvex::app {

// A one-time notice is due when its marker file is missing from the data
// folder (a failure to look counts as missing). The marker ("1") is written
// with errors ignored: if it cannot be written, the notice comes back at the
// next start.
bool one_time_notice_due(FileSystem& fs, const std::string& data_dir, std::string_view marker);
void mark_one_time_notice(FileSystem& fs, const std::string& data_dir, std::string_view marker);
// Due, and marked before it shows (a question the user answers).
bool take_one_time_notice(FileSystem& fs, const std::string& data_dir, std::string_view marker);

}  // namespace korvex::app
