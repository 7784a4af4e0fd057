// The row walk of the fast rasterisers, for triangles inside the screen.
// Private to the engine.
//
// The fast rasterisers take a triangle whose vertices all lie inside the
// frame (the only kind the geometry stage hands over); anything else goes to
// the plain rasteriser, which steps over rows and columns beyond the frame.
// Inside the frame every drawn row lies in 0..height - 1 and every span in
// columns 0..width - 1, so the fast span loops neither clip nor clamp: the steps are
// truncated toward zero (or, on a one-row segment, formed from a reciprocal
// taken toward zero) and the start products rounded down, so on every row of
// a segment the edge's x stays at or below the larger x of its two vertices
// and at most two raw units below the smaller, where fixedCeil still gives a
// column of 0 or more; a one-row edge whose step exceeds 32 bits is confined
// to its vertices' x-range outright.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "private/exact_plane.h"
#include "private/raster_setup.h"
#include "3dengine/raster.h"

namespace halvane {

namespace raster_internal {

// The rows a triangle may draw in, confined to the frame's height: from the
// first row at or below its top vertex up to (not including) the first at or
// below its bottom vertex, at least one row. Drawing a triangle touches no
// row outside them, so a window of rows that misses them may skip it.
struct RowSpan {
    int32_t first, end;
};

inline RowSpan triangleRowSpan(const ScreenTriangle& t, int32_t height)
{
    const Fixed minY = t.y0 < t.y1 ? (t.y0 < t.y2 ? t.y0 : t.y2) : (t.y1 < t.y2 ? t.y1 : t.y2);
    const Fixed maxY = t.y0 > t.y1 ? (t.y0 > t.y2 ? t.y0 : t.y2) : (t.y1 > t.y2 ? t.y1 : t.y2);
    int32_t first = fixedCeil(minY), end = fixedCeil(maxY);
    first = first < 0 ? 0 : first > height - 1 ? height - 1 : first;
    end = end < first + 1 ? first + 1 : end > height ? height : end;
    return RowSpan{first, end};
}

inline bool insideFrame(const ScreenTriangle& t, int32_t width, int32_t height)
{
    const uint32_t kMaxX = static_cast<uint32_t>(width) << 16, kMaxY = static_cast<uint32_t>(height) << 16;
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

// Top and bottom as the walkers choose them (strict comparisons from the
// frame's height and 0: the lowest index wins a tie). False when the triangle
// reaches no pixel row; it then draws nothing whatever its determinant.
inline bool triangleRows(const ScreenTriangle& t, int32_t height, TriangleRows* r)
{
    const Fixed ys[3] = {t.y0, t.y1, t.y2};
    int32_t top = 0, bottom = 0;
    Fixed minY = height << 16, maxY = 0;
#pragma GCC unroll 3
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

// What both fast rasterisers form of the plane: dA / 65536, dB / 65536 and
// 1 / determinant (see gradientAcross), or, where double precision is
// software, the same values in integers (exact_plane.h).
struct InsidePlane {
    double dAk, dBk, reciprocal;
    ExactPlane exact;
};

// The rows and the plane of a triangle inside the frame. False when it
// draws nothing: no pixel row, or a determinant of exactly zero.
inline bool beginInside(const ScreenTriangle& t, int32_t height, TriangleRows* rows, InsidePlane* plane)
{
    if (!triangleRows(t, height, rows))
        return false;
    const int32_t dA = wrapSub(t.y1, t.y2), dB = wrapSub(t.y0, t.y2);
    if constexpr (kSoftDouble) {
        // Inside a frame of at most 4096 pixels a side every difference is
        // at most 2^28 in magnitude (as exact_plane.h asks).
        const int64_t det = exactDeterminant(wrapSub(t.x0, t.x2), wrapSub(t.x1, t.x2), dA, dB);
        if (det == 0)
            return false;
        // 1 / (det * 2^-32).
        Significand reciprocal = reciprocalOf(det);
        reciprocal.exponent += 32;
        plane->exact = exactPlane(dA, dB, reciprocal);
        return true;
    }
    const double det = determinant(t, dA, dB);
    if (det == 0.0)
        return false;
    const double k = 1.0 / 65536.0;
    plane->dAk = static_cast<double>(dA) * k;
    plane->dBk = static_cast<double>(dB) * k;
    plane->reciprocal = 1.0 / det;
    return true;
}

// The gradient across x of an attribute whose differences are d02 = a0 - a2
// and d12 = a1 - a2, as gradientAcross gives it.
inline int32_t insideGradient(const InsidePlane& plane, int32_t d02, int32_t d12)
{
    if constexpr (kSoftDouble)
        return exactGradient(plane.exact, d02, d12);
    else
        return gradientAcross(d02, d12, plane.dAk, plane.dBk, plane.reciprocal);
}

// The left edge on a row, as walkRows hands it to a span: its x there, and
// its attributes, formed when a span asks for them from the values on the
// segment's first row and `rows` steps (n wrapping 32-bit additions of a
// step are one wrapping multiply-add: the values a row-by-row walk gives).
template <int kAttributes>
struct EdgeRow {
    static constexpr bool kStepped = false;
    Fixed x;
    uint32_t rows;                         // rows below the segment's first
    const EdgeValues<kAttributes>* first;  // the edge on the segment's first row
    const EdgeValues<kAttributes>* step;   // its steps from row to row
    uint32_t a(int i) const { return first->a[i] + rows * step->a[i]; }
};

#if defined(__SSE2__)
// With SSE2 the textured edge's four attributes are stepped down the rows
// in one register and stored formed, the same wrapping sums: a span then
// reads each with one load, where forming it from the segment's first row
// is a chain of loads and a multiply before the span's first pixel.
template <>
struct EdgeRow<4> {
    static constexpr bool kStepped = true;
    Fixed x;
    alignas(16) uint32_t values[4];
    uint32_t a(int i) const { return values[i]; }
};
#endif

// Walks the rows of a triangle inside the frame (see TriangleRows) and calls
// drawSpan(row, start, count) for every row inside the window
// [target.firstRow, target.endRow) whose span holds count >= 1 pixels from
// column start, where row counts from target.originRow (the row the frame
// and depth pointers begin at), with `left` set to the left edge on the row
// (see EdgeRow; the span reads it there, so that the call passes nothing
// else); each such span and its pixels are counted in stats.
// beginLeft(c, n, rows, &left, &step) starts the left edge on a segment (see
// startEdge). Rows above the window are stepped over in one move, as the
// attributes are: the window's first row gets exactly the values the
// row-by-row walk gives it. kWindow false: the window is the whole frame,
// and no row is tested against it. Only x moves from row to row on either
// edge, which keeps the walk's values in registers.
template <int kAttributes, bool kWindow, class BeginLeft, class DrawSpan>
[[gnu::always_inline]] inline void walkRows(const ScreenTriangle& t, const TriangleRows& r, const RasterTarget& target,
                                            RasterStats& stats, EdgeRow<kAttributes>& left, BeginLeft&& beginLeft,
                                            DrawSpan&& drawSpan)
{
    EdgeValues<kAttributes> first, leftStep;
    EdgeValues<0> right, rightStep;
    auto beginRight = [&t, &right, &rightStep](int32_t c, int32_t n, int32_t rows) {
        startEdge<0, 0, Quotient::Double>(t, c, n, rows, &right, &rightStep);
    };
    const int32_t firstRow = target.firstRow, endRow = target.endRow;
    // A window that starts at row 0 has its pointers begin there.
    const int32_t originRow = kWindow ? target.originRow : 0;
    int32_t row = r.firstRow;
    int32_t segmentRow = row;  // the left segment's first row
    Fixed leftX = 0;
    // Only x and rows (or the stepped values) change from span to span.
    constexpr bool kStepped = EdgeRow<kAttributes>::kStepped;
    if constexpr (!kStepped)
        left = EdgeRow<kAttributes>{0, 0, &first, &leftStep};
    uint32_t spans = 0, pixels = 0;  // a triangle has at most 4096 rows of 4096 pixels
    auto startLeft = [&](int32_t from, int32_t to, int32_t rows) __attribute__((always_inline)) {
        beginLeft(from, to, rows, &first, &leftStep);
        leftX = first.x;
        segmentRow = row;
    };
    // Rows from `row` on, every one inside the window.
    auto drawWindowRows = [&](int32_t rows) __attribute__((always_inline)) {
        const int32_t end = row + rows;
#if defined(__SSE2__)
        [[maybe_unused]] __m128i values, step;
        if constexpr (kStepped) {
            const auto skipped = static_cast<uint32_t>(row - segmentRow);
            alignas(16) uint32_t at[4];
            for (int i = 0; i < 4; ++i)
                at[i] = first.a[static_cast<size_t>(i)] + skipped * leftStep.a[static_cast<size_t>(i)];
            values = _mm_load_si128(reinterpret_cast<const __m128i*>(at));
            step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leftStep.a.data()));
        }
#endif
        do {
            const int32_t start = (leftX + 65535) >> 16;
            const int32_t stop = (right.x + 65535) >> 16;
            if (stop > start) {
                left.x = leftX;
#if defined(__SSE2__)
                if constexpr (kStepped)
                    _mm_store_si128(reinterpret_cast<__m128i*>(left.values), values);
                else
#endif
                    left.rows = static_cast<uint32_t>(row - segmentRow);
                drawSpan(row - originRow, start, stop - start);
                ++spans;
                pixels += static_cast<uint32_t>(stop - start);
            }
            right.x = wrapAdd(right.x, rightStep.x);
            leftX = wrapAdd(leftX, leftStep.x);
#if defined(__SSE2__)
            if constexpr (kStepped)
                values = _mm_add_epi32(values, step);
#endif
        } while (++row < end);
    };
    auto drawRows = [&](int32_t rows) __attribute__((always_inline)) {
        if (!kWindow) {
            drawWindowRows(rows);
            return;
        }
        if (row < firstRow) {
            const int32_t skip = rows < firstRow - row ? rows : firstRow - row;
            right.x = wrapAdd(right.x, wrapMul(skip, rightStep.x));
            leftX = wrapAdd(leftX, wrapMul(skip, leftStep.x));
            row += skip;
            rows -= skip;
            if (rows == 0)
                return;
        }
        if (rows > endRow - row) {
            // The rest lies below the window: nothing more is drawn.
            rows = endRow - row;
            if (rows <= 0)
                return;
        }
        drawWindowRows(rows);
    };
    const int32_t lowerRows = r.rows - r.upperRows;
    if (r.middleOnLeft) {
        beginRight(r.top, r.bottom, r.rows);
        if (r.upperRows > 0) {
            startLeft(r.top, r.middle, r.upperRows);
            drawRows(r.upperRows);
        }
        if (lowerRows > 0) {
            startLeft(r.middle, r.bottom, lowerRows);
            drawRows(lowerRows);
        }
    } else {
        startLeft(r.top, r.bottom, r.rows);
        if (r.upperRows > 0) {
            beginRight(r.top, r.middle, r.upperRows);
            drawRows(r.upperRows);
        }
        if (lowerRows > 0) {
            beginRight(r.middle, r.bottom, lowerRows);
            drawRows(lowerRows);
        }
    }
    stats.spans += spans;
    stats.pixelsTested += pixels;
}

}  // namespace raster_internal

}  // namespace halvane
