// The rasterisers with their span loops written plainly, one pixel after the
// other as the algorithm reads (with the 32-bit load for the depth test), for
// the tests and benchmarks that hold the fast loops against them:
// drawTexturedTriangle and drawFlatTriangle give the same pixels and depths
// for every input.
#pragma once

#include <cstdint>

#include "3dengine/raster.h"

namespace halvane {

void drawTexturedTriangleReference(const ScreenTriangle* triangle, uint16_t* frameBuffer, const uint8_t* texels,
                                   const uint16_t* shades);
void drawFlatTriangleReference(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour);

}  // namespace halvane
