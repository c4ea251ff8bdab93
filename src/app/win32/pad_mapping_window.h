#pragma once
// The gamepad mapping window ("KorvexPadMapping"): renders the portable
// MappingEdit and maps its controls onto it; captures keys with a low-level
// keyboard hook that exists only while a capture runs. It opens centred in
// the work area of the monitor the pointer is on and is laid out again on
// WM_DPICHANGED, at the DPI that fits that work area. Main thread only.
#include <windows.h>

#include <optional>
#include <vector>

#include "app/pad_mapping_window_model.h"

namespace korvex::host {
class HostControl;
}

namespace korvex::app::win32 {

// The capture result: wParam the HID usage, lParam the MappingMods bits.
inline constexpr UINT WM_CAPTURE_RESULT = WM_APP + 40;

// One window at a time; the object lives on between them (the tray holds it).
class MappingWindow {
public:
    MappingWindow() = default;
    ~MappingWindow();
    MappingWindow(const MappingWindow&) = delete;
    MappingWindow& operator=(const MappingWindow&) = delete;

    // Opens the window on the active mapping, or brings the open one forward.
    // `tray` hears WM_HOST_NOTIFY when a capture ends (its deferred refresh).
    void show(host::HostControl& control, HWND tray);
    // The active mapping was replaced from the tray: the window follows it.
    void follow(host::HostControl& control);
    // Closes at once, dropping unsaved edits (the program ends).
    void destroy();

    // The open window, or null; the message loop gives it dialog keyboard handling.
    HWND window() const { return window_; }

    // While a capture runs the hook is installed and this thread must not wait
    // for the host's lock: SendInput on a runtime thread (which holds that lock)
    // waits for this thread to run the hook.
    bool capture_running() const { return hook_ != nullptr; }
    // Ends a running capture (before this thread does something that takes the lock).
    void stop_capture();

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK capture_hook(int code, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    HWND item(int id) const { return GetDlgItem(window_, id); }
    void create_controls(HINSTANCE instance);
    void refresh();
    void unhook();
    void end_capture();
    void start_capture(CaptureTarget target);
    void save();
    void close();
    void on_command(int id, int notification, LPARAM control);
    void on_trackbar(HWND trackbar);
    void relayout();
    void dpi_changed(unsigned dpi, const RECT& suggested);

    HWND window_ = nullptr;
    HWND tray_ = nullptr;
    host::HostControl* control_ = nullptr;
    std::optional<MappingEdit> edit_;  // while the window is open
    HHOOK hook_ = nullptr;
    KeyCapture key_capture_;
    HFONT font_ = nullptr;
    unsigned dpi_ = 96;         // the monitor's
    unsigned layout_dpi_ = 96;  // the layout's: dpi_, or less where the window would not fit
    std::vector<HWND> controls_;  // in the layout's order
    bool moving_ = false;         // the user is dragging the window
};

}  // namespace korvex::app::win32
