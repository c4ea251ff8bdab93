/*
 * Computes the pairing flyout's pixel geometry at a DPI from the 96-DPI constants in the header:
 * its size, its top-left next to the tray icon, the close box hit test and the QR code's scale and
 * offset. Each function is pure and all share scale_to_dpi's truncating integer arithmetic.
 */
#include "app/flyout_layout.h"

#include <algorithm>

namespace korvex::app {

unsigned flyout_dpi(unsigned system_dpi) { return std::max(system_dpi, 96u); }

// Multiplies before dividing: 320 at 120 DPI gives 320*120/96 = 400, while 7 gives 840/96 = 8,
// truncated.
int scale_to_dpi(int value96, unsigned dpi) { return value96 * static_cast<int>(dpi) / 96; }

Rect scale_to_dpi(Rect r, unsigned dpi) {
    return {scale_to_dpi(r.left, dpi), scale_to_dpi(r.top, dpi), scale_to_dpi(r.right, dpi),
            scale_to_dpi(r.bottom, dpi)};
}

Size flyout_size(unsigned dpi) { return {scale_to_dpi(kFlyoutWidth96, dpi), scale_to_dpi(kFlyoutHeight96, dpi)}; }

Point place_flyout(Rect anchor, Rect work, unsigned dpi) {
    Size size = flyout_size(dpi);
    int centre_x = anchor.left + (anchor.right - anchor.left) / 2;
    // Half the scaled width, done in one division by 192, so it can differ by one pixel from
    // size.width / 2.
    int x = centre_x - kFlyoutWidth96 * static_cast<int>(dpi) / 192;
    int middle_y = work.top + (work.bottom - work.top) / 2;
    int y = anchor.top > middle_y ? anchor.top - size.height - kFlyoutGap : anchor.bottom + kFlyoutGap;
    // max after min: when the flyout does not fit, the lower bound wins.
    x = std::max(std::min(x, work.right - size.width - kFlyoutMargin), work.left + kFlyoutMargin);
    y = std::max(std::min(y, work.bottom - size.height - kFlyoutMargin), work.top + kFlyoutMargin);
    return {x, y};
}

bool in_close_box(Point point, unsigned dpi) {
    const Rect box = scale_to_dpi(kCloseRect, dpi);
    return point.x >= box.left && point.x < box.right && point.y >= box.top && point.y < box.bottom;
}

QrPlacement qr_placement(int n, unsigned dpi) {
    QrPlacement p;
    p.band = scale_to_dpi(kQrBand96, dpi);
    // Worked case at 96 DPI with n = 29: band 200, scale 200/29 = 6, size 174, x = (320-174)/2 =
    // 73, y = 116 + (200-174)/2 = 129. A grid wider than the band keeps scale 1, and its offsets
    // turn negative.
    p.scale = n > 0 ? std::max(p.band / n, 1) : 1;
    p.size = p.scale * n;
    p.x = (scale_to_dpi(kFlyoutWidth96, dpi) - p.size) / 2;
    p.y = scale_to_dpi(kQrBandTop96, dpi) + (p.band - p.size) / 2;
    return p;
}

}  // namespace korvex::app
