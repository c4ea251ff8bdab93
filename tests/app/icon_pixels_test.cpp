// The icon pixels and the .ico files built from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/icon_pixels.h"

namespace korvex::app {
namespace {

std::array<int, 4> pixel(const std::vector<std::uint8_t>& p, int size, int x, int y) {
    auto i = static_cast<std::size_t>((y * size + x) * 4);
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
}

TEST(IconPixels, ShapeColoursAndPremultiplication) {
    const int s = 32;
    auto ready = icon_pixels(s, IconVariant::Ready);
    auto controlled = icon_pixels(s, IconVariant::Controlled);
    ASSERT_EQ(ready.size(), 32u * 32 * 4);
    // Corners lie outside the capsule and its rim: transparent.
    EXPECT_EQ(pixel(ready, s, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(controlled, s, 31, 31), (std::array<int, 4>{0, 0, 0, 0}));
    // The bar in the upper half: light for ready, dark for controlled.
    EXPECT_EQ(pixel(ready, s, 16, 8), (std::array<int, 4>{240, 240, 240, 255}));
    EXPECT_EQ(pixel(controlled, s, 16, 8), (std::array<int, 4>{64, 64, 64, 255}));
    // The lower middle: green body when controlled, the dark fill when ready.
    EXPECT_EQ(pixel(controlled, s, 16, 22), (std::array<int, 4>{90, 181, 59, 255}));
    EXPECT_EQ(pixel(ready, s, 16, 22), (std::array<int, 4>{36, 36, 36, 255}));
    // Just inside the edge: the light outline, or the green body.
    EXPECT_EQ(pixel(controlled, s, 9, 16), (std::array<int, 4>{90, 181, 59, 255}));
    EXPECT_EQ(pixel(ready, s, 9, 16), (std::array<int, 4>{240, 240, 240, 255}));
    // Just outside it: the dark rim on both.
    EXPECT_EQ(pixel(ready, s, 7, 16), (std::array<int, 4>{36, 36, 36, 255}));
    EXPECT_EQ(pixel(controlled, s, 7, 16), (std::array<int, 4>{36, 36, 36, 255}));
    // Every colour channel is at most its alpha (premultiplied).
    for (const auto* p : {&ready, &controlled})
        for (std::size_t i = 0; i < p->size(); i += 4)
            for (int c = 0; c < 3; ++c) ASSERT_LE((*p)[i + static_cast<std::size_t>(c)], (*p)[i + 3]);
}

// Relative luminance of an sRGB grey or colour, as contrast ratios use it.
double luminance(double r, double g, double b) {
    auto linear = [](double c) {
        c /= 255;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double contrast(double l1, double l2) { return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05); }

TEST(IconPixels, EachVariantStandsOutOnLightDarkAndHighContrastTaskbars) {
    // Share of the icon's square, composited on the taskbar, that differs
    // from the taskbar by at least 3:1. The former light outline left 0 %
    // on Windows 11's light taskbar (RGB 243).
    struct Background {
        const char* name;
        int grey;
    };
    const Background backgrounds[] = {{"light", 243}, {"dark", 32}, {"high contrast black", 0},
                                      {"high contrast white", 255}};
    for (IconVariant variant : {IconVariant::Ready, IconVariant::Controlled}) {
        for (int size : {16, 20, 24, 32, 40, 48}) {
            const auto pixels = icon_pixels(size, variant);
            for (const auto& bg : backgrounds) {
                const double bg_luminance = luminance(bg.grey, bg.grey, bg.grey);
                int standing_out = 0;
                for (std::size_t i = 0; i < pixels.size(); i += 4) {
                    const double keep = 1.0 - pixels[i + 3] / 255.0;
                    const double b = pixels[i] + bg.grey * keep, g = pixels[i + 1] + bg.grey * keep,
                                 r = pixels[i + 2] + bg.grey * keep;
                    if (contrast(luminance(r, g, b), bg_luminance) >= 3.0) ++standing_out;
                }
                const double share = 100.0 * standing_out / (size * size);
                EXPECT_GE(share, 15.0) << (variant == IconVariant::Ready ? "ready" : "controlled") << " at " << size
                                       << " px on " << bg.name << ": " << share << " %";
            }
        }
    }
}

TEST(IconFile, DirectoryAndImages) {
    const std::array sizes{16, 48, 256};
    auto file = ico_file(sizes, IconVariant::Controlled);
    auto u16 = [&](std::size_t at) { return file[at] | file[at + 1] << 8; };
    auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
    EXPECT_EQ(u16(0), 0);
    EXPECT_EQ(u16(2), 1);  // icon
    ASSERT_EQ(u16(4), 3);
    std::size_t expected_offset = 6 + 3 * 16;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t entry = 6 + i * 16;
        const auto n = static_cast<std::uint32_t>(sizes[i]);
        EXPECT_EQ(file[entry], sizes[i] == 256 ? 0 : sizes[i]);
        EXPECT_EQ(u16(entry + 6), 32);
        const std::uint32_t bytes = u32(entry + 8), offset = u32(entry + 12);
        EXPECT_EQ(offset, expected_offset);
        EXPECT_EQ(bytes, 40 + n * n * 4 + (n + 31) / 32 * 4 * n);
        EXPECT_EQ(u32(offset + 4), n);
        EXPECT_EQ(u32(offset + 8), 2 * n);
        expected_offset += bytes;
    }
    EXPECT_EQ(file.size(), expected_offset);
    // Straight alpha in the file: the first image's bottom row comes first;
    // an edge pixel of partial alpha keeps its full colour.
    auto pixels = icon_pixels(16, IconVariant::Controlled);
    bool partial_seen = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            auto p = pixel(pixels, 16, x, y);
            if (p[3] == 0 || p[3] == 255) continue;
            std::size_t at = 6 + 3 * 16 + 40 + static_cast<std::size_t>(((15 - y) * 16 + x) * 4);
            // Undoing the premultiplication loses at most 255 / alpha.
            for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(file[at + c], p[c] * 255 / p[3], 1);
            EXPECT_EQ(file[at + 3], p[3]);
            partial_seen = true;
        }
    EXPECT_TRUE(partial_seen);
}

}  // namespace
}  // namespace korvex::app
