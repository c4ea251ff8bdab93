// korvex-host.exe: the Windows tray program. The shared start-up runs the
// host; this file adds the single-instance guard, the one-time notices
// and the message loop. The tray (tray.h) owns the window, the icon and the
// ordered shut-down.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/admin_access.h"
#include "app/pad_notice.h"
#include "app/startup_rules.h"
#include "app/tray_model.h"
#include "app/win32/admin_access.h"
#include "app/win32/start_on_login.h"
#include "app/win32/tray.h"
#include "host/host.h"
#include "core/ports/file_system.h"
#include "platform/win32/elevation.h"
#include "platform/win32/win32_support.h"
#include <shellapi.h>

namespace {

using namespace korvex;
using namespace korvex::app::win32;
using korvex::win32::wide;

void error_box(const std::string& text) {
    MessageBoxW(nullptr, wide(text).c_str(), L"Korvex", MB_OK | MB_ICONERROR);
}

void set_per_monitor_dpi_awareness() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        if (auto set = reinterpret_cast<SetContext>(
                reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext"))))
            set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // per monitor, version 2
    }
}

// Windows 11 ignores the timer-resolution request of a process none of
// whose windows are visible, which a tray program always is: the gamepad's
// 8 ms motion tick would fall back to ~15.6 ms and stick mouse-look turn
// choppy. Opting out keeps the request honoured; older systems refuse the
// flag, and then there is no such throttling to opt out of. Looked up, not
// linked, so a system without the function still starts the program.
void keep_timer_resolution_when_hidden() {
    using SetInformation = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return;
    auto set = reinterpret_cast<SetInformation>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "SetProcessInformation")));
    if (!set) return;
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0;  // controlled, and off: the requests count
    (void)set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

// Runs `work` on a thread of its own while this thread keeps answering its
// windows' messages: a window whose thread does not pump holds up every
// program that broadcasts to all windows (settings changes, shut-down).
template <typename Work>
auto pumping_while(Work work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) return work();
    std::thread worker([&] {
        result.emplace(work());
        SetEvent(done);
    });
    std::optional<int> quit;
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = static_cast<int>(message.wParam);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    worker.join();
    CloseHandle(done);
    if (quit) PostQuitMessage(*quit);  // for the loop that comes next
    return std::move(*result);
}

// The program's arguments as UTF-8.
std::vector<std::string> arguments() {
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list) return out;
    for (int i = 1; i < count; ++i) out.push_back(korvex::win32::narrow(list[i]).value_or(std::string()));
    LocalFree(list);
    return out;
}

// The seams of this start: an elevated host keeps its data in the protected
// folder under ProgramData and never reads the user's, which any program
// of the user can change.
Result<std::unique_ptr<OsHostPlatform>> host_platform_for_this_token() {
    if (!korvex::win32::process_elevated()) return make_os_host_platform();
    KORVEX_TRY(std::string dir, prepare_admin_data_folder());
    return korvex::win32::make_elevated_host_platform(dir);
}

void first_run_prompt(HWND tray, const std::string& data_dir) {
    if (!app::take_one_time_notice(os_file_system(), data_dir, app::kStartupPromptMarker)) return;
    if (run_entry_present() || pumping_while([] { return query_logon_task_now(); })) return;
    auto path = executable_path();
    std::string name = app::program_display_name(path ? std::optional<std::string_view>(*path) : std::nullopt);
    std::wstring caption = wide(name);
    std::wstring question =
        wide("Start " + name + " when you log in to Windows?\n\nYou can change this later from the tray menu.");
    if (MessageBoxW(tray, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) != IDYES)
        return;
    if (!set_run_entry(true)) {
        std::wstring warning = wide(name +
                                    " could not be set to start at login (the registry entry could not be "
                                    "written). You can try again from the tray menu.");
        MessageBoxW(tray, warning.c_str(), caption.c_str(), MB_ICONWARNING);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    set_per_monitor_dpi_awareness();
    // The elevated step of turning administrator access on or off: no
    // window, no host, just its exit status for the tray that started it.
    if (auto step = app::admin_access_step_requested(arguments()))
        return static_cast<int>(run_admin_access_step(*step));
    keep_timer_resolution_when_hidden();

    // Held until the process ends; a second start of this user in this
    // session, elevated or not, leaves without a trace.
    if (const std::string sid = korvex::win32::current_user_sid(); !sid.empty()) {
        HANDLE guard = CreateMutexW(nullptr, TRUE, wide(app::single_instance_name(sid)).c_str());
        if (app::read_instance_check(guard != nullptr, GetLastError()) == app::InstanceCheck::AlreadyRunning) {
            // One made by another account in this session would stop every
            // start without a word: say so instead.
            if (auto owner = guard ? korvex::win32::object_owner_sid(guard) : std::nullopt;
                owner && !app::instance_owner_is_ours(*owner, sid))
                error_box("Korvex cannot start: another account (" + *owner +
                          ") holds its start-up lock in this Windows session.");
            return 0;
        }
    }

    std::unique_ptr<Tray> tray = Tray::create(instance);
    if (!tray) {
        error_box("Could not create the tray window.");
        return 0;
    }

    auto chosen = host_platform_for_this_token();
    if (!chosen) {
        error_box("Korvex cannot keep its data safe with administrator access: " + chosen.error().text);
        return 0;
    }
    auto platform = std::move(*chosen);
    // The start may take seconds (the virtual-pad probe waits up to 20 s);
    // the tray window is not yet the host's, so it only answers politely.
    auto started = pumping_while([&] { return host::start_running_host(platform->host_platform()); });
    if (!started) {
        error_box(app::startup_failure_text(started.error().text));
        return 0;
    }
    const host::StartupReport report = started->report();
    tray->run(std::move(platform), std::make_unique<host::RunningHost>(std::move(*started)));
    // What the start-up found (a damaged data file moved aside) comes first;
    // the gamepad's one-time notice waits until its balloon has gone.
    if (!report.notices.empty()) {
        std::string text;
        for (const auto& notice : report.notices) text += (text.empty() ? "" : "\n") + notice;
        tray->show_balloon(text, "Korvex");
    }
    if (auto notice = app::pad_notice(report.pad_probe);
        notice && app::one_time_notice_due(os_file_system(), report.data_dir, notice->marker)) {
        tray->show_pad_notice(*notice);
    }

    first_run_prompt(tray->window(), report.data_dir);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (HWND dialog = tray->dialog_window(); dialog && IsDialogMessageW(dialog, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The tray stops the host in order.
    tray.reset();
    return 0;
}
