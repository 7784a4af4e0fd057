// The plain rasterisers under their own names, for every triangle (the
// engine itself takes them only for triangles beyond the screen).
#include "support/raster_reference.h"

#include "private/scan_state.h"

namespace halvane {

void drawTexturedTriangleReference(const ScreenTriangle* triangle, uint16_t* frameBuffer, const uint8_t* texels,
                                   const uint16_t* shades)
{
    RasterStats unused{};
    raster_internal::drawTexturedTrianglePlain(triangle, raster_internal::screenTarget(frameBuffer), texels, shades, unused);
}

void drawFlatTriangleReference(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour)
{
    RasterStats unused{};
    raster_internal::drawFlatTrianglePlain(triangle, raster_internal::screenTarget(frameBuffer), colour, unused);
}

}  // namespace halvane
