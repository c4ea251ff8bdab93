#pragma once
// The notification-area icon, its menu and commands, and the hidden tray
// window that owns them, and the running host. Main thread only; the host's
// threads reach it only by posting WM_HOST_NOTIFY.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "app/pad_notice.h"
#include "app/startup_rules.h"
#include "app/tray_model.h"
#include "app/win32/pad_mapping_window.h"
#include "app/win32/pairing_flyout.h"
#include "host/host.h"
#include "platform/os_host_platform.h"

namespace korvex::app::win32 {

// The installer finds the running program by this window class.
inline constexpr wchar_t kTrayClass[] = L"KorvexTrayWindow";

inline constexpr UINT WM_TRAY_CALLBACK = WM_APP + 1;
inline constexpr UINT WM_HOST_NOTIFY = WM_APP + 2;
// The elevated administrator-access step ended (admin_access.h).
inline constexpr UINT WM_ADMIN_STEP_DONE = WM_APP + 3;
inline constexpr UINT kTrayIconId = 1;
// The tray window's timer that tries the icon again.
inline constexpr UINT_PTR kTrayIconRetryTimer = 1;
// The timer that offers a held-back one-time notice again.
inline constexpr UINT_PTR kNoticeRetryTimer = 2;

class Tray {
public:
    // The hidden window, without an icon yet; null when it cannot be made.
    static std::unique_ptr<Tray> create(HINSTANCE instance);
    // Stops the host in order (the control, then the host, then its seams).
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    HWND window() const { return window_; }

    // Takes the started host, hears its events and puts the icon up. Where
    // the notification area is not there yet (a start at login before the
    // shell's taskbar), the icon is tried again every second.
    void run(std::unique_ptr<OsHostPlatform> platform, std::unique_ptr<host::RunningHost> host);

    // A balloon on the icon, given once; an icon still waiting for the
    // notification area takes it along when it goes in.
    void show_balloon(std::string_view text, std::string_view title);
    // The gamepad's one-time notice, once its marker is missing (after run):
    // after any start-up notice, held back while the system does not
    // welcome notifications (tried again each minute), its marker written
    // once the shell showed it; a click on it opens the installed guide.
    void show_pad_notice(const PadNotice& notice);

    // The window the message loop gives dialog keyboard handling, or null.
    HWND dialog_window() const { return mapping_.window(); }

private:
    Tray() = default;
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    // On the host's threads: an event (the 1 ms timer resolution follows
    // the established sessions), or a change of its status.
    void host_event(const HostEvent& event);
    void status_changed();

    // The subscriptions end, then the host stops (releasing and writing
    // what it holds), then the seams it used go; again is nothing.
    void stop_host();
    void update_icon_and_tip();
    void put_icon();
    void load_icons();
    void add_icon();
    void refresh();
    void show_menu();
    void run_command(const TrayCommand& command);
    void report(const Status& status);
    void put_balloon(std::string_view text, std::string_view title, DWORD flags);
    void offer_pad_notice(bool waited);
    void balloon_event(BalloonEvent event);
    void open_guide();

    HWND window_ = nullptr;  // null again once the window is destroyed
    // Set before the host starts and never changed: what other threads post to.
    HWND notify_window_ = nullptr;
    UINT taskbar_created_msg_ = 0;
    // Outlives the host, whose threads count in it through host_event.
    TimerResolutionCounter timer_sessions_;
    // Declared in this order so the subscriptions end first, then the host
    // stops (its destruction runs the shut-down order), then the seams it used.
    std::unique_ptr<OsHostPlatform> platform_;
    std::unique_ptr<host::RunningHost> host_;
    host::HostControl* control_ = nullptr;  // the host's, while it runs
    host::Subscription events_;
    host::Subscription status_changes_;
    NOTIFYICONDATAW icon_data_{};
    HICON ready_icon_ = nullptr;
    HICON controlled_icon_ = nullptr;
    int icon_size_ = 0;
    // The elevated step is waiting for its prompt or running.
    bool admin_step_running_ = false;
    // WM_HOST_NOTIFY codes (bit = code) held back while a key capture runs.
    unsigned deferred_notify_ = 0;
    // Pairings the host could not save and the host's notices, told by the
    // UI thread.
    std::mutex told_mutex_;
    std::vector<std::string> unsaved_pairings_;
    std::vector<std::string> notices_;
    // The one-time notice waiting for the system to welcome it, and the one
    // the balloon carries.
    std::optional<PadNotice> pending_notice_;
    NoticeBalloon notice_balloon_;
    PairingFlyout flyout_;
    MappingWindow mapping_;
};

// The icon drawn from icon_pixels; null on failure.
HICON draw_tray_icon(int size, int variant);

}  // namespace korvex::app::win32
