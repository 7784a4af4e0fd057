// The flat-colour triangle rasteriser: one RGB565 colour, inverse depth only.
// Coverage is that of the textured rasteriser: the same set-up, the same
// right-edge walker and the same x arithmetic on the left edge.
#include <algorithm>

#include "raster.h"
#include "raster_internal.h"

using namespace raster_internal;

namespace {

inline bool nextFlatLeftSegment()
{
    return nextSegment<advanceFlatLeftEdge, &ScanState::leftVertex, &ScanState::leftRows>();
}

// The span loop as the algorithm reads, one pixel after the other.
void drawFlatSpanPlain(uint16_t* frameRow, int16_t* depthRow, int32_t start, int32_t end, uint16_t colour)
{
    // The first pixel takes the left edge's depth itself, with no correction
    // for the distance from the edge to the pixel's centre.
    Fixed depth = g_scan.leftDepth;
    const Fixed depthStep = g_scan.depthPerPixel;
    // Pixels left of the screen are stepped over (one wrapping multiplication
    // for all of them), pixels right of it are not reached.
    const int32_t first = std::max(start, 0);
    const int32_t last = std::min(end, kScreenWidth);
    depth = wrapAdd(depth, wrapMul(first - start, depthStep));
    for (int32_t x = first; x < last; ++x) {
        if (depth > loadDepthPair(&depthRow[x])) {
            frameRow[x] = colour;
            depthRow[x] = static_cast<int16_t>(depth >> 16);
        }
        depth = wrapAdd(depth, depthStep);
    }
}

// The same pixels, with the neighbour's entry carried in a register.
void drawFlatSpanFast(uint16_t* frameRow, int16_t* depthRow, int32_t start, int32_t end, uint16_t colour)
{
    const int32_t first = std::max(start, 0);
    const int32_t count = std::min(end, kScreenWidth) - first;
    if (count <= 0)
        return;
    const auto depthStep = static_cast<uint32_t>(g_scan.depthPerPixel);
    uint32_t depth = static_cast<uint32_t>(g_scan.leftDepth) + static_cast<uint32_t>(first - start) * depthStep;
    uint16_t* out = frameRow + first;
    int16_t* depthOut = depthRow + first;
    DepthPair pair(depthOut);
    for (int32_t i = 0; i < count; ++i) {
        if (pair.passes(depthOut[i], depth)) {
            out[i] = colour;
            depthOut[i] = pair.store(depth);
        }
        depth += depthStep;
    }
}

using FlatSpanFunction = void (*)(uint16_t*, int16_t*, int32_t, int32_t, uint16_t);

}  // namespace

void advanceFlatLeftEdge()
{
    ScanState& s = g_scan;
    const ScreenTriangle& t = *s.triangle;
    const int c = s.leftVertex;
    const int n = c == 2 ? 0 : c + 1;  // 0 -> 1 -> 2 -> 0
    const Fixed yc = vertexY(t, c);
    const Fixed yn = vertexY(t, n);
    s.leftRows = fixedCeil(yn) - fixedCeil(yc);
    if (s.leftRows > 0) {
        const EdgeSegment segment(yc, yn, s.leftRows);
        const Fixed xc = vertexX(t, c);
        const Fixed xn = vertexX(t, n);
        const Fixed dx = wrapSub(xn, xc);
        s.leftXStep = segment.step(dx);
        s.leftDepthStep = segment.step(wrapSub(vertexDepth(t, n), vertexDepth(t, c)));
        s.leftX = segment.startX(xc, xn, dx, s.leftXStep);
        s.leftDepth = segment.start(vertexDepth(t, c), s.leftDepthStep);
    }
    s.leftVertex = n;
}

namespace {

template <FlatSpanFunction drawSpan>
void drawFlat(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour)
{
    ScanState& s = g_scan;
    TrianglePlane plane;
    if (!beginTriangle(triangle, &plane))
        return;
    const ScreenTriangle& t = *triangle;
    s.depthPerPixel = planeGradient(plane, t.depth0, t.depth1, t.depth2);

    if (!nextRightSegment() || !nextFlatLeftSegment())
        return;

    const auto pixel = static_cast<uint16_t>(colour);  // the low 16 bits
    for (int32_t row = fixedCeil(plane.minY);; ++row) {
        // Last guard for a triangle that reaches beyond the screen: a row
        // below it ends the triangle, rows above it are stepped over.
        if (row >= kScreenHeight)
            return;
        if (row >= 0) {
            const int32_t start = fixedCeil(s.leftX);
            const int32_t end = fixedCeil(s.rightX);
            if (end - start >= 1)
                drawSpan(frameBuffer + row * kScreenWidth, g_depthBuffer + row * kScreenWidth, start, end, pixel);
        }

        if (--s.rightRows > 0)
            s.rightX = wrapAdd(s.rightX, s.rightXStep);
        else if (!nextRightSegment())
            return;

        if (--s.leftRows > 0) {
            s.leftX = wrapAdd(s.leftX, s.leftXStep);
            s.leftDepth = wrapAdd(s.leftDepth, s.leftDepthStep);
        } else if (!nextFlatLeftSegment()) {
            return;
        }
    }
}

}  // namespace

void drawFlatTriangle(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour)
{
    drawFlat<drawFlatSpanFast>(triangle, frameBuffer, colour);
}

void drawFlatTriangleReference(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour)
{
    drawFlat<drawFlatSpanPlain>(triangle, frameBuffer, colour);
}
