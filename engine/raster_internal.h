// Pieces shared by the two rasterisers, and the plain textured rasteriser that
// the tests hold the fast one against. Not part of the engine's interface.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "raster.h"

namespace raster_internal {

// The scan converter works in 32-bit two's-complement arithmetic: sums and
// differences wrap. Forming them in uint32_t gives the same bits as the plain
// 32-bit operations wherever those do not overflow, and keeps a hostile
// triangle (values near the ends of the range) free of signed overflow.
inline int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t wrapMul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Truncates toward zero. A value beyond the 32-bit range (a gradient of an
// extremely thin triangle) saturates to the nearest end instead of being
// undefined, and NaN gives 0.
inline int32_t saturateToInt32(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483648.0)
        return INT32_MAX;
    if (value <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The 32-bit number compared against a pixel's depth: the stored entry of the
// pixel in the upper half, the entry just before it in the lower half.
// `entry` points at the pixel's entry; entry[-1] must be addressable (for
// pixel (0, 0) it is the permanent 0 in front of the depth buffer).
inline int32_t loadDepthPair(const int16_t* entry)
{
    if constexpr (std::endian::native == std::endian::little) {
        int32_t pair;
        std::memcpy(&pair, entry - 1, sizeof pair);
        return pair;
    } else {
        return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(entry[0])) << 16) |
                                    static_cast<uint16_t>(entry[-1]));
    }
}

// The same depth test for a run of pixels from left to right, without the
// 32-bit load: the neighbour's entry is carried over from the previous pixel
// (the old entry, or the one just stored). A 32-bit load that spans the entry
// stored for the previous pixel cannot be served from that 16-bit store and
// waits for it to reach the cache: measured, that made spans of drawn pixels
// three to four times slower than this form.
class DepthPair {
public:
    // first: the entry of the run's first pixel; first[-1] must be addressable.
    explicit DepthPair(const int16_t* first) : left_(static_cast<uint16_t>(first[-1])) {}

    // Whether depth passes against the pixel's stored entry `own`; on a fail
    // the entry becomes the next pixel's neighbour.
    bool passes(int16_t own, uint32_t depth)
    {
        const uint32_t entry = static_cast<uint16_t>(own);
        const bool pass = static_cast<int32_t>(depth) > static_cast<int32_t>(entry << 16 | left_);
        left_ = entry;
        return pass;
    }
    // The entry to store for a depth that passed, kept as the next neighbour.
    int16_t store(uint32_t depth)
    {
        left_ = depth >> 16;
        return static_cast<int16_t>(left_);
    }

private:
    uint32_t left_;
};

inline Fixed vertexX(const ScreenTriangle& t, int i) { return i == 0 ? t.x0 : i == 1 ? t.x1 : t.x2; }
inline Fixed vertexY(const ScreenTriangle& t, int i) { return i == 0 ? t.y0 : i == 1 ? t.y1 : t.y2; }
inline Fixed vertexU(const ScreenTriangle& t, int i) { return i == 0 ? t.u0 : i == 1 ? t.u1 : t.u2; }
inline Fixed vertexV(const ScreenTriangle& t, int i) { return i == 0 ? t.v0 : i == 1 ? t.v1 : t.v2; }
inline Fixed vertexLight(const ScreenTriangle& t, int i)
{
    return i == 0 ? t.light0 : i == 1 ? t.light1 : t.light2;
}
inline Fixed vertexDepth(const ScreenTriangle& t, int i)
{
    return i == 0 ? t.depth0 : i == 1 ? t.depth1 : t.depth2;
}

// The plane through the three vertices, for the gradients across x.
struct TrianglePlane {
    int32_t dA;         // y1 - y2
    int32_t dB;         // y0 - y2
    double reciprocal;  // 1 / determinant
    Fixed minY;         // y of the top vertex
};

// Sets g_scan.triangle, topIndex, bottomIndex and both walkers on the top
// vertex, and forms the determinant. Returns false, drawing nothing, when the
// determinant is exactly zero.
bool beginTriangle(const ScreenTriangle* triangle, TrianglePlane* plane);

// The raw change of an attribute for one pixel step to the right.
int32_t planeGradient(const TrianglePlane& plane, Fixed a0, Fixed a1, Fixed a2);

// One edge segment from its upper vertex c down to vertex n, which reaches
// `rows` > 0 pixel rows.
struct EdgeSegment {
    Fixed dy;            // yn - yc
    int32_t reciprocal;  // 2^30 / dy on a one-row segment, else 0
    int32_t p;           // distance from yc down to the first row, 0 <= p < 65536

    EdgeSegment(Fixed yc, Fixed yn, int32_t rows);
    // Row-to-row step of an attribute that changes by diff along the segment.
    Fixed step(Fixed diff) const;
    // The attribute on the segment's first row.
    Fixed start(Fixed value, Fixed step) const { return wrapAdd(value, fixedMul(p, step)); }
    // x on the segment's first row; dx = xn - xc, step = step(dx).
    Fixed startX(Fixed xc, Fixed xn, Fixed dx, Fixed step) const;
};

// Brings a walker whose rows are used up onto its next segment that reaches a
// row. Returns false when it stands on the bottom vertex: the triangle is done.
template <void (*advance)(), int32_t ScanState::*vertex, int32_t ScanState::*rows>
inline bool nextSegment()
{
    do {
        if (g_scan.*vertex == g_scan.bottomIndex)
            return false;
        advance();
    } while (g_scan.*rows <= 0);
    return true;
}

inline bool nextRightSegment()
{
    return nextSegment<advanceRightEdge, &ScanState::rightVertex, &ScanState::rightRows>();
}

}  // namespace raster_internal

// The rasterisers with their span loops written plainly, one pixel after the
// other as the algorithm reads (with the 32-bit load for the depth test);
// drawTexturedTriangle and drawFlatTriangle give the same pixels and depths
// for every input.
void drawTexturedTriangleReference(const ScreenTriangle* triangle, uint16_t* frameBuffer,
                                   const uint8_t* texels, const uint16_t* shades);
// The flat rasteriser with the plain span loop, likewise.
void drawFlatTriangleReference(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour);
