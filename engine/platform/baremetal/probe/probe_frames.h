// The frames the probe draws: RGB565 pictures computed with the arithmetic
// the engine relies on (16.16 fixed point in int32_t and int64_t, float and
// double with division and square roots, a constant colour table), so that
// every core, hard float or soft, and the desktop build give the same pixels.
// Header only: the probe includes it on the board, probe_host.cpp on the
// desktop.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace halvane::probe {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 240;
inline constexpr int kKeys = 4;

// 256 RGB565 colours along a warm ramp, computed at compile time: a constant
// table, which stays in flash.
constexpr std::array<uint16_t, 256> makePalette()
{
    std::array<uint16_t, 256> p{};
    for (int i = 0; i < 256; ++i) {
        const int r = i >> 3;
        const int g = (i * i) >> 10;
        const int b = ((255 - i) * i) >> 11;
        p[static_cast<size_t>(i)] = static_cast<uint16_t>((r << 11) | (g << 5) | b);
    }
    return p;
}
inline constexpr std::array<uint16_t, 256> kPalette = makePalette();

// Scales each channel of an RGB565 colour by level / 31.
inline uint16_t shade(uint16_t c, int32_t level)
{
    const int32_t r = ((c >> 11) & 31) * level / 31;
    const int32_t g = ((c >> 5) & 63) * level / 31;
    const int32_t b = (c & 31) * level / 31;
    return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

// Draws key k into frame (kWidth * kHeight pixels).
inline void drawFrame(uint16_t* frame, int k)
{
    // A centre that moves with the key, in 16.16.
    const int32_t cx = (kWidth / 2 + 17 * k) * 65536 + 32768;
    const int32_t cy = (kHeight / 2 - 11 * k) * 65536;
    // Per frame, in double: a zoom from a square root and a division.
    const double zoom = std::sqrt(2.0 + k) / (1.0 + 0.375 * k);
    const int32_t scale = static_cast<int32_t>(zoom * 4096.0);
    for (int y = 0; y < kHeight; ++y) {
        // Per row, in float: a light level 0..31 falling off with distance.
        const float dy = static_cast<float>(y - kHeight / 2) / static_cast<float>(kHeight);
        const float fall = 1.0f / (1.0f + 3.0f * dy * dy + 0.25f * static_cast<float>(k));
        const int32_t level = static_cast<int32_t>(std::sqrt(fall) * 31.0f);
        const int32_t py = y * 65536 - cy;
        for (int x = 0; x < kWidth; ++x) {
            const int32_t px = x * 65536 - cx;
            // Squared distance in 16.16, through 64-bit products.
            const int64_t d2 = (static_cast<int64_t>(px) * px + static_cast<int64_t>(py) * py) >> 16;
            const int32_t ring = static_cast<int32_t>((d2 >> 12) * scale >> 12);
            const int32_t stripe = (px >> 16) * (py >> 16) / (1 + k);
            frame[y * kWidth + x] = shade(kPalette[static_cast<size_t>((ring + stripe) & 255)], level);
        }
    }
}

// FNV-1a 64 of the pixels, low byte first: the hash the desktop tools print.
inline uint64_t fnv1a64(const uint16_t* pixels, size_t count)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) {
        h = (h ^ (pixels[i] & 0xffu)) * 0x100000001b3ull;
        h = (h ^ (pixels[i] >> 8)) * 0x100000001b3ull;
    }
    return h;
}

} // namespace halvane::probe
