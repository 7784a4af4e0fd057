#include <3dengine/colour.h>

#include <gtest/gtest.h>

using namespace halvane;

TEST(Colour, PackRGB565KeepsTopBitsOfClampedChannels)
{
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

TEST(Colour, ChannelTablesHoldEachChannelPacked)
{
    ASSERT_EQ(initDisplay(), 1);
    EXPECT_EQ(g_redTable[255], 0xF800u);
    EXPECT_EQ(g_greenTable[255], 0x07E0u);
    EXPECT_EQ(g_blueTable[255], 0x001Fu);
    EXPECT_EQ(g_redTable[7], 0u);
    EXPECT_EQ(g_greenTable[3], 0u);
    EXPECT_EQ(g_blueTable[7], 0u);
    EXPECT_EQ(g_redTable[8], 1u << 11);
    EXPECT_EQ(g_greenTable[4], 1u << 5);
    EXPECT_EQ(g_blueTable[8], 1u);
    EXPECT_EQ(g_redTable[0x9C], 19u << 11);
    EXPECT_EQ(g_greenTable[0x9C], 39u << 5);
    EXPECT_EQ(g_blueTable[0x9C], 19u);
    for (int32_t i = 0; i < 256; ++i)
        for (int32_t j : {0, 3, 100, 255})
            ASSERT_EQ(g_redTable[i] | g_greenTable[j] | g_blueTable[255 - i], static_cast<uint32_t>(packRGB565(i, j, 255 - i)));
}

TEST(Colour, BitmapHeaderDescribesTopDownBitFieldFrame)
{
    ASSERT_EQ(initDisplay(), 1);
    ASSERT_NE(g_bitmapInfo, nullptr);
    const uint8_t expected[kBitmapInfoSize] = {
        40, 0, 0, 0,              // biSize
        0x40, 0x01, 0, 0,         // biWidth 320
        0x10, 0xFF, 0xFF, 0xFF,   // biHeight -240
        1, 0,                     // biPlanes
        16, 0,                    // biBitCount
        3, 0, 0, 0,               // biCompression: bit fields
        0, 0, 0, 0,               // biSizeImage
        0, 0, 0, 0,               // biXPelsPerMeter
        0, 0, 0, 0,               // biYPelsPerMeter
        0, 0, 0, 0,               // biClrUsed
        0, 0, 0, 0,               // biClrImportant
        0x00, 0xF8, 0, 0,         // red mask
        0xE0, 0x07, 0, 0,         // green mask
        0x1F, 0x00, 0, 0,         // blue mask
    };
    for (int i = 0; i < kBitmapInfoSize; ++i)
        EXPECT_EQ(g_bitmapInfo[i], expected[i]) << "byte " << i;

    // A second call rebuilds the same block in place.
    uint8_t* first = g_bitmapInfo;
    first[20] = 0x77;
    ASSERT_EQ(initDisplay(), 1);
    EXPECT_EQ(g_bitmapInfo, first);
    EXPECT_EQ(g_bitmapInfo[20], 0);
}

TEST(Colour, ChooseDisplayModeSelectsTheUnscaledWindow)
{
    g_displayMode = 2;
    EXPECT_EQ(chooseDisplayMode(), 1);
    EXPECT_EQ(g_displayMode, 0);
}
