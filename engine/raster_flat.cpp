// The flat-colour triangle rasteriser: one RGB565 colour, inverse depth only.
// Coverage is that of the textured rasteriser: the same set-up, the same
// right-edge walker and the same x arithmetic on the left edge, in the plain
// form as in the fast one.
#include <algorithm>
#include <bit>
#include <type_traits>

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

// --- The fast rasteriser -----------------------------------------------------
//
// For a triangle inside the screen, with the set-up of walkRows and span
// loops that give the pixels and depths of drawFlatSpanPlain: the neighbour's
// entry carried in a register one pixel after the other, and for spans of
// eight pixels or more blocks of eight (see testDepthBlock). The span function
// is kept out of line, under a name with "Span", so that a profile tells the
// span loop from the set-up.

struct FlatSpans {
    uint16_t* frame;
    int16_t* depth;
    uint32_t depthStep;
    uint16_t colour;
};

using FlatEdge = EdgeValues<1>;  // depth on the left edge

[[gnu::noinline]] void drawFlatSpan(const FlatSpans& c, int32_t rowOffset, int32_t start, int32_t count,
                                    const FlatEdge& edge)
{
    uint16_t* const out = c.frame + rowOffset + start;
    int16_t* const depthOut = c.depth + rowOffset + start;
    // The first pixel takes the left edge's depth itself.
    uint32_t depth = edge.a[0];
#if defined(__SSE2__)
    if (count >= 8) {
        const __m128i colours = _mm_set1_epi16(static_cast<short>(c.colour));
        const __m128i at = _mm_set1_epi32(static_cast<int>(depth));
        __m128i d0 = _mm_add_epi32(at, laneSteps(c.depthStep, 0));
        __m128i d1 = _mm_add_epi32(at, laneSteps(c.depthStep, 4));
        const __m128i blockStep = _mm_set1_epi32(static_cast<int>(8 * c.depthStep));
        auto block = [&](int32_t x, auto whole, uint32_t valid) {
            const DepthBlock b = testDepthBlock(depthOut + x, d0, d1);
            if (whole && b.decided == 0x00FFu) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), colours);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(depthOut + x), b.high);
                return;
            }
            if (whole && b.decided == 0xFF00u)
                return;
            const uint32_t pass = passingPixels(b, depthOut + x, d0, d1, valid);
            if (!pass)
                return;
            for (uint32_t bits = pass; bits; bits &= bits - 1)
                out[x + std::countr_zero(bits)] = c.colour;
            storeDepthBlock(depthOut + x, b, pass);
        };
        for (int32_t x = 0;;) {
            if (count - x < 8) {
                block(x, std::false_type{}, (1u << (count - x)) - 1);
                return;
            }
            block(x, std::true_type{}, 0xFFu);
            x += 8;
            if (x == count)
                return;
            d0 = _mm_add_epi32(d0, blockStep);
            d1 = _mm_add_epi32(d1, blockStep);
        }
    }
#endif
    uint32_t left = static_cast<uint16_t>(depthOut[-1]);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t own = static_cast<uint16_t>(depthOut[i]);
        if (static_cast<int32_t>(depth) > static_cast<int32_t>(own << 16 | left)) {
            out[i] = c.colour;
            left = depth >> 16;
            depthOut[i] = static_cast<int16_t>(left);
        } else {
            left = own;
        }
        depth += c.depthStep;
    }
}

void drawFlatTriangleInside(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour)
{
    const ScreenTriangle& t = *triangle;
    TriangleRows rows;
    if (!triangleRows(t, &rows))
        return;
    const int32_t dA = wrapSub(t.y1, t.y2), dB = wrapSub(t.y0, t.y2);
    const double det = determinant(t, dA, dB);
    if (det == 0.0)
        return;
    const double k = 1.0 / 65536.0;
    ScanState& s = g_scan;
    s.triangle = triangle;
    s.depthPerPixel = gradientAcross(wrapSub(t.depth0, t.depth2), wrapSub(t.depth1, t.depth2),
                                     static_cast<double>(dA) * k, static_cast<double>(dB) * k, 1.0 / det);
    const FlatSpans c{frameBuffer, g_depthBuffer, static_cast<uint32_t>(s.depthPerPixel),
                      static_cast<uint16_t>(colour)};  // the low 16 bits
    walkRows<1>(
        t, rows,
        [&t](int32_t from, int32_t to, int32_t segmentRows, FlatEdge* edge, FlatEdge* step) {
            beginEdge<3>(t, from, to, segmentRows, edge, step);
        },
        [&c](int32_t rowOffset, int32_t start, int32_t count, const FlatEdge& left) {
            drawFlatSpan(c, rowOffset, start, count, left);
        });
}

}  // namespace

void drawFlatTriangle(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour)
{
    if (insideScreen(*triangle))
        drawFlatTriangleInside(triangle, frameBuffer, colour);
    else
        drawFlat<drawFlatSpanPlain>(triangle, frameBuffer, colour);  // it steps over what lies beyond the screen
}

void drawFlatTriangleReference(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour)
{
    drawFlat<drawFlatSpanPlain>(triangle, frameBuffer, colour);
}
