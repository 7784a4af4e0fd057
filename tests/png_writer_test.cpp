/*
 * Checks the conversion of 16-bit pixels to 24-bit RGB and the writing of PNG files. The file
 * tests make a repeatable noise image, write it to a temporary path, read it back through libpng
 * and compare the pixels. Those tests are built only when HALVANE_HAVE_LIBPNG is defined; the
 * conversion and the failing write are tested without it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png_decode.h"
#include "png_writer.h"


namespace {

TEST(Rgb565ToRgb888, ReplicatesTheTopBitsOfEachChannel)
{
    struct Case {
        uint16_t pixel;
        uint8_t r, g, b;
    };
    // Each channel's bits are repeated below themselves: 5 bits abcde give
    // abcdeabc, 6 bits abcdef give abcdefab.
    const Case cases[] = {
        {0x0000, 0, 0, 0},
        {0xFFFF, 255, 255, 255},
        {0xF800, 255, 0, 0},
        {0x07E0, 0, 255, 0},
        {0x001F, 0, 0, 255},
        {(1 << 11) | (1 << 5) | 1, 8, 4, 8},
        {(16 << 11) | (32 << 5) | 16, 132, 130, 132},
        {(21 << 11) | (42 << 5) | 10, 173, 170, 82},
    };
    for (const Case& c : cases) {
        uint8_t rgb[3];
        rgb565ToRgb888(&c.pixel, 1, rgb);
        EXPECT_EQ(rgb[0], c.r) << std::hex << c.pixel;
        EXPECT_EQ(rgb[1], c.g) << std::hex << c.pixel;
        EXPECT_EQ(rgb[2], c.b) << std::hex << c.pixel;
    }
}

#ifdef HALVANE_HAVE_LIBPNG

// Noise from a fixed seed, so that equal sizes give equal images in every run.
std::vector<uint8_t> testImage(int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint32_t state = 12345;
    for (uint8_t& byte : rgb) {
        state = state * 1103515245u + 12345u;
        // Takes bits 23 to 30, since the low bits of such a generator repeat after short periods.
        byte = static_cast<uint8_t>(state >> 23);
    }
    return rgb;
}

std::string tempPath(const char* name)
{
    // The process id keeps test runs going on at the same time from sharing a file.
    return testing::TempDir() + "halvane_png_" + std::to_string(getpid()) +
           "_" + name;
}

// The built-in encoder's files decode to the same pixels in libpng, which
// checks every chunk's CRC-32 and the stream's Adler-32. 200 x 150 needs two
// stored blocks, 1 x 1 has the smallest stream.
TEST(PngWriter, BuiltInEncoderDecodesToTheSamePixels)
{
    // With a filter byte per row, 200 x 150 gives 150 * 601 = 90150 bytes, above the 65535 a
    // stored block can hold.
    for (const auto& [width, height] : {std::pair{200, 150}, std::pair{1, 1}, std::pair{320, 240}}) {
        const std::vector<uint8_t> rgb = testImage(width, height);
        const std::vector<uint8_t> file = encodePngStored(width, height, rgb.data());
        const std::string path = tempPath("stored.png");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is decoded.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
        int w = 0, h = 0;
        std::vector<uint8_t> decoded;
        std::string error;
        ASSERT_TRUE(decodePng(path, &w, &h, &decoded, &error)) << error;
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_EQ(decoded, rgb) << width << " x " << height;
        std::remove(path.c_str());
    }
}

TEST(PngWriter, WritesTheSameBytesForTheSamePixels)
{
    const std::vector<uint8_t> rgb = testImage(320, 240);
    const std::string first = tempPath("a.png"), second = tempPath("b.png");
    std::string error;
    ASSERT_TRUE(writePng(first.c_str(), 320, 240, rgb.data(), &error)) << error;
    ASSERT_TRUE(writePng(second.c_str(), 320, 240, rgb.data(), &error)) << error;

    // Two files wrong in the same way would still be equal, so the first is decoded too.
    int w = 0, h = 0;
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(decodePng(first, &w, &h, &decoded, &error)) << error;
    EXPECT_EQ(decoded, rgb);

    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytes(first), bytes(second));
    std::remove(first.c_str());
    std::remove(second.c_str());
}

#endif

TEST(PngWriter, ReportsAFileThatCannotBeWritten)
{
    const uint8_t rgb[3] = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(writePng("/nonexistent-dir/x.png", 1, 1, rgb, &error));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(error.rfind("/nonexistent-dir/x.png: cannot be written", 0), 0u) << error;
}

}  // namespace
