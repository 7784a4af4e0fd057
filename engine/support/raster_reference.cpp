// The plain rasterisers under their own names, for every triangle (the
// engine itself takes them only for triangles beyond the frame).
#include "support/raster_reference.h"

#include "private/scan_state.h"

namespace halvane {

void drawTexturedTriangleReference(const ScreenTriangle* triangle, const raster_internal::RasterTarget& target,
                                   const uint8_t* texels, const uint16_t* shades, RasterStats* stats)
{
    RasterStats unused{};
    RasterStats& counts = stats ? *stats : unused;
    ++counts.trianglesSetUp;
    raster_internal::drawTexturedTrianglePlain(triangle, target, texels, shades, counts);
}

void drawFlatTriangleReference(const ScreenTriangle* triangle, const raster_internal::RasterTarget& target,
                               uint32_t colour, RasterStats* stats)
{
    RasterStats unused{};
    RasterStats& counts = stats ? *stats : unused;
    ++counts.trianglesSetUp;
    raster_internal::drawFlatTrianglePlain(triangle, target, colour, counts);
}

}  // namespace halvane
