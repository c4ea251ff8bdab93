// Starts a program with this process's unelevated (limited) token and
// passes its exit code on: `run-unelevated.exe PROGRAM [ARGS...]`. Wine
// starts programs from the Unix side elevated, with the limited token
// linked, as Windows gives an administrator after consent; the tray tests
// start the program as a user's log-on would, unelevated. The program ends
// with this launcher (a job closed with it), so that killing the launcher
// stops it as killing the program would.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t**) {
    if (argc < 2) {
        std::fputs("usage: run-unelevated PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return 3;
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    HANDLE limited = nullptr;
    TOKEN_ELEVATION_TYPE type{};
    if (GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size) && type == TokenElevationTypeFull &&
        GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size)) {
        if (!DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                              &limited)) {
            std::fprintf(stderr, "run-unelevated: no primary limited token (%lu)\n", GetLastError());
            return 3;
        }
    } else if (!DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &limited)) {
        return 3;  // not elevated: the same token
    }
    // The rest of this command line, as it was given.
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line)
        if (*line == L'"') quoted = !quoted;
    while (*line == L' ' || *line == L'\t') ++line;
    wchar_t* rest = _wcsdup(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    if (!CreateProcessAsUserW(limited, nullptr, rest, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                              &startup, &info)) {
        std::fprintf(stderr, "run-unelevated: cannot start (%lu)\n", GetLastError());
        return 3;
    }
    if (job) AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    return static_cast<int>(code);
}
