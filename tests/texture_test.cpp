/*
 * Checks bitmap loading, freeing and the colour tables made from a palette, by building bitmap
 * files byte by byte and comparing the results with expected values. A Bmp record describes a
 * file, bmpBytes turns it into bytes, the fixture writes those into a directory of its own, and
 * loadBitmap reads them back into a Texture. Refused files are checked by status, exact reason
 * text and a cleared record, so a change of wording in the loader breaks these tests. The shade
 * table tests need no file: they use a palette filled in by hand.
 */
#include <3dengine/colour.h>
#include <3dengine/texture.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using namespace halvane;

namespace {

// The fields of a bitmap file as the writer below lays it out: 14-byte file
// header, 40-byte information header, colour table, pixel rows as stored.
struct Bmp {
    uint8_t magic[2] = {'B', 'M'};
    int32_t width = 256;
    // Positive for rows stored bottom first, negative for top first, as the bitmap format has it.
    int32_t height = 256;
    uint16_t planes = 1;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    // 0 stands for the full 256 entries at 8 bits, so a shorter colour table needs its count set
    // here.
    uint32_t coloursUsed = 0;
    // The writer puts out 40 bytes of header even for a smaller value, so a shorter header has to
    // be built by hand, as the OS/2 core header test does.
    uint32_t infoSize = 40;            // bytes after the first 40 are zero
    uint32_t gap = 0;                  // bytes between the colour table and the rows
    // Wider than the 32-bit field in the file, so that -1 cannot be mistaken for an offset a test
    // wants stored, 0 included.
    int64_t offBits = -1;              // bfOffBits as stored; -1: where the rows are
    std::vector<uint8_t> colourTable;  // as stored: blue, green, red, reserved
    std::vector<uint8_t> rows;         // as stored, padding included
};

// Stores the low byte first, the order of the bitmap format, and drops anything above 16 bits.
void put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low byte first as well. Signed fields come in through a cast, so a height of -256 is stored as
// 00 FF FF FF.
void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> bmpBytes(const Bmp& bmp)
{
    std::vector<uint8_t> out;
    out.push_back(bmp.magic[0]);
    out.push_back(bmp.magic[1]);
    // Where the rows really start. For squareBmp this is 14 + 40 + 1024 = 1078, and with 65536
    // bytes of rows the file has 66614 bytes; both numbers turn up in the expected reasons below.
    const uint32_t rowsAt = static_cast<uint32_t>(14 + bmp.infoSize + bmp.colourTable.size() + bmp.gap);
    const uint32_t offBits = bmp.offBits < 0 ? rowsAt : static_cast<uint32_t>(bmp.offBits);
    // Worked out from the real position of the rows, so a false offBits changes the offset field
    // and leaves the file size true.
    put32(out, static_cast<uint32_t>(rowsAt + bmp.rows.size()));  // bfSize
    put32(out, 0);                                                  // bfReserved1, 2
    put32(out, offBits);
    put32(out, bmp.infoSize);
    put32(out, static_cast<uint32_t>(bmp.width));
    put32(out, static_cast<uint32_t>(bmp.height));
    put16(out, bmp.planes);
    put16(out, bmp.bitCount);
    put32(out, bmp.compression);
    put32(out, static_cast<uint32_t>(bmp.rows.size()));  // biSizeImage
    put32(out, 2835);                                     // resolution
    put32(out, 2835);
    put32(out, bmp.coloursUsed);
    put32(out, 0);  // biClrImportant
    if (bmp.infoSize > 40)
        out.insert(out.end(), bmp.infoSize - 40, 0);
    out.insert(out.end(), bmp.colourTable.begin(), bmp.colourTable.end());
    // Filler that is not zero, so that rows read from straight after the colour table would show
    // up as wrong pixels.
    out.insert(out.end(), bmp.gap, 0xCC);
    out.insert(out.end(), bmp.rows.begin(), bmp.rows.end());
    return out;
}

// The image used by most cases: pixel (row r from the top, column c).
uint8_t pixelAt(int r, int c)
{
    // The sum wraps at 256: row 8, column 3 gives 248 + 21 + 1 = 270, stored as 14. Neighbours in
    // a row differ by 7 modulo 256, so a plain row holds no two equal bytes side by side, which
    // the run-length test relies on for its literal stretches.
    return static_cast<uint8_t>(r * 31 + c * 7 + (r >> 3));
}

// A 256 x 256 8-bit file with a full colour table: entry i stored as
// blue i, green 255 - i, red i / 2, reserved 0xEE.
Bmp squareBmp(bool topDown)
{
    Bmp bmp;
    bmp.height = topDown ? -256 : 256;
    // The four bytes of an entry differ in their formulas so that swapped channels are noticed:
    // entry 200 is stored as 200, 55, 100, 0xEE. The reserved byte is not zero, to show that the
    // loader writes its own 0 there.
    for (int i = 0; i < 256; ++i) {
        bmp.colourTable.push_back(static_cast<uint8_t>(i));
        bmp.colourTable.push_back(static_cast<uint8_t>(255 - i));
        bmp.colourTable.push_back(static_cast<uint8_t>(i / 2));
        bmp.colourTable.push_back(0xEE);
    }
    // k counts rows as stored and r is the image row. Bottom-up, stored row 0 is image row 255, so
    // both layouts describe the same picture.
    for (int k = 0; k < 256; ++k) {
        int r = topDown ? k : 255 - k;
        for (int c = 0; c < 256; ++c)
            bmp.rows.push_back(pixelAt(r, c));
    }
    return bmp;
}

// Gives the tests one directory for the whole suite and one texture for each test. The tests reuse
// file names, as each write replaces the earlier content.
class TextureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process number keeps test processes that run at the same time out of each other's
        // files.
        s_directory = std::filesystem::temp_directory_path() /
                      ("halvane-texture-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_directory);
    }

    static void TearDownTestSuite()
    {
        // With an error code passed in, a failed removal is ignored instead of throwing during
        // teardown.
        std::error_code ignored;
        std::filesystem::remove_all(s_directory, ignored);
    }

    // Runs after a failed ASSERT too, so a test that stops early still gives back its texture.
    // Textures local to a test are not covered and need their own freeBitmap.
    void TearDown() override { freeBitmap(&texture); }

    // Returns the path even when the file could not be opened; the failure is recorded and the
    // test goes on. An empty vector gives an empty file, without handing fwrite a data pointer
    // that may be null.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string path = (s_directory / name).string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        return path;
    }

    std::string write(const std::string& name, const Bmp& bmp) { return write(name, bmpBytes(bmp)); }

    // The state expected after a refused load and after freeBitmap: zero sizes and null pointers,
    // leaving nothing to release.
    static void expectCleared(const Texture& t)
    {
        EXPECT_EQ(t.width, 0);
        EXPECT_EQ(t.height, 0);
        EXPECT_EQ(t.bitsPerPixel, 0);
        EXPECT_EQ(t.stride, 0);
        EXPECT_EQ(t.pixels, nullptr);
        EXPECT_EQ(t.palette, nullptr);
    }

    // Static because the suite's set-up and tear-down are static and run outside any single test.
    static std::filesystem::path s_directory;
    Texture texture = {};
};

std::filesystem::path TextureTest::s_directory;

TEST_F(TextureTest, BottomUpAndTopDownGiveTheSameTopFirstBlock)
{
    Bmp bottomUp = squareBmp(false);
    // The first row in the file is the bottom of the picture, so it must end up last in memory, at
    // byte 255 * 256 = 65280.
    std::vector<uint8_t> firstStoredRow(bottomUp.rows.begin(), bottomUp.rows.begin() + 256);
    ASSERT_EQ(loadBitmap(write("up.bmp", bottomUp).c_str(), &texture), kBitmapOk);
    EXPECT_EQ(texture.width, 256);
    EXPECT_EQ(texture.height, 256);
    EXPECT_EQ(texture.bitsPerPixel, 8);
    EXPECT_EQ(texture.stride, 256);
    ASSERT_NE(texture.pixels, nullptr);
    ASSERT_NE(texture.palette, nullptr);
    EXPECT_EQ(std::memcmp(texture.pixels + 255 * 256, firstStoredRow.data(), 256), 0);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c)
            ASSERT_EQ(texture.pixels[r * 256 + c], pixelAt(r, c)) << r << "," << c;
    // All 256 entries read, each rewritten to red, green, blue, 0.
    for (int i = 0; i < 256; ++i) {
        // Entry 200, stored as 200, 55, 100, 0xEE, must read 100, 55, 200, 0 here.
        EXPECT_EQ(texture.palette[4 * i + 0], i / 2);
        EXPECT_EQ(texture.palette[4 * i + 1], 255 - i);
        EXPECT_EQ(texture.palette[4 * i + 2], i);
        EXPECT_EQ(texture.palette[4 * i + 3], 0);
    }

    // A second record, because the fixture's texture still holds the bottom-up result that this
    // one is compared with.
    Texture topDown = {};
    ASSERT_EQ(loadBitmap(write("down.bmp", squareBmp(true)).c_str(), &topDown), kBitmapOk);
    // The height keeps its negative sign although the pixel block is top first in both cases, so
    // code that uses it as a row count has to take the magnitude.
    EXPECT_EQ(topDown.height, -256);
    EXPECT_EQ(std::memcmp(topDown.pixels, texture.pixels, 65536), 0);
    EXPECT_EQ(std::memcmp(topDown.palette, texture.palette, 1024), 0);
    freeBitmap(&topDown);
}

TEST_F(TextureTest, ColourEntryByteOrderAndMissingEntriesAreBlack)
{
    Bmp bmp;
    bmp.width = 4;
    bmp.height = 1;
    // Two entries make 8 bytes of table, so the rows start at 14 + 40 + 8 = 62. A loader that
    // assumed 256 entries would look for them 1016 bytes too late.
    bmp.coloursUsed = 2;
    bmp.colourTable = {0x10, 0x20, 0x30, 0xFF, 0x01, 0x02, 0x03, 0x04};
    bmp.rows = {0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(loadBitmap(write("two.bmp", bmp).c_str(), &texture), kBitmapOk);
    // The stored order is blue, green, red, reserved: 10 20 30 FF becomes 30 20 10 00, the
    // reserved byte replaced by 0.
    const uint8_t expected[8] = {0x30, 0x20, 0x10, 0x00, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(texture.palette, expected, 8), 0);
    for (int i = 8; i < 1024; ++i)
        ASSERT_EQ(texture.palette[i], 0) << "byte " << i;
    // The rows start straight after the two entries.
    EXPECT_EQ(std::memcmp(texture.pixels, bmp.rows.data(), 4), 0);
}

TEST_F(TextureTest, StrideRoundsRowsUpToFourBytes)
{
    // The stride is the row's bytes rounded up to a multiple of 4: 250 pixels at 8 bits are 250
    // bytes, giving 252; 5 at 16 bits are 10, giving 12; 3 at 24 bits are 9, giving 12; 7 at 32
    // bits are 28 already.
    struct Case {
        int32_t width;
        uint16_t bitCount;
        int32_t stride;
    } cases[] = {
        {250, 8, 252}, {256, 8, 256}, {1, 8, 4}, {5, 16, 12}, {3, 24, 12}, {1, 32, 4}, {7, 32, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.bitCount) + " bits");
        // Two rows, each filled with its own byte, padding included.
        Bmp bmp;
        bmp.width = c.width;
        bmp.height = 2;
        bmp.bitCount = c.bitCount;
        // At 8 bits a count of 0 would ask for 256 entries, and the table here has just one. The
        // deeper formats have no table.
        bmp.coloursUsed = c.bitCount == 8 ? 1 : 0;
        bmp.colourTable.assign(c.bitCount == 8 ? 4 : 0, 0x80);
        bmp.rows.assign(c.stride, 0x11);
        // The height is positive, so this second stored row is the top one and comes first in
        // memory. Checking the first and last byte of both rows catches a stride that is wrong by
        // even one byte.
        bmp.rows.insert(bmp.rows.end(), c.stride, 0x22);
        ASSERT_EQ(loadBitmap(write("stride.bmp", bmp).c_str(), &texture), kBitmapOk);
        EXPECT_EQ(texture.stride, c.stride);
        EXPECT_EQ(texture.pixels[0], 0x22);
        EXPECT_EQ(texture.pixels[c.stride - 1], 0x22);
        EXPECT_EQ(texture.pixels[c.stride], 0x11);
        EXPECT_EQ(texture.pixels[2 * c.stride - 1], 0x11);
        // Frees the block of this pass, since TearDown runs once and would release just the last
        // one.
        freeBitmap(&texture);
    }
}

TEST_F(TextureTest, TrueColourWithoutColourTableHasNullPaletteAndBlackShades)
{
    Bmp bmp;
    bmp.width = 2;
    // Top-down, so the stored rows can be compared with memory as they are: 2 pixels of 3 bytes
    // make 6, padded to 8.
    bmp.height = -2;
    bmp.bitCount = 24;
    bmp.rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    ASSERT_EQ(loadBitmap(write("rgb.bmp", bmp).c_str(), &texture), kBitmapOk);
    EXPECT_EQ(texture.palette, nullptr);
    EXPECT_EQ(texture.bitsPerPixel, 24);
    EXPECT_EQ(texture.stride, 8);
    EXPECT_EQ(std::memcmp(texture.pixels, bmp.rows.data(), 16), 0);

    ShadeTable shades;
    // Filled with a value other than zero first, so the zeros found afterwards must have been
    // written by buildShadeTable.
    std::memset(&shades, 0xAB, sizeof shades);
    buildShadeTable(&texture, &shades);
    for (uint16_t entry : shades.entries)
        ASSERT_EQ(entry, 0);
}

TEST_F(TextureTest, RejectedHeadersLeaveTheTextureCleared)
{
    // Each case changes a valid 256 x 256 file just enough to be refused. The reasons carry the
    // numbers: 54 + 1020 = 1074 lies 4 bytes short of the table's end at 1078. A side of 16384
    // gets as far as the block size check, 16384 * 16384 * 4 = 1073741824, so 16385 is the first
    // side refused for itself.
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(Bmp&);
        const char* reason;
    } cases[] = {
        {"4 bits", [](Bmp& b) { b.bitCount = 4; }, "not accepted: 4 bits per pixel"},
        {"1 bit", [](Bmp& b) { b.bitCount = 1; }, "not accepted: 1 bits per pixel"},
        {"4-bit run-length", [](Bmp& b) { b.compression = 2; }, "not accepted: compression 2"},
        {"bit fields", [](Bmp& b) { b.compression = 3; }, "not accepted: compression 3"},
        {"run-length at 24 bits", [](Bmp& b) { b.compression = 1; b.bitCount = 24; },
         "not accepted: run-length compression at 24 bits per pixel"},
        {"OS/2 2.x header", [](Bmp& b) { b.infoSize = 64; }, "not accepted: OS/2 bitmap (64-byte header)"},
        {"unknown header size", [](Bmp& b) { b.infoSize = 44; }, "not accepted: information header of 44 bytes"},
        {"rows inside the colour table", [](Bmp& b) { b.offBits = 54 + 1020; },
         "not accepted: pixel rows at byte 1074, inside the headers and colour table (1078 bytes)"},
        {"rows inside the headers", [](Bmp& b) { b.offBits = 0; },
         "not accepted: pixel rows at byte 0, inside the headers and colour table (1078 bytes)"},
        {"rows past the end", [](Bmp& b) { b.offBits = 0x7FFFFFFF; },
         "truncated: pixel rows at byte 2147483647 start past the end of the file (66614 bytes)"},
        {"2 planes", [](Bmp& b) { b.planes = 2; }, "not accepted: 2 planes"},
        {"magic MB", [](Bmp& b) { b.magic[0] = 'M'; b.magic[1] = 'B'; }, "not accepted: not a bitmap"},
        {"magic bm", [](Bmp& b) { b.magic[0] = 'b'; b.magic[1] = 'm'; }, "not accepted: not a bitmap"},
        {"300 colours", [](Bmp& b) { b.coloursUsed = 300; }, "not accepted: 300 colours"},
        {"257 colours", [](Bmp& b) { b.coloursUsed = 257; }, "not accepted: 257 colours"},
        {"width 0", [](Bmp& b) { b.width = 0; }, "not accepted: size 0 x 256"},
        {"height 0", [](Bmp& b) { b.height = 0; }, "not accepted: size 256 x 0"},
        {"negative width", [](Bmp& b) { b.width = -256; }, "not accepted: size -256 x 256"},
        {"width 16385", [](Bmp& b) { b.width = 16385; }, "not accepted: size 16385 x 256"},
        {"height -16385", [](Bmp& b) { b.height = -16385; }, "not accepted: size 256 x -16385"},
        {"height INT_MIN", [](Bmp& b) { b.height = INT_MIN; }, "not accepted: size 256 x -2147483648"},
        {"width INT_MAX", [](Bmp& b) { b.width = INT_MAX; }, "not accepted: size 2147483647 x 256"},
        // 8192 x 8193 bytes is one row over 64 MiB.
        {"block over 64 MiB", [](Bmp& b) { b.width = 8192; b.height = 8193; },
         "not accepted: pixel block of 67117056 bytes"},
        {"32-bit block over 64 MiB", [](Bmp& b) { b.width = 16384; b.height = -16384; b.bitCount = 32; },
         "not accepted: pixel block of 1073741824 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh in each pass, so that one case's change does not carry over into the next.
        Bmp bmp = squareBmp(false);
        c.change(bmp);
        texture.width = 77;  // loadBitmap must clear what it is given
        std::string reason;
        EXPECT_EQ(loadBitmap(write("bad.bmp", bmp).c_str(), &texture, &reason), kBitmapNotAccepted);
        EXPECT_EQ(reason, c.reason);
        expectCleared(texture);
    }
}

TEST_F(TextureTest, ColourTableFollowsTheInfoHeaderAndRowsStartAtTheirOffset)
{
    ASSERT_EQ(loadBitmap(write("plain.bmp", squareBmp(false)).c_str(), &texture), kBitmapOk);
    // Copies of the plain file's result, the reference that the nine combinations of header size
    // and gap must match.
    const std::vector<uint8_t> pixels(texture.pixels, texture.pixels + 65536);
    const std::vector<uint8_t> palette(texture.palette, texture.palette + 1024);
    // The sizes of the Windows information header and its version 4 and 5 forms. The colour table
    // follows at 14 + infoSize, so at byte 54, 122 or 138; with the longest header and a gap of
    // 300 the rows start at 138 + 1024 + 300 = 1462.
    for (uint32_t infoSize : {40u, 108u, 124u}) {
        for (uint32_t gap : {0u, 2u, 300u}) {
            SCOPED_TRACE(std::to_string(infoSize) + "-byte header, gap " + std::to_string(gap));
            Bmp bmp = squareBmp(false);
            bmp.infoSize = infoSize;
            bmp.gap = gap;
            Texture t = {};
            std::string reason;
            ASSERT_EQ(loadBitmap(write("offset.bmp", bmp).c_str(), &t, &reason), kBitmapOk) << reason;
            EXPECT_EQ(std::memcmp(t.pixels, pixels.data(), 65536), 0);
            EXPECT_EQ(std::memcmp(t.palette, palette.data(), 1024), 0);
            freeBitmap(&t);
        }
    }
}

TEST_F(TextureTest, Os2CoreHeaderIsNamed)
{
    // BITMAPCOREHEADER: 12 bytes, 16-bit width and height, 3-byte colour entries.
    std::vector<uint8_t> bytes = {'B', 'M'};
    // The file is complete for its header type, 768 being 256 entries of 3 bytes, so the refusal
    // comes from the header size and not from missing data.
    put32(bytes, 14 + 12 + 768 + 65536);
    put32(bytes, 0);
    put32(bytes, 14 + 12 + 768);
    put32(bytes, 12);
    put16(bytes, 256);
    put16(bytes, 256);
    put16(bytes, 1);
    put16(bytes, 8);
    bytes.resize(bytes.size() + 768 + 65536, 0x33);
    std::string reason;
    EXPECT_EQ(loadBitmap(write("core.bmp", bytes).c_str(), &texture, &reason), kBitmapNotAccepted);
    EXPECT_EQ(reason, "not accepted: OS/2 bitmap (12-byte header)");
    expectCleared(texture);
}

// 8-bit run-length data of stored rows: runs of three or more equal bytes as
// runs, other stretches of three or more as literal runs (padded to an even
// length), single bytes as runs of one; an end of line after every row and
// the end-of-bitmap code after the last.
std::vector<uint8_t> encodeRunLength8(const std::vector<uint8_t>& rows, size_t width)
{
    // Width 7 with the row 5 5 5 5 1 2 3 gives 4 5, then 0 3 1 2 3 0, then 0 0 for the end of the
    // line. The row length must be a multiple of width, as the inner code reads width bytes from
    // each start.
    std::vector<uint8_t> out;
    for (size_t start = 0; start < rows.size(); start += width) {
        const uint8_t* row = rows.data() + start;
        size_t x = 0;
        // Length of the run of equal bytes starting at a column, at least 1. It stops at the row's
        // end, as runs do not cross rows, and at 255, the most a count byte holds.
        auto runAt = [&](size_t at) {
            size_t n = 1;
            while (at + n < width && n < 255 && row[at + n] == row[at])
                ++n;
            return n;
        };
        while (x < width) {
            const size_t run = runAt(x);
            if (run >= 3) {
                out.insert(out.end(), {static_cast<uint8_t>(run), row[x]});
                x += run;
                continue;
            }
            // Gathers bytes until a run of three or more begins, the row ends or the count byte is
            // full. It comes out as at least 1, because the run at x was just found to be shorter
            // than 3, so the outer loop always moves on.
            size_t literal = 0;
            while (x + literal < width && literal < 255 && runAt(x + literal) < 3)
                ++literal;
            // A literal cannot be shorter than 3: after a 0 byte, the values 0, 1 and 2 mean end
            // of line, end of bitmap and move. One or two bytes therefore go out as runs of one.
            if (literal < 3) {
                for (size_t i = 0; i < literal; ++i)
                    out.insert(out.end(), {1, row[x + i]});
            } else {
                out.insert(out.end(), {0, static_cast<uint8_t>(literal)});
                out.insert(out.end(), row + x, row + x + literal);
                // Literal data fills an even number of bytes; the padding byte is not part of the
                // count.
                if (literal & 1)
                    out.push_back(0);
            }
            x += literal;
        }
        // Also written after the last row, so a decoder has to accept a position one row past the
        // image as long as no pixel follows.
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

TEST_F(TextureTest, RunLength8DecodesToTheSameBlockAsUncompressedRows)
{
    ASSERT_EQ(loadBitmap(write("plain.bmp", squareBmp(false)).c_str(), &texture), kBitmapOk);
    // Rows with long runs, literal stretches and lone bytes.
    Bmp bmp = squareBmp(false);
    // In two stored rows out of three, the first 200 columns get a value that changes only every
    // 7000 bytes, which gives long runs. The remaining rows keep the pattern without equal
    // neighbours, so their 256 bytes become a literal of 255 and a single byte.
    for (size_t i = 0; i < bmp.rows.size(); ++i)
        if ((i / 256) % 3 != 0 && (i % 256) < 200)
            bmp.rows[i] = static_cast<uint8_t>(i / 7000);
    // Kept both as the encoder's input and as the file to compare with. The stored rows stay
    // bottom-up in both files, so row order plays no part in the comparison.
    Bmp uncompressed = bmp;
    bmp.rows = encodeRunLength8(uncompressed.rows, 256);
    bmp.compression = 1;
    Texture plain = {}, decoded = {};
    std::string reason;
    ASSERT_EQ(loadBitmap(write("flat.bmp", uncompressed).c_str(), &plain), kBitmapOk);
    ASSERT_EQ(loadBitmap(write("rle.bmp", bmp).c_str(), &decoded, &reason), kBitmapOk) << reason;
    EXPECT_EQ(decoded.stride, 256);
    EXPECT_EQ(std::memcmp(decoded.pixels, plain.pixels, 65536), 0);
    EXPECT_EQ(std::memcmp(decoded.palette, plain.palette, 1024), 0);
    freeBitmap(&plain);
    freeBitmap(&decoded);
}

TEST_F(TextureTest, RunLength8MovesAndSkippedPixels)
{
    // 4 x 3, bottom-up: file row 0 is the bottom row. Pixels a delta or an
    // end of line passes over are index 0.
    Bmp bmp;
    bmp.width = 4;
    bmp.height = 3;
    bmp.compression = 1;
    bmp.colourTable.assign(1024, 0);
    // The first run leaves the position at column 2, from where the move by 1, 1 reaches column 3
    // of the next row. The 9 then fills the row to its end, which is allowed; going beyond would
    // be refused. The bitmap ends with row 2 at column 3, so that last pixel stays 0.
    bmp.rows = {2, 7,          // row 0: 7 7
                0, 2, 1, 1,    // move right 1, up 1: row 1, column 3
                1, 9,          // row 1: column 3 = 9
                0, 0,          // end of line: row 2
                0, 3, 4, 5, 6, 0,  // literal 4 5 6, padded
                0, 1};
    ASSERT_EQ(loadBitmap(write("moves.bmp", bmp).c_str(), &texture), kBitmapOk);
    const uint8_t expected[12] = {4, 5, 6, 0,   // top row: file row 2
                                  0, 0, 0, 9,   // file row 1
                                  7, 7, 0, 0};  // bottom row: file row 0
    EXPECT_EQ(std::memcmp(texture.pixels, expected, 12), 0);
}

TEST_F(TextureTest, HostileRunLength8IsRefusedWithTheReason)
{
    // The image is 4 x 2. The reason gives the length asked for, not the excess: after 3 pixels a
    // run of 2 passes the edge by one and is reported as 2 pixels at column 3. For runs, literals
    // and moves the position is where the step began; for an end of line it is the row it would
    // reach, so the third one reports row 3.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* reason;
    } cases[] = {
        {"run past the row", {3, 1, 2, 1}, "not accepted: run-length data runs 2 pixels past the image at row 0, column 3"},
        {"literal past the row", {0, 5, 1, 2, 3, 4, 5, 0}, "not accepted: run-length data runs 5 pixels past the image at row 0, column 0"},
        {"delta past the right edge", {1, 1, 0, 2, 4, 0}, "not accepted: run-length data moves by 4, 0 past the image at row 0, column 1"},
        {"delta past the last row", {0, 2, 0, 3}, "not accepted: run-length data moves by 0, 3 past the image at row 0, column 0"},
        {"pixels after the last row", {0, 0, 0, 0, 1, 1}, "not accepted: run-length data runs 1 pixels past the image at row 2, column 0"},
        {"end of line past the last row", {0, 0, 0, 0, 0, 0}, "not accepted: run-length data ends a line past the image at row 3, column 0"},
        {"no end-of-bitmap code", {4, 1, 0, 0}, "truncated: run-length data ends before its end-of-bitmap code"},
        {"literal cut short", {0, 4, 1, 2}, "truncated: run-length data ends before its end-of-bitmap code"},
        {"delta cut short", {0, 2, 1}, "truncated: run-length data ends before its end-of-bitmap code"},
        {"empty", {}, "truncated: run-length data ends before its end-of-bitmap code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bmp bmp;  // 4 x 2
        bmp.width = 4;
        bmp.height = 2;
        bmp.compression = 1;
        bmp.colourTable.assign(1024, 0);
        bmp.rows = c.data;
        std::string reason;
        EXPECT_EQ(loadBitmap(write("hostile.bmp", bmp).c_str(), &texture, &reason), kBitmapNotAccepted);
        EXPECT_EQ(reason, c.reason);
        expectCleared(texture);
    }
}

TEST_F(TextureTest, LargestAcceptedBlockIsReadAsPixelRows)
{
    // Exactly 64 MiB is within the limit: the headers pass and the missing
    // rows are what fails.
    Bmp bmp;
    // 8192 * 8192 = 67108864 bytes, one row of 8192 less than the 67117056 refused among the
    // headers above.
    bmp.width = 8192;
    bmp.height = 8192;
    bmp.colourTable.assign(1024, 0);
    std::string reason;
    EXPECT_EQ(loadBitmap(write("big.bmp", bmp).c_str(), &texture, &reason), kBitmapNotAccepted);
    EXPECT_EQ(reason, "truncated: pixel rows end early");
    expectCleared(texture);
}

TEST_F(TextureTest, TruncatedFilesAreNotLoaded)
{
    const std::vector<uint8_t> whole = bmpBytes(squareBmp(false));
    // The sizes lie on both sides of the boundaries: headers end at 54, the colour table at 1078
    // and the rows at 66614. At 2 bytes the magic is complete, so the reason changes from not
    // being a bitmap to being cut short.
    struct Case {
        size_t size;
        const char* reason;
    } cases[] = {
        {0, "not accepted: not a bitmap"},
        {1, "not accepted: not a bitmap"},
        {2, "truncated: headers end early"},
        {53, "truncated: headers end early"},
        {54, "truncated: colour table ends early"},
        {54 + 1023, "truncated: colour table ends early"},
        {54 + 1024, "truncated: pixel rows end early"},
        {54 + 1024 + 65535, "truncated: pixel rows end early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(c.size));
        std::string reason;
        EXPECT_EQ(loadBitmap(write("short.bmp", bytes).c_str(), &texture, &reason), kBitmapNotAccepted);
        EXPECT_EQ(reason, c.reason);
        expectCleared(texture);
    }

    // Complete, and with bytes to spare after the rows, it loads.
    std::vector<uint8_t> longer = whole;
    // One byte after the rows must not count as an error.
    longer.push_back(0x5A);
    EXPECT_EQ(loadBitmap(write("long.bmp", longer).c_str(), &texture), kBitmapOk);
}

TEST_F(TextureTest, UnopenableFilesGiveMinusOne)
{
    // Shared by the calls below, and compared in full after them, so loadBitmap has to replace the
    // old text and not add to it.
    std::string reason;
    std::string missing = (s_directory / "missing.bmp").string();
    EXPECT_EQ(loadBitmap(missing.c_str(), &texture, &reason), kBitmapCannotOpen);
    EXPECT_EQ(reason, "cannot be opened");
    expectCleared(texture);

    // A directory is named as one.
    EXPECT_EQ(loadBitmap(s_directory.string().c_str(), &texture, &reason), kBitmapCannotOpen);
    EXPECT_EQ(reason, "is a directory");
    expectCleared(texture);

    // A file without read permission (not testable where the user reads everything).
    const std::string locked = write("locked.bmp", squareBmp(false));
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // File permissions do not stop a privileged user, for whom the file opens and the check is
    // left out. The file can still be deleted at the end, because removal depends on the
    // directory's permissions.
    if (std::FILE* probe = std::fopen(locked.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        EXPECT_EQ(loadBitmap(locked.c_str(), &texture, &reason), kBitmapCannotOpen);
        EXPECT_EQ(reason, "cannot be read: permission denied");
        expectCleared(texture);
    }

    // The reason is optional.
    EXPECT_EQ(loadBitmap(missing.c_str(), &texture), kBitmapCannotOpen);
}

TEST_F(TextureTest, FreeBitmapReleasesAndClears)
{
    ASSERT_EQ(loadBitmap(write("free.bmp", squareBmp(true)).c_str(), &texture), kBitmapOk);
    // Called here and not left to TearDown, so that the cleared fields can be looked at.
    freeBitmap(&texture);
    expectCleared(texture);
    freeBitmap(&texture);  // a cleared record stays cleared
    expectCleared(texture);
}

// A texture whose colour table is set up by hand.
struct PaletteTexture {
    uint8_t palette[1024] = {};
    // Points into this object's own array, so a copy of the whole struct would still refer to the
    // original's palette. The array is not a heap block and must not reach freeBitmap. The pixels
    // are null because the shade table is built from the palette alone.
    Texture texture = {256, 256, 8, 256, nullptr, palette};

    // Red, green, blue, the order loadBitmap leaves in memory and not the one in the file. The
    // fourth byte stays 0.
    void set(int i, uint8_t r, uint8_t g, uint8_t b)
    {
        palette[4 * i] = r;
        palette[4 * i + 1] = g;
        palette[4 * i + 2] = b;
    }
};

TEST(ShadeTable, LevelsDimCopyBrightenAndWhitenTheColourTable)
{
    PaletteTexture t;
    const int grey = 7, black = 0, red = 255, white = 100;
    t.set(grey, 128, 128, 128);
    t.set(red, 255, 0, 0);
    t.set(white, 255, 255, 255);
    ShadeTable shades;
    buildShadeTable(&t.texture, &shades);
    // One block of 256 entries for each level, so level 6 of colour 7 is entry 6 * 256 + 7 = 1543.
    auto at = [&](int level, int index) { return shades.entries[level * 256 + index]; };

    // Expected channels worked out by hand: c * L / 12, plus 16 * (L - 24) from level 25.
    struct Case {
        // Divisions round down and channels stop at 255. Grey 128 at level 13 is 1664 / 12 = 138;
        // red 255 at level 3 is 765 / 12 = 63. At level 31 the added white is 16 * 7 = 112, so
        // red's empty channels become 112 while its full one stays at 255.
        int index, level;
        int32_t expected;
    } cases[] = {
        {grey, 0, 0},
        {grey, 6, packRGB565(64, 64, 64)},
        {grey, 12, packRGB565(128, 128, 128)},
        {grey, 13, packRGB565(138, 138, 138)},
        {grey, 23, packRGB565(245, 245, 245)},
        {grey, 24, 0xFFFF},
        {grey, 25, 0xFFFF},
        {grey, 31, 0xFFFF},
        {black, 0, 0},
        {black, 12, 0},
        {black, 24, 0},
        {black, 25, packRGB565(16, 16, 16)},
        {black, 31, packRGB565(112, 112, 112)},
        {red, 12, 0xF800},
        {red, 3, packRGB565(63, 0, 0)},
        {red, 31, packRGB565(255, 112, 112)},
        {white, 1, packRGB565(21, 21, 21)},
        {white, 12, 0xFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(c.level, c.index), c.expected) << "index " << c.index << " level " << c.level;
    // Hand-packed forms of two of the entries above.
    EXPECT_EQ(at(6, grey), (8 << 11) | (16 << 5) | 8);
    // Packed without packRGB565, so an error in that function cannot hide by being on both sides:
    // 255 >> 3 = 31, 112 >> 2 = 28 and 112 >> 3 = 14.
    EXPECT_EQ(at(31, red), (31 << 11) | (28 << 5) | 14);
}

TEST(ShadeTable, PaletteToRGB565PacksEveryEntry)
{
    PaletteTexture t;
    for (int i = 0; i < 256; ++i)
        t.set(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 37));
    Texture texture = t.texture;
    // A heap copy takes the place of the array inside t, so that the converted table can go to
    // freeBitmap and the original stays unchanged for the comparison.
    texture.palette = static_cast<uint8_t*>(std::malloc(1024));
    std::memcpy(texture.palette, t.palette, 1024);

    paletteToRGB565(&texture);
    ASSERT_NE(texture.palette, nullptr);
    // The pointer is read from the record again after the call, and the table now has 2 bytes per
    // entry instead of 4.
    const uint16_t* packed = reinterpret_cast<const uint16_t*>(texture.palette);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(packed[i], packRGB565(t.palette[4 * i], t.palette[4 * i + 1], t.palette[4 * i + 2])) << i;
    // Worked by hand for the last entry: red 255 gives 31, green 255 - 255 gives 0, and blue is
    // 9435 modulo 256 = 219, which gives 27.
    EXPECT_EQ(packed[255], (31 << 11) | 0 | (static_cast<uint8_t>(255 * 37) >> 3));
    texture.pixels = nullptr;
    freeBitmap(&texture);

    // A texture without a colour table, such as a 24-bit one, must pass through with its palette
    // still null.
    Texture none = {};
    paletteToRGB565(&none);
    EXPECT_EQ(none.palette, nullptr);
}

}  // namespace
