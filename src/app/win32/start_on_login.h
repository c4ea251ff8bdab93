#pragma once
// Start on login on Windows: the current user's Run value and what is known
// of the elevated logon task. Main thread only, but for the task's query.
#include <optional>
#include <string>

namespace korvex::app::win32 {

// The running program's full path (invalid characters replaced); nothing
// when it cannot be read.
std::optional<std::string> executable_path();

// The Run value names this program and the Startup-apps switch (Task
// Manager, Settings) is not off.
bool run_entry_present();
// Writes (true) or deletes (false) the Run value, and turns the Startup-apps
// switch on or forgets it; a missing value counts as deleted. True on
// success.
bool set_run_entry(bool enable);

// What is known of the task, never waiting: a query older than a minute is
// started in the background, and its answer shows at the next look.
bool logon_task_present();
// Asks Task Scheduler and waits: off the UI thread only.
bool query_logon_task_now();
// What the elevated step has just made true.
void learn_logon_task(bool present);
// The step did not say: ask again at the next look.
void forget_logon_task();

}  // namespace korvex::app::win32
