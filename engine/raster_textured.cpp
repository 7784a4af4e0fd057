// The textured, light-shaded triangle rasteriser: affine texture coordinates,
// Gouraud light and inverse depth, stepped in 16.16 fixed point.
#include <algorithm>

#include "raster.h"
#include "raster_internal.h"

using namespace raster_internal;

namespace {

constexpr int32_t kShadeRows = 32;

// A span's pixels that lie on the screen, with the attributes at the first of
// them. Pixels left of the screen are stepped over as if drawn (every
// attribute advances by one step per pixel, in wrapping 32-bit arithmetic, so
// n steps are one multiplication); pixels right of it are not reached. For a
// triangle inside the screen neither happens.
struct SpanStart {
    int32_t first, end;  // columns first .. end - 1
    Fixed u, v, light, depth;
};

bool beginSpan(int32_t start, int32_t end, SpanStart* span)
{
    const ScanState& s = g_scan;
    span->first = std::max(start, 0);
    span->end = std::min(end, kScreenWidth);
    if (span->first >= span->end)
        return false;
    // Distance from the left edge to the first pixel's centre, 0 <= p < 65536.
    const int32_t p = static_cast<int32_t>(static_cast<int64_t>(start) * 65536 - s.leftX);
    span->u = wrapAdd(s.leftU, fixedMul(p, s.uPerPixel));
    span->v = wrapAdd(s.leftV, fixedMul(p, s.vPerPixel));
    span->light = wrapAdd(s.leftLight, fixedMul(p, s.lightPerPixel));
    span->depth = wrapAdd(s.leftDepth, fixedMul(p, s.depthPerPixel));
    if (const int32_t skipped = span->first - start) {
        span->u = wrapAdd(span->u, wrapMul(skipped, s.uPerPixel));
        span->v = wrapAdd(span->v, wrapMul(skipped, s.vPerPixel));
        span->light = wrapAdd(span->light, wrapMul(skipped, s.lightPerPixel));
        span->depth = wrapAdd(span->depth, wrapMul(skipped, s.depthPerPixel));
    }
    return true;
}

// The shade row of a light level: its integer part, confined to the table's
// 32 rows rather than taken modulo 256, where any row above 31 would lie
// outside the table. Stepping error on a sliver, or a light outside 0..31 at
// a vertex, can carry the light there.
inline int32_t shadeRow(Fixed light)
{
    return std::clamp(light >> 16, 0, kShadeRows - 1);
}

// The span loop as the algorithm reads, one pixel after the other.
void drawSpanPlain(uint16_t* frameRow, int16_t* depthRow, int32_t start, int32_t end, const uint8_t* texels,
                   const uint16_t* shades)
{
    const ScanState& s = g_scan;
    SpanStart span;
    if (!beginSpan(start, end, &span))
        return;
    Fixed u = span.u, v = span.v, light = span.light, depth = span.depth;
    for (int32_t x = span.first; x < span.end; ++x) {
        if (depth > loadDepthPair(&depthRow[x])) {
            // Integer parts of u and v, wrapped as one index into the 256 x 256 block.
            const uint32_t texel =
                (static_cast<uint32_t>(u >> 16) + (static_cast<uint32_t>(v >> 16) << 8)) & 0xFFFFu;
            frameRow[x] = shades[shadeRow(light) * 256 + texels[texel]];
            depthRow[x] = static_cast<int16_t>(depth >> 16);
        }
        u = wrapAdd(u, s.uPerPixel);
        v = wrapAdd(v, s.vPerPixel);
        light = wrapAdd(light, s.lightPerPixel);
        depth = wrapAdd(depth, s.depthPerPixel);
    }
}

// The fast span loop, the same pixels as drawSpanPlain. Everything is
// carried in uint32_t, where the adds wrap as the 32-bit algorithm's do.
//
// v is carried shifted left by 8: bits 16..23 of v, the part of its integer
// part that survives the 16-bit index, then sit at bits 24..31, and
// (u + (v8 & 0xFF000000)) >> 16 is (u >> 16) + 256 * (v >> 16) modulo 65,536
// in three operations. (The low 24 bits of v << 8 follow the low 24 bits of v
// exactly, carries included.)
//
// Where the light stays inside the table over a whole span, the span is cut
// into runs of pixels that share one shade row (light is linear, so its
// integer part changes at known pixels); within a run the light needs neither
// stepping nor a lookup of its row.
//
// The depth test compares with the same 32-bit number as the plain loop, but
// builds it from the pixel's own entry and the left neighbour's entry carried
// over from the previous pixel (see DepthPair).
struct FastSpan {
    uint16_t* out;
    int16_t* depthOut;
    uint32_t u, v8, depth;
};

// count pixels of one shade row. Kept out of line so that its loop has the
// registers to itself.
[[gnu::noinline]] void shadeRun(FastSpan& span, int32_t count, const uint8_t* texels, const uint16_t* shadeRow)
{
    const ScanState& s = g_scan;
    const uint32_t uStep = static_cast<uint32_t>(s.uPerPixel);
    const uint32_t v8Step = static_cast<uint32_t>(s.vPerPixel) << 8;
    const uint32_t depthStep = static_cast<uint32_t>(s.depthPerPixel);
    uint32_t u = span.u, v8 = span.v8, depth = span.depth;
    uint16_t* out = span.out;
    int16_t* depthOut = span.depthOut;
    DepthPair pair(depthOut);
    for (int32_t i = 0; i < count; ++i) {
        if (pair.passes(depthOut[i], depth)) {
            out[i] = shadeRow[texels[(u + (v8 & 0xFF000000u)) >> 16]];
            depthOut[i] = pair.store(depth);
        }
        u += uStep;
        v8 += v8Step;
        depth += depthStep;
    }
    span.u = u;
    span.v8 = v8;
    span.depth = depth;
    span.out = out + count;
    span.depthOut = depthOut + count;
}

// Every pixel with its own shade row: for spans whose light changes row too
// often for runs to pay, and, clamped, for spans whose light leaves the table
// somewhere (slivers, light outside 0..31 at a vertex).
template <bool kClamp>
[[gnu::noinline]] void shadePerPixel(FastSpan& span, int32_t count, uint32_t light, const uint8_t* texels,
                                     const uint16_t* shades)
{
    const ScanState& s = g_scan;
    const uint32_t uStep = static_cast<uint32_t>(s.uPerPixel);
    const uint32_t v8Step = static_cast<uint32_t>(s.vPerPixel) << 8;
    const uint32_t lightStep = static_cast<uint32_t>(s.lightPerPixel);
    const uint32_t depthStep = static_cast<uint32_t>(s.depthPerPixel);
    uint32_t u = span.u, v8 = span.v8, depth = span.depth;
    DepthPair pair(span.depthOut);
    for (int32_t i = 0; i < count; ++i) {
        if (pair.passes(span.depthOut[i], depth)) {
            const uint32_t texel = (u + (v8 & 0xFF000000u)) >> 16;
            uint32_t rowStart;
            if constexpr (kClamp)
                rowStart = static_cast<uint32_t>(shadeRow(static_cast<int32_t>(light))) << 8;
            else
                rowStart = (light >> 8) & 0x1F00u;  // (light >> 16) * 256, light inside the table
            span.out[i] = shades[rowStart + texels[texel]];
            span.depthOut[i] = pair.store(depth);
        }
        u += uStep;
        v8 += v8Step;
        light += lightStep;
        depth += depthStep;
    }
}

// Runs pay where the light changes row at most every 16 pixels.
constexpr uint32_t kRunStepLimit = 65536 / 16;

// |lightPerPixel|, and floor(2^32 / |lightPerPixel|) + 1 for runs: with it
// floor(a / |lightPerPixel|) = (a * reciprocal) >> 32 exactly for
// 0 <= a < 65,536, as |lightPerPixel| < 65,536 (the error of the product
// stays below 1 / |lightPerPixel|). Formed at most once per triangle, when a
// span is first cut into runs, so that no run needs a division.
uint32_t s_lightStepSize;
uint64_t s_lightStepReciprocal;  // 0 until formed

void prepareFastSpans()
{
    const int32_t step = g_scan.lightPerPixel;
    s_lightStepSize = step < 0 ? 0u - static_cast<uint32_t>(step) : static_cast<uint32_t>(step);
    s_lightStepReciprocal = 0;
}

// Pixels until the light's integer part changes: the smallest k >= 1 with
// k * |step| >= a, for a distance of 1 <= a <= 65,536 raw units from the light
// to the border of its row (0 < |step| <= kRunStepLimit).
inline int32_t pixelsInRow(uint32_t a)
{
    if (!s_lightStepReciprocal)
        s_lightStepReciprocal = (uint64_t{1} << 32) / s_lightStepSize + 1;
    return static_cast<int32_t>(((a - 1) * s_lightStepReciprocal) >> 32) + 1;
}

void drawSpanFast(uint16_t* frameRow, int16_t* depthRow, int32_t start, int32_t end, const uint8_t* texels,
                  const uint16_t* shades)
{
    SpanStart start0;
    if (!beginSpan(start, end, &start0))
        return;
    int32_t count = start0.end - start0.first;
    FastSpan span{frameRow + start0.first, depthRow + start0.first, static_cast<uint32_t>(start0.u),
                  static_cast<uint32_t>(start0.v) << 8, static_cast<uint32_t>(start0.depth)};
    // Light is linear along the span: when its first and last pixel both lie
    // in 0 .. 32.0 (the last formed in 64 bits, so that a wrap shows), so does
    // every pixel between.
    const int32_t step = g_scan.lightPerPixel;
    int32_t light = start0.light;
    const int64_t lastLight = static_cast<int64_t>(light) + static_cast<int64_t>(count - 1) * step;
    if (light < 0 || light >= (kShadeRows << 16) || lastLight < 0 || lastLight >= (kShadeRows << 16)) {
        shadePerPixel<true>(span, count, static_cast<uint32_t>(light), texels, shades);
        return;
    }
    if ((light >> 16) == (lastLight >> 16)) {  // one shade row for the whole span
        shadeRun(span, count, texels, shades + (light >> 16) * 256);
        return;
    }
    if (s_lightStepSize > kRunStepLimit) {
        shadePerPixel<false>(span, count, static_cast<uint32_t>(light), texels, shades);
        return;
    }
    while (count > 0) {
        const int32_t row = light >> 16;
        const uint32_t toBorder = step > 0 ? static_cast<uint32_t>(((row + 1) << 16) - light)
                                           : static_cast<uint32_t>(light - (row << 16) + 1);
        const int32_t run = std::min(count, pixelsInRow(toBorder));
        shadeRun(span, run, texels, shades + row * 256);
        count -= run;
        // Still inside the table while pixels remain.
        light = wrapAdd(light, wrapMul(run, step));
    }
}

inline bool nextLeftSegment()
{
    return nextSegment<advanceLeftEdge, &ScanState::leftVertex, &ScanState::leftRows>();
}

using SpanFunction = void (*)(uint16_t*, int16_t*, int32_t, int32_t, const uint8_t*, const uint16_t*);

void prepareNothing() {}

// The set-up and row loop shared by both span loops; prepare runs once the
// gradients are known.
template <SpanFunction drawSpan, void (*prepare)()>
void drawTextured(const ScreenTriangle* triangle, uint16_t* frameBuffer, const uint8_t* texels,
                  const uint16_t* shades)
{
    ScanState& s = g_scan;
    TrianglePlane plane;
    if (!beginTriangle(triangle, &plane))
        return;
    const ScreenTriangle& t = *triangle;
    s.uPerPixel = planeGradient(plane, t.u0, t.u1, t.u2);
    s.vPerPixel = planeGradient(plane, t.v0, t.v1, t.v2);
    s.lightPerPixel = planeGradient(plane, t.light0, t.light1, t.light2);
    s.depthPerPixel = planeGradient(plane, t.depth0, t.depth1, t.depth2);
    prepare();

    if (!nextRightSegment() || !nextLeftSegment())
        return;

    for (int32_t row = fixedCeil(plane.minY);; ++row) {
        // Last guard for a triangle that reaches beyond the screen: a row
        // below it ends the triangle, rows above it are stepped over.
        if (row >= kScreenHeight)
            return;
        if (row >= 0) {
            const int32_t start = fixedCeil(s.leftX);
            const int32_t end = fixedCeil(s.rightX);
            if (end - start >= 1)
                drawSpan(frameBuffer + row * kScreenWidth, g_depthBuffer + row * kScreenWidth, start, end, texels,
                         shades);
        }

        if (--s.rightRows > 0)
            s.rightX = wrapAdd(s.rightX, s.rightXStep);
        else if (!nextRightSegment())
            return;

        if (--s.leftRows > 0) {
            s.leftX = wrapAdd(s.leftX, s.leftXStep);
            s.leftU = wrapAdd(s.leftU, s.leftUStep);
            s.leftV = wrapAdd(s.leftV, s.leftVStep);
            s.leftLight = wrapAdd(s.leftLight, s.leftLightStep);
            s.leftDepth = wrapAdd(s.leftDepth, s.leftDepthStep);
        } else if (!nextLeftSegment()) {
            return;
        }
    }
}

}  // namespace

void advanceLeftEdge()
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
        s.leftUStep = segment.step(wrapSub(vertexU(t, n), vertexU(t, c)));
        s.leftVStep = segment.step(wrapSub(vertexV(t, n), vertexV(t, c)));
        s.leftLightStep = segment.step(wrapSub(vertexLight(t, n), vertexLight(t, c)));
        s.leftDepthStep = segment.step(wrapSub(vertexDepth(t, n), vertexDepth(t, c)));
        s.leftX = segment.startX(xc, xn, dx, s.leftXStep);
        s.leftU = segment.start(vertexU(t, c), s.leftUStep);
        s.leftV = segment.start(vertexV(t, c), s.leftVStep);
        s.leftLight = segment.start(vertexLight(t, c), s.leftLightStep);
        s.leftDepth = segment.start(vertexDepth(t, c), s.leftDepthStep);
    }
    s.leftVertex = n;
}

void drawTexturedTriangle(const ScreenTriangle* triangle, uint16_t* frameBuffer, const uint8_t* texels,
                          const uint16_t* shades)
{
    drawTextured<drawSpanFast, prepareFastSpans>(triangle, frameBuffer, texels, shades);
}

void drawTexturedTriangleReference(const ScreenTriangle* triangle, uint16_t* frameBuffer, const uint8_t* texels,
                                   const uint16_t* shades)
{
    drawTextured<drawSpanPlain, prepareNothing>(triangle, frameBuffer, texels, shades);
}
