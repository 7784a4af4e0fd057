#include "texture.h"

#include "colour.h"
#include "fileio.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
constexpr int32_t kMaxDimension = 16384;
constexpr int64_t kMaxPixelBlock = 64 * 1024 * 1024;

// Header fields are little-endian in the file whatever the host's byte order.
uint32_t get16(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
}

uint32_t get32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

int32_t getSigned32(const uint8_t* at)
{
    return static_cast<int32_t>(get32(at));
}

// Closes the file, frees whatever the texture holds, records why and passes on
// the result, so that every failure leaves the texture cleared.
int fail(int file, Texture* texture, std::string* reason, int result, const std::string& text)
{
    rawClose(file);
    freeBitmap(texture);
    if (reason)
        *reason = text;
    return result;
}

// Reads exactly size bytes: 1 when complete, 0 when the file ends early, -1 on
// a read error.
int readBlock(int file, void* buffer, unsigned long size)
{
    long got = rawRead(file, buffer, size);
    if (got < 0)
        return -1;
    return static_cast<unsigned long>(got) == size ? 1 : 0;
}

}  // namespace

int loadBitmap(const char* path, Texture* texture, std::string* reason)
{
    *texture = {};
    int file = rawOpen(path);
    if (file < 0) {
        if (reason)
            *reason = "cannot be opened";
        return kBitmapCannotOpen;
    }

    uint8_t header[kHeadersSize] = {};
    long got = rawRead(file, header, kHeadersSize);
    // A file that opens but cannot be read (a directory, on systems where one
    // opens) is treated like one that cannot be opened, as on Windows.
    if (got < 0)
        return fail(file, texture, reason, kBitmapCannotOpen, "cannot be read");
    if (got < 2 || get16(header) != 0x4D42)
        return fail(file, texture, reason, kBitmapNotAccepted, "not accepted: not a bitmap");
    if (got < kHeadersSize)
        return fail(file, texture, reason, kBitmapNotAccepted, "truncated: headers end early");

    const uint8_t* info = header + kFileHeaderSize;
    int32_t width = getSigned32(info + 4);
    int32_t height = getSigned32(info + 8);
    uint32_t planes = get16(info + 12);
    uint32_t bitCount = get16(info + 14);
    uint32_t compression = get32(info + 16);
    uint32_t coloursUsed = get32(info + 32);

    if (planes != 1)
        return fail(file, texture, reason, kBitmapNotAccepted,
                    "not accepted: " + std::to_string(planes) + " planes");
    if (compression != 0)
        return fail(file, texture, reason, kBitmapNotAccepted, "not accepted: compressed");
    if (bitCount < 8)
        return fail(file, texture, reason, kBitmapNotAccepted,
                    "not accepted: " + std::to_string(bitCount) + " bits per pixel");

    // Sizes: no empty, negative-width or huge image. A height of INT_MIN has no
    // absolute value; the limits also keep the stride and block arithmetic
    // (done in 64 bits) far from overflow.
    int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    if (width <= 0 || width > kMaxDimension || rows == 0 || rows > kMaxDimension)
        return fail(file, texture, reason, kBitmapNotAccepted,
                    "not accepted: size " + std::to_string(width) + " x " + std::to_string(height));
    int64_t stride = ((static_cast<int64_t>(width) * bitCount + 31) >> 5) * 4;
    int64_t blockSize = stride * rows;
    if (blockSize > kMaxPixelBlock)
        return fail(file, texture, reason, kBitmapNotAccepted,
                    "not accepted: pixel block of " + std::to_string(blockSize) + " bytes");

    uint32_t colours = coloursUsed;
    if (colours == 0 && bitCount == 8)
        colours = 256;
    // The colour table has room for 256 entries.
    if (colours > 256)
        return fail(file, texture, reason, kBitmapNotAccepted,
                    "not accepted: " + std::to_string(colours) + " colours");

    texture->width = width;
    texture->height = height;
    texture->bitsPerPixel = static_cast<int32_t>(bitCount);
    texture->stride = static_cast<int32_t>(stride);

    if (colours != 0) {
        texture->palette = static_cast<uint8_t*>(std::malloc(256 * 4));
        if (!texture->palette)
            return fail(file, texture, reason, kBitmapNotAccepted, "out of memory");
        // Entries the file does not supply stay black.
        std::memset(texture->palette, 0, 256 * 4);
        int status = readBlock(file, texture->palette, colours * 4);
        if (status < 0)
            return fail(file, texture, reason, kBitmapCannotOpen, "cannot be read");
        if (status == 0)
            return fail(file, texture, reason, kBitmapNotAccepted, "truncated: colour table ends early");
        // File order blue, green, red, reserved becomes red, green, blue, 0.
        for (int i = 0; i < 256; ++i) {
            uint8_t* entry = texture->palette + 4 * i;
            uint8_t blue = entry[0];
            entry[0] = entry[2];
            entry[2] = blue;
            entry[3] = 0;
        }
    }

    texture->pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(blockSize)));
    if (!texture->pixels)
        return fail(file, texture, reason, kBitmapNotAccepted, "out of memory");
    // A bottom-up file stores its last image row first; the block always holds
    // the top row first.
    for (int64_t k = 0; k < rows; ++k) {
        int64_t row = height >= 0 ? rows - 1 - k : k;
        int status = readBlock(file, texture->pixels + row * stride, static_cast<unsigned long>(stride));
        if (status < 0)
            return fail(file, texture, reason, kBitmapCannotOpen, "cannot be read");
        if (status == 0)
            return fail(file, texture, reason, kBitmapNotAccepted, "truncated: pixel rows end early");
    }

    rawClose(file);
    return kBitmapOk;
}

void buildShadeTable(const Texture* texture, ShadeTable* shades)
{
    // Without a colour table every entry is black.
    if (!texture->palette) {
        std::memset(shades->entries, 0, sizeof shades->entries);
        return;
    }
    for (int32_t level = 0; level < 32; ++level) {
        int32_t extra = level >= 25 ? 16 * (level - 24) : 0;
        for (int32_t i = 0; i < 256; ++i) {
            const uint8_t* entry = texture->palette + 4 * i;
            int32_t r = entry[0] * level / 12 + extra;
            int32_t g = entry[1] * level / 12 + extra;
            int32_t b = entry[2] * level / 12 + extra;
            shades->entries[level * 256 + i] = static_cast<uint16_t>(packRGB565(r, g, b));
        }
    }
}

void freeBitmap(Texture* texture)
{
    std::free(texture->pixels);
    std::free(texture->palette);
    *texture = {};
}

void paletteToRGB565(Texture* texture)
{
    if (!texture->palette)
        return;
    // Uses the channel tables, which initDisplay fills.
    uint16_t* packed = static_cast<uint16_t*>(std::malloc(256 * sizeof(uint16_t)));
    if (!packed)
        return;  // the colour table stays as it was
    for (int i = 0; i < 256; ++i) {
        const uint8_t* entry = texture->palette + 4 * i;
        packed[i] = static_cast<uint16_t>(g_redTable[entry[0]] | g_greenTable[entry[1]] | g_blueTable[entry[2]]);
    }
    std::free(texture->palette);
    texture->palette = reinterpret_cast<uint8_t*>(packed);
}
