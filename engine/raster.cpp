// Scan state, triangle set-up and the edge-segment arithmetic shared by the
// textured and the flat rasteriser, and the right-edge walker.
#include "raster.h"

#include <algorithm>

#include "raster_internal.h"

ScanState g_scan;

namespace raster_internal {

bool beginTriangle(const ScreenTriangle* triangle, TrianglePlane* plane)
{
    ScanState& s = g_scan;
    s.triangle = triangle;
    const ScreenTriangle& t = *triangle;

    // Top and bottom vertex: strict comparisons, so the lowest index wins a
    // tie. Both indices start at 0 so that a triangle lying wholly below the
    // screen (no y under 240.0) or above it (no y over 0) still leaves them
    // defined; such a triangle reaches no row of the screen.
    s.topIndex = 0;
    s.bottomIndex = 0;
    Fixed minY = 240 << 16;
    Fixed maxY = 0;
    for (int i = 0; i < 3; ++i) {
        const Fixed y = vertexY(t, i);
        if (y < minY) {
            s.topIndex = i;
            minY = y;
        }
        if (y > maxY) {
            s.bottomIndex = i;
            maxY = y;
        }
    }
    s.leftVertex = s.topIndex;
    s.rightVertex = s.topIndex;

    plane->dA = wrapSub(t.y1, t.y2);
    plane->dB = wrapSub(t.y0, t.y2);
    const double det = determinant(t, plane->dA, plane->dB);
    if (det == 0.0)
        return false;
    plane->reciprocal = 1.0 / det;
    plane->minY = minY;
    return true;
}

int32_t planeGradient(const TrianglePlane& plane, Fixed a0, Fixed a1, Fixed a2)
{
    const double k = 1.0 / 65536.0;
    return gradientAcross(wrapSub(a0, a2), wrapSub(a1, a2), static_cast<double>(plane.dA) * k,
                          static_cast<double>(plane.dB) * k, plane.reciprocal);
}

Fixed EdgeSegment::confinedX(Fixed xc, Fixed xn, int64_t wideStep) const
{
    const int64_t x = xc + ((static_cast<int64_t>(p) * wideStep) >> 16);
    return static_cast<Fixed>(std::clamp<int64_t>(x, std::min(xc, xn), std::max(xc, xn)));
}

uint32_t spanBlockPassesWithTies(const int16_t* entries, const uint32_t* depths, uint32_t valid)
{
    uint32_t left = static_cast<uint16_t>(entries[-1]);
    uint32_t pass = 0;
    for (int j = 0; j < 8 && (valid >> j & 1); ++j) {
        const uint32_t own = static_cast<uint16_t>(entries[j]);
        if (static_cast<int32_t>(depths[j]) > static_cast<int32_t>(own << 16 | left)) {
            pass |= 1u << j;
            left = depths[j] >> 16;
        } else {
            left = own;
        }
    }
    return pass;
}

}  // namespace raster_internal

using namespace raster_internal;

void advanceRightEdge()
{
    ScanState& s = g_scan;
    const ScreenTriangle& t = *s.triangle;
    const int c = s.rightVertex;
    const int n = c == 0 ? 2 : c - 1;  // 0 -> 2 -> 1 -> 0
    const Fixed yc = vertexY(t, c);
    const Fixed yn = vertexY(t, n);
    s.rightRows = fixedCeil(yn) - fixedCeil(yc);
    if (s.rightRows > 0) {
        const EdgeSegment segment(yc, yn, s.rightRows);
        const Fixed xc = vertexX(t, c);
        const Fixed xn = vertexX(t, n);
        const Fixed dx = wrapSub(xn, xc);
        s.rightXStep = segment.step(dx);
        s.rightX = segment.startX(xc, xn, dx, s.rightXStep);
    }
    s.rightVertex = n;
}
