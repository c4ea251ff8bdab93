#pragma once
// The pairing flyout's numbers: its size and place next to the tray icon,
// its painted rectangles and the QR code's scale and offset, all at a DPI.
// Layout is given at 96 DPI and scaled with truncating integer arithmetic.
// The words it shows come ready from the host's pairing offer.

namespace korvex::app {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};
struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

inline constexpr int kFlyoutWidth96 = 320;
inline constexpr int kFlyoutHeight96 = 400;
inline constexpr int kFlyoutGap = 8;     // between icon and flyout
inline constexpr int kFlyoutMargin = 4;  // inside the work area

// The system DPI, at least 96.
unsigned flyout_dpi(unsigned system_dpi);
int scale_to_dpi(int value96, unsigned dpi);
Rect scale_to_dpi(Rect rect96, unsigned dpi);

Size flyout_size(unsigned dpi);

// Top-left corner: centred on the anchor (the icon), above it when the
// icon lies in the lower half of the work area, else below; then clamped
// into the work area (the lower bound wins when it does not fit).
Point place_flyout(Rect anchor, Rect work_area, unsigned dpi);

// Painted rectangles at 96 DPI.
inline constexpr Rect kTitleRect{0, 10, 320, 40};
inline constexpr Rect kCodeRect{0, 44, 320, 108};
inline constexpr Rect kLanRect{0, 324, 320, 342};
inline constexpr Rect kTailscaleRect{0, 342, 320, 360};
// The host key's fingerprint, typed with the code when pairing without the QR.
inline constexpr Rect kFingerprintRect{0, 360, 320, 378};
// The close box in the top right corner, drawn as a cross.
inline constexpr Rect kCloseRect{290, 6, 314, 30};
inline constexpr int kQrBandTop96 = 116;
inline constexpr int kQrBand96 = 200;

struct QrPlacement {
    int band = 0;   // the square band's side
    int scale = 0;  // pixels per module, at least 1
    int size = 0;   // drawn side: scale * n
    int x = 0, y = 0;
    bool operator==(const QrPlacement&) const = default;
};

// Whether a point of the flyout's client area (pixels at `dpi`) lies in the
// close box.
bool in_close_box(Point point, unsigned dpi);

// How long a flyout that never became the active window stays: it would
// never see its deactivation or Escape, and must not keep a live code on
// top for ever.
inline constexpr unsigned kUnactivatedFlyoutMs = 120'000;

// Where a QR grid of side n (quiet zone included) is drawn.
QrPlacement qr_placement(int n, unsigned dpi);

}  // namespace korvex::app
