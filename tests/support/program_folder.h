#pragma once
// The folder of the running test program (Windows): the build puts the
// tests' stand-in tools and fixtures beside it.
#include <windows.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace korvex::test {

inline std::filesystem::path program_dir() {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

}  // namespace korvex::test
