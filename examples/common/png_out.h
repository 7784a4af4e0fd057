// Writing an RGB565 frame as a PNG file, shared by the examples.
#pragma once

#include <cstdint>

// width x height pixels, pixel (x, y) at frame[y * stride + x]. Each channel
// is widened by repeating its top bits, so 0x1F becomes 0xFF, not 0xF8.
// False when the file cannot be written.
bool writePng(const char* path, const uint16_t* frame, int32_t width, int32_t height, int32_t stride);
