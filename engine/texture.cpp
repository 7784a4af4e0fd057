#include "3dengine/texture.h"

#include "3dengine/colour.h"
#include "3dengine/fileio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace halvane {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr int32_t kMaxDimension = 16384;
constexpr int64_t kMaxPixelBlock = 64 * 1024 * 1024;
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kRunLength8 = 1;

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

// The information headers taken: the Windows header of 40 bytes and its
// longer forms (bit masks, colour space); every field read here lies in the
// first 40 bytes of each.
bool knownInfoHeader(uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The file read front to back through a block: whole-block reads of the file
// layer, one at a time, so that a gap or run-length data needs no seek.
class ByteReader {
public:
    explicit ByteReader(int file) : file_(file) {}

    // 1 when size bytes were read, 0 when the file ended first, -1 on a read error.
    int read(uint8_t* out, uint64_t size)
    {
        while (size > 0) {
            if (position_ == length_) {
                const int status = refill();
                if (status <= 0)
                    return status;
            }
            const uint64_t available = length_ - position_;
            const uint64_t n = available < size ? available : size;
            if (out) {
                std::memcpy(out, block_ + position_, static_cast<size_t>(n));
                out += n;
            }
            position_ += static_cast<size_t>(n);
            offset_ += n;
            size -= n;
        }
        return 1;
    }
    int skip(uint64_t size) { return read(nullptr, size); }
    uint64_t offset() const { return offset_; }

private:
    int refill()
    {
        const long got = rawRead(file_, block_, sizeof block_);
        if (got < 0)
            return -1;
        position_ = 0;
        length_ = static_cast<size_t>(got);
        return got > 0 ? 1 : 0;
    }

    int file_;
    uint8_t block_[65536];
    size_t position_ = 0;
    size_t length_ = 0;
    uint64_t offset_ = 0;
};

struct Failure {
    int result;
    std::string reason;
};

// A read of the file that did not complete: what to report.
Failure shortRead(int status, const char* truncated)
{
    if (status < 0)
        return {kBitmapCannotOpen, std::string("cannot be read: ") + std::strerror(errno)};
    return {kBitmapNotAccepted, truncated};
}

// Decodes 8-bit run-length data into the block of rows x width bytes (already
// cleared: pixels that a delta or an end of line skips stay index 0), file
// row k going to block row rowOf(k). Every run and move is checked against
// the block before it is made.
bool decodeRunLength8(ByteReader& in, uint8_t* pixels, int64_t width, int64_t rows, int64_t stride,
                      bool bottomUp, Failure* failure)
{
    int64_t x = 0, y = 0;  // column, and row in file order
    auto refuse = [&](const std::string& what) {
        *failure = {kBitmapNotAccepted, "not accepted: run-length data " + what + " at row " + std::to_string(y) +
                                            ", column " + std::to_string(x)};
        return false;
    };
    auto row = [&](int64_t k) { return pixels + (bottomUp ? rows - 1 - k : k) * stride; };
    uint8_t pair[2];
    uint8_t run[256];
    for (;;) {
        const int status = in.read(pair, 2);
        if (status != 1) {
            *failure = shortRead(status, "truncated: run-length data ends before its end-of-bitmap code");
            return false;
        }
        if (pair[0] > 0) {
            // A run of pair[0] pixels of index pair[1].
            if (y >= rows || x + pair[0] > width)
                return refuse("runs " + std::to_string(pair[0]) + " pixels past the image");
            std::memset(row(y) + x, pair[1], pair[0]);
            x += pair[0];
            continue;
        }
        if (pair[1] == 0) {  // end of line
            x = 0;
            ++y;
            if (y > rows)
                return refuse("ends a line past the image");
        } else if (pair[1] == 1) {  // end of bitmap
            return true;
        } else if (pair[1] == 2) {  // move right and up (to later rows of the file)
            uint8_t move[2];
            const int moved = in.read(move, 2);
            if (moved != 1) {
                *failure = shortRead(moved, "truncated: run-length data ends before its end-of-bitmap code");
                return false;
            }
            if (x + move[0] > width || y + move[1] > rows)
                return refuse("moves by " + std::to_string(move[0]) + ", " + std::to_string(move[1]) +
                              " past the image");
            x += move[0];
            y += move[1];
        } else {
            // pair[1] literal pixels, padded to an even number of bytes.
            const int count = pair[1];
            if (y >= rows || x + count > width)
                return refuse("runs " + std::to_string(count) + " pixels past the image");
            const int read = in.read(run, static_cast<uint64_t>(count + (count & 1)));
            if (read != 1) {
                *failure = shortRead(read, "truncated: run-length data ends before its end-of-bitmap code");
                return false;
            }
            std::memcpy(row(y) + x, run, static_cast<size_t>(count));
            x += count;
        }
    }
}

// The reader proper; on failure the caller closes the file and clears the texture.
bool readBitmap(int file, Texture* texture, Failure* failure)
{
    ByteReader in(file);
    auto fail = [&](int result, const std::string& reason) {
        *failure = {result, reason};
        return false;
    };

    // The file header and the size of the information header that follows.
    uint8_t header[kFileHeaderSize + 124] = {};
    int status = in.read(header, 2);
    if (status < 0)
        return fail(kBitmapCannotOpen, std::string("cannot be read: ") + std::strerror(errno));
    if (status == 0 || get16(header) != 0x4D42)
        return fail(kBitmapNotAccepted, "not accepted: not a bitmap");
    status = in.read(header + 2, kFileHeaderSize + 4 - 2);
    if (status != 1) {
        *failure = shortRead(status, "truncated: headers end early");
        return false;
    }
    const uint32_t pixelOffset = get32(header + 10);
    const uint8_t* info = header + kFileHeaderSize;
    const uint32_t infoSize = get32(info);
    if (infoSize == 12 || infoSize == 64)
        return fail(kBitmapNotAccepted, "not accepted: OS/2 bitmap (" + std::to_string(infoSize) + "-byte header)");
    if (!knownInfoHeader(infoSize))
        return fail(kBitmapNotAccepted, "not accepted: information header of " + std::to_string(infoSize) + " bytes");
    status = in.read(header + kFileHeaderSize + 4, infoSize - 4);
    if (status != 1) {
        *failure = shortRead(status, "truncated: headers end early");
        return false;
    }

    const int32_t width = getSigned32(info + 4);
    const int32_t height = getSigned32(info + 8);
    const uint32_t planes = get16(info + 12);
    const uint32_t bitCount = get16(info + 14);
    const uint32_t compression = get32(info + 16);
    const uint32_t coloursUsed = get32(info + 32);

    if (planes != 1)
        return fail(kBitmapNotAccepted, "not accepted: " + std::to_string(planes) + " planes");
    if (bitCount < 8)
        return fail(kBitmapNotAccepted, "not accepted: " + std::to_string(bitCount) + " bits per pixel");
    if (compression == kRunLength8 && bitCount != 8)
        return fail(kBitmapNotAccepted,
                    "not accepted: run-length compression at " + std::to_string(bitCount) + " bits per pixel");
    if (compression != kUncompressed && compression != kRunLength8)
        return fail(kBitmapNotAccepted, "not accepted: compression " + std::to_string(compression));

    // Sizes: no empty, negative-width or huge image. A height of INT_MIN has no
    // absolute value; the limits also keep the stride and block arithmetic
    // (done in 64 bits) far from overflow.
    const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    if (width <= 0 || width > kMaxDimension || rows == 0 || rows > kMaxDimension)
        return fail(kBitmapNotAccepted, "not accepted: size " + std::to_string(width) + " x " + std::to_string(height));
    const int64_t stride = ((static_cast<int64_t>(width) * bitCount + 31) >> 5) * 4;
    const int64_t blockSize = stride * rows;
    if (blockSize > kMaxPixelBlock)
        return fail(kBitmapNotAccepted, "not accepted: pixel block of " + std::to_string(blockSize) + " bytes");

    uint32_t colours = coloursUsed;
    if (colours == 0 && bitCount == 8)
        colours = 256;
    // The colour table has room for 256 entries.
    if (colours > 256)
        return fail(kBitmapNotAccepted, "not accepted: " + std::to_string(colours) + " colours");

    // The colour table follows the information header; the pixel rows start
    // where the file header says, after the table (a gap between them is
    // skipped).
    const uint32_t tableEnd = kFileHeaderSize + infoSize + colours * 4;
    if (pixelOffset < tableEnd)
        return fail(kBitmapNotAccepted, "not accepted: pixel rows at byte " + std::to_string(pixelOffset) +
                                            ", inside the headers and colour table (" + std::to_string(tableEnd) +
                                            " bytes)");

    texture->width = width;
    texture->height = height;
    texture->bitsPerPixel = static_cast<int32_t>(bitCount);
    texture->stride = static_cast<int32_t>(stride);

    if (colours != 0) {
        texture->palette = static_cast<uint8_t*>(std::malloc(256 * 4));
        if (!texture->palette)
            return fail(kBitmapNotAccepted, "out of memory");
        // Entries the file does not supply stay black.
        std::memset(texture->palette, 0, 256 * 4);
        status = in.read(texture->palette, colours * 4);
        if (status != 1) {
            *failure = shortRead(status, "truncated: colour table ends early");
            return false;
        }
        // File order blue, green, red, reserved becomes red, green, blue, 0.
        for (int i = 0; i < 256; ++i) {
            uint8_t* entry = texture->palette + 4 * i;
            const uint8_t blue = entry[0];
            entry[0] = entry[2];
            entry[2] = blue;
            entry[3] = 0;
        }
    }

    status = in.skip(pixelOffset - in.offset());
    if (status != 1) {
        if (status < 0)
            return fail(kBitmapCannotOpen, std::string("cannot be read: ") + std::strerror(errno));
        return fail(kBitmapNotAccepted, "truncated: pixel rows at byte " + std::to_string(pixelOffset) +
                                            " start past the end of the file (" + std::to_string(in.offset()) +
                                            " bytes)");
    }

    texture->pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(blockSize), 1));
    if (!texture->pixels)
        return fail(kBitmapNotAccepted, "out of memory");
    // A bottom-up file stores its last image row first; the block always holds
    // the top row first.
    if (compression == kRunLength8)
        return decodeRunLength8(in, texture->pixels, width, rows, stride, height >= 0, failure);
    for (int64_t k = 0; k < rows; ++k) {
        const int64_t row = height >= 0 ? rows - 1 - k : k;
        status = in.read(texture->pixels + row * stride, static_cast<uint64_t>(stride));
        if (status != 1) {
            *failure = shortRead(status, "truncated: pixel rows end early");
            return false;
        }
    }
    return true;
}

}  // namespace

int loadBitmap(const char* path, Texture* texture, std::string* reason)
{
    *texture = {};
    std::string opening;
    const int file = rawOpen(path, &opening);
    if (file < 0) {
        if (reason)
            *reason = opening;
        return kBitmapCannotOpen;
    }
    Failure failure;
    const bool loaded = readBitmap(file, texture, &failure);
    rawClose(file);
    if (loaded)
        return kBitmapOk;
    // Every failure leaves the texture cleared.
    freeBitmap(texture);
    if (reason)
        *reason = failure.reason;
    return failure.result;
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
        packed[i] = static_cast<uint16_t>(redTable[entry[0]] | greenTable[entry[1]] | blueTable[entry[2]]);
    }
    std::free(texture->palette);
    texture->palette = reinterpret_cast<uint8_t*>(packed);
}

}  // namespace halvane
