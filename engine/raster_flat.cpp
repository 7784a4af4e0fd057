// The flat-colour triangle rasteriser: one RGB565 colour, inverse depth only.
// Coverage is that of the textured rasteriser: the same set-up, the same
// right-edge walker and the same x arithmetic on the left edge, in the plain
// form (raster_plain.cpp) as in the fast one here.
#include "3dengine/raster.h"

#include "private/depth_block.h"
#include "private/raster_rows.h"
#include "private/raster_setup.h"
#include "private/scan_state.h"

namespace halvane {

using namespace raster_internal;

namespace {

// --- The fast rasteriser -----------------------------------------------------
//
// For a triangle inside the screen, with the set-up of walkRows and span
// loops that give the pixels and depths of the plain span loop: the
// neighbour's entry carried in a register one pixel after the other, and for
// spans of eight pixels or more blocks of eight (see testDepthBlock). The
// span function is kept out of line, under a name with "Span", so that a
// profile tells the span loop from the set-up.

struct FlatSpans {
    uint16_t* frame;
    int16_t* depth;
    uint32_t depthStep;
    uint16_t colour;
    uint32_t written;  // pixels written (a triangle has at most 4096 x 4096)
};

using FlatEdge = EdgeValues<1>;  // depth on the left edge
using FlatRow = EdgeRow<1>;      // the left edge on a row

[[gnu::noinline]] void drawFlatSpan(FlatSpans& c, int32_t frameOffset, int32_t depthOffset, int32_t start,
                                    int32_t count, const FlatRow& edge)
{
    uint16_t* const out = c.frame + frameOffset + start;
    int16_t* const depthOut = c.depth + depthOffset + start;
    // The first pixel takes the left edge's depth itself.
    const uint32_t depth = edge.a(0);
#if defined(__SSE2__)
    if (count >= 8) {
        const __m128i colours = _mm_set1_epi16(static_cast<short>(c.colour));
        const __m128i at = _mm_set1_epi32(static_cast<int>(depth));
        __m128i d0 = _mm_add_epi32(at, laneSteps(c.depthStep, 0));
        __m128i d1 = _mm_add_epi32(at, laneSteps(c.depthStep, 4));
        const __m128i blockStep = _mm_set1_epi32(static_cast<int>(8 * c.depthStep));
        uint32_t written = 0;
        forEachBlock(
            count,
            [&](int32_t x, auto whole, uint32_t valid) {
                const DepthBlock b = testDepthBlock(depthOut + x, d0, d1);
                if (whole && b.decided == 0x00FFu) {  // all drawn
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), colours);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(depthOut + x), b.high);
                    written += 8;
                    return;
                }
                if (whole && b.decided == 0xFF00u)
                    return;  // all hidden
                written += drawPassingPixels(b, out + x, depthOut + x, d0, d1, valid, [&c](int) { return c.colour; });
            },
            [&] {
                d0 = _mm_add_epi32(d0, blockStep);
                d1 = _mm_add_epi32(d1, blockStep);
            });
        c.written += written;
        return;
    }
#endif
    const uint16_t colour = c.colour;
    c.written += testPixels(depthOut, 0, count, depth, c.depthStep, DepthPair(depthOut),
                            [out, colour](int32_t i) { out[i] = colour; }, [] {});
}

template <bool kWindow>
void drawFlatTriangleInside(const ScreenTriangle* triangle, const RasterTarget& target, uint32_t colour,
                            RasterStats& stats)
{
    const ScreenTriangle& t = *triangle;
    TriangleRows rows;
    InsidePlane plane;
    if (!beginInside(t, target.height, &rows, &plane))
        return;
    stats.trianglesDrawn += target.countsDrawn;
    const Fixed depthPerPixel = insideGradient(plane, wrapSub(t.depth0, t.depth2), wrapSub(t.depth1, t.depth2));
    FlatSpans c{target.frame, target.depth, static_cast<uint32_t>(depthPerPixel),
                static_cast<uint16_t>(colour), 0};  // the low 16 bits
    FlatRow left;
    walkRows<1, kWindow>(
        t, rows, target, stats, left,
        [&t](int32_t from, int32_t to, int32_t segmentRows, FlatEdge* edge, FlatEdge* step) {
            startEdge<3, 1, Quotient::Double>(t, from, to, segmentRows, edge, step);
        },
        [&c, &target, &left](int32_t row, int32_t start, int32_t count) {
            drawFlatSpan(c, row * target.stride, row * target.width, start, count, left);
        });
    stats.pixelsWritten += c.written;
}

}  // namespace

void raster_internal::drawFlatTriangleIn(const ScreenTriangle* triangle, const RasterTarget& target, uint32_t colour,
                                          RasterStats& stats)
{
    if (!insideFrame(*triangle, target.width, target.height))
        drawFlatTrianglePlain(triangle, target, colour, stats);  // it steps over what lies beyond the frame
    else if (windowed(target))
        drawFlatTriangleInside<true>(triangle, target, colour, stats);
    else
        drawFlatTriangleInside<false>(triangle, target, colour, stats);
}

}  // namespace halvane
