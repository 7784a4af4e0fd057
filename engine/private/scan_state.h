// The plain rasterisers' working state and edge walkers, and the plain
// rasterisers themselves: set-up, row loop and span loops as the algorithm
// reads, one pixel after the other. They draw every triangle that reaches
// beyond the frame, stepping over what lies outside it. Private to the
// engine.
#pragma once

#include <cstdint>

#include "private/raster_setup.h"
#include "3dengine/raster.h"

namespace halvane {

// The rasterisers' working state, overwritten by every call.
struct ScanState {
    int32_t topIndex;
    int32_t bottomIndex;
    int32_t rightVertex;
    int32_t leftVertex;
    int32_t rightRows;
    int32_t leftRows;
    Fixed rightX;
    Fixed leftX;
    Fixed leftU, leftV, leftLight, leftDepth;
    Fixed uPerPixel, vPerPixel, lightPerPixel, depthPerPixel;
    Fixed rightXStep;
    Fixed leftXStep;
    Fixed leftUStep, leftVStep, leftLightStep, leftDepthStep;
    const ScreenTriangle* triangle;
};

// Edge walkers over a plain rasteriser's scan state (each call of a plain
// rasteriser keeps its own on the stack): each moves its edge to the next
// segment of its ring (right 0 -> 2 -> 1 -> 0, left 0 -> 1 -> 2 -> 0). The
// textured left edge carries u, v, light and depth, the flat one depth alone.
void advanceRightEdge(ScanState& scan);
void advanceLeftEdge(ScanState& scan);
void advanceFlatLeftEdge(ScanState& scan);

namespace raster_internal {

// Sets scan.triangle, topIndex, bottomIndex and both walkers on the top
// vertex (searching from the frame's height down), and forms the
// determinant. Returns false, drawing nothing, when the determinant is
// exactly zero.
bool beginTriangle(ScanState& scan, const ScreenTriangle* triangle, int32_t height, TrianglePlane* plane);

// The plain rasterisers, for any triangle (spans, pixels and triangles drawn
// are counted in stats).
void drawTexturedTrianglePlain(const ScreenTriangle* triangle, const RasterTarget& target, const uint8_t* texels,
                               const uint16_t* shades, RasterStats& stats);
void drawFlatTrianglePlain(const ScreenTriangle* triangle, const RasterTarget& target, uint32_t colour,
                           RasterStats& stats);

// The rasterisers into target: the fast ones for a triangle inside the frame,
// the plain ones otherwise (trianglesSetUp is the caller's to count).
void drawTexturedTriangleIn(const ScreenTriangle* triangle, const RasterTarget& target, const uint8_t* texels,
                            const uint16_t* shades, RasterStats& stats);
void drawFlatTriangleIn(const ScreenTriangle* triangle, const RasterTarget& target, uint32_t colour,
                        RasterStats& stats);

}  // namespace raster_internal

}  // namespace halvane
