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

// The palette index left for texels that are not drawn (cut out), when an
// image has any.
constexpr int kCutoutIndex = 255;

// Wu's variance-minimising box split on a 32-level-per-channel histogram,
// then `refine` rounds of k-means (Lloyd) on the exact colours. An image of
// at most 256 distinct colours keeps them exactly. rgb: kTexels * 3 bytes.
// With `reserve`, the colours get at most 255 entries and kCutoutIndex is
// left to the texels that cut marks (non-zero; kTexels entries, or empty
// for none); its entry holds the mean of the other texels' colours.
IndexedImage quantise(const std::vector<uint8_t>& rgb, int refine = 3, bool reserve = false,
                      const std::vector<uint8_t>& cut = {});

// Mean squared error per channel between rgb and the indexed image.
double quantisationError(const std::vector<uint8_t>& rgb, const IndexedImage& image);

}  // namespace import3d
