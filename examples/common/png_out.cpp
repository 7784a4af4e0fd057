/*
 * Converts the frame to 8-bit RGB and hands it to libpng one row at a time, so only a single
 * converted row is held beside the caller's pixels.
 */
#include "png_out.h"

#include <png.h>

#include <cstdio>
#include <vector>

bool writePng(const char* path, const uint16_t* frame, int32_t width, int32_t height, int32_t stride)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    // The row is made before libpng can jump back to setjmp.
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no error handlers given, a libpng error in the calls below jumps back here with a
    // nonzero value, so this one branch cleans up for all of them.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::remove(path);  // no half-written picture
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        const uint16_t* line = frame + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int32_t x = 0; x < width; ++x) {
            const int r = line[x] >> 11, g = (line[x] >> 5) & 63, b = line[x] & 31;
            // A mid red of 16 becomes 128 | 4 = 132; green has six bits, so 32 becomes 128 | 2 =
            // 130.
            row[3 * x] = static_cast<png_byte>(r << 3 | r >> 2);
            row[3 * x + 1] = static_cast<png_byte>(g << 2 | g >> 4);
            row[3 * x + 2] = static_cast<png_byte>(b << 3 | b >> 2);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered bytes, so a full disk may only show here.
    if (std::fclose(file) != 0) {
        std::remove(path);
        return false;
    }
    return true;
}
