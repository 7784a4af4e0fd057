// RGB565 packing, the channel tables and the bitmap header that describes the
// frame to the window system.
#pragma once

#include <cstdint>

namespace halvane {

// Clamps each channel to 0..255 and keeps its top 5, 6 and 5 bits.
int32_t packRGB565(int32_t red, int32_t green, int32_t blue);

// An RGB565 pixel widened to 8 bits a channel by bit replication (the top
// bits repeated below): 0 stays 0, full scale becomes 255. Every picture of a
// frame (PNG files, the web page's canvas) is made with it.
inline void widenRGB565(uint32_t pixel, uint8_t* rgb)
{
    const uint32_t r = (pixel >> 11) & 31;
    const uint32_t g = (pixel >> 5) & 63;
    const uint32_t b = pixel & 31;
    rgb[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    rgb[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    rgb[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

extern uint32_t g_redTable[256];
extern uint32_t g_greenTable[256];
extern uint32_t g_blueTable[256];

// 52 bytes: a 16-bit bit-field BITMAPINFOHEADER (320 x -240) and the three
// RGB565 masks, little-endian on every platform. Null before initDisplay.
extern uint8_t* g_bitmapInfo;
constexpr int kBitmapInfoSize = 52;

// 0: unscaled window; 1: sizeable stretched window; 2: full-screen popup.
extern int32_t g_displayMode;

// Builds g_bitmapInfo and the channel tables; 1, or 0 when the block cannot be allocated.
int initDisplay();
// Sets g_displayMode to 0 and returns 1.
int chooseDisplayMode();

}  // namespace halvane
