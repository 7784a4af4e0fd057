// Reads a PNG file into 8-bit RGB through libpng, for comparing rendered
// frames with stored pictures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifdef HALVANE_HAVE_LIBPNG
#include <png.h>

// false with error set when the file cannot be read or decoded.
inline bool decodePng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb,
                      std::string* error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    rgb->assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
        *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}
#endif
