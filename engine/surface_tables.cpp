// The tables of the picture options: fog levels by depth, fog tables from
// shade tables, and mip levels from a texture and its palette.
#include "private/surface.h"

#include <cmath>

#include "3dengine/colour.h"

namespace halvane {

void buildFogOffsets(const FogSettings& fog, uint32_t* offsets)
{
    const double nearZ = fog.nearZ, range = static_cast<double>(fog.farZ) - fog.nearZ;
    const double last = kFogLevels - 1;
    for (int32_t e = 0; e < kFogOffsetEntries; ++e) {
        const auto entry = static_cast<int16_t>(static_cast<uint16_t>(e));
        double level = last;
        if (entry > 0) {
            // A depth entry d stores the depths 2^32 / z with d <= 65536 / z < d + 1.
            const double z = 65536.0 / (entry + 0.5);
            level = std::floor(last * (z - nearZ) / range + 0.5);
            level = level < 0.0 ? 0.0 : level > last ? last : level;
        }
        offsets[e] = static_cast<uint32_t>(level) * kFogLevelEntries;
    }
}

void buildFogShades(const uint16_t* shades, const uint8_t (&colour)[3], uint16_t* table)
{
    for (int32_t f = 0; f < kFogLevels; ++f) {
        for (int32_t i = 0; i < kFogLevelEntries; ++i) {
            uint8_t rgb[3];
            widenRGB565(shades[i], rgb);
            int32_t c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = rgb[k] + (colour[k] - rgb[k]) * f / (kFogLevels - 1);
            table[f * kFogLevelEntries + i] = static_cast<uint16_t>(packRGB565(c[0], c[1], c[2]));
        }
    }
}

namespace {

// The palette entry nearest (r, g, b) in squared distance, the lowest index
// among equals, never `excluded`.
uint8_t nearestEntry(const uint8_t* palette, int32_t excluded, int32_t r, int32_t g, int32_t b)
{
    int32_t best = -1, bestDistance = 0;
    for (int32_t i = 0; i < 256; ++i) {
        if (i == excluded)
            continue;
        const int32_t dr = palette[4 * i] - r, dg = palette[4 * i + 1] - g, db = palette[4 * i + 2] - b;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return static_cast<uint8_t>(best);
}

}  // namespace

void buildMipLevels(const uint8_t* texels, const uint8_t* palette, int32_t cutout, uint8_t* levels)
{
    // Mean colours repeat (flat areas): the last few answers are kept, keyed
    // by the colour.
    constexpr int32_t kRemembered = 4096;
    int32_t rememberedColour[kRemembered];
    uint8_t rememberedEntry[kRemembered];
    for (int32_t& c : rememberedColour)
        c = -1;
    for (int32_t k = 1; k < kMipLevels; ++k) {
        const int32_t side = 256 >> k, cell = 1 << k;
        uint8_t* block = levels + static_cast<size_t>(k - 1) * 65536;
        for (int32_t row = 0; row < side; ++row) {
            for (int32_t column = 0; column < side; ++column) {
                int32_t sum[3] = {0, 0, 0}, kept = 0;
                for (int32_t y = row * cell; y < (row + 1) * cell; ++y) {
                    for (int32_t x = column * cell; x < (column + 1) * cell; ++x) {
                        const uint8_t t = texels[y * 256 + x];
                        if (t == cutout)
                            continue;
                        for (int c = 0; c < 3; ++c)
                            sum[c] += palette[4 * t + c];
                        ++kept;
                    }
                }
                uint8_t entry;
                if (2 * kept < cell * cell) {
                    entry = static_cast<uint8_t>(cutout);
                } else {
                    int32_t mean[3];
                    for (int c = 0; c < 3; ++c)
                        mean[c] = (sum[c] + kept / 2) / kept;
                    const int32_t key = mean[0] << 16 | mean[1] << 8 | mean[2];
                    const int32_t slot = (key ^ key >> 12) & (kRemembered - 1);
                    if (rememberedColour[slot] != key) {
                        rememberedColour[slot] = key;
                        rememberedEntry[slot] = nearestEntry(palette, cutout, mean[0], mean[1], mean[2]);
                    }
                    entry = rememberedEntry[slot];
                }
                // Repeated over the block: every (row + side * j, column + side * i).
                for (int32_t y = row; y < 256; y += side)
                    for (int32_t x = column; x < 256; x += side)
                        block[y * 256 + x] = entry;
            }
        }
    }
}

}  // namespace halvane
