/*
 * Runs and launches the elevated step that turns administrator access on or off.
 * run_admin_access_step checks that the process is elevated, prepares the protected folder under
 * ProgramData and pairs it with the user's ordinary data folder. turn_on then checks that the
 * program file and its folder cannot be changed without elevation, copies identity and devices
 * across, has schtasks create the logon task from an XML file and clears the Run value. turn_off
 * deletes the task if it exists and copies devices paired while elevated back to the user.
 * start_admin_access_step launches that step behind one prompt on a detached thread and posts its
 * exit code, an AdminStepStatus, back to the tray window.
 */
#include "app/win32/admin_access.h"

#include <shellapi.h>
#include <objbase.h>

#include <thread>

#include "app/admin_access.h"
#include "app/startup_rules.h"
#include "app/win32/start_on_login.h"
#include "core/ports/environment.h"
#include "core/ports/file_system.h"
#include "core/ports/random_source.h"
#include "core/ports/secret_protector.h"
#include "core/state/data_files.h"
#include "core/state/identity.h"
#include "core/state/store.h"
#include "platform/win32/child_process.h"
#include "platform/win32/elevation.h"
#include "platform/win32/win32_support.h"

namespace korvex::app::win32 {

namespace {

using korvex::win32::wide;

// A directory with the file system that reaches it: the protected folder goes through the
// protected file system, the user's through the ordinary one.
struct Folder {
    FileSystem& fs;
    std::string dir;
    std::string file(std::string_view name) const { return join_path(dir, name, '\\'); }
};

// Any status but NotFound counts as present, so a file that exists but cannot be read still
// counts, and the later load reports why.
bool exists(const Folder& folder, std::string_view name) {
    return folder.fs.read_regular_file(folder.file(name), 0).status != FileReadStatus::NotFound;
}

// When the read fails without error text of its own, the error names the path instead.
Result<Bytes> raw_file(const Folder& folder, std::string_view name, std::uint64_t limit) {
    FileRead read = folder.fs.read_regular_file(folder.file(name), limit);
    if (read.status != FileReadStatus::Read)
        return std::unexpected(read.error.text.empty() ? Error{folder.file(name) + " cannot be read"} : read.error);
    return std::move(read.data);
}

// The user's devices (and identity, so phones see the same host) into the
// protected folder, added to what is there; nothing is dropped or listed
// twice.
Status copy_to_protected(const Folder& user, const Folder& admin, SecretProtector& protector) {
    // The user's identity comes first because its seed opens the user's store and, below, keys the
    // protected copy.
    KORVEX_TRY(HostIdentity user_identity, load_or_create_identity(user.fs, protector, os_random(), user.dir));
    KORVEX_TRY(PairedStore user_store, load_store(user.fs, user.dir, user_identity.seed));
    std::vector<PairedClientRecord> devices;
    // If the protected folder already holds an identity, its devices are the starting list, so
    // devices paired while elevated survive a second turn-on.
    if (exists(admin, kIdentityFileName)) {
        KORVEX_TRY(HostIdentity admin_identity, load_or_create_identity(admin.fs, protector, os_random(), admin.dir));
        KORVEX_TRY(PairedStore admin_store, load_store(admin.fs, admin.dir, admin_identity.seed));
        devices = std::move(admin_store.clients);
    }
    merge_devices(devices, user_store.clients);
    // The identity file goes across as raw bytes, so the protected folder holds the user's file
    // unchanged.
    KORVEX_TRY(Bytes identity_bytes, raw_file(user, kIdentityFileName, kMaxIdentityFileBytes));
    if (auto done = write_atomically(admin.fs, admin.file(kIdentityFileName), identity_bytes); !done) return done;
    // The key derives from the user's seed, which matches the identity file just written; the
    // earlier admin seed would not open this store on the next load.
    PairedStore out{admin.dir, admin.file(kStoreFileName), derive_store_key(user_identity.seed), std::move(devices)};
    if (auto done = save_store(admin.fs, out); !done) return done;
    // The mapping goes across once; later changes stay with each host.
    if (!exists(admin, kMappingFileName) && exists(user, kMappingFileName)) {
        KORVEX_TRY(Bytes mapping, raw_file(user, kMappingFileName, 1u << 20));
        if (auto done = write_atomically(admin.fs, admin.file(kMappingFileName), mapping); !done) return done;
    }
    return {};
}

// What was paired while elevated back into the user's folder.
Status copy_from_protected(const Folder& admin, const Folder& user, SecretProtector& protector) {
    // No identity in the protected folder means nothing was ever copied there, so there is nothing
    // to bring back.
    if (!exists(admin, kIdentityFileName)) return {};
    KORVEX_TRY(HostIdentity admin_identity, load_or_create_identity(admin.fs, protector, os_random(), admin.dir));
    KORVEX_TRY(PairedStore admin_store, load_store(admin.fs, admin.dir, admin_identity.seed));
    KORVEX_TRY(HostIdentity user_identity, load_or_create_identity(user.fs, protector, os_random(), user.dir));
    KORVEX_TRY(PairedStore user_store, load_store(user.fs, user.dir, user_identity.seed));
    // merge_devices gives the number it added; with none, the user's store is left unwritten.
    if (merge_devices(user_store.clients, admin_store.clients) == 0) return {};
    return save_store(user.fs, user_store);
}

// A schtasks that cannot be started counts as a failure, the same as a non-zero exit code.
bool run_schtasks(std::span<const std::string> arguments) {
    auto code = korvex::win32::run_hidden_and_wait(korvex::win32::system_program("schtasks.exe"), arguments);
    return code && *code == 0;
}

// The task file, UTF-16 as its declaration says, written into the
// protected folder so that nobody can swap it before the scheduler reads it.
Status write_task_file(FileSystem& fs, const std::string& path, std::string_view xml) {
    std::wstring text = wide(xml);
    // FF FE is the byte-order mark for little-endian UTF-16; each unit then follows low byte
    // first.
    Bytes bytes{0xFF, 0xFE};
    for (wchar_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    }
    return fs.write_file_flushed(path, bytes);
}

AdminStepStatus turn_on(const Folder& user, const Folder& admin, SecretProtector& protector) {
    auto exe = executable_path();
    // Without its own path the program cannot prove it is protected, so the step refuses as if it
    // were writable.
    if (!exe) return AdminStepStatus::ProgramWritable;
    std::string folder = exe->substr(0, exe->find_last_of('\\'));
    // The task would start, elevated, whatever file sits at this path, so the file and the folder
    // holding it must both refuse change without elevation; rights that cannot be read count as
    // changeable.
    for (auto [path, is_folder] : {std::pair{*exe, false}, std::pair{folder, true}}) {
        auto rights = korvex::win32::rights_without_elevation(path);
        if (!rights || access_allows_change(*rights, is_folder)) return AdminStepStatus::ProgramWritable;
    }
    if (!copy_to_protected(user, admin, protector)) return AdminStepStatus::CopyFailed;
    std::string task_file = admin.file("logon_task.xml");
    if (!write_task_file(admin.fs, task_file, logon_task_xml(*exe, korvex::win32::current_user_sid())))
        return AdminStepStatus::FolderFailed;
    bool created = run_schtasks(logon_task_create_xml_arguments(task_file));
    // The XML file is removed whether or not the task was created.
    DeleteFileW(wide(task_file).c_str());
    if (!created) return AdminStepStatus::TaskFailed;
    // The task starts the host from now on: the Run value would start a
    // second, unelevated one.
    (void)set_run_entry(false);
    return AdminStepStatus::Done;
}

AdminStepStatus turn_off(const Folder& user, const Folder& admin, SecretProtector& protector) {
    // The task is deleted only when the query finds it, so turning off with no task in place still
    // succeeds.
    if (run_schtasks(logon_task_query_arguments()) && !run_schtasks(logon_task_delete_arguments()))
        return AdminStepStatus::TaskFailed;
    // Devices come back even when the task was already gone.
    if (!copy_from_protected(admin, user, protector)) return AdminStepStatus::CopyFailed;
    return AdminStepStatus::Done;
}

}  // namespace

Result<std::string> prepare_admin_data_folder() {
    KORVEX_TRY(std::string program_data, korvex::win32::program_data_folder());
    std::string sid = korvex::win32::current_user_sid();
    // The folder is per user and named from the SID, so without one there is no folder to name.
    if (sid.empty()) return std::unexpected(Error{"The user's security identifier cannot be read"});
    std::string dir = admin_data_dir(program_data, sid);
    if (auto done = korvex::win32::prepare_protected_folder(join_path(program_data, kDataFolderName, '\\'), dir);
        !done)
        return std::unexpected(std::move(done.error()));
    return dir;
}

unsigned long run_admin_access_step(bool on) {
    // Checked first: without elevation neither the protected folder nor the task can be made.
    if (!korvex::win32::process_elevated()) return static_cast<unsigned long>(AdminStepStatus::NotElevated);
    auto admin_dir = prepare_admin_data_folder();
    if (!admin_dir) return static_cast<unsigned long>(AdminStepStatus::FolderFailed);
    auto protected_fs = korvex::win32::make_protected_file_system(os_file_system());
    // The step runs the moment the user approved the prompt: the user's own
    // folder is the one the unelevated host uses.
    Folder user{os_file_system(), data_dir(os_environment(), '\\')};
    Folder admin{*protected_fs, *admin_dir};
    auto protector = make_os_secret_protector();
    // The status becomes the process exit code, which the tray's waiting thread reads back.
    return static_cast<unsigned long>(on ? turn_on(user, admin, *protector) : turn_off(user, admin, *protector));
}

void start_admin_access_step(HWND window, UINT message, bool on) {
    auto exe = executable_path();
    // The thread waits through the prompt and the whole step; detached, it keeps the UI thread
    // free and reports only by posting.
    std::thread([window, message, on, exe] {
        LPARAM outcome = kAdminStepDeclined;
        // ShellExecuteEx may use COM for the prompt.
        HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        if (exe) {
            std::wstring file = wide(*exe);
            std::wstring parameters = wide(on ? kAdminAccessOnArgument : kAdminAccessOffArgument);
            SHELLEXECUTEINFOW info{};
            info.cbSize = sizeof info;
            // NOCLOSEPROCESS gives the handle to wait on, NOASYNC makes the call finish before
            // returning, and NO_UI keeps the shell's own error dialogs away.
            info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
            info.hwnd = window;
            info.lpVerb = L"runas";
            info.lpFile = file.c_str();
            info.lpParameters = parameters.c_str();
            info.nShow = SW_HIDE;
            // A declined prompt makes the call fail, so outcome stays kAdminStepDeclined.
            if (ShellExecuteExW(&info) && info.hProcess) {
                korvex::win32::UniqueHandle process(info.hProcess);
                WaitForSingleObject(process.get(), INFINITE);
                DWORD code = 0;
                if (GetExitCodeProcess(process.get(), &code)) outcome = static_cast<LPARAM>(code);
            }
        }
        // SUCCEEDED also covers S_FALSE, which needs its matching CoUninitialize as well.
        if (SUCCEEDED(com)) CoUninitialize();
        // Posted rather than sent, so this thread never waits on the UI thread.
        PostMessageW(window, message, on ? 1 : 0, outcome);
    }).detach();
}

}  // namespace korvex::app::win32
