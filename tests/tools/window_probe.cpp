// korvex-window-probe.exe CLASS [DPI|fit]: a helper of the Windows GUI test.
// It finds the top-level window of CLASS (of another process, same Wine
// server) and prints its controls, one a line:
//   control ID CLASS X Y W H SCREEN_X SCREEN_Y ENABLED SELECTION|CHECK TEXT
// (X..H in client coordinates, SCREEN_* the control's centre). For the
// gamepad mapping window and a layout DPI (or "fit": the one its client
// width gives) it also compares every control's place with the layout the
// window is built from, scaled to that DPI, and prints "layout ok N at DPI"
// or one "layout mismatch ..." line per difference; "text height N" is that
// of the output list's selection box, which follows the font.
// Exit code 1 when the window is not there.
//
// korvex-window-probe --dpi-changed DPI: sends the mapping window the
// WM_DPICHANGED Windows sends when it moves to a monitor of DPI (the
// suggested rectangle is its own, scaled from its layout DPI to DPI), then
// checks it as "fit" does.
//
// korvex-window-probe --end-session: sends the tray window what Windows sends
// when the user logs off: WM_QUERYENDSESSION, then WM_ENDSESSION(TRUE);
// prints "query N" (the answer) and "ended" once the second was handled.
//
// korvex-window-probe --balloon show|hide|timeout|click: tells the tray
// window what the shell tells it about its balloon (NIN_BALLOONSHOW, ...).
//
// korvex-window-probe --work-area: prints "work L T R B" of the primary
// monitor, as the system has it.
//
// korvex-window-probe --keys VK...: prints "key VK down|up" for each virtual
// key (hexadecimal or decimal), as the system's key state has it.
//
// korvex-window-probe --menu ITEM: finds an item of the open tray menu by
// its command id (digits) or its text (a trailing "\u2026" may be left out),
// so that the GUI test does not depend on the menu's order. Where the open
// popup menu can be read (a menu of another process cannot be under Wine) it
// prints "menuitem X Y", the item's centre on the screen; else "menukeys
// KEY...", the arrow keys that reach the item from a menu just opened (a
// submenu is entered with Right), taken from the model the tray builds its
// menu from. Exit code 1 when there is no such item.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/flyout_layout.h"
#include "app/win32/tray.h"
#include "app/pad_mapping_window_model.h"
#include "app/tray_model.h"
#include "core/base/utf8.h"

namespace {

struct Found {
    int id = 0;
    std::string cls;
    RECT rect{};
};

std::string narrow(const wchar_t* text) {
    std::string out;
    for (const wchar_t* p = text; *p; ++p) out += *p < 128 ? static_cast<char>(*p) : '?';
    return out;
}

BOOL CALLBACK collect(HWND child, LPARAM out) {
    auto* list = reinterpret_cast<std::vector<HWND>*>(out);
    list->push_back(child);
    return TRUE;
}

// Whether a menu item's text is what the test asked for: the same, or the
// same but for the ellipsis that says the item opens a window.
bool names_item(std::wstring_view text, std::wstring_view wanted) {
    if (text == wanted) return true;
    return text.size() == wanted.size() + 1 && text.back() == L'\u2026' && text.starts_with(wanted);
}

bool names_item(const korvex::app::MenuItem& item, const std::wstring& wanted, int wanted_id) {
    if (wanted_id != 0) return item.id == wanted_id;
    const std::u16string text = korvex::utf8_to_utf16(item.text);
    return names_item(std::wstring(text.begin(), text.end()), wanted);
}

// The item in the open popup menus (the top one and any submenu open beside
// it): its centre on the screen.
bool find_in_open_menu(const std::wstring& wanted, int wanted_id, POINT& centre) {
    for (HWND popup = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); popup;
         popup = FindWindowExW(nullptr, popup, L"#32768", nullptr)) {
        if (!IsWindowVisible(popup)) continue;
        auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
        const int count = menu ? GetMenuItemCount(menu) : -1;
        for (int i = 0; i < count; ++i) {
            wchar_t text[256]{};
            GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
            const bool match = wanted_id != 0 ? static_cast<int>(GetMenuItemID(menu, i)) == wanted_id
                                              : names_item(text, wanted);
            RECT r{};
            if (match && GetMenuItemRect(popup, menu, static_cast<UINT>(i), &r)) {
                centre = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
                return true;
            }
        }
    }
    return false;
}

// The keys that reach the item from a menu just opened: Down moves to the
// next item that is not a separator (from none selected, to the first);
// Right opens a submenu with its first item selected.
bool keys_to_item(const std::vector<korvex::app::MenuItem>& items, const std::wstring& wanted, int wanted_id,
                  bool in_submenu, std::string& keys) {
    int downs = in_submenu ? 0 : 1;
    for (const auto& item : items) {
        if (item.kind == korvex::app::MenuItem::Kind::Separator) continue;
        const std::string here = [&] {
            std::string k;
            for (int i = 0; i < downs; ++i) k += " Down";
            return k;
        }();
        if (names_item(item, wanted, wanted_id)) {
            keys += here;
            return true;
        }
        if (item.kind == korvex::app::MenuItem::Kind::Submenu) {
            std::string inner = keys + here + " Right";
            if (keys_to_item(item.children, wanted, wanted_id, true, inner)) {
                keys = inner;
                return true;
            }
        }
        ++downs;
    }
    return false;
}

int find_menu_item(const std::wstring& wanted) {
    const bool by_id = !wanted.empty() && wanted.find_first_not_of(L"0123456789") == std::wstring::npos;
    const int wanted_id = by_id ? static_cast<int>(std::wcstol(wanted.c_str(), nullptr, 10)) : 0;
    POINT centre{};
    if (find_in_open_menu(wanted, wanted_id, centre)) {
        std::printf("menuitem %ld %ld\n", centre.x, centre.y);
        return 0;
    }
    // The menu's shape does not depend on the host's state, only its texts.
    const auto model = korvex::app::build_tray_menu(korvex::host::HostStatus{}, false, false);
    std::string keys;
    if (!keys_to_item(model.items, wanted, wanted_id, false, keys)) {
        std::printf("no menu item\n");
        return 1;
    }
    std::printf("menukeys%s\n", keys.c_str());
    return 0;
}

// The layout DPI whose client area the window has; 0 for none.
unsigned layout_dpi_of(const RECT& client) {
    for (unsigned dpi = 48; dpi <= 480; ++dpi) {
        const korvex::app::Size size = korvex::app::mapping_client_size(dpi);
        if (size.width == client.right && size.height == client.bottom) return dpi;
    }
    return 0;
}


// Every control's place and font against the layout at `dpi` ("fit": 0).
void check_layout(const RECT& client, const std::vector<Found>& found, unsigned dpi) {
    using korvex::app::scale_to_dpi;
    int bad = 0, checked = 0;
    if (dpi == 0) dpi = layout_dpi_of(client);
    if (client.right != scale_to_dpi(korvex::app::kMappingClientWidth96, dpi) ||
        client.bottom != scale_to_dpi(korvex::app::kMappingClientHeight96, dpi)) {
        std::printf("layout mismatch client %ld x %ld\n", client.right, client.bottom);
        ++bad;
    }
    const auto expected = korvex::app::mapping_window_controls();
    if (expected.size() != found.size()) {
        std::printf("layout mismatch count %zu controls, %zu expected\n", found.size(), expected.size());
        ++bad;
    }
    // Children come in creation order, which is the layout's order.
    for (std::size_t i = 0; i < expected.size() && i < found.size(); ++i) {
        const auto& s = expected[i];
        const auto& f = found[i];
        const bool combo = s.kind == korvex::app::ControlClass::ComboBox;
        const bool place = f.id == s.id && f.rect.left == scale_to_dpi(s.x, dpi) &&
                           f.rect.top == scale_to_dpi(s.y, dpi) &&
                           f.rect.right - f.rect.left == scale_to_dpi(s.width, dpi) &&
                           // a drop-down list's height is that of its closed box
                           (combo || f.rect.bottom - f.rect.top == scale_to_dpi(s.height, dpi));
        ++checked;
        if (!place) {
            std::printf("layout mismatch #%zu id %d (want %d) at %ld,%ld %ldx%ld\n", i, f.id, s.id, f.rect.left,
                        f.rect.top, f.rect.right - f.rect.left, f.rect.bottom - f.rect.top);
            ++bad;
        }
    }
    if (bad == 0) std::printf("layout ok %d at %u\n", checked, dpi);
}

// Lists the window's controls; with a layout to check, checks it.
int list_window(HWND window, std::optional<unsigned> layout_dpi) {
    RECT client{};
    GetClientRect(window, &client);
    std::printf("client %ld %ld\n", client.right, client.bottom);

    std::vector<HWND> children;
    EnumChildWindows(window, collect, reinterpret_cast<LPARAM>(&children));
    std::vector<Found> found;
    for (HWND child : children) {
        if (GetParent(child) != window) continue;  // a combo's own edit or list
        wchar_t cls[64]{};
        GetClassNameW(child, cls, 64);
        wchar_t text[256]{};
        GetWindowTextW(child, text, 256);
        RECT r{};
        GetWindowRect(child, &r);
        POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
        const int id = GetDlgCtrlID(child);
        const std::string c = narrow(cls);
        long state = 0;
        if (_wcsicmp(cls, L"ComboBox") == 0) state = static_cast<long>(SendMessageW(child, CB_GETCURSEL, 0, 0));
        if (_wcsicmp(cls, L"Button") == 0) state = static_cast<long>(SendMessageW(child, BM_GETCHECK, 0, 0));
        if (_wcsicmp(cls, L"msctls_trackbar32") == 0) state = static_cast<long>(SendMessageW(child, 0x400, 0, 0));
        std::printf("control %d %s %ld %ld %ld %ld %ld %ld %d %ld %s\n", id, c.c_str(), r.left, r.top,
                    r.right - r.left, r.bottom - r.top, centre.x, centre.y, IsWindowEnabled(child) ? 1 : 0, state,
                    narrow(text).c_str());
        found.push_back({id, c, r});
    }
    // The font's handle means nothing in this process; the height of the
    // output list's closed box follows it.
    if (HWND output = GetDlgItem(window, korvex::app::kIdOutput))
        std::printf("text height %ld\n", static_cast<long>(SendMessageW(output, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)));
    if (layout_dpi) check_layout(client, found, *layout_dpi);
    return 0;
}

int send_dpi_changed(unsigned dpi) {
    HWND window = FindWindowW(L"KorvexPadMapping", nullptr);
    if (!window || dpi < 48) {
        std::printf("no window\n");
        return 1;
    }
    RECT client{}, r{};
    GetClientRect(window, &client);
    GetWindowRect(window, &r);
    const unsigned from = std::max(layout_dpi_of(client), 48u);
    RECT suggested{r.left, r.top, r.left + MulDiv(r.right - r.left, static_cast<int>(dpi), static_cast<int>(from)),
                   r.top + MulDiv(r.bottom - r.top, static_cast<int>(dpi), static_cast<int>(from))};
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested),
                             SMTO_ABORTIFHUNG, 10000, &result)) {
        std::printf("no answer\n");
        return 1;
    }
    GetWindowRect(window, &r);
    std::printf("window %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return list_window(window, 0u);
}

int send_end_session() {
    HWND tray = FindWindowW(korvex::app::win32::kTrayClass, nullptr);
    if (!tray) {
        std::printf("no window\n");
        return 1;
    }
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(tray, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer)) {
        std::printf("no answer\n");
        return 1;
    }
    std::printf("query %lu\n", static_cast<unsigned long>(answer));
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(tray, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &ignored)) {
        std::printf("no answer\n");
        return 1;
    }
    std::printf("ended\n");
    return 0;
}

int send_balloon_event(std::wstring_view name) {
    const struct {
        std::wstring_view name;
        UINT event;
    } events[] = {{L"show", NIN_BALLOONSHOW},
                  {L"hide", NIN_BALLOONHIDE},
                  {L"timeout", NIN_BALLOONTIMEOUT},
                  {L"click", NIN_BALLOONUSERCLICK}};
    HWND tray = FindWindowW(korvex::app::win32::kTrayClass, nullptr);
    for (const auto& e : events) {
        if (e.name != name) continue;
        if (!tray || !SendMessageTimeoutW(tray, korvex::app::win32::WM_TRAY_CALLBACK, korvex::app::win32::kTrayIconId,
                                          e.event, SMTO_ABORTIFHUNG, 10000, nullptr)) {
            std::printf("no window\n");
            return 1;
        }
        std::printf("told\n");
        return 0;
    }
    return 2;
}

int print_work_area() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) return 1;
    std::printf("work %ld %ld %ld %ld\n", info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom);
    return 0;
}

int print_keys(int count, wchar_t** keys) {
    for (int i = 0; i < count; ++i) {
        const auto vk = static_cast<int>(std::wcstol(keys[i], nullptr, 0));
        std::printf("key 0x%02X %s\n", vk, (GetAsyncKeyState(vk) & 0x8000) != 0 ? "down" : "up");
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: korvex-window-probe CLASS [DPI|fit] | --menu ITEM | --dpi-changed DPI | --end-session "
                     "| --keys VK... | --balloon EVENT | --work-area\n");
        return 2;
    }
    if (_wcsicmp(argv[1], L"--menu") == 0) return argc == 3 ? find_menu_item(argv[2]) : 2;
    if (_wcsicmp(argv[1], L"--dpi-changed") == 0)
        return argc == 3 ? send_dpi_changed(static_cast<unsigned>(std::wcstoul(argv[2], nullptr, 10))) : 2;
    if (_wcsicmp(argv[1], L"--end-session") == 0) return send_end_session();
    if (_wcsicmp(argv[1], L"--keys") == 0) return print_keys(argc - 2, argv + 2);
    if (_wcsicmp(argv[1], L"--balloon") == 0) return argc == 3 ? send_balloon_event(argv[2]) : 2;
    if (_wcsicmp(argv[1], L"--work-area") == 0) return print_work_area();
    HWND window = FindWindowW(argv[1], nullptr);
    if (!window) {
        std::printf("no window\n");
        return 1;
    }
    std::optional<unsigned> layout;
    if (argc >= 3 && _wcsicmp(argv[1], L"KorvexPadMapping") == 0)
        layout = _wcsicmp(argv[2], L"fit") == 0 ? 0u : static_cast<unsigned>(std::wcstoul(argv[2], nullptr, 10));
    return list_window(window, layout);
}
