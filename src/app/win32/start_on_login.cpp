/*
 * Controls and reports whether the program starts when the user logs on. The first route is an
 * HKCU Run value paired with the StartupApproved switch that Task Manager and Settings show. The
 * second is a scheduled logon task, whose presence comes from a schtasks query held in a shared
 * cache. run_entry_present() counts only when the Run value matches the current executable and the
 * switch does not block it. set_run_entry() writes or removes both, and logon_task_present()
 * answers at once from the cache while refreshing it on a detached thread when a query is due.
 */
#include "app/win32/start_on_login.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "app/startup_rules.h"
#include "platform/win32/child_process.h"
#include "platform/win32/elevation.h"
#include "platform/win32/win32_support.h"

namespace korvex::app::win32 {

namespace {

// UTF-16 to UTF-8 with unpaired surrogates replaced, as paths and registry
// texts are shown and compared.
std::string lossy_narrow(std::wstring_view text) {
    // An empty view returns early, because the size query would report zero and be
    // indistinguishable from failure.
    if (text.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    // A failed size query yields an empty string rather than a negative-sized buffer.
    std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                            nullptr);
    return out;
}

using korvex::win32::wide;

// Function-local statics convert each path once, on first use, with thread-safe initialisation.
const std::wstring& run_key() {
    static const std::wstring key = wide(kRunKeyPath);
    return key;
}
const std::wstring& run_value() {
    static const std::wstring name = wide(kRunValueName);
    return name;
}

const std::wstring& startup_approved_key() {
    static const std::wstring key = wide(kStartupApprovedRunPath);
    return key;
}

// The Startup-apps switch of Task Manager and Settings: off there, the Run
// value starts nothing, so "Start on Windows Login" must not show checked.
bool startup_switch_allows() {
    std::array<std::uint8_t, 64> data{};
    DWORD bytes = sizeof data;
    // RRF_RT_REG_BINARY rejects values of another type. A value larger than 64 bytes fails with
    // ERROR_MORE_DATA and so falls under "unreadable" below. On success `bytes` holds the real
    // size, so the span covers only what was read.
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, startup_approved_key().c_str(), run_value().c_str(),
                                  RRF_RT_REG_BINARY, nullptr, data.data(), &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return true;  // never switched
    if (status != ERROR_SUCCESS) return true;         // unreadable: the Run value decides
    return startup_switch_on(std::span<const std::uint8_t>(data.data(), bytes));
}

// Turning it on here turns the switch on too; turning it off removes both.
bool set_startup_switch(bool enable) {
    HKEY key = nullptr;
    if (!enable) {
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, startup_approved_key().c_str(), 0, KEY_SET_VALUE, &key);
        // Without the key there is no switch to remove, which counts as done, just as a missing
        // value does below.
        if (status == ERROR_FILE_NOT_FOUND) return true;
        if (status != ERROR_SUCCESS) return false;
        status = RegDeleteValueW(key, run_value().c_str());
        RegCloseKey(key);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    if (RegCreateKeyExW(HKEY_CURRENT_USER, startup_approved_key().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const auto value = startup_switch_on_value();
    LSTATUS status = RegSetValueExW(key, run_value().c_str(), 0, REG_BINARY, value.data(),
                                    static_cast<DWORD>(value.size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::string expected_exe() { return executable_path().value_or(std::string()); }

// Never destroyed: a query's thread may still answer while the process ends.
LogonTaskCache& task_cache() {
    static LogonTaskCache* cache = new LogonTaskCache([] { return std::chrono::steady_clock::now(); });
    return *cache;
}

}  // namespace

// GetModuleFileNameW returns the buffer size when it truncates, so the buffer doubles until the
// path fits. Example: 260 grows to 520, 1040 and so on up to 33280, after which a still-truncated
// result gives nullopt.
std::optional<std::string> executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return lossy_narrow(std::wstring_view(buffer.data(), length));
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

bool run_entry_present() {
    HKEY key = nullptr;
    // A missing key or value means no entry. A value longer than the 1024-character buffer fails
    // the query and also reads as absent.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, run_key().c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    wchar_t data[1024];
    DWORD bytes = sizeof data;
    DWORD type = 0;
    LSTATUS status = RegQueryValueExW(key, run_value().c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    // The registry reports bytes, so dividing by sizeof(wchar_t) gives the UTF-16 length.
    return run_value_matches(lossy_narrow(std::wstring_view(data, bytes / sizeof(wchar_t))), expected_exe()) &&
           startup_switch_allows();
}

bool set_run_entry(bool enable) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, run_key().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LSTATUS status;
    if (enable) {
        std::wstring value = wide(run_value_text(expected_exe()));
        status = RegSetValueExW(key, run_value().c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, run_value().c_str());
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    // The switch is only touched after the Run value was written or removed successfully, and both
    // must succeed for a true result.
    return status == ERROR_SUCCESS && set_startup_switch(enable);
}

bool query_logon_task_now() {
    auto code = korvex::win32::run_hidden_and_wait(korvex::win32::system_program("schtasks.exe"),
                                                   logon_task_query_arguments());
    // Exit code 0 means the task was found. A program that could not be run or waited for reads as
    // no task.
    return code && *code == 0;
}

bool logon_task_present() {
    auto look = task_cache().look();
    // The caller gets the cached answer at once rather than waiting on schtasks. The detached
    // thread reaches the cache through task_cache(), which is never destroyed, so it can still
    // report after the process begins to end.
    if (look.query_due) std::thread([] { task_cache().learn(query_logon_task_now()); }).detach();
    return look.present;
}

void learn_logon_task(bool present) { task_cache().learn(present); }

void forget_logon_task() { task_cache().forget(); }

}  // namespace korvex::app::win32
