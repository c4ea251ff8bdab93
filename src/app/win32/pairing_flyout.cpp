/*
 * Shows a pairing offer as a top-most popup next to the tray icon and withdraws the host's pending
 * code whenever that popup goes away. show() closes any earlier popup, stores the control and
 * offer, encodes the offer's URI into a QR grid, picks the monitor and DPI from the anchor point,
 * and creates the window with this object as its creation parameter. window_proc ties the window
 * to the object through GWLP_USERDATA, and handle() paints and closes it. It closes on
 * deactivation, Escape, a click in the close box, or a timer when it never got activated. Each
 * close path ends in the guarded destroy(), and WM_DESTROY calls withdraw_pairing().
 */
#include "app/win32/pairing_flyout.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/win32/tray.h"
#include "platform/win32/win32_support.h"

namespace korvex::app::win32 {

namespace {

constexpr wchar_t kFlyoutClass[] = L"KorvexPairingFlyout";

RECT to_rect(Rect r) { return {r.left, r.top, r.right, r.bottom}; }

// Asks the shell for the tray icon's screen rectangle. If that fails it returns an empty rectangle
// at the cursor, so the centre computed in show() is then the cursor position itself.
Rect anchor_rect(HWND tray_window) {
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = tray_window;
    id.uID = kTrayIconId;
    RECT r{};
    if (SUCCEEDED(Shell_NotifyIconGetRect(&id, &r))) return {r.left, r.top, r.right, r.bottom};
    POINT cursor{};
    GetCursorPos(&cursor);
    return {cursor.x, cursor.y, cursor.x, cursor.y};
}

}  // namespace

// Creates a fresh font for each call. The negative height asks GDI for a character height rather
// than a cell height. The old object is selected back before DeleteObject, because a font still
// selected into the DC must not be deleted. DT_NOPREFIX makes an '&' in the text print as itself.
void PairingFlyout::draw_text(HDC dc, const std::string& text, Rect rect96, const wchar_t* face, int px, int weight,
                              COLORREF colour) const {
    HFONT font = CreateFontW(-scale_to_dpi(px, dpi_), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face);
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, colour);
    RECT r = to_rect(scale_to_dpi(rect96, dpi_));
    std::wstring w = korvex::win32::wide(text);
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    DeleteObject(font);
}

void PairingFlyout::draw_qr(HDC dc) const {
    // A missing grid or one with no side draws nothing, leaving the white class background.
    if (!qr_ || qr_->side <= 0) return;
    const int n = qr_->side;
    QrPlacement place = qr_placement(n, dpi_);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    // Dark modules become opaque black and light ones white, taken in the same index order as
    // modules.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = qr_->modules[i] ? 0xFF000000u : 0xFFFFFFFFu;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = n;
    // A negative height makes row 0 the top row, so pixels need no vertical flip.
    info.bmiHeader.biHeight = -n;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // COLORONCOLOR drops or repeats whole pixels when stretching rather than blending them, which
    // keeps module edges sharp when an n-by-n grid is scaled up to place.size.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, place.x, place.y, place.size, place.size, 0, 0, n, n, pixels.data(), &info, DIB_RGB_COLORS,
                  SRCCOPY);
}

// A cross of two lines, its stroke scaled with the DPI.
void PairingFlyout::draw_close_box(HDC dc) const {
    const Rect box = scale_to_dpi(kCloseRect, dpi_);
    const int inset = scale_to_dpi(7, dpi_);
    // std::max keeps the stroke at least one pixel wide whatever the scaled value comes out as.
    HPEN pen = CreatePen(PS_SOLID, std::max(scale_to_dpi(2, dpi_), 1), RGB(64, 64, 64));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, box.left + inset, box.top + inset, nullptr);
    LineTo(dc, box.right - inset, box.bottom - inset);
    MoveToEx(dc, box.right - inset, box.top + inset, nullptr);
    LineTo(dc, box.left + inset, box.bottom - inset);
    SelectObject(dc, old);
    DeleteObject(pen);
}

void PairingFlyout::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window_, &ps);
    // Transparent mode lets each text line sit on the white class brush without a filled box
    // behind it.
    SetBkMode(dc, TRANSPARENT);
    draw_text(dc, "Pair New Device", kTitleRect, L"Segoe UI", 18, 600, RGB(32, 32, 32));
    draw_close_box(dc);
    draw_text(dc, offer_.code_groups, kCodeRect, L"Consolas", 44, 700, RGB(0, 0, 0));
    draw_qr(dc);
    draw_text(dc, offer_.lan_line, kLanRect, L"Segoe UI", 13, 400, RGB(64, 64, 64));
    draw_text(dc, offer_.tailscale_line, kTailscaleRect, L"Segoe UI", 13, 400, RGB(64, 64, 64));
    draw_text(dc, offer_.fingerprint_line, kFingerprintRect, L"Segoe UI", 13, 400, RGB(64, 64, 64));
    EndPaint(window_, &ps);
}

// Destroys the flyout once: losing activation during the destruction must
// not start it again.
void PairingFlyout::destroy() {
    if (!window_ || closing_) return;
    closing_ = true;
    DestroyWindow(window_);
}

// WM_NCCREATE carries the `this` that show() passed to CreateWindowExW. window_ is set here,
// before CreateWindowExW returns, so handle() can use it for the first messages. Messages that
// arrive before WM_NCCREATE find no pointer and go to DefWindowProcW.
LRESULT CALLBACK PairingFlyout::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* flyout = static_cast<PairingFlyout*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        flyout->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(flyout));
    }
    auto* flyout = reinterpret_cast<PairingFlyout*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!flyout) return DefWindowProcW(window, message, wparam, lparam);
    // The pointer and window_ are cleared on the last message. After that a late destroy() or
    // close() sees no window and does nothing.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        flyout->window_ = nullptr;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return flyout->handle(message, wparam, lparam);
}

LRESULT PairingFlyout::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT:
            paint();
            return 0;
        case WM_ACTIVATE:
            // Losing activation closes the flyout, which is how a click anywhere else dismisses
            // it.
            if (LOWORD(wparam) == WA_INACTIVE) {
                destroy();
            } else {
                // Active now: losing that closes it from here on.
                KillTimer(window_, kUnactivatedTimer);
            }
            return 0;
        case WM_TIMER:
            // Only fires for a flyout that never became active, because activation kills this
            // timer.
            if (wparam == kUnactivatedTimer) destroy();
            return 0;
        case WM_LBUTTONUP:
            if (in_close_box(Point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, dpi_)) destroy();
            return 0;
        case WM_KEYDOWN:
            if (wparam == VK_ESCAPE) destroy();
            return 0;
        // Setting closing_ here also covers destruction that did not start in destroy(), so a
        // deactivation during teardown cannot call DestroyWindow again.
        case WM_DESTROY:
            // However it closes, the code goes with it.
            closing_ = true;
            control_->withdraw_pairing();
            return 0;
        default:
            return DefWindowProcW(window_, message, wparam, lparam);
    }
}

void PairingFlyout::show(host::HostControl& control, const host::PairingOffer& offer, HWND tray_window) {
    // Only one flyout exists at a time: an open one is destroyed first, which runs its own
    // WM_DESTROY and withdrawal through the previous control_.
    close();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kFlyoutClass;
    // The return value is ignored on purpose, since a second registration fails harmlessly.
    RegisterClassW(&wc);  // already registered after the first flyout

    control_ = &control;
    offer_ = offer;
    qr_ = encode_qr_grid(offer.uri);
    // Reset so that destroy() acts on the new window after an earlier flyout set the flag.
    closing_ = false;

    Rect anchor = anchor_rect(tray_window);
    POINT centre{anchor.left + (anchor.right - anchor.left) / 2, anchor.top + (anchor.bottom - anchor.top) / 2};
    // Sized for the monitor it opens on, whose scale may differ from the
    // system's and may have changed since the program started.
    HMONITOR where = MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST);
    dpi_ = flyout_dpi(korvex::win32::monitor_dpi(where));
    Size size = flyout_size(dpi_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // If GetMonitorInfoW fails, the whole primary screen stands in for the work area.
    Rect work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(where, &monitor))
        work = {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom};
    Point at = place_flyout(anchor, work, dpi_);

    // WS_EX_TOOLWINDOW keeps the flyout off the taskbar. If creation fails, nothing will ever send
    // WM_DESTROY, so the code is withdrawn here directly.
    if (!CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kFlyoutClass, L"Pair New Device", WS_POPUP | WS_BORDER,
                         at.x, at.y, size.width, size.height, nullptr, nullptr, instance, this)) {
        control.withdraw_pairing();
        return;
    }
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    // Windows may refuse the foreground (another program has it and the
    // click did not come to us): then the flyout closes by itself later,
    // unless it is clicked and so activated meanwhile.
    if (!SetForegroundWindow(window_) || GetForegroundWindow() != window_)
        SetTimer(window_, kUnactivatedTimer, kUnactivatedFlyoutMs, nullptr);
}

void PairingFlyout::close() { destroy(); }

}  // namespace korvex::app::win32
