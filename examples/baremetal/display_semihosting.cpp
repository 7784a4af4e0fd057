// The display of the emulated MPS2 boards: no panel, so each strip is taken
// as an SPI panel would take it (RGB565, high byte first), hashed, and, for a
// frame asked for, written to the host over semihosting as rows of a PNG
// file. The PNG is streamed strip by strip (stored deflate blocks, one per
// row), so the board never holds the whole frame.
#include "display.h"

#include <cstdio>
#include <cstring>

#include <3dengine/colour.h>

#include "baremetal/mcu.h"

namespace {

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size)
{
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void bigEndian32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

}  // namespace

// The frame's hash, and the PNG being written: its file, the CRC of the
// image data chunk and the Adler-32 of the image data.
struct Display::Output {
    uint64_t hash = 0;
    std::FILE* png = nullptr;
    uint32_t crc = 0;
    uint32_t adlerA = 1, adlerB = 0;

    void write(const uint8_t* data, size_t size, bool inData)
    {
        std::fwrite(data, 1, size, png);
        crc = crc32Update(crc, data, size);
        if (inData) {
            for (size_t i = 0; i < size; ++i) {
                adlerA = (adlerA + data[i]) % 65521;
                adlerB = (adlerB + adlerA) % 65521;
            }
        }
    }
    void chunk(const char* type, const uint8_t* body, uint32_t size)
    {
        uint8_t head[8];
        bigEndian32(head, size);
        std::memcpy(head + 4, type, 4);
        std::fwrite(head, 1, 4, png);
        crc = 0;
        write(head + 4, 4, false);
        if (size)
            write(body, size, false);
        uint8_t tail[4];
        bigEndian32(tail, crc);
        std::fwrite(tail, 1, 4, png);
    }
};

Display::Display(int32_t width, int32_t height) : width_(width), height_(height)
{
    static Output output;
    out_ = &output;
}

Display::~Display() = default;

void Display::beginFrame(int32_t key)
{
    key_ = key;
    Output& o = *out_;
    o.hash = 0xcbf29ce484222325ull;
    if (!pngPath_)
        return;
    o.png = std::fopen(pngPath_, "wb");
    if (!o.png)
        return;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::fwrite(signature, 1, 8, o.png);
    uint8_t header[13] = {};
    bigEndian32(header, static_cast<uint32_t>(width_));
    bigEndian32(header + 4, static_cast<uint32_t>(height_));
    header[8] = 8;  // bits per channel
    header[9] = 2;  // RGB
    o.chunk("IHDR", header, sizeof header);
    // One image data chunk: the zlib header, a stored block per row (filter
    // byte 0 and the row's RGB), the Adler-32.
    const uint32_t row = 1 + 3 * static_cast<uint32_t>(width_);
    const uint32_t size = 2 + static_cast<uint32_t>(height_) * (5 + row) + 4;
    uint8_t head[8];
    bigEndian32(head, size);
    std::memcpy(head + 4, "IDAT", 4);
    std::fwrite(head, 1, 4, o.png);
    o.crc = 0;
    o.write(head + 4, 4, false);
    static const uint8_t zlibHeader[2] = {0x78, 0x01};
    o.write(zlibHeader, 2, false);
    o.adlerA = 1;
    o.adlerB = 0;
}

void Display::send(const halvane::Strip& strip)
{
    Output& o = *out_;
    for (int32_t y = strip.y0; y < strip.y1; ++y) {
        const uint16_t* row = strip.pixels + static_cast<size_t>(y - strip.y0) * static_cast<size_t>(strip.width);
        if (o.png) {
            const uint32_t length = 1 + 3 * static_cast<uint32_t>(strip.width);
            const bool last = y == height_ - 1;
            const uint8_t block[6] = {static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(length),
                                      static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(~length),
                                      static_cast<uint8_t>(~length >> 8), 0};
            o.write(block, 5, false);
            o.write(block + 5, 1, true);  // filter: none
        }
        for (int32_t x = 0; x < strip.width; x += 64) {
            uint8_t rgb[3 * 64];
            const int32_t n = strip.width - x < 64 ? strip.width - x : 64;
            for (int32_t i = 0; i < n; ++i) {
                // The panel's byte order back to the pixel's value.
                const uint16_t p = strip.bigEndian ? static_cast<uint16_t>(row[x + i] << 8 | row[x + i] >> 8)
                                                   : row[x + i];
                o.hash = (o.hash ^ (p & 0xffu)) * 0x100000001b3ull;
                o.hash = (o.hash ^ (p >> 8)) * 0x100000001b3ull;
                halvane::widenRGB565(p, rgb + 3 * i);
            }
            if (o.png)
                o.write(rgb, 3 * static_cast<size_t>(n), true);
        }
    }
    // The transfer is done once the pixels are taken: the buffer goes back
    // at once. (A DMA transfer would hand it back from its interrupt.)
    renderer_->stripDone(strip.buffer);
}

void Display::idle() {}

void Display::endFrame()
{
    Output& o = *out_;
    char text[64];
    std::snprintf(text, sizeof text, "key %d fnv1a64 %08lx%08lx\n", static_cast<int>(key_),
                  static_cast<unsigned long>(o.hash >> 32), static_cast<unsigned long>(o.hash & 0xffffffffu));
    halvane::mcu::print(text);
    if (!o.png)
        return;
    uint8_t adler[4];
    bigEndian32(adler, o.adlerB << 16 | o.adlerA);
    o.write(adler, 4, false);
    uint8_t crc[4];
    bigEndian32(crc, o.crc);
    std::fwrite(crc, 1, 4, o.png);
    o.chunk("IEND", nullptr, 0);
    std::fclose(o.png);
    o.png = nullptr;
    pngPath_ = nullptr;
}
