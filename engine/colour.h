// RGB565 packing, the channel tables and the bitmap header that describes the
// frame to the window system.
#pragma once

#include <cstdint>

// Clamps each channel to 0..255 and keeps its top 5, 6 and 5 bits.
int32_t packRGB565(int32_t red, int32_t green, int32_t blue);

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
