#pragma once
// Administrator access, kept apart from the system: the logon task's full
// definition, the one elevated step that turns it on or off (its argument,
// exit statuses and what the tray says of them), where the elevated host
// keeps its data, and how paired devices move between the user's folder and
// that one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/store.h"

namespace korvex::app {

// The task as Task Scheduler's XML: started at the log-on of this user
// only, with the user's highest rights, on battery too and never stopped
// for it, without a time limit, at normal priority, never a second copy.
std::string logon_task_xml(std::string_view exe_path, std::string_view user_sid);
std::vector<std::string> logon_task_create_xml_arguments(std::string_view xml_path);

// korvex-host.exe run elevated with one of these does the step and exits.
inline constexpr std::string_view kAdminAccessOnArgument = "--admin-access=on";
inline constexpr std::string_view kAdminAccessOffArgument = "--admin-access=off";
// The step a command line asks for: true on, false off, nothing when none.
std::optional<bool> admin_access_step_requested(const std::vector<std::string>& arguments);

// The step's exit status.
enum class AdminStepStatus : unsigned long {
    Done = 0,
    NotElevated = 20,
    ProgramWritable = 21,   // the program or its folder can be changed without elevation
    FolderFailed = 22,      // the protected data folder could not be made or is not safe
    CopyFailed = 23,        // the paired devices could not be copied
    TaskFailed = 24,        // Task Scheduler refused the task
};
// What the tray says after the step; empty when it did what was asked.
// `declined`: the prompt was cancelled or the step could not start.
std::string admin_step_message(bool turning_on, bool declined, unsigned long exit_status);

// Which accounts may turn it on: an administrator (elevated or able to be)
// may; a standard user's prompt would ask for another account's password
// and make the task for that account, so the item is off for them.
enum class AdminAvailability { Available, StandardAccount };

// Whether rights granted on a file or folder (an access mask, as an access
// check answers it) let their holder change it: write or append to a file,
// add to or delete from a folder, delete or rename it, change its
// permissions or owner. Reading and running are not changing.
bool access_allows_change(std::uint32_t granted, bool folder);

// The elevated host's data folder: under the machine's ProgramData, one
// folder a user (by SID), never the user's own folder.
std::string admin_data_dir(std::string_view program_data, std::string_view user_sid);

// `from`'s devices added to `into`: a device in both keeps `into`'s place
// and takes the record paired later (the newer key); none is listed twice.
// Returns how many records changed or were added.
std::size_t merge_devices(std::vector<PairedClientRecord>& into, const std::vector<PairedClientRecord>& from);

}  // namespace korvex::app
