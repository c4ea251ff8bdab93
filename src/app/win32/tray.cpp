#include "app/win32/tray.h"

#include <mmsystem.h>
#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/icon_pixels.h"
#include "app/win32/admin_access.h"
#include "app/win32/resources/resource_ids.h"
#include "app/win32/start_on_login.h"
#include "core/ports/file_system.h"
#include "core/protocol/pairing_offer_text.h"
#include "platform/win32/elevation.h"
#include "platform/win32/win32_support.h"

namespace korvex::app::win32 {

namespace {

using korvex::win32::wide;

HICON load_tray_icon(HINSTANCE instance, int resource, int size, int variant) {
    auto icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(resource), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    return icon ? icon : draw_tray_icon(size, variant);
}

void append_items(HMENU menu, const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
        if (item.kind == MenuItem::Kind::Separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING | (item.checked ? MF_CHECKED : 0u) | (item.disabled ? MF_GRAYED : 0u);
        std::wstring text = wide(item.text);
        if (item.kind == MenuItem::Kind::Submenu) {
            HMENU sub = CreatePopupMenu();
            if (!sub) continue;
            append_items(sub, item.children);
            AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
        } else {
            AppendMenuW(menu, flags, static_cast<UINT_PTR>(item.id), text.c_str());
        }
    }
}

}  // namespace

std::unique_ptr<Tray> Tray::create(HINSTANCE instance) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = kTrayClass;
    RegisterClassW(&wc);
    std::unique_ptr<Tray> tray(new Tray());
    // The window finds its object from WM_NCCREATE on (window_proc).
    if (!CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"Korvex", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                         tray.get()))
        return nullptr;
    tray->notify_window_ = tray->window_;
    // An elevated host must still hear that Explorer restarted.
    tray->taskbar_created_msg_ = RegisterWindowMessageW(L"TaskbarCreated");
    ChangeWindowMessageFilterEx(tray->window_, tray->taskbar_created_msg_, MSGFLT_ALLOW, nullptr);

    tray->load_icons();
    tray->icon_data_.cbSize = sizeof(NOTIFYICONDATAW);
    tray->icon_data_.hWnd = tray->window_;
    tray->icon_data_.uID = kTrayIconId;
    tray->icon_data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    tray->icon_data_.uCallbackMessage = WM_TRAY_CALLBACK;
    return tray;
}

Tray::~Tray() {
    // The icon is gone and held input released (WM_DESTROY); now stop every
    // task, then let go of whatever a last event pressed meanwhile.
    if (window_) DestroyWindow(window_);
    stop_host();
    if (ready_icon_) DestroyIcon(ready_icon_);
    if (controlled_icon_) DestroyIcon(controlled_icon_);
}

void Tray::stop_host() {
    events_.reset();
    status_changes_.reset();
    control_ = nullptr;
    host_.reset();
    platform_.reset();
}

void Tray::host_event(const HostEvent& event) {
    if (event.kind == HostEvent::Kind::DeviceConnected && timer_sessions_.connected()) timeBeginPeriod(1);
    if (event.kind == HostEvent::Kind::DeviceDisconnected && timer_sessions_.disconnected()) timeEndPeriod(1);
    if (event.kind == HostEvent::Kind::PairingNotSaved) {
        std::lock_guard lock(told_mutex_);
        unsaved_pairings_.push_back(pairing_not_saved_text(event.text, event.detail));
    }
    if (event.kind == HostEvent::Kind::Notice) {
        std::lock_guard lock(told_mutex_);
        notices_.push_back(event.text);
    }
    PostMessageW(notify_window_, WM_HOST_NOTIFY, host_notify_code(event.kind), 0);
}

void Tray::status_changed() { PostMessageW(notify_window_, WM_HOST_NOTIFY, kNotifyRefresh, 0); }

void Tray::run(std::unique_ptr<OsHostPlatform> platform, std::unique_ptr<host::RunningHost> host) {
    platform_ = std::move(platform);
    host_ = std::move(host);
    control_ = &host_->control();
    events_ = control_->subscribe([this](const HostEvent& event) { host_event(event); });
    status_changes_ = control_->on_status_changed([this] { status_changed(); });
    add_icon();
}

void Tray::show_balloon(std::string_view text, std::string_view title) {
    notice_balloon_.other_put_up();
    put_balloon(text, title, NIIF_INFO);
}

void Tray::put_balloon(std::string_view text, std::string_view title, DWORD flags) {
    std::u16string body = utf16_prefix(text, std::size(icon_data_.szInfo) - 1);
    std::u16string heading = utf16_prefix(title, std::size(icon_data_.szInfoTitle) - 1);
    std::fill(std::begin(icon_data_.szInfo), std::end(icon_data_.szInfo), L'\0');
    std::fill(std::begin(icon_data_.szInfoTitle), std::end(icon_data_.szInfoTitle), L'\0');
    std::copy(body.begin(), body.end(), icon_data_.szInfo);
    std::copy(heading.begin(), heading.end(), icon_data_.szInfoTitle);
    icon_data_.dwInfoFlags = flags;
    icon_data_.uFlags |= NIF_INFO;
    refresh();
}

void Tray::show_pad_notice(const PadNotice& notice) {
    pending_notice_ = notice;
    offer_pad_notice(false);
}

// It waits behind a start-up notice until the shell says that one went (or
// a minute passed: not every shell says so). Full-screen programs,
// presentations and a new user's first hour hold it back: with the system's
// own flag for the last, and by asking first for the others.
void Tray::offer_pad_notice(bool waited) {
    if (!pending_notice_) return;
    QUERY_USER_NOTIFICATION_STATE state{};
    const bool asked = SUCCEEDED(SHQueryUserNotificationState(&state));
    if ((!waited && !notice_balloon_.free()) ||
        !notice_welcome(asked ? std::optional<int>(static_cast<int>(state)) : std::nullopt)) {
        SetTimer(window_, kNoticeRetryTimer, 60'000, nullptr);
        return;
    }
    KillTimer(window_, kNoticeRetryTimer);
    const PadNotice notice = *std::exchange(pending_notice_, std::nullopt);
    put_balloon(notice.text, notice.title, NIIF_INFO | NIIF_RESPECT_QUIET_TIME);
    notice_balloon_.put_up(notice);
}

void Tray::balloon_event(BalloonEvent event) {
    const std::optional<PadNotice> notice = notice_balloon_.notice();
    const BalloonAction action = notice_balloon_.on_event(event);
    if (action.write_marker && notice && host_) mark_one_time_notice(os_file_system(), host_->data_dir(), notice->marker);
    if (action.open_guide) open_guide();
    if (action.offer_waiting) offer_pad_notice(false);
}

// The guide the installer put beside the program, by its full path: a .md
// file may have no program to open it, and then Notepad shows it.
void Tray::open_guide() {
    const std::optional<std::string> exe = executable_path();
    const std::wstring path = wide(installed_guide_path(exe ? *exe : std::string()));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (!exe || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const std::wstring text = L"The gamepad guide is not installed here:\n" + path;
        MessageBoxW(window_, text.c_str(), L"Korvex", MB_OK | MB_ICONINFORMATION);
        return;
    }
    // The shell may hand the file to extensions that need COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto opened = reinterpret_cast<INT_PTR>(ShellExecuteW(window_, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (opened <= 32) {
        const std::wstring quoted = L"\"" + path + L"\"";
        opened = reinterpret_cast<INT_PTR>(
            ShellExecuteW(window_, nullptr, L"notepad.exe", quoted.c_str(), nullptr, SW_SHOWNORMAL));
    }
    if (SUCCEEDED(com)) CoUninitialize();
    if (opened <= 32) {
        const std::wstring text = L"The gamepad guide could not be opened:\n" + path;
        MessageBoxW(window_, text.c_str(), L"Korvex", MB_OK | MB_ICONWARNING);
    }
}

void Tray::update_icon_and_tip() {
    host::HostStatus status = control_->status();
    icon_data_.hIcon = status.controller ? controlled_icon_ : ready_icon_;
    std::u16string tip = tooltip_text(status);
    std::memset(icon_data_.szTip, 0, sizeof icon_data_.szTip);
    std::memcpy(icon_data_.szTip, tip.data(), tip.size() * sizeof(char16_t));
}

// Adds the icon as it stands; a shell that refuses it gets it again from the
// retry timer. A balloon rides along until the shell has taken it once; later
// updates must not repeat it.
void Tray::put_icon() {
    // A shell that announces a restart may still show the icon: then the
    // add fails and the modify succeeds.
    if (Shell_NotifyIconW(NIM_ADD, &icon_data_) || Shell_NotifyIconW(NIM_MODIFY, &icon_data_)) {
        icon_data_.uFlags &= ~static_cast<UINT>(NIF_INFO);
        KillTimer(window_, kTrayIconRetryTimer);
        return;
    }
    SetTimer(window_, kTrayIconRetryTimer, 1000, nullptr);
}

// At the small-icon size of the primary monitor's scale, where the
// notification area is; again whenever the scale or the taskbar may have
// changed, or the icon would be scaled and blurred.
void Tray::load_icons() {
    const unsigned dpi = korvex::win32::monitor_dpi(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    const int size = korvex::win32::small_icon_size(dpi);
    if (size == icon_size_ && ready_icon_ && controlled_icon_) return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (ready_icon_) DestroyIcon(ready_icon_);
    if (controlled_icon_) DestroyIcon(controlled_icon_);
    ready_icon_ = load_tray_icon(instance, IDI_KORVEX_TRAY_READY, size, 0);
    controlled_icon_ = load_tray_icon(instance, IDI_KORVEX_TRAY_CONTROLLED, size, 1);
    icon_size_ = size;
}

void Tray::add_icon() {
    update_icon_and_tip();
    put_icon();
}

void Tray::refresh() {
    update_icon_and_tip();
    if (Shell_NotifyIconW(NIM_MODIFY, &icon_data_))
        icon_data_.uFlags &= ~static_cast<UINT>(NIF_INFO);
    else
        put_icon();
}

// A command the host could not carry out (a removal whose save failed, a
// mapping file that could not be written) is told, never dropped.
void Tray::report(const Status& status) {
    if (status) return;
    MessageBoxW(window_, wide(status.error().text).c_str(), L"Korvex", MB_OK | MB_ICONWARNING);
}

void Tray::run_command(const TrayCommand& command) {
    using K = TrayCommand::Kind;
    switch (command.kind) {
        case K::None:
            break;
        case K::MappingWindow:
            mapping_.show(*control_, window_);
            break;
        case K::Pair: {
            flyout_.close();
            std::string code = control_->start_pairing();
            flyout_.show(*control_, control_->pairing_offer(code), window_);
            break;
        }
        case K::SetRunEntry:
            set_run_entry(command.enable);
            break;
        case K::ToggleLogonTask:
            if (admin_step_running_) break;
            admin_step_running_ = true;
            start_admin_access_step(window_, WM_ADMIN_STEP_DONE, !command.task_present);
            break;
        case K::Exit:
            DestroyWindow(window_);
            break;
        case K::RemoveDevice: {
            Status removed = control_->remove_device(command.client_id);
            refresh();
            report(removed);
            break;
        }
        case K::ChoosePreset: {
            Status saved = control_->choose_preset(command.preset);
            mapping_.follow(*control_);
            report(saved);
            break;
        }
        case K::ChoosePadOutput: {
            Status saved = control_->choose_pad_output(command.output);
            mapping_.follow(*control_);
            report(saved);
            break;
        }
    }
}

void Tray::show_menu() {
    StartupState startup{run_entry_present(), logon_task_present(),
                         korvex::win32::account_is_administrator() ? AdminAvailability::Available
                                                                   : AdminAvailability::StandardAccount,
                         admin_step_running_};
    TrayMenu model = build_tray_menu(control_->status(), startup);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    append_items(menu, model.items);
    POINT cursor{};
    GetCursorPos(&cursor);
    SetForegroundWindow(window_);
    int chosen = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, cursor.x,
                                                 cursor.y, 0, window_, nullptr));
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    run_command(decode_command(chosen, model));
}

HICON draw_tray_icon(int size, int variant) {
    auto pixels = icon_pixels(size, static_cast<IconVariant>(variant));
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // top-down
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (screen) ReleaseDC(nullptr, screen);
    if (!colour) return nullptr;
    std::memcpy(bits, pixels.data(), pixels.size());
    std::vector<std::uint8_t> zero(static_cast<std::size_t>((size + 15) / 16 * 2 * size), 0);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, zero.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
    DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return icon;
}

LRESULT CALLBACK Tray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* tray = static_cast<Tray*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        tray->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray));
    }
    auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!tray) return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        tray->window_ = nullptr;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return tray->handle(message, wparam, lparam);
}

LRESULT Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        if (control_) {
            // Exit drops the mapping window's unsaved edits; its hook goes with it.
            mapping_.destroy();
            flyout_.close();
            Shell_NotifyIconW(NIM_DELETE, &icon_data_);
            control_->release_held_input();
        }
        PostQuitMessage(0);
        return 0;
    }
    if (!control_) return DefWindowProcW(window_, message, wparam, lparam);
    // Logging off, shutting down or restarting for updates: nothing stops
    // it, and once WM_ENDSESSION returns the process may be ended at any
    // moment, so held input is released and the store written here.
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION) {
        if (wparam) {
            // Released and written first, before anything that could take
            // long; then the icon and windows go and every task stops, so
            // that no phone presses a key again, and the process ends.
            mapping_.stop_capture();
            control_->prepare_for_exit();
            DestroyWindow(window_);
            stop_host();
        }
        return 0;
    }
    // Everything below may take the host's lock, which this thread must not
    // wait for while the mapping window's keyboard hook is installed.
    if (message == WM_TRAY_CALLBACK) {
        UINT event = LOWORD(lparam);
        if (event == WM_LBUTTONUP || event == WM_RBUTTONUP) {
            mapping_.stop_capture();
            show_menu();
        }
        if (event == NIN_BALLOONSHOW) balloon_event(BalloonEvent::Shown);
        if (event == NIN_BALLOONHIDE) balloon_event(BalloonEvent::Hidden);
        if (event == NIN_BALLOONTIMEOUT) balloon_event(BalloonEvent::TimedOut);
        if (event == NIN_BALLOONUSERCLICK) {
            mapping_.stop_capture();
            balloon_event(BalloonEvent::Clicked);
        }
        return 0;
    }
    if (message == WM_HOST_NOTIFY) {
        // Held back during a capture; its end posts a refresh that replays them.
        if (wparam < 32) deferred_notify_ |= 1u << wparam;
        if (mapping_.capture_running()) return 0;
        const unsigned codes = std::exchange(deferred_notify_, 0u);
        if (codes & ((1u << kNotifyPairingFinished) | (1u << kNotifyPairingWithdrawn) | (1u << kNotifyPairingNotSaved)))
            flyout_.close();
        refresh();
        std::vector<std::string> unsaved, notices;
        {
            std::lock_guard lock(told_mutex_);
            unsaved.swap(unsaved_pairings_);
            notices.swap(notices_);
        }
        // The newest notice; a balloon replaces the one before anyway.
        if (!notices.empty()) show_balloon(notices.back(), "Korvex");
        for (const auto& text : unsaved) report(fail(text));
        return 0;
    }
    if (message == WM_ADMIN_STEP_DONE) {
        // What the step did is known now, not guessed: the menu shows it.
        admin_step_running_ = false;
        const bool turning_on = wparam != 0;
        const bool declined = lparam == kAdminStepDeclined;
        const auto status = static_cast<unsigned long>(lparam);
        if (!declined && status == static_cast<unsigned long>(AdminStepStatus::Done))
            learn_logon_task(turning_on);
        else
            forget_logon_task();
        if (std::string text = admin_step_message(turning_on, declined, status); !text.empty()) report(fail(text));
        return 0;
    }
    if (message == WM_TIMER && wparam == kNoticeRetryTimer) {
        offer_pad_notice(true);
        return 0;
    }
    if (message == WM_TIMER && wparam == kTrayIconRetryTimer) {
        // Tried again after the capture; the timer goes on until then.
        if (!mapping_.capture_running()) add_icon();
        return 0;
    }
    if (taskbar_created_msg_ != 0 && message == taskbar_created_msg_) {
        mapping_.stop_capture();
        load_icons();
        add_icon();
        return 0;
    }
    if (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE) {
        mapping_.stop_capture();
        load_icons();
        refresh();
        return 0;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace korvex::app::win32
