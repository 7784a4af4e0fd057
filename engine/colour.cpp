/*
 * Saturates three channels, then packs them into the low 16 bits, red highest.
 */
#include "3dengine/colour.h"

namespace halvane {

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
    // Unclamped, a green of 256 would give 64 << 5 = 2048, which is red's lowest bit.
    green = clampChannel(green);
    blue = clampChannel(blue);
    return ((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3);
}

}  // namespace halvane
