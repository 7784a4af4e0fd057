// RGB565 packing, widening and the channel tables.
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

// The channel tables: entry i holds packRGB565 of i in the table's own
// channel and 0 in the other two, so the RGB565 colour of r, g, b is
// redTable[r] | greenTable[g] | blueTable[b]. Constant.
struct ChannelTable {
    uint32_t entries[256];
    constexpr uint32_t operator[](int i) const { return entries[i]; }
};

constexpr ChannelTable channelTable(int shift, int keep)
{
    ChannelTable t{};
    for (int i = 0; i < 256; ++i)
        t.entries[i] = static_cast<uint32_t>((i >> (8 - keep)) << shift);
    return t;
}

inline constexpr ChannelTable redTable = channelTable(11, 5);
inline constexpr ChannelTable greenTable = channelTable(5, 6);
inline constexpr ChannelTable blueTable = channelTable(0, 5);

}  // namespace halvane
