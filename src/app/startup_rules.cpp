/*
 * Implements the start-up rules as plain functions over strings, byte spans and the file-system
 * port. The logon-task cache and the timer-resolution counter are the only parts with state, and
 * both may be called from several threads: the cache guards its fields with a mutex, the counter
 * uses a single atomic. The one-time notice helpers read and write marker files through the
 * FileSystem they are given.
 */
#include "app/startup_rules.h"

#include "core/state/data_files.h"
#include "core/ports/file_system.h"

namespace korvex::app {

std::string single_instance_name(std::string_view user_sid) {
    return "Local\\KorvexHost-" + std::string(user_sid);
}

InstanceCheck read_instance_check(bool created, unsigned long error) {
    constexpr unsigned long kAccessDenied = 5, kAlreadyExists = 183;  // ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS
    // With a handle, ERROR_ALREADY_EXISTS means an existing object was opened. Without one, access
    // denied means another copy holds it; any other error leaves this start unguarded.
    if (created) return error == kAlreadyExists ? InstanceCheck::AlreadyRunning : InstanceCheck::First;
    return error == kAccessDenied ? InstanceCheck::AlreadyRunning : InstanceCheck::Unguarded;
}

bool instance_owner_is_ours(std::string_view owner_sid, std::string_view user_sid) {
    constexpr std::string_view kAdministrators = "S-1-5-32-544";
    return owner_sid == user_sid || owner_sid == kAdministrators;
}

std::string run_value_text(std::string_view exe_path) { return "\"" + std::string(exe_path) + "\""; }

bool run_value_matches(std::string_view stored, std::string_view exe_path) {
    while (!stored.empty() && stored.back() == '\0') stored.remove_suffix(1);
    // Trailing NULs are dropped first. For example, "C:\App\K.exe" in quotes followed by one NUL
    // matches c:\app\k.exe: both sides are 14 characters once the NUL is gone.
    std::string expected = run_value_text(exe_path);
    if (stored.size() != expected.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (lower(stored[i]) != lower(expected[i])) return false;
    return true;
}

// Only bit 0 of the first byte counts, so 0 and 2 read as on and 1 and 3 as off.
bool startup_switch_on(std::span<const std::uint8_t> stored) { return stored.empty() || (stored[0] & 1u) == 0; }

// First byte 2 (on); the other eleven are zero from aggregate initialisation.
std::array<std::uint8_t, 12> startup_switch_on_value() { return {2}; }

std::vector<std::string> logon_task_query_arguments() { return {"/Query", "/TN", std::string(kLogonTaskName)}; }

std::vector<std::string> logon_task_delete_arguments() {
    return {"/Delete", "/TN", std::string(kLogonTaskName), "/F"};
}

std::string program_display_name(std::optional<std::string_view> exe_path) {
    if (!exe_path) return "This app";
    std::string_view name = *exe_path;
    if (auto slash = name.find_last_of("\\/"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // A leading dot is part of the stem, not an extension.
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    // C:\bin\korvex.exe gives korvex, and ".rc" stays ".rc". A path ending in a separator leaves
    // an empty name, so the result is "This app".
    return name.empty() ? "This app" : std::string(name);
}

LogonTaskCache::Look LogonTaskCache::look() {
    std::lock_guard lock(mutex_);
    Look out{presence_, false};
    // Setting querying_ here means that of several concurrent looks only one gets query_due, until
    // learn or forget clears the flag.
    if (!querying_ && (!learned_ || now_() - *learned_ >= kValidFor)) {
        querying_ = true;
        out.query_due = true;
    }
    return out;
}

void LogonTaskCache::learn(bool presence) {
    std::lock_guard lock(mutex_);
    presence_ = presence;
    learned_ = now_();
    querying_ = false;
}

void LogonTaskCache::forget() {
    std::lock_guard lock(mutex_);
    // presence_ is kept, so the menu still shows the last answer while the next look asks for a
    // new query.
    learned_.reset();
    querying_ = false;
}

bool TimerResolutionCounter::connected() { return count_.fetch_add(1) == 0; }

bool TimerResolutionCounter::disconnected() {
    unsigned current = count_.load();
    // compare_exchange_weak reloads current when another thread changed the count. The result is
    // true only when this call took the count from 1 to 0; at 0 it returns false and the count
    // stays 0.
    while (current != 0 && !count_.compare_exchange_weak(current, current - 1)) {
    }
    return current == 1;
}

bool one_time_notice_due(FileSystem& fs, const std::string& data_dir, std::string_view marker) {
    auto existing = fs.read_file(join_path(data_dir, marker, fs.separator()));
    // Not due only when the read result is set and itself holds a value.
    return !(existing && existing->has_value());
}

void mark_one_time_notice(FileSystem& fs, const std::string& data_dir, std::string_view marker) {
    if (!data_dir.empty()) (void)fs.create_directories(data_dir);
    const std::uint8_t one[] = {'1'};
    (void)fs.write_file_flushed(join_path(data_dir, marker, fs.separator()), ByteView(one, 1));
}

bool take_one_time_notice(FileSystem& fs, const std::string& data_dir, std::string_view marker) {
    if (!one_time_notice_due(fs, data_dir, marker)) return false;
    // The marker is written before true is returned.
    mark_one_time_notice(fs, data_dir, marker);
    return true;
}

}  // namespace korvex::app
