// What the rasterisers take and count: screen triangles in 16.16 fixed point,
// and the frame sizes a renderer may draw.
#pragma once

#include <cstdint>

#include "3dengine/fixed.h"

namespace halvane {

// The default frame, the demos' own: 320 x 240 RGB565 pixels.
constexpr int32_t kDefaultWidth = 320;
constexpr int32_t kDefaultHeight = 240;
// Each side of a frame lies in kMinFrameSide .. kMaxFrameSide pixels: a screen
// position in 16.16 then stays below 2^28, and every step of the scan
// converter fits its 32 bits.
constexpr int32_t kMinFrameSide = 16;
constexpr int32_t kMaxFrameSide = 4096;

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

}  // namespace halvane
