/*
 * Builds a quoted UTF-16 command line, starts `program` with no console window, blocks until it
 * exits and returns its exit code. A failed text conversion, a failed start or an unreadable exit
 * code all give nothing.
 */
#include "platform/win32/child_process.h"

#include "core/input/commands.h"
#include "platform/win32/win32_support.h"

namespace korvex::win32 {

std::optional<unsigned long> run_hidden_and_wait(const std::string& program, std::span<const std::string> arguments) {
    auto command_line = widen(windows_command_line(program, arguments));
    auto application = widen(program);
    if (!command_line || !application) return std::nullopt;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The application name is passed as well as the command line, so the executable is taken from
    // `program` itself rather than searched for from the command line's first token.
    if (!CreateProcessW(application->c_str(), command_line->data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
        return std::nullopt;
    UniqueHandle process(info.hProcess), thread(info.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.get(), &code)) return std::nullopt;
    return code;
}

}  // namespace korvex::win32
