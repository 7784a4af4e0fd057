#include "3dengine/colour.h"

#include <cstdlib>
#include <cstring>

namespace halvane {

uint32_t g_redTable[256];
uint32_t g_greenTable[256];
uint32_t g_blueTable[256];
uint8_t* g_bitmapInfo = nullptr;
int32_t g_displayMode = 0;

static int32_t clampChannel(int32_t value)
{
    if (value > 255)
        return 255;
    if (value < 0)
        return 0;
    return value;
}

int32_t packRGB565(int32_t red, int32_t green, int32_t blue)
{
    red = clampChannel(red);
    green = clampChannel(green);
    blue = clampChannel(blue);
    return ((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3);
}

// The header is written byte by byte, least significant byte first, so the
// block is the same on every host and compiler.
static void put16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

static void put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

int initDisplay()
{
    // One block for the life of the process; a second call reuses it.
    if (!g_bitmapInfo) {
        g_bitmapInfo = static_cast<uint8_t*>(std::malloc(kBitmapInfoSize));
        if (!g_bitmapInfo)
            return 0;
    }
    uint8_t* info = g_bitmapInfo;
    std::memset(info, 0, 40);
    put32(info + 0, 40);                                // biSize
    put32(info + 4, 320);                               // biWidth
    put32(info + 8, static_cast<uint32_t>(-240));       // biHeight: top row first
    put16(info + 12, 1);                                // biPlanes
    put16(info + 14, 16);                               // biBitCount
    put32(info + 16, 3);                                // biCompression: bit fields
    put32(info + 40, 0xF800);                           // red mask
    put32(info + 44, 0x07E0);                           // green mask
    put32(info + 48, 0x001F);                           // blue mask

    for (int32_t i = 0; i < 256; ++i) {
        g_redTable[i] = static_cast<uint32_t>(packRGB565(i, 0, 0)) & 0xFFFF;
        g_greenTable[i] = static_cast<uint32_t>(packRGB565(0, i, 0)) & 0xFFFF;
        g_blueTable[i] = static_cast<uint32_t>(packRGB565(0, 0, i)) & 0xFFFF;
    }
    return 1;
}

int chooseDisplayMode()
{
    g_displayMode = 0;
    return 1;
}

}  // namespace halvane
