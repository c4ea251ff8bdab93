/*
 * Rasterises the capsule icon pixel by pixel from a signed distance to a rounded rectangle, then
 * packs the result into .ico bytes. icon_pixels yields premultiplied BGRA rows top-down; ico_image
 * turns them back to straight alpha, writes them bottom-up after a 40-byte BITMAPINFOHEADER and
 * appends a zero AND mask; ico_file writes the 6-byte header and one 16-byte directory entry per
 * size, then the images in the same order, with offsets accumulated.
 */
#include "app/icon_pixels.h"

#include <algorithm>
#include <cmath>

namespace korvex::app {

namespace {

struct Rgb {
    double r, g, b;
};

// Linear blend per channel: amount 0 gives `under`, 1 gives `over`, 0.5 the midpoint.
Rgb mix(Rgb under, Rgb over, double amount) {
    return {under.r + (over.r - under.r) * amount, under.g + (over.g - under.g) * amount,
            under.b + (over.b - under.b) * amount};
}

constexpr Rgb kLight{240, 240, 240};
constexpr Rgb kDark{36, 36, 36};
constexpr Rgb kGreen{59, 181, 90};
constexpr Rgb kBar{64, 64, 64};

}  // namespace

std::vector<std::uint8_t> icon_pixels(int size, IconVariant variant) {
    // A size of zero or less gives an empty buffer, and the loops below do not run.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size > 0 ? size : 0) * static_cast<std::size_t>(size) * 4);
    const double s = size;
    // The corner radius equals the half-width 0.24*s, so the horizontal inset below is zero and
    // both ends are full semicircles; the half-height is 0.42*s, about 15.4 by 26.9 pixels at 32.
    const double r = 0.24 * s;
    // Width of the outline and of the bar, at least 1.5 pixels; at size 16, 0.09*16 = 1.44 is
    // raised to 1.5.
    const double w = std::max(0.09 * s, 1.5);
    // A dark rim around the glyph: the light outline alone vanishes on a
    // light taskbar (Windows 11's is RGB 243) and the green body has less
    // than 3:1 against it; the rim gives both a dark edge there, while on a
    // dark taskbar the light outline and the green carry the contrast.
    const double rim = std::max(0.06 * s, 1.0);
    const bool ready = variant == IconVariant::Ready;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double qx = std::abs(px - 0.5 * s) - (0.24 * s - r);
            const double qy = std::abs(py - 0.5 * s) - (0.42 * s - r);
            // Signed distance to the capsule's edge, negative inside.
            const double d = std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - r;
            // Antialiased coverage of the capsule grown by `rim`: 1 from half a pixel inside that
            // grown edge, 0 from half a pixel outside. Skipped pixels keep the vector's zero
            // bytes, fully transparent.
            const double coverage = std::clamp(0.5 - (d - rim), 0.0, 1.0);
            if (coverage <= 0) continue;
            // Coverage of the capsule proper; where it is 0 but coverage is not, the colour stays
            // kDark, which is the rim.
            const double body = std::clamp(0.5 - d, 0.0, 1.0);
            Rgb colour;
            if (ready) {
                // Light outline of width w, dark inside (the same dark as the rim).
                const double ring = std::max(body - std::clamp(0.5 - (d + w), 0.0, 1.0), 0.0);
                colour = mix(kDark, kLight, ring);
            } else {
                colour = mix(kDark, kGreen, body);
            }
            // A vertical strip w wide, centred, between 0.08*s and 0.46*s, drawn only strictly
            // inside the capsule and always fully opaque.
            const bool bar = py < 0.46 * s && std::abs(px - 0.5 * s) < w / 2 && py > 0.08 * s && d < 0;
            if (bar) colour = ready ? kLight : kBar;
            const double alpha = bar ? 1.0 : coverage;
            std::uint8_t* p = &out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4];
            // Alpha is truncated and each channel premultiplied by it: alpha 0.5 gives a = 127,
            // and green 181 becomes 181*127/255 = 90.
            const auto a = static_cast<unsigned>(alpha * 255);
            p[0] = static_cast<std::uint8_t>(static_cast<unsigned>(colour.b) * a / 255);
            p[1] = static_cast<std::uint8_t>(static_cast<unsigned>(colour.g) * a / 255);
            p[2] = static_cast<std::uint8_t>(static_cast<unsigned>(colour.r) * a / 255);
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    return out;
}

namespace {

// Little-endian: 0x1234 is written as 0x34, 0x12; bits above 16 are dropped.
void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One image entry: BITMAPINFOHEADER (height doubled for the mask), the
// colour rows bottom-up, then an all-zero 1-bit mask (alpha decides).
std::vector<std::uint8_t> ico_image(int size, IconVariant variant) {
    const auto pixels = icon_pixels(size, variant);
    const auto n = static_cast<std::uint32_t>(size);
    // Each mask row holds one bit per pixel, padded to 4 bytes: 16 pixels give (47/32)*4 = 4
    // bytes, 48 pixels give 8.
    const std::uint32_t mask_row = (n + 31) / 32 * 4;
    std::vector<std::uint8_t> out;
    put32(out, 40);
    put32(out, n);
    // Twice the height, because the entry holds the colour rows followed by the mask rows.
    put32(out, n * 2);
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    // Image byte count: at 16 pixels, 16*16*4 + 4*16 = 1088.
    put32(out, n * n * 4 + mask_row * n);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * n + static_cast<std::size_t>(x)) * 4];
            const unsigned alpha = p[3];
            for (int c = 0; c < 3; ++c)
                out.push_back(alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, p[c] * 255u / alpha)));
            out.push_back(p[3]);
        }
    }
    // The mask is all zero, so alpha alone decides what shows.
    out.insert(out.end(), static_cast<std::size_t>(mask_row) * n, 0);
    return out;
}

}  // namespace

std::vector<std::uint8_t> ico_file(std::span<const int> sizes, IconVariant variant) {
    std::vector<std::vector<std::uint8_t>> images;
    for (int size : sizes) images.push_back(ico_image(size, variant));
    std::vector<std::uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(images.size()));
    // The first image starts after the header and every directory entry: two sizes give 6 + 32 =
    // 38.
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // sizes[i] matches images[i] because the images were built in the order of `sizes`.
        const int size = sizes[i];
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));  // 0 means 256
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(images[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

}  // namespace korvex::app
