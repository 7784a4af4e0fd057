// The rasterisers' step arithmetic: wrapping 32-bit operations, conversions,
// access to a triangle's values, the plane of a triangle and the start and
// steps of an edge segment. Private to the engine.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "3dengine/raster.h"
#include "private/clear_memory.h"

namespace halvane {

namespace raster_internal {

// Where a rasteriser draws: a frame of width x height pixels (pixel (x, y) at
// frame[(y - originRow) * stride + x]), its depth buffer (entry
// (y - originRow) * width + x, the entry in front of row firstRow readable,
// kDepthTail entries after row endRow - 1 addressable) and the rows
// firstRow .. endRow - 1 it may touch. The pointers begin at row originRow
// (<= firstRow): 0 for buffers that hold the whole frame, the strip's first
// row for a buffer that holds only a strip. A triangle is stepped from its
// top whatever the window, so the rows inside get the values of an unbounded
// walk.
//
// firstColumn, when set, is called before a span of the window's first row
// that starts at column 0 is drawn, with the depth of that pixel (null when
// the rasteriser does not form it first): the pixel's depth test reads the
// entry in front of the row, which the callee may have to fill first.
struct RasterTarget {
    uint16_t* frame;
    int32_t stride;            // >= width
    int16_t* depth;
    int32_t width, height;     // kMinFrameSide .. kMaxFrameSide each
    int32_t firstRow, endRow;  // 0 <= firstRow < endRow <= height
    bool countsDrawn;          // add to trianglesDrawn (one window of a triangle's does)
    void (*firstColumn)(void* context, const uint32_t* depth) = nullptr;
    void* context = nullptr;
    int32_t originRow = 0;  // the row frame and depth begin at
};

// Whether the target is less than the whole frame or watches column 0: the
// rasterisers then take their windowed form.
inline bool windowed(const RasterTarget& target)
{
    return target.firstRow != 0 || target.endRow != target.height || target.firstColumn;
}

// Fills rows firstRow .. endRow - 1 of the target's frame with black: one
// block when the rows lie end to end, else row by row.
inline void clearFrameRows(const RasterTarget& t, int32_t firstRow, int32_t endRow)
{
    const size_t width = static_cast<size_t>(t.width), stride = static_cast<size_t>(t.stride);
    uint16_t* const first = t.frame + static_cast<size_t>(firstRow - t.originRow) * stride;
    if (stride == width) {
        clearMemory(first, static_cast<size_t>(endRow - firstRow) * width * sizeof(uint16_t));
        return;
    }
    for (int32_t y = firstRow; y < endRow; ++y)
        clearMemory(first + static_cast<size_t>(y - firstRow) * stride, width * sizeof(uint16_t));
}

// The whole frame.
inline RasterTarget frameTarget(uint16_t* frame, int32_t stride, int16_t* depth, int32_t width, int32_t height)
{
    return RasterTarget{frame, stride, depth, width, height, 0, height, true, nullptr, nullptr};
}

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
#if defined(__arm__) && defined(__ARM_FP) && (__ARM_FP & 8)
    // Arm's conversion truncates toward zero, saturates at both ends and
    // gives 0 for NaN: all of the above in one instruction.
    float bits;
    asm("vcvt.s32.f64 %0, %P1" : "=t"(bits) : "w"(value));
    return std::bit_cast<int32_t>(bits);
#else
    if (!(value == value))
        return 0;
    if (value >= 2147483648.0)
        return INT32_MAX;
    if (value <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
#endif
}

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

// fixedDivExact for |b| > 65536 (more than 1.0, as the dy of an edge of two
// rows or more): the quotient lies inside the 32-bit range, so it converts
// to an int32_t directly, one instruction where the processor has double
// precision (a conversion to 64 bits is a library call on 32-bit Arm).
inline Fixed fixedDivExactOverOne(Fixed a, double b)
{
    return static_cast<Fixed>(static_cast<double>(a) * 65536.0 / b);
}

// Whether double precision is the processor's own: not on the Cortex-M4,
// M33 (single precision) or M3 (none), where a library does it in software.
#if defined(__arm__) && !(defined(__ARM_FP) && (__ARM_FP & 8))
constexpr bool kSoftDouble = true;
#else
constexpr bool kSoftDouble = false;
#endif

// fixedDiv(a, b) for 65536 < b <= 2^28 (the dy of an edge of two rows or
// more inside a frame of at most 4096 rows) with 32-bit divisions, one
// instruction where double precision is software: |a| * 65536 / b is
// (|a| / b) * 65536 plus the quotient of the remainder times 65536, taken
// four bits at a time (the remainder stays below b <= 2^28, so sixteen times
// it fits in 32 bits), or eight for b <= 2^24. The quotient is below 2^31,
// and its sign that of a: truncated toward zero, as fixedDiv.
inline Fixed fixedDivNarrow(Fixed a, Fixed b)
{
    const auto d = static_cast<uint32_t>(b);
    const uint32_t n = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
    uint32_t q = n / d;
    uint32_t r = n - q * d;
    // Eight bits at a time while b <= 2^24 (edges of up to 256 rows), as the
    // remainder times 256 still fits.
    auto digits = [&](int bits, int count) {
        for (int k = 0; k < count; ++k) {
            r <<= bits;
            const uint32_t digit = r / d;
            q = q << bits | digit;
            r -= digit * d;
        }
    };
    if (d <= (1u << 24))
        digits(8, 2);
    else
        digits(4, 4);
    return a < 0 ? static_cast<Fixed>(0u - q) : static_cast<Fixed>(q);
}

// fixedMul(p, step) for a distance 0 <= p < 65536 (from an edge to the row
// or the pixel it starts): one widening multiply. Knowing p is not negative,
// the compiler forms the product of an unsigned and a signed number on
// 32-bit Arm, in two multiplies and a sign correction.
inline Fixed distanceTimes(int32_t p, Fixed step)
{
#if defined(__thumb2__)
    int32_t lo, hi;
    asm("smull %0, %1, %2, %3" : "=&r"(lo), "=&r"(hi) : "r"(p), "r"(step));
    return static_cast<Fixed>((static_cast<uint32_t>(lo) >> 16) | (static_cast<uint32_t>(hi) << 16));
#else
    return fixedMul(p, step);
#endif
}

constexpr int32_t kShadeRows = 32;

// The shade row of a light level: its integer part, confined to the table's
// 32 rows rather than taken modulo 256, where any row above 31 would lie
// outside the table. Stepping error on a sliver, or a light outside 0..31 at
// a vertex, can carry the light there.
inline int32_t shadeRow(Fixed light)
{
    const int32_t row = light >> 16;
    return row < 0 ? 0 : row > kShadeRows - 1 ? kShadeRows - 1 : row;
}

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
// Attribute a of vertex i: 0 u, 1 v, 2 light, 3 depth.
inline Fixed vertexAttribute(const ScreenTriangle& t, int i, int a) { return triangleValue(t, 6 + 4 * i + a); }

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
          // fixedCeil(yc) * 65536 - yc, the distance up to the next multiple
          // of 65536, is -yc modulo 65536.
          p(static_cast<int32_t>((0u - static_cast<uint32_t>(yc)) & 0xFFFFu))
    {
    }
    // Row-to-row step of an attribute that changes by diff along the segment.
    // With two rows or more dy exceeds 1.0 and the quotient fits in 32 bits;
    // dy is never 0 (yn > yc), even where a hostile difference wraps.
    Fixed step(Fixed diff) const { return reciprocal ? fixedMulRecip(diff, reciprocal) : fixedDiv(diff, dy); }
    // The same step for a segment inside the frame with the quotient taken
    // in double precision, or in 32-bit divisions where double precision is
    // software.
    Fixed stepExact(Fixed diff, double dyAsDouble) const
    {
        if (reciprocal)
            return fixedMulRecip(diff, reciprocal);
        if constexpr (kSoftDouble)
            return fixedDivNarrow(diff, dy);
        else
            return fixedDivExactOverOne(diff, dyAsDouble);
    }
    // The attribute on the segment's first row.
    Fixed start(Fixed value, Fixed step) const { return wrapAdd(value, distanceTimes(p, step)); }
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

// An edge on one row: x and the attributes it carries. The attributes are
// held in uint32_t, where the steps wrap as the algorithm's 32-bit additions
// do.
template <int kAttributes>
struct EdgeValues {
    Fixed x;
    std::array<uint32_t, kAttributes> a;
};

// How a segment's row-to-row steps are divided out: fixedDiv as the algorithm
// reads, or the double-precision quotient that gives the same steps.
enum class Quotient { Integer, Double };

// The steps of attributes kFirst .. kFirst + kAttributes - 1 of the segment
// from vertex c down to vertex n, one after the other.
template <int kFirst, int kAttributes, Quotient kQuotient>
struct AttributeSteps {
    void operator()(const ScreenTriangle& t, int32_t c, int32_t n, const EdgeSegment& segment,
                    std::array<uint32_t, kAttributes>* steps) const
    {
        for (int i = 0; i < kAttributes; ++i) {
            const Fixed diff = wrapSub(vertexAttribute(t, n, kFirst + i), vertexAttribute(t, c, kFirst + i));
            const Fixed s = kQuotient == Quotient::Integer
                                ? segment.step(diff)
                                : segment.stepExact(diff, static_cast<double>(segment.dy));
            (*steps)[i] = static_cast<uint32_t>(s);
        }
    }
};

// Starts an edge on the segment from vertex c down to vertex n, which reaches
// rows > 0 pixel rows: x and attributes kFirst .. kFirst + kAttributes - 1
// (see vertexAttribute) on the segment's first row, and their steps from one
// row to the next. Every walker of either rasteriser starts its edges here;
// `steps` forms the attributes' steps (by default one after the other).
template <int kFirst, int kAttributes, Quotient kQuotient,
          class Steps = AttributeSteps<kFirst, kAttributes, kQuotient>>
inline void startEdge(const ScreenTriangle& t, int32_t c, int32_t n, int32_t rows, EdgeValues<kAttributes>* edge,
                      EdgeValues<kAttributes>* step, Steps steps = {})
{
    const Fixed yc = vertexY(t, c), yn = vertexY(t, n);
    const EdgeSegment segment(yc, yn, rows);
    const Fixed xc = vertexX(t, c), xn = vertexX(t, n);
    const Fixed dx = wrapSub(xn, xc);
    step->x = kQuotient == Quotient::Integer ? segment.step(dx) : segment.stepExact(dx, static_cast<double>(segment.dy));
    edge->x = segment.startX(xc, xn, dx, step->x);
    steps(t, c, n, segment, &step->a);
#pragma GCC unroll 4
    for (int i = 0; i < kAttributes; ++i)
        edge->a[i] = static_cast<uint32_t>(
            segment.start(vertexAttribute(t, c, kFirst + i), static_cast<Fixed>(step->a[i])));
}

}  // namespace raster_internal

}  // namespace halvane
