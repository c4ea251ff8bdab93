// Stands in for the system's schtasks.exe in the Windows tray test: Wine's
// own tool answers every /Query with success (so the host would see a
// logon task and never ask at first run) and cannot create logon tasks.
// This one reports no task and refuses every change, and appends each
// command line to the file named by KORVEX_SCHTASKS_LOG. A copy run from
// anywhere but the system folder (one planted beside the program) writes
// to KORVEX_PLANTED_LOG instead, so the test sees that it ran.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self);
    for (auto& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool system = path.find("\\system32\\") != std::string::npos;
    if (const char* log = std::getenv(system ? "KORVEX_SCHTASKS_LOG" : "KORVEX_PLANTED_LOG")) {
        if (std::FILE* f = std::fopen(log, "a")) {
            for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    }
    return 1;
}
