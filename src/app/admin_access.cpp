/*
 * Builds the pieces of the elevated logon-task step: the Task Scheduler XML for one user's logon
 * task, the arguments that create it from an XML file, which step (on or off) a command line asks
 * for, and the tray's message for the step's outcome. It also judges from an access mask whether
 * rights let their holder change a file or folder, names the per-user data folder under
 * ProgramData, and merges paired-device records by client id. The functions share no state and
 * each works only from its arguments.
 */
#include "app/admin_access.h"

#include <algorithm>

#include "app/startup_rules.h"
#include "core/state/data_files.h"

namespace korvex::app {

namespace {

// Replaces the five characters XML reserves with their predefined entities, so a SID or path can
// sit inside element text; a path such as C:\A&B\k.exe becomes C:\A&amp;B\k.exe. The reserve is
// only a lower bound, since each escape adds characters.
std::string xml_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// The same escaped SID fills both UserId elements, so the trigger fires only at this user's log-on
// and the principal is that same user; the executable path is escaped as well before it goes into
// Command.
std::string logon_task_xml(std::string_view exe_path, std::string_view user_sid) {
    const std::string user = xml_escaped(user_sid);
    // Priority 5 is the normal process class at normal thread priority; the
    // scheduler's default (7) runs the task below normal. IgnoreNew: a
    // second trigger while the host runs starts nothing.
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <RegistrationInfo>\n"
           "    <Description>Starts Korvex with administrator access when you log in.</Description>\n"
           "  </RegistrationInfo>\n"
           "  <Triggers>\n"
           "    <LogonTrigger>\n"
           "      <Enabled>true</Enabled>\n"
           "      <UserId>" + user + "</UserId>\n"
           "    </LogonTrigger>\n"
           "  </Triggers>\n"
           "  <Principals>\n"
           "    <Principal id=\"Author\">\n"
           "      <UserId>" + user + "</UserId>\n"
           "      <LogonType>InteractiveToken</LogonType>\n"
           "      <RunLevel>HighestAvailable</RunLevel>\n"
           "    </Principal>\n"
           "  </Principals>\n"
           "  <Settings>\n"
           "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
           "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
           "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
           "    <AllowHardTerminate>true</AllowHardTerminate>\n"
           "    <StartWhenAvailable>false</StartWhenAvailable>\n"
           "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
           "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
           "    <Enabled>true</Enabled>\n"
           "    <Hidden>false</Hidden>\n"
           "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n"
           "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
           "    <Priority>5</Priority>\n"
           "  </Settings>\n"
           "  <Actions Context=\"Author\">\n"
           "    <Exec>\n"
           "      <Command>" + xml_escaped(exe_path) + "</Command>\n"
           "      <Arguments>--background</Arguments>\n"
           "    </Exec>\n"
           "  </Actions>\n"
           "</Task>\n";
}

// The task name always comes from kLogonTaskName, so each call names the same task; the XML itself
// must already be written at xml_path.
std::vector<std::string> logon_task_create_xml_arguments(std::string_view xml_path) {
    return {"/Create", "/TN", std::string(kLogonTaskName), "/XML", std::string(xml_path), "/F"};
}

// Arguments are checked in order and the first match wins, so {"--admin-access=off",
// "--admin-access=on"} gives false. A match must equal the constant exactly, so
// "--admin-access=ON" matches neither and the result is empty.
std::optional<bool> admin_access_step_requested(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (argument == kAdminAccessOnArgument) return true;
        if (argument == kAdminAccessOffArgument) return false;
    }
    return std::nullopt;
}

// `declined` is tested before the status, so a cancelled prompt gets the prompt message whatever
// exit_status holds.
std::string admin_step_message(bool turning_on, bool declined, unsigned long exit_status) {
    const std::string what = turning_on ? "Administrator access was not turned on" : "Administrator access was not "
                                                                                     "turned off";
    if (declined) return what + ": the administrator prompt was declined or could not be shown.";
    // Any value that is not an enumerator falls out of the switch to the generic line; exit status
    // 5 when turning on gives "Administrator access was not turned on (exit status 5)."
    switch (static_cast<AdminStepStatus>(exit_status)) {
        case AdminStepStatus::Done:
            // Done yields the empty string, which callers take as success.
            return {};
        case AdminStepStatus::NotElevated:
            return what + ": the step did not run with administrator rights.";
        case AdminStepStatus::ProgramWritable:
            return what +
                   ": the program or its folder can be changed without administrator rights, so any program could "
                   "take its place. Install Korvex into Program Files.";
        case AdminStepStatus::FolderFailed:
            return what + ": the protected data folder under ProgramData could not be prepared.";
        case AdminStepStatus::CopyFailed:
            return what + ": the paired devices could not be copied.";
        case AdminStepStatus::TaskFailed:
            return what + ": Task Scheduler refused the logon task.";
    }
    return what + " (exit status " + std::to_string(exit_status) + ").";
}

// Any single bit of the changing set in `granted` makes the answer true. Worked case: granted =
// 0x2 (write data) is true for a file and a folder; granted = 0x40 alone is false for a file but
// true for a folder.
bool access_allows_change(std::uint32_t granted, bool folder) {
    // The file rights' numbers: a file's write data and append data are a
    // folder's add file and add subfolder; delete child only for folders.
    constexpr std::uint32_t kWriteData = 0x2, kAppendData = 0x4, kDeleteChild = 0x40;
    constexpr std::uint32_t kDelete = 0x10000, kWriteDac = 0x40000, kWriteOwner = 0x80000;
    constexpr std::uint32_t kGenericAll = 0x10000000, kGenericWrite = 0x40000000;
    // The two generic bits are counted too, so a mask still holding generic write or generic all
    // reads as a change.
    std::uint32_t changing = kWriteData | kAppendData | kDelete | kWriteDac | kWriteOwner | kGenericAll | kGenericWrite;
    if (folder) changing |= kDeleteChild;
    return (granted & changing) != 0;
}

// Program data, then kDataFolderName, then the SID, joined with a backslash; "C:\ProgramData" and
// SID "S-1-5-21-1" give C:\ProgramData\, the folder name, then \S-1-5-21-1.
std::string admin_data_dir(std::string_view program_data, std::string_view user_sid) {
    return join_path(join_path(program_data, kDataFolderName, '\\'), user_sid, '\\');
}

// Each record of `from` is looked up in `into` by client_id with a linear search; only the first
// match is compared, and an unmatched record is appended at the end, so `into` keeps its order.
std::size_t merge_devices(std::vector<PairedClientRecord>& into, const std::vector<PairedClientRecord>& from) {
    std::size_t changed = 0;
    for (const auto& record : from) {
        auto same = std::find_if(into.begin(), into.end(),
                                 [&](const PairedClientRecord& r) { return r.client_id == record.client_id; });
        if (same == into.end()) {
            into.push_back(record);
            ++changed;
            continue;
        }
        // Paired later means the newer key; for the same pairing, the later
        // sighting is the truer record.
        bool newer = record.paired_at_unix > same->paired_at_unix ||
                     (record.paired_at_unix == same->paired_at_unix && record.last_seen_unix > same->last_seen_unix);
        // The inequality check keeps an identical record from counting, so merging a list into
        // itself returns 0. Worked case: `into` has paired 100, seen 200; a `from` record paired
        // 100, seen 250 replaces it and counts 1; one paired 90, seen 999 is ignored.
        if (newer && *same != record) {
            *same = record;
            ++changed;
        }
    }
    return changed;
}

}  // namespace korvex::app
