/*
 * Checks that packing a colour into 5-6-5 bits agrees with three per-channel lookup tables, first
 * at chosen edge inputs, then over the full 0..255 range.
 */
#include <3dengine/colour.h>

#include <gtest/gtest.h>

using namespace halvane;

TEST(Colour, PackRGB565KeepsTopBitsOfClampedChannels)
{
    // Channels are clamped to 0..255 before their low bits are dropped: 300, -5, 128 becomes 255,
    // 0, 128, which packs as 31, 0, 16.
    struct Case {
        int32_t r, g, b, expected;
    } cases[] = {
        {255, 255, 255, 0xFFFF},
        {0, 0, 0, 0},
        {8, 4, 8, (1 << 11) | (1 << 5) | 1},
        {7, 3, 7, 0},
        {255, 0, 0, 0xF800},
        {0, 255, 0, 0x07E0},
        {0, 0, 255, 0x001F},
        {300, -5, 128, (31 << 11) | 16},
        {256, 1000, -1, 0xF800 | 0x07E0},
        {INT32_MIN, INT32_MAX, 200, (63 << 5) | 25},
        {0x1234, 0, 0, 0xF800},  // clamped, not masked
    };
    for (const Case& c : cases)
        EXPECT_EQ(packRGB565(c.r, c.g, c.b), c.expected) << c.r << ", " << c.g << ", " << c.b;
}

// The channel tables are constants, so their entries are known at compile time.
static_assert(redTable[255] == 0xF800u && greenTable[255] == 0x07E0u && blueTable[255] == 0x001Fu);
static_assert(redTable[7] == 0u && greenTable[3] == 0u && blueTable[7] == 0u);
static_assert(redTable[8] == 1u << 11 && greenTable[4] == 1u << 5 && blueTable[8] == 1u);
// 0x9C is 156: 156 >> 3 gives 19 for red and blue, 156 >> 2 gives 39 for green.
static_assert(redTable[0x9C] == 19u << 11 && greenTable[0x9C] == 39u << 5 && blueTable[0x9C] == 19u);

TEST(Colour, ChannelTablesHoldEachChannelPacked)
{
    for (int32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(redTable[i], static_cast<uint32_t>(packRGB565(i, 0, 0))) << i;
        ASSERT_EQ(greenTable[i], static_cast<uint32_t>(packRGB565(0, i, 0))) << i;
        ASSERT_EQ(blueTable[i], static_cast<uint32_t>(packRGB565(0, 0, i))) << i;
    }
    // Entries are already shifted into separate bit fields, so OR joins them. Blue runs backwards,
    // so it never equals red and a swap would show.
    for (int32_t i = 0; i < 256; ++i)
        for (int32_t j : {0, 3, 100, 255})
            ASSERT_EQ(redTable[i] | greenTable[j] | blueTable[255 - i], static_cast<uint32_t>(packRGB565(i, j, 255 - i)));
}
