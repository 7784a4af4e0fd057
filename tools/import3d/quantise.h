// Colour quantisation of a 256 x 256 RGB image into 256 palette entries.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace import3d {

constexpr int kTextureSize = 256;
constexpr int kTexels = kTextureSize * kTextureSize;

struct IndexedImage {
    std::vector<uint8_t> pixels;                        // kTexels indices, row 0 at the top
    std::array<std::array<uint8_t, 3>, 256> palette{};  // red, green, blue
};

// Wu's variance-minimising box split on a 32-level-per-channel histogram,
// then `refine` rounds of k-means (Lloyd) on the exact colours. An image of
// at most 256 distinct colours keeps them exactly. rgb: kTexels * 3 bytes.
IndexedImage quantise(const std::vector<uint8_t>& rgb, int refine = 3);

// Mean squared error per channel between rgb and the indexed image.
double quantisationError(const std::vector<uint8_t>& rgb, const IndexedImage& image);

}  // namespace import3d
