#pragma once
// The pairing flyout: QR code, the code in two groups and the addresses,
// next to the tray icon. Closing it for any reason withdraws the code.
#include <windows.h>

#include <optional>

#include "app/flyout_layout.h"
#include "core/protocol/qr_grid.h"
#include "host/host.h"

namespace korvex::app::win32 {

// One flyout at a time; the object lives on between them (the tray holds it).
class PairingFlyout {
public:
    PairingFlyout() = default;
    PairingFlyout(const PairingFlyout&) = delete;
    PairingFlyout& operator=(const PairingFlyout&) = delete;

    // `offer` is that of the host's pending code; `control` must outlive the
    // flyout (the tray closes it before the host stops).
    void show(host::HostControl& control, const host::PairingOffer& offer, HWND tray_window);
    void close();

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void paint();
    void draw_text(HDC dc, const std::string& text, Rect rect96, const wchar_t* face, int px, int weight,
                   COLORREF colour) const;
    void draw_qr(HDC dc) const;
    void destroy();

    static constexpr UINT_PTR kUnactivatedTimer = 1;
    void draw_close_box(HDC dc) const;
    HWND window_ = nullptr;
    host::HostControl* control_ = nullptr;  // withdraws the code on close
    host::PairingOffer offer_;
    std::optional<QrGrid> qr_;
    unsigned dpi_ = 96;
    bool closing_ = false;
};

}  // namespace korvex::app::win32
