// Scan conversion of screen triangles into the 320x240 RGB565 frame with a
// 16-bit inverse-depth buffer, in 16.16 fixed point.
#pragma once

#include <cstdint>

#include "3dengine/fixed.h"

namespace halvane {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr int kScreenPixels = kScreenWidth * kScreenHeight;
// Entries of the depth buffer after the last pixel.
constexpr int kDepthTail = 64;

// Three positions, then u, v, light, depth for each vertex.
struct ScreenTriangle {
    Fixed x0, y0, x1, y1, x2, y2;
    Fixed u0, v0, light0, depth0;
    Fixed u1, v1, light1, depth1;
    Fixed u2, v2, light2, depth2;
};

// What the rasterisers did, counted by the calls that take a RasterStats*:
// each adds to the fields, so one record can sum a frame (or any run of
// calls). Reset it by assigning RasterStats{}.
struct RasterStats {
    uint64_t trianglesSetUp;  // triangles handed to a rasteriser
    uint64_t trianglesDrawn;  // of those, with a non-zero determinant and a pixel row to walk
    uint64_t spans;           // rows of a triangle with at least one pixel on the screen
    uint64_t pixelsTested;    // pixels of those spans, each depth-tested once
    uint64_t pixelsWritten;   // pixels that passed and were written (overdraw included)

    bool operator==(const RasterStats&) const = default;
};

// Entry y * 320 + x holds the integer part of the nearest inverse depth drawn
// at pixel (x, y) this frame; 0 is infinitely far. kScreenPixels + kDepthTail
// entries are addressable from g_depthBuffer, and so is entry -1 (see
// allocDepthBuffer). Null until allocDepthBuffer succeeds.
extern int16_t* g_depthBuffer;

// Returns 1 on success, 0 when the heap refuses (g_depthBuffer stays null).
int allocDepthBuffer();
// Sets every entry, the tail included, to 0; does nothing without a buffer.
void clearDepthBuffer();
void freeDepthBuffer();

// texels: 65,536 palette indices (256 x 256); shades: 32 rows of 256 RGB565.
// Draws into frameBuffer and g_depthBuffer. Render thread only: the
// rasterisers are not re-entrant.
void drawTexturedTriangle(const ScreenTriangle* triangle, uint16_t* frameBuffer,
                          const uint8_t* texels, const uint16_t* shades);
// The same, adding what it drew to *stats (none counted when stats is null).
void drawTexturedTriangle(const ScreenTriangle* triangle, uint16_t* frameBuffer, const uint8_t* texels,
                          const uint16_t* shades, RasterStats* stats);
// Only the low 16 bits of colour are written.
void drawFlatTriangle(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour);
void drawFlatTriangle(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour, RasterStats* stats);

}  // namespace halvane
