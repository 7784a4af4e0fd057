// Pieces shared by the two rasterisers, and the plain textured rasteriser that
// the tests hold the fast one against. Not part of the engine's interface.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Value k (0..17) of the triangle, in the order of its fields.
inline Fixed triangleValue(const ScreenTriangle& t, int k)
{
    static_assert(sizeof(ScreenTriangle) == 18 * sizeof(Fixed));
    Fixed value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&t) + static_cast<size_t>(k) * sizeof(Fixed),
                sizeof value);
    return value;
}

inline Fixed vertexX(const ScreenTriangle& t, int i) { return triangleValue(t, 2 * i); }
inline Fixed vertexY(const ScreenTriangle& t, int i) { return triangleValue(t, 2 * i + 1); }
inline Fixed vertexU(const ScreenTriangle& t, int i) { return triangleValue(t, 6 + 4 * i); }
inline Fixed vertexV(const ScreenTriangle& t, int i) { return triangleValue(t, 7 + 4 * i); }
inline Fixed vertexLight(const ScreenTriangle& t, int i) { return triangleValue(t, 8 + 4 * i); }
inline Fixed vertexDepth(const ScreenTriangle& t, int i) { return triangleValue(t, 9 + 4 * i); }

// The plane through the three vertices, for the gradients across x.
struct TrianglePlane {
    int32_t dA;         // y1 - y2
    int32_t dB;         // y0 - y2
    double reciprocal;  // 1 / determinant
    Fixed minY;         // y of the top vertex
};

// Twice the signed area in square pixels, negative for the counter-clockwise
// winding that is filled; dA = y1 - y2, dB = y0 - y2.
inline double determinant(const ScreenTriangle& t, int32_t dA, int32_t dB)
{
    const double k = 1.0 / 65536.0;
    return static_cast<double>(wrapSub(t.x0, t.x2)) * k * static_cast<double>(dA) * k -
           static_cast<double>(wrapSub(t.x1, t.x2)) * k * static_cast<double>(dB) * k;
}

// Sets g_scan.triangle, topIndex, bottomIndex and both walkers on the top
// vertex, and forms the determinant. Returns false, drawing nothing, when the
// determinant is exactly zero.
bool beginTriangle(const ScreenTriangle* triangle, TrianglePlane* plane);

// The raw change of an attribute for one pixel step to the right, from the
// differences a0 - a2 and a1 - a2 and the plane's dA / 65536, dB / 65536 and
// 1 / determinant. A sliver's gradient can exceed the 32-bit range: it
// saturates.
inline int32_t gradientAcross(int32_t d02, int32_t d12, double dAk, double dBk, double reciprocal)
{
    return saturateToInt32((static_cast<double>(d02) * dAk - static_cast<double>(d12) * dBk) * reciprocal);
}

// The raw change of an attribute for one pixel step to the right.
int32_t planeGradient(const TrianglePlane& plane, Fixed a0, Fixed a1, Fixed a2);

// fixedDiv(a, b) for b != 0, formed as a double quotient: a * 65536 and b are
// exact in a double, and the rounded quotient truncates to the same integer
// as the exact one. (|a * 65536| < 2^48, so the rounding error stays below
// 1 / |b|, while a quotient that is not an integer lies at least 1 / |b| from
// the nearest integer.) Several of these can be in flight at once, where
// 64-bit integer divisions wait for each other.
inline Fixed fixedDivExact(Fixed a, double b)
{
    return static_cast<Fixed>(static_cast<int64_t>(static_cast<double>(a) * 65536.0 / b));
}

// One edge segment from its upper vertex c down to vertex n, which reaches
// `rows` > 0 pixel rows.
struct EdgeSegment {
    Fixed dy;            // yn - yc
    int32_t reciprocal;  // 2^30 / dy on a one-row segment, else 0
    int32_t p;           // distance from yc down to the first row, 0 <= p < 65536

    EdgeSegment(Fixed yc, Fixed yn, int32_t rows)
        : dy(wrapSub(yn, yc)),
          // A one-row segment has 0 < dy < 2.0, so no wrap and 2^30 / dy >= 8192.
          reciprocal(rows == 1 ? (1 << 30) / dy : 0),
          p(static_cast<int32_t>(static_cast<int64_t>(fixedCeil(yc)) * 65536 - yc))
    {
    }
    // Row-to-row step of an attribute that changes by diff along the segment.
    // With two rows or more dy exceeds 1.0 and the quotient fits in 32 bits;
    // dy is never 0 (yn > yc), even where a hostile difference wraps.
    Fixed step(Fixed diff) const { return reciprocal ? fixedMulRecip(diff, reciprocal) : fixedDiv(diff, dy); }
    // The same step with the quotient taken in double precision.
    Fixed stepExact(Fixed diff, double dyAsDouble) const
    {
        return reciprocal ? fixedMulRecip(diff, reciprocal) : fixedDivExact(diff, dyAsDouble);
    }
    // The attribute on the segment's first row.
    Fixed start(Fixed value, Fixed step) const { return wrapAdd(value, fixedMul(p, step)); }
    // x on the segment's first row; dx = xn - xc, step = step(dx).
    Fixed startX(Fixed xc, Fixed xn, Fixed dx, Fixed step) const
    {
        if (reciprocal) {
            const int64_t wideStep = (static_cast<int64_t>(dx) * reciprocal) >> 14;
            if (wideStep != static_cast<int32_t>(wideStep))
                return confinedX(xc, xn, wideStep);
        }
        return start(xc, step);
    }
    // A nearly horizontal edge that crosses one row boundary: its step
    // exceeds 32 bits, so the 32-bit step says nothing about where the edge
    // crosses the row. The row's x comes from the exact product and is
    // confined to the x-range of the segment's two vertices.
    Fixed confinedX(Fixed xc, Fixed xn, int64_t wideStep) const;
};


// --- Set-up of the fast rasterisers ------------------------------------------
//
// The fast rasterisers take a triangle whose vertices all lie inside the
// screen (the only kind the geometry stage hands over); anything else goes to
// the plain rasteriser, which steps over rows and columns beyond the screen.
// Inside the screen every drawn row lies in 0..239 and every span in columns
// 0..319, so the fast span loops neither clip nor clamp: the steps are
// truncated toward zero (or, on a one-row segment, formed from a reciprocal
// taken toward zero) and the start products rounded down, so on every row of
// a segment the edge's x stays at or below the larger x of its two vertices
// and at most two raw units below the smaller, where fixedCeil still gives a
// column of 0 or more; a one-row edge whose step exceeds 32 bits is confined
// to its vertices' x-range outright.

inline bool insideScreen(const ScreenTriangle& t)
{
    constexpr uint32_t kMaxX = kScreenWidth << 16, kMaxY = kScreenHeight << 16;
    return (static_cast<uint32_t>(t.x0) <= kMaxX) & (static_cast<uint32_t>(t.x1) <= kMaxX) &
           (static_cast<uint32_t>(t.x2) <= kMaxX) & (static_cast<uint32_t>(t.y0) <= kMaxY) &
           (static_cast<uint32_t>(t.y1) <= kMaxY) & (static_cast<uint32_t>(t.y2) <= kMaxY);
}

// The rows of a triangle inside the screen and its two edge chains. The left
// walker goes top -> top + 1 -> ..., the right one top -> top - 1 -> ..., both
// down to the bottom vertex; the chain that passes the middle vertex has two
// segments, the other one. Segments that reach no row are skipped, as by the
// walkers, so the two-segment chain spends upperRows rows on its first segment
// and the rest on its second, and both chains end on the same row.
struct TriangleRows {
    int32_t top, middle, bottom;
    bool middleOnLeft;
    int32_t firstRow;   // fixedCeil(minY)
    int32_t rows;       // > 0
    int32_t upperRows;  // fixedCeil(y of middle) - firstRow, 0 .. rows
};

// Top and bottom as the walkers choose them (strict comparisons from 240.0
// and 0: the lowest index wins a tie). False when the triangle reaches no
// pixel row; it then draws nothing whatever its determinant.
inline bool triangleRows(const ScreenTriangle& t, TriangleRows* r)
{
    const Fixed ys[3] = {t.y0, t.y1, t.y2};
    int32_t top = 0, bottom = 0;
    Fixed minY = kScreenHeight << 16, maxY = 0;
    for (int32_t i = 0; i < 3; ++i) {
        if (ys[i] < minY) {
            top = i;
            minY = ys[i];
        }
        if (ys[i] > maxY) {
            bottom = i;
            maxY = ys[i];
        }
    }
    // Inside the screen the additions cannot overflow.
    r->firstRow = (minY + 65535) >> 16;
    r->rows = ((maxY + 65535) >> 16) - r->firstRow;
    if (r->rows <= 0)
        return false;  // top != bottom from here on
    r->top = top;
    r->bottom = bottom;
    r->middle = 3 - top - bottom;
    r->middleOnLeft = r->middle == (top == 2 ? 0 : top + 1);
    r->upperRows = ((ys[r->middle] + 65535) >> 16) - r->firstRow;
    return true;
}

// The left edge of a row: x and the attributes the rasteriser interpolates.
// The attributes are carried in uint32_t, where the steps wrap as the
// algorithm's 32-bit additions do.
template <int kAttributes>
struct EdgeValues {
    Fixed x;
    uint32_t a[kAttributes];
};

// Attributes first .. first + count - 1 of vertex i (0 u, 1 v, 2 light,
// 3 depth).
inline void vertexAttributes(const ScreenTriangle& t, int32_t i, int first, int count, Fixed* out)
{
    for (int a = 0; a < count; ++a)
        out[a] = triangleValue(t, 6 + 4 * i + first + a);
}

// Starts the left edge on the segment from vertex c down to n, which reaches
// rows > 0 rows, with the attributes from kFirst on (see vertexAttributes).
// The same arithmetic as the edge walkers, with the quotients in double
// precision (fixedDivExact).
template <int kFirst, int kAttributes>
inline void beginEdge(const ScreenTriangle& t, int32_t c, int32_t n, int32_t rows, EdgeValues<kAttributes>* edge,
                      EdgeValues<kAttributes>* step)
{
    const Fixed yc = vertexY(t, c), yn = vertexY(t, n);
    const EdgeSegment segment(yc, yn, rows);
    const double dy = static_cast<double>(segment.dy);
    const Fixed xc = vertexX(t, c), xn = vertexX(t, n);
    const Fixed dx = wrapSub(xn, xc);
    step->x = segment.stepExact(dx, dy);
    edge->x = segment.startX(xc, xn, dx, step->x);
    Fixed ac[kAttributes], an[kAttributes];
    vertexAttributes(t, c, kFirst, kAttributes, ac);
    vertexAttributes(t, n, kFirst, kAttributes, an);
    for (int i = 0; i < kAttributes; ++i) {
        const Fixed s = segment.stepExact(wrapSub(an[i], ac[i]), dy);
        step->a[i] = static_cast<uint32_t>(s);
        edge->a[i] = static_cast<uint32_t>(segment.start(ac[i], s));
    }
}

// The right edge, x alone.
inline void beginRightEdge(const ScreenTriangle& t, int32_t c, int32_t n, int32_t rows, Fixed* x, Fixed* step)
{
    const Fixed yc = vertexY(t, c), yn = vertexY(t, n);
    const EdgeSegment segment(yc, yn, rows);
    const Fixed xc = vertexX(t, c), xn = vertexX(t, n);
    const Fixed dx = wrapSub(xn, xc);
    *step = segment.stepExact(dx, static_cast<double>(segment.dy));
    *x = segment.startX(xc, xn, dx, *step);
}

// Walks the rows of a triangle inside the screen (see TriangleRows) and calls
// drawSpan(rowOffset, start, count, left) for every row whose span holds
// count >= 1 pixels from column start, where rowOffset = row * 320 and left
// holds the left edge's x and attributes on that row. beginLeft(c, n, rows,
// &left, &step) starts the left edge on a segment (see beginEdge).
template <int kAttributes, class BeginLeft, class DrawSpan>
inline void walkRows(const ScreenTriangle& t, const TriangleRows& r, BeginLeft&& beginLeft, DrawSpan&& drawSpan)
{
    EdgeValues<kAttributes> left, leftStep;
    Fixed rightX, rightStep;
    int32_t rowOffset = r.firstRow * kScreenWidth;
    auto drawRows = [&](int32_t rows) {
        do {
            const int32_t start = (left.x + 65535) >> 16;
            const int32_t end = (rightX + 65535) >> 16;
            if (end > start)
                drawSpan(rowOffset, start, end - start, left);
            rowOffset += kScreenWidth;
            rightX = wrapAdd(rightX, rightStep);
            left.x = wrapAdd(left.x, leftStep.x);
            for (int i = 0; i < kAttributes; ++i)
                left.a[i] += leftStep.a[i];
        } while (--rows > 0);
    };
    const int32_t lowerRows = r.rows - r.upperRows;
    if (r.middleOnLeft) {
        beginRightEdge(t, r.top, r.bottom, r.rows, &rightX, &rightStep);
        if (r.upperRows > 0) {
            beginLeft(r.top, r.middle, r.upperRows, &left, &leftStep);
            drawRows(r.upperRows);
        }
        if (lowerRows > 0) {
            beginLeft(r.middle, r.bottom, lowerRows, &left, &leftStep);
            drawRows(lowerRows);
        }
    } else {
        beginLeft(r.top, r.bottom, r.rows, &left, &leftStep);
        if (r.upperRows > 0) {
            beginRightEdge(t, r.top, r.middle, r.upperRows, &rightX, &rightStep);
            drawRows(r.upperRows);
        }
        if (lowerRows > 0) {
            beginRightEdge(t, r.middle, r.bottom, lowerRows, &rightX, &rightStep);
            drawRows(lowerRows);
        }
    }
}

// --- Blocks of eight pixels --------------------------------------------------
//
// The fast span loops test the depth of eight pixels at once. The neighbour's
// entry is needed only to break a tie of integer parts: where the depth's
// integer part is above or below the stored entry, the neighbour (the 16 bits
// below) cannot change the outcome. A block with a tie is decided one pixel
// after the other.

// The pixels among `valid` (bit j: pixel j of the block) that pass, decided
// one after the other as the plain loop does. depths: the eight depths;
// entries: the block's first entry (entries[-1] is its left neighbour's).
// Out of line and rare; "span" in its name puts it with the span loops in a
// profile.
uint32_t spanBlockPassesWithTies(const int16_t* entries, const uint32_t* depths, uint32_t valid);

#if defined(__SSE2__)

struct DepthBlock {
    __m128i own;       // the eight stored entries
    __m128i high;      // the eight depths' integer parts, the entries to store
    uint32_t decided;  // bits 0..7: integer part above the entry; bits 8..15: below
};

// d0, d1: the depths of pixels 0..3 and 4..7. Reads eight entries from
// `entries` even where fewer pixels are left: inside the row, or, on the
// last row, inside the buffer's 64-entry tail.
inline DepthBlock testDepthBlock(const int16_t* entries, __m128i d0, __m128i d1)
{
    DepthBlock b;
    b.own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
    b.high = _mm_packs_epi32(_mm_srai_epi32(d0, 16), _mm_srai_epi32(d1, 16));
    b.decided = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(b.high, b.own), _mm_cmpgt_epi16(b.own, b.high))));
    return b;
}

// The pixels among `valid` that pass.
inline uint32_t passingPixels(const DepthBlock& b, const int16_t* entries, __m128i d0, __m128i d1, uint32_t valid)
{
    if (((b.decided | b.decided >> 8) & valid) == valid)
        return b.decided & valid;
    alignas(16) uint32_t depths[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(depths), d0);
    _mm_store_si128(reinterpret_cast<__m128i*>(depths + 4), d1);
    return spanBlockPassesWithTies(entries, depths, valid);
}

// Writes the entries of the pixels in `pass`; the others get their own entry
// again (so the eight entries read are written back whatever they are).
inline void storeDepthBlock(int16_t* entries, const DepthBlock& b, uint32_t pass)
{
    const __m128i elementBit = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i passed =
        _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<short>(pass)), elementBit), elementBit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(entries),
                     _mm_or_si128(_mm_and_si128(passed, b.high), _mm_andnot_si128(passed, b.own)));
}

// Lane j of the result: j * step, for lanes 0..3 (first = 0) or 4..7 (first = 4).
inline __m128i laneSteps(uint32_t step, uint32_t first)
{
    return _mm_setr_epi32(static_cast<int>(first * step), static_cast<int>((first + 1) * step),
                          static_cast<int>((first + 2) * step), static_cast<int>((first + 3) * step));
}

#endif  // __SSE2__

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
