#pragma once
// Administrator access on Windows: the elevated host's data folder, the one
// elevated run of this program that turns the logon task on or off, and the
// tray's side of it, which waits for that run off the UI thread.
#include <windows.h>

#include <optional>
#include <string>

#include "core/base/error.h"

namespace korvex::app::win32 {

// The elevated host's protected folder under ProgramData, made or checked.
Result<std::string> prepare_admin_data_folder();

// The elevated step itself (korvex-host.exe --admin-access=on|off, run
// elevated): writes or deletes the task, copies the paired devices, and
// returns the process's exit status (AdminStepStatus).
unsigned long run_admin_access_step(bool turn_on);

// Starts the step with one administrator prompt, from a thread of its own;
// when it ends, posts `message` to `window` with wParam 1 (on) or 0 (off)
// and lParam the exit status, or kAdminStepDeclined when the prompt was
// declined or the step could not start.
inline constexpr LPARAM kAdminStepDeclined = -1;
void start_admin_access_step(HWND window, UINT message, bool turn_on);

}  // namespace korvex::app::win32
