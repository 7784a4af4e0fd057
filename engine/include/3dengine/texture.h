// 8-bit palettised bitmaps used as 256x256 textures, and their shade tables.
#pragma once

#include <cstdint>
#include <string>

namespace halvane {

struct Texture {
    int32_t width;
    int32_t height;        // as the file states it: negative for a top-down file
    int32_t bitsPerPixel;
    int32_t stride;        // bytes per row, a multiple of 4
    uint8_t* pixels;       // |height| rows of stride bytes, top row first
    uint8_t* palette;      // 256 entries of red, green, blue, 0; null without a colour table.
                           // After paletteToRGB565: 256 uint16_t RGB565 values.
};

// 32 light levels x 256 palette indices of RGB565; entry (L, i) at L * 256 + i.
struct ShadeTable {
    uint16_t entries[32 * 256];
};

constexpr int kBitmapOk = 1;
constexpr int kBitmapCannotOpen = -1;
constexpr int kBitmapNotAccepted = -2;

// 1 when loaded; -1 when the file cannot be opened; -2 when it is not accepted.
// On failure the texture is left cleared and, when reason is given, it receives
// a short description of the problem (without the file name).
int loadBitmap(const char* path, Texture* texture, std::string* reason = nullptr);
void buildShadeTable(const Texture* texture, ShadeTable* shades);
void freeBitmap(Texture* texture);
void paletteToRGB565(Texture* texture);

}  // namespace halvane
