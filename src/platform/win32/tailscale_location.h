#pragma once
// Where Tailscale installs its command-line tool on Windows.
#include <filesystem>

namespace korvex::win32 {

// tailscale.exe in the Tailscale folder of the machine's Program Files, as
// the registry names that folder (never from the environment, which the
// user controls); empty when the registry has no such value.
std::filesystem::path installed_tailscale_path();

}  // namespace korvex::win32
