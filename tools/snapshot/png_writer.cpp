#include "png_writer.h"

#include <3dengine/colour.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef HALVANE_HAVE_LIBPNG
#include <png.h>
#endif

using namespace halvane;

void rgb565ToRgb888(const uint16_t* pixels, int count, uint8_t* rgb)
{
    for (int i = 0; i < count; ++i)
        widenRGB565(pixels[i], rgb + 3 * i);
}

// CRC-32 of PNG chunks (polynomial 0xEDB88320, reflected), bit by bit: the
// images are small and this runs once per file.
static uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

static void putBigEndian32(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

static void putChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data)
{
    putBigEndian32(out, static_cast<uint32_t>(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = crc32Update(0xFFFFFFFFu, out.data() + typeAt, 4 + data.size()) ^ 0xFFFFFFFFu;
    putBigEndian32(out, crc);
}

std::vector<uint8_t> encodePngStored(int width, int height, const uint8_t* rgb)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(kSignature, kSignature + 8);

    std::vector<uint8_t> header;
    putBigEndian32(header, static_cast<uint32_t>(width));
    putBigEndian32(header, static_cast<uint32_t>(height));
    header.push_back(8);  // bits per channel
    header.push_back(2);  // colour type: RGB
    header.push_back(0);  // compression: deflate
    header.push_back(0);  // filter method 0
    header.push_back(0);  // no interlace
    putChunk(out, "IHDR", header);

    // The filtered image: each row is the filter type 0 (none) and the row's bytes.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb + y * rowBytes, rgb + (y + 1) * rowBytes);
    }

    // zlib stream: header (deflate, 32 KB window, no dictionary, check bits),
    // stored blocks of at most 65,535 bytes, then the Adler-32 of the data.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t length = raw.size() - at < 65535 ? raw.size() - at : 65535;
        const bool last = at + length == raw.size();
        z.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        z.push_back(static_cast<uint8_t>(length));
        z.push_back(static_cast<uint8_t>(length >> 8));
        z.push_back(static_cast<uint8_t>(~length));
        z.push_back(static_cast<uint8_t>(~length >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian32(z, (b << 16) | a);
    putChunk(out, "IDAT", z);
    putChunk(out, "IEND", {});
    return out;
}

#ifdef HALVANE_HAVE_LIBPNG

bool writePng(const char* path, int width, int height, const uint8_t* rgb, std::string* error)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        if (error)
            *error = std::string(path) + ": cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        if (error)
            *error = std::string(path) + ": out of memory";
        return false;
    }
    // libpng reports its errors by longjmp; nothing with a destructor lives
    // between here and the end of the writing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        if (error)
            *error = std::string(path) + ": cannot be written";
        return false;
    }
    png_init_io(png, file);
    // Fixed settings, so the same pixels always give the same file; no time
    // or other ancillary chunks are written.
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        if (error)
            *error = std::string(path) + ": cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

#else

bool writePng(const char* path, int width, int height, const uint8_t* rgb, std::string* error)
{
    const std::vector<uint8_t> bytes = encodePngStored(width, height, rgb);
    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        if (error)
            *error = std::string(path) + ": cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        if (error)
            *error = std::string(path) + ": cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

#endif
