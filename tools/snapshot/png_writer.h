// PNG output of 8-bit RGB images, and the RGB565 to RGB888 conversion of frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Expands RGB565 pixels to 8-bit channels by bit replication: the top bits of
// each channel are repeated in its low bits, so 0 stays 0 and full stays 255.
void rgb565ToRgb888(const uint16_t* pixels, int count, uint8_t* rgb);

// A PNG file of width x height 8-bit RGB pixels (rows top first, 3 bytes per
// pixel) made by the built-in encoder: uncompressed (stored) deflate blocks.
// Available on every platform, with no library.
std::vector<uint8_t> encodePngStored(int width, int height, const uint8_t* rgb);

// Writes the image as a PNG file: through libpng when the build has it, else
// with the built-in encoder. The same pixels always give the same bytes (fixed
// settings, no time stamp). false with error set when the file cannot be written.
bool writePng(const char* path, int width, int height, const uint8_t* rgb, std::string* error);
