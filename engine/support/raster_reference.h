// The rasterisers with their span loops written plainly, one pixel after the
// other as the algorithm reads (with the 32-bit load for the depth test), for
// the tests and benchmarks that hold the fast loops against them: the
// engine's rasterisers give the same pixels and depths for every input.
#pragma once

#include <cstdint>

#include "3dengine/raster.h"
#include "private/raster_setup.h"

namespace halvane {

void drawTexturedTriangleReference(const ScreenTriangle* triangle, const raster_internal::RasterTarget& target,
                                   const uint8_t* texels, const uint16_t* shades, RasterStats* stats = nullptr);
void drawFlatTriangleReference(const ScreenTriangle* triangle, const raster_internal::RasterTarget& target,
                               uint32_t colour, RasterStats* stats = nullptr);

}  // namespace halvane
