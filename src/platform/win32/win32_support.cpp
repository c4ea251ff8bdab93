/*
 * UTF-8 and UTF-16 conversions size their output with a first API call and fill it with a second,
 * and the error, path and SID helpers build on them. The DPI and icon lookups resolve newer system
 * functions once per process into function-local statics, and fall back to older calls when those
 * functions are absent.
 */
#include "platform/win32/win32_support.h"

#include <sddl.h>

#include <climits>
#include <vector>

#include "core/base/os_error.h"
#include "core/base/utf8.h"

namespace korvex::win32 {

std::optional<std::wstring> widen(std::string_view utf8) {
    // MultiByteToWideChar fails on a zero length, so empty text is answered here.
    if (utf8.empty()) return std::wstring();
    // Checked here as well so both OSes agree on what valid text is.
    if (utf8.size() > INT_MAX || !is_valid_utf8(utf8)) return std::nullopt;
    int in_size = static_cast<int>(utf8.size());
    // Sizing pass: with no buffer it returns the UTF-16 units needed, e.g. 2 for the 3-byte "aé";
    // with an explicit length no terminating NUL is counted.
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in_size, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    // A count other than the measured size is a failure, never a partly filled string.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in_size, out.data(), size) != size)
        return std::nullopt;
    return out;
}

std::optional<std::string> narrow(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    if (utf16.size() > INT_MAX) return std::nullopt;
    int in_size = static_cast<int>(utf16.size());
    // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail the call rather than be replaced.
    int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in_size, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in_size, out.data(), size, nullptr,
                            nullptr) != size)
        return std::nullopt;
    return out;
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address through buffer; LocalPtr frees it on
    // every return.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    LocalPtr<wchar_t> owned(buffer);
    if (length == 0 || buffer == nullptr) return {};
    return narrow(std::wstring_view(buffer, length)).value_or(std::string());
}

Error win32_error(std::string_view context, DWORD err) {
    return os_error(context, system_message(err), hresult_from_win32(err));
}

Result<std::wstring> wide_path(std::string_view path) {
    // An embedded NUL would cut the path short in the wide APIs; it and invalid UTF-8 get the same
    // error.
    if (path.find('\0') == std::string_view::npos) {
        if (auto wide = widen(path)) return std::move(*wide);
    }
    return std::unexpected(win32_error("Not a valid path", ERROR_NO_UNICODE_TRANSLATION));
}

unsigned monitor_dpi(HMONITOR monitor) {
    // Looked up: shcore's per-monitor query came with Windows 8.1.
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto get = [] {
        HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 0, y = 0;
    // A result below 96 falls through to the system DPI.
    if (get && monitor && SUCCEEDED(get(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && y >= 96) return y;
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 96 ? static_cast<unsigned>(dpi) : 96u;
}

int small_icon_size(unsigned dpi) {
    using GetMetricsForDpiFn = int(WINAPI*)(int, UINT);
    static const auto get = [] {
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        return user32 ? reinterpret_cast<GetMetricsForDpiFn>(
                            reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetricsForDpi")))
                      : nullptr;
    }();
    // The fallback scales the 96-DPI size: 16 pixels at 144 DPI gives 16 * 144 / 96 = 24.
    int size = get ? get(SM_CXSMICON, dpi) : GetSystemMetrics(SM_CXSMICON) * static_cast<int>(dpi) / 96;
    return size >= 16 ? size : 16;
}

std::string current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // Size query only: when it fails, size stays 0 and no SID is read.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::string sid;
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* text = nullptr;
        // The string is allocated by the system and released with LocalFree after narrowing.
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            sid = narrow(text).value_or(std::string());
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

}  // namespace korvex::win32
