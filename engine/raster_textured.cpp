// The textured, light-shaded triangle rasteriser: affine texture coordinates,
// Gouraud light and inverse depth, stepped in 16.16 fixed point; and the same
// loops compiled for each kind of surface of the picture options
// (perspective-correct texture coordinates, fog, translucency, cut-out
// texels; see private/surface.h). The plain forms, for triangles beyond the
// screen, are in raster_plain.cpp.
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "private/depth_block.h"
#include "private/raster_rows.h"
#include "private/raster_setup.h"
#include "private/scan_state.h"
#include "private/surface.h"
#include "3dengine/raster.h"

namespace halvane {

using namespace raster_internal;

namespace {

// --- The fast rasteriser -----------------------------------------------------
//
// For a triangle inside the screen (see insideScreen): the set-up of
// walkRows, and span loops that give the pixels and depths of the plain span loop.
// Everything per pixel is carried in uint32_t, where the additions wrap as the
// algorithm's 32-bit ones do.
//
// v is carried shifted left by 8: bits 16..23 of v, the part of its integer
// part that survives the 16-bit index, then sit at bits 24..31, and
// (u + (v8 & 0xFF000000)) >> 16 is (u >> 16) + 256 * (v >> 16) modulo 65,536
// in three operations. (The low 24 bits of v << 8 follow the low 24 bits of v
// exactly, carries included.)
//
// The scalar loops compare with the same 32-bit number as the plain loop, but
// build it from the pixel's own entry and the left neighbour's entry carried
// over from the previous pixel (see DepthPair, testPixels); the vector loop tests blocks
// of eight (see testDepthBlock).
//
// The span functions are kept out of line, under names with "Span", so that a
// profile tells the span loops (with each span's own set-up) from the
// triangle set-up and the row walk. A call per span costs a few instructions;
// drawing the spans inline in the row walk was measured about 1.5% faster,
// not worth losing that separation.

// The span functions with SSE2 stay out of line, so that a profile tells
// them from the row walk (see above). Elsewhere (Cortex-M) they are drawn
// inside the row walk: the call and its arguments through memory cost more
// there than they do on the desktop.
#if defined(__SSE2__)
#define HALVANE_SPAN_FUNCTION [[gnu::noinline]]
#else
#define HALVANE_SPAN_FUNCTION [[gnu::always_inline]] inline
#endif

// Every kind of surface runs the same loops: the default one (no option, the
// loops as the algorithm reads them) and each combination of the options that
// change a pixel. A cut-out texel is decided before the pixel's entry is
// carried on as the next pixel's neighbour, so a pixel left undrawn, like
// every pixel of a translucent surface, leaves its stored entry the
// neighbour, as in the plain loop.
template <bool kPerspective_, bool kFog_, BlendMode kBlend_, bool kCutout_>
struct SurfaceKind {
    static constexpr bool kPerspective = kPerspective_;
    static constexpr bool kFog = kFog_;
    static constexpr BlendMode kBlend = kBlend_;
    static constexpr bool kCutout = kCutout_;
    static constexpr bool kStoresDepth = kBlend_ == BlendMode::opaque;
    // Each pixel that passes is drawn and stored as by default (perspective
    // changes only where u and v come from).
    static constexpr bool kPlainPixels = !kFog_ && kBlend_ == BlendMode::opaque && !kCutout_;
};
using DefaultSurface = SurfaceKind<false, false, BlendMode::opaque, false>;

constexpr uint32_t kLightLimit = kShadeRows << 16;  // light below this has a row in the table

// Spans of at least this many pixels go to the vector loop. (Shorter ones
// as a single partial block take fewer instructions, but were measured
// slower than the scalar loop.)
constexpr int32_t kVectorSpan = 8;

// What the span loops of one triangle share.
struct TexturedSpans {
    uint16_t* frame;
    int16_t* depth;
    const uint8_t* texels;
    const uint16_t* shades;
    int32_t uStep, vStep, lightStep, depthStep;  // per pixel
    uint32_t written;                            // pixels written (a triangle has at most 4096 x 4096)
#if defined(__SSE2__)
    bool lanesReady;       // lanes and blockStep formed (once per triangle, for its first vector span)
    __m128i lanes[4][2];   // u, v << 8, light, depth: element j of lanes[a][h] is (4h + j) * step
    __m128i blockStep[4];  // 8 * step
#endif
    // A surface's (the default one reads none of these). uStep and vStep are
    // then the steps of the perspective run being drawn.
    const uint32_t* fogOffsets;
    uint32_t cutout;
#if defined(__SSE2__)
    __m128 perXW, perXUV;      // the planes' change across x: W in every lane; U, U, V, V
    __m128 x2;                 // vertex 2's x, in every lane
    __m128 at2, perY;          // W, U, V, 0 at vertex 2 and their change down a row
    __m128 perX;               // and across a pixel
    float y2;                  // vertex 2's y
#else
    PerspectivePlanes planes;
#endif
    int32_t spanStart;         // the first column of the span being drawn
    int32_t spanY;             // and its row in the frame (not in a strip)
};

using TexturedEdge = EdgeValues<4>;  // u, v, light, depth on the left edge
using TexturedRow = EdgeRow<4>;     // the left edge on a row

// Distance from the left edge to the centre of its row's first pixel,
// fixedCeil(x) * 65536 - x, 0 <= p < 65536.
inline int32_t firstPixelDistance(Fixed x)
{
    return static_cast<int32_t>((0u - static_cast<uint32_t>(x)) & 0xFFFFu);
}

// What an attribute gains from the left edge to the first pixel:
// fixedMul(p, step), in wrapping arithmetic.
inline uint32_t toFirstPixel(int32_t p, int32_t step)
{
    return static_cast<uint32_t>(distanceTimes(p, step));
}

// The first element of a light level's shade row.
template <bool kClamp>
inline uint32_t shadeRowStart(uint32_t light)
{
    if constexpr (kClamp)
        return static_cast<uint32_t>(shadeRow(static_cast<int32_t>(light))) << 8;
    else
        return (light >> 8) & 0x1F00u;  // (light >> 16) * 256, light inside the table
}

// A pixel that passed: the colour of the texel at index `index` on the shade
// row at rowShades (on a fog table, the pixel's fog level added from its
// depth entry), laid over the pixel as the surface blends. False, with
// nothing written, for a cut-out texel.
template <class K>
[[gnu::always_inline]] inline bool putPixel(const TexturedSpans& c, uint16_t* out, const uint16_t* rowShades,
                                            uint32_t index, uint32_t entry)
{
    const uint32_t texel = c.texels[index];
    if constexpr (K::kCutout) {
        if (texel == c.cutout)
            return false;
    }
    uint32_t at = texel;
    if constexpr (K::kFog)
        at += c.fogOffsets[entry];
    if constexpr (K::kBlend == BlendMode::opaque)
        *out = rowShades[at];
    else
        *out = blendOver<K::kBlend>(rowShades[at], *out);
    return true;
}

// --- Perspective runs --------------------------------------------------------
//
// A perspective span divides at its first pixel, at every kPerspectiveRun-th
// pixel from it and at its last pixel (see perspectiveTexel in
// raster_plain.cpp, the definition): the run from offset a to the division
// b = perspectiveRunEnd(a, count) steps u and v by perspectiveStep from the
// values at a. A division shared by two runs is made once.

static_assert((kPerspectiveRun & (kPerspectiveRun - 1)) == 0);

// The planes' W, U, V (and 0) on the row of the span being drawn, at x2, as
// perspectiveRow forms them, lane by lane. The row is the frame's, also when
// the frame is drawn in strips: the planes are the triangle's, whatever
// buffer it lands in. Formed at each division, not kept: a span is the only
// one of its triangle on its row, and most divide once.
#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128 spanRow(const TexturedSpans& c)
{
    const __m128 dy = _mm_sub_ss(_mm_cvtsi32_ss(_mm_setzero_ps(), c.spanY), _mm_set_ss(c.y2));
    return _mm_add_ps(c.at2, _mm_mul_ps(_mm_shuffle_ps(dy, dy, _MM_SHUFFLE(0, 0, 0, 0)), c.perY));
}
#endif

// perspectiveDivide at span offsets a and b of the row, both at once where
// SSE2 is there (lanes a, b, a, b: the same operations in each).
[[gnu::always_inline]] inline void divideTwo(const TexturedSpans& c, int32_t a, int32_t b, int32_t (&u)[2],
                                             int32_t (&v)[2])
{
#if defined(__SSE2__)
    const __m128 row = spanRow(c);
    const __m128i x = _mm_add_epi32(_mm_setr_epi32(a, b, a, b), _mm_set1_epi32(c.spanStart));
    const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(x), c.x2);
    // maxps gives its second operand for a NaN, and w itself when w > least.
    const __m128 w = _mm_add_ps(_mm_shuffle_ps(row, row, _MM_SHUFFLE(0, 0, 0, 0)), _mm_mul_ps(dx, c.perXW));
    const __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_max_ps(w, _mm_set1_ps(kLeastW)));
    const __m128 uv =
        _mm_mul_ps(_mm_add_ps(_mm_shuffle_ps(row, row, _MM_SHUFFLE(2, 2, 1, 1)), _mm_mul_ps(dx, c.perXUV)), r);
    const __m128i out = _mm_cvttps_epi32(uv);
    // The conversion gives INT32_MIN beyond the 32-bit range and for NaN:
    // those take the saturating one.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(out, _mm_set1_epi32(INT32_MIN)))) [[unlikely]] {
        alignas(16) float values[4];
        _mm_store_ps(values, uv);
        u[0] = saturateToInt32(values[0]);
        u[1] = saturateToInt32(values[1]);
        v[0] = saturateToInt32(values[2]);
        v[1] = saturateToInt32(values[3]);
        return;
    }
    alignas(16) int32_t values[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), out);
    u[0] = values[0];
    u[1] = values[1];
    v[0] = values[2];
    v[1] = values[3];
#else
    const PerspectiveRow row = perspectiveRow(c.planes, c.spanY);
    perspectiveDivide(c.planes, row, c.spanStart + a, &u[0], &v[0]);
    perspectiveDivide(c.planes, row, c.spanStart + b, &u[1], &v[1]);
#endif
}

// perspectiveDivide at span offset 0 alone, the row not kept: a span of one
// pixel has no other division. Where SSE2 is there, in lanes W, U, V, 0, the
// same operations on each in the same order as perspectiveRow and
// perspectiveDivide.
[[gnu::always_inline]] inline void divideOne(const TexturedSpans& c, uint32_t* u, uint32_t* v)
{
#if defined(__SSE2__)
    const __m128 row = spanRow(c);
    const __m128 dx = _mm_sub_ss(_mm_cvtsi32_ss(_mm_setzero_ps(), c.spanStart), c.x2);
    const __m128 wuv = _mm_add_ps(row, _mm_mul_ps(_mm_shuffle_ps(dx, dx, _MM_SHUFFLE(0, 0, 0, 0)), c.perX));
    // maxss gives its second operand for a NaN, and w itself when w > least.
    const __m128 r = _mm_div_ss(_mm_set_ss(1.0f), _mm_max_ss(wuv, _mm_set_ss(kLeastW)));
    const __m128 quotients = _mm_mul_ps(wuv, _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128i out = _mm_cvttps_epi32(quotients);
    // INT32_MIN beyond the 32-bit range and for NaN (lane 0, w r, is NaN
    // only where w is): those take the saturating conversion.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(out, _mm_set1_epi32(INT32_MIN)))) [[unlikely]] {
        alignas(16) float values[4];
        _mm_store_ps(values, quotients);
        *u = static_cast<uint32_t>(saturateToInt32(values[1]));
        *v = static_cast<uint32_t>(saturateToInt32(values[2]));
        return;
    }
    *u = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(out, _MM_SHUFFLE(1, 1, 1, 1))));
    *v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(out, _MM_SHUFFLE(2, 2, 2, 2))));
#else
    int32_t us, vs;
    perspectiveDivide(c.planes, perspectiveRow(c.planes, c.spanY), c.spanStart, &us, &vs);
    *u = static_cast<uint32_t>(us);
    *v = static_cast<uint32_t>(vs);
#endif
}

// perspectiveStep, whose quotient by a whole run of 16 pixels is a shift.
[[gnu::always_inline]] inline uint32_t runStep(uint32_t a, uint32_t b, int32_t pixels)
{
    const int32_t ia = static_cast<int32_t>(a), ib = static_cast<int32_t>(b);
    if (pixels == kPerspectiveRun)
        return static_cast<uint32_t>(static_cast<int32_t>((static_cast<int64_t>(ib) - ia) >> 4));
    return static_cast<uint32_t>(perspectiveStep(ia, ib, pixels));
}

// u and v at offset i of a perspective span of count pixels, and the steps of
// i's run: the divisions at the run's first pixel a and at its end b.
[[gnu::always_inline]] inline void enterRun(TexturedSpans& c, int32_t count, int32_t i, uint32_t* u, uint32_t* v,
                                            uint32_t* uStep, uint32_t* vStep)
{
    int32_t us[2], vs[2];
    if (count <= kPerspectiveRun) {
        // A single run, from the first pixel to the last.
        divideTwo(c, 0, count - 1, us, vs);
        *uStep = static_cast<uint32_t>(perspectiveStep(us[0], us[1], count - 1));
        *vStep = static_cast<uint32_t>(perspectiveStep(vs[0], vs[1], count - 1));
        *u = static_cast<uint32_t>(us[0]) + static_cast<uint32_t>(i) * *uStep;
        *v = static_cast<uint32_t>(vs[0]) + static_cast<uint32_t>(i) * *vStep;
        return;
    }
    const int32_t a = i & ~(kPerspectiveRun - 1), b = perspectiveRunEnd(a, count);
    divideTwo(c, a, b, us, vs);
    *uStep = runStep(static_cast<uint32_t>(us[0]), static_cast<uint32_t>(us[1]), b - a);
    *vStep = runStep(static_cast<uint32_t>(vs[0]), static_cast<uint32_t>(vs[1]), b - a);
    const auto steps = static_cast<uint32_t>(i - a);
    *u = static_cast<uint32_t>(us[0]) + steps * *uStep;
    *v = static_cast<uint32_t>(vs[0]) + steps * *vStep;
}

// The texture coordinates of pixel i of a span of count pixels that starts
// at distance p from the left edge. On a perspective surface c's uStep and
// vStep become the steps of i's run.
template <class K>
[[gnu::always_inline]] inline void spanTexel(TexturedSpans& c, const TexturedRow& edge, int32_t p, int32_t i,
                                             int32_t count, uint32_t* u, uint32_t* v)
{
    const auto steps = static_cast<uint32_t>(i);
    if constexpr (K::kPerspective) {
        if (count == 1) {
            divideOne(c, u, v);  // no run to step
            return;
        }
        uint32_t uStep, vStep;
        enterRun(c, count, i, u, v, &uStep, &vStep);
        c.uStep = static_cast<int32_t>(uStep);
        c.vStep = static_cast<int32_t>(vStep);
    } else {
        *u = edge.a(0) + toFirstPixel(p, c.uStep) + steps * static_cast<uint32_t>(c.uStep);
        *v = edge.a(1) + toFirstPixel(p, c.vStep) + steps * static_cast<uint32_t>(c.vStep);
    }
}

// Pixels i .. count - 1 of a span, one after the other, where the light may
// leave the table somewhere on them; the attributes are those of pixel i and
// pair holds the entry of pixel i - 1. Returns the pixels written. On a
// perspective surface u and v enter a new run at every kPerspectiveRun-th
// pixel.
template <class K>
inline uint32_t drawClampedPixels(TexturedSpans& c, uint16_t* out, int16_t* depthOut, int32_t i, int32_t count,
                                  uint32_t u, uint32_t v8, uint32_t light, uint32_t depth, DepthPair pair)
{
    auto uStep = static_cast<uint32_t>(c.uStep);
    uint32_t v8Step = static_cast<uint32_t>(c.vStep) << 8;
    const auto lightStep = static_cast<uint32_t>(c.lightStep);
    int32_t j = i;
    return testPixelsDrawn<K::kStoresDepth>(
        depthOut, i, count, depth, static_cast<uint32_t>(c.depthStep), pair,
        [&](int32_t at, uint32_t entry) {
            return putPixel<K>(c, out + at, c.shades + shadeRowStart<true>(light), (u + (v8 & 0xFF000000u)) >> 16,
                               entry);
        },
        [&] {
            if constexpr (K::kPerspective) {
                if (++j % kPerspectiveRun == 0 && j < count) {
                    uint32_t v;
                    enterRun(c, count, j, &u, &v, &uStep, &v8Step);
                    v8 = v << 8;
                    v8Step <<= 8;
                } else {
                    u += uStep;
                    v8 += v8Step;
                }
            } else {
                u += uStep;
                v8 += v8Step;
            }
            light += lightStep;
        });
}

// Whether light stays inside the table from `light` over `pixels` further
// pixels: light is linear, so the first and the last (formed in 64 bits, so
// that a wrap shows) decide for every pixel between.
inline bool lightInsideTable(uint32_t light, int32_t pixels, int64_t lightStep, int64_t* last)
{
    *last = static_cast<int64_t>(static_cast<int32_t>(light)) + static_cast<int64_t>(pixels) * lightStep;
    return light < kLightLimit && static_cast<uint64_t>(*last) < kLightLimit;
}

#if defined(__SSE2__)

[[gnu::always_inline]] inline void prepareLanes(TexturedSpans& c)
{
    const uint32_t steps[4] = {static_cast<uint32_t>(c.uStep), static_cast<uint32_t>(c.vStep) << 8,
                               static_cast<uint32_t>(c.lightStep), static_cast<uint32_t>(c.depthStep)};
    for (int a = 0; a < 4; ++a) {
        c.lanes[a][0] = laneSteps(steps[a], 0);
        c.lanes[a][1] = laneSteps(steps[a], 4);
        c.blockStep[a] = _mm_set1_epi32(static_cast<int>(8 * steps[a]));
    }
    c.lanesReady = true;
}

// u and v << 8 in lanes across a block of eight, stepped across the triangle.
struct AffineLanes {
    __m128i u0, u1, v0, v1;

    AffineLanes(const TexturedSpans& c, int32_t, int32_t, uint32_t u, uint32_t v8)
    {
        const __m128i uAt = _mm_set1_epi32(static_cast<int>(u));
        const __m128i v8At = _mm_set1_epi32(static_cast<int>(v8));
        u0 = _mm_add_epi32(uAt, c.lanes[0][0]);
        u1 = _mm_add_epi32(uAt, c.lanes[0][1]);
        v0 = _mm_add_epi32(v8At, c.lanes[1][0]);
        v1 = _mm_add_epi32(v8At, c.lanes[1][1]);
    }
    void ready(TexturedSpans&) {}
    void next(const TexturedSpans& c)
    {
        u0 = _mm_add_epi32(u0, c.blockStep[0]);
        u1 = _mm_add_epi32(u1, c.blockStep[0]);
        v0 = _mm_add_epi32(v0, c.blockStep[1]);
        v1 = _mm_add_epi32(v1, c.blockStep[1]);
    }
};

// The divisions of a perspective span, four at a time: from a run's first
// pixel `base` the points base, base + 16, base + 32 and base + 48, each held
// to the span's last pixel, so that a span of up to 49 pixels from its first
// drawn run divides once. Each lane makes perspectiveDivide's operations in
// its order, from the span's row formed as perspectiveRow forms it.
struct SpanDivisions {
    int32_t count;        // pixels in the span
    int32_t base = -64;   // the offset of the first point (far below any run: none yet)
    alignas(16) int32_t u[4] = {}, v[4] = {};

    void divide(const TexturedSpans& c, int32_t first)
    {
        base = first;
        const __m128 row = spanRow(c);
        const __m128i last = _mm_set1_epi32(count - 1);
        const __m128i points = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 16, 32, 48));
        const __m128i beyond = _mm_cmpgt_epi32(points, last);
        const __m128i x = _mm_or_si128(_mm_and_si128(beyond, last), _mm_andnot_si128(beyond, points));
        const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(x, _mm_set1_epi32(c.spanStart))), c.x2);
        const __m128 w = _mm_add_ps(_mm_shuffle_ps(row, row, _MM_SHUFFLE(0, 0, 0, 0)), _mm_mul_ps(dx, c.perXW));
        const __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_max_ps(w, _mm_set1_ps(kLeastW)));
        const __m128 perXU = _mm_shuffle_ps(c.perX, c.perX, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 perXV = _mm_shuffle_ps(c.perX, c.perX, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 us = _mm_mul_ps(_mm_add_ps(_mm_shuffle_ps(row, row, _MM_SHUFFLE(1, 1, 1, 1)), _mm_mul_ps(dx, perXU)), r);
        const __m128 vs = _mm_mul_ps(_mm_add_ps(_mm_shuffle_ps(row, row, _MM_SHUFFLE(2, 2, 2, 2)), _mm_mul_ps(dx, perXV)), r);
        const __m128i uOut = _mm_cvttps_epi32(us), vOut = _mm_cvttps_epi32(vs);
        const __m128i least = _mm_set1_epi32(INT32_MIN);
        _mm_store_si128(reinterpret_cast<__m128i*>(u), uOut);
        _mm_store_si128(reinterpret_cast<__m128i*>(v), vOut);
        // The conversion gives INT32_MIN beyond the 32-bit range and for NaN:
        // those take the saturating one.
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(uOut, least), _mm_cmpeq_epi32(vOut, least)))) [[unlikely]] {
            alignas(16) float values[2][4];
            _mm_store_ps(values[0], us);
            _mm_store_ps(values[1], vs);
            for (int k = 0; k < 4; ++k) {
                u[k] = saturateToInt32(values[0][k]);
                v[k] = saturateToInt32(values[1][k]);
            }
        }
    }

    // u and v at the ends of the run from offset a (a multiple of
    // kPerspectiveRun) to perspectiveRunEnd(a, count).
    [[gnu::always_inline]] void run(const TexturedSpans& c, int32_t a, uint32_t* ua, uint32_t* va, uint32_t* ub,
                                    uint32_t* vb)
    {
        if (static_cast<uint32_t>(a - base) > 2 * kPerspectiveRun)
            divide(c, a);
        const int32_t k = (a - base) / kPerspectiveRun;
        *ua = static_cast<uint32_t>(u[k]);
        *va = static_cast<uint32_t>(v[k]);
        *ub = static_cast<uint32_t>(u[k + 1]);
        *vb = static_cast<uint32_t>(v[k + 1]);
    }
};

// The same on a perspective span: a block lies inside one run (runs start
// every 16 pixels from the span's first, blocks every 8), and its lanes are
// formed from the run's divisions when a block of the run first needs them.
struct PerspectiveLanes {
    __m128i u0, u1, v0, v1;
    __m128i uBlock, vBlock;  // 8 * the run's steps
    SpanDivisions& divisions;  // kept apart, in memory, so that the lanes stay in registers
    int32_t x;                 // the span offset of the block
    bool formed = false;

    PerspectiveLanes(SpanDivisions& spanDivisions, int32_t first)
        : u0(_mm_setzero_si128()), u1(u0), v0(u0), v1(u0), uBlock(u0), vBlock(u0), divisions(spanDivisions), x(first)
    {
    }
    [[gnu::always_inline]] void ready(TexturedSpans& c)
    {
        if (formed)
            return;
        const int32_t a = x & ~(kPerspectiveRun - 1), b = perspectiveRunEnd(a, divisions.count);
        uint32_t ua, va, ub, vb;
        divisions.run(c, a, &ua, &va, &ub, &vb);
        const uint32_t uStep = runStep(ua, ub, b - a), v8Step = runStep(va, vb, b - a) << 8;
        const auto steps = static_cast<uint32_t>(x - a);
        // Lanes j * step, j = 0 .. 3, then 4 .. 7: (0, s, 0, s) + (0, 0, 2s, 2s).
        const __m128i odd = _mm_setr_epi32(0, -1, 0, -1), high = _mm_setr_epi32(0, 0, -1, -1);
        const __m128i us = _mm_set1_epi32(static_cast<int>(uStep)), vs = _mm_set1_epi32(static_cast<int>(v8Step));
        u0 = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(ua + steps * uStep)),
                           _mm_add_epi32(_mm_and_si128(us, odd), _mm_and_si128(_mm_add_epi32(us, us), high)));
        v0 = _mm_add_epi32(_mm_set1_epi32(static_cast<int>((va << 8) + steps * v8Step)),
                           _mm_add_epi32(_mm_and_si128(vs, odd), _mm_and_si128(_mm_add_epi32(vs, vs), high)));
        u1 = _mm_add_epi32(u0, _mm_slli_epi32(us, 2));
        v1 = _mm_add_epi32(v0, _mm_slli_epi32(vs, 2));
        uBlock = _mm_slli_epi32(us, 3);
        vBlock = _mm_slli_epi32(vs, 3);
        formed = true;
    }
    void next(const TexturedSpans&)
    {
        x += 8;
        if (x % kPerspectiveRun == 0) {
            formed = false;
        } else if (formed) {
            u0 = _mm_add_epi32(u0, uBlock);
            u1 = _mm_add_epi32(u1, uBlock);
            v0 = _mm_add_epi32(v0, vBlock);
            v1 = _mm_add_epi32(v1, vBlock);
        }
    }
};

// The colours of a block's pixels that pass on a surface with options, and
// their entries, each pixel on its own shade row (rows, kPixelRows) or all
// on blockShades. whole: the block has eight pixels. A cut-out texel is left
// out of the pixels drawn before the ties are decided, since a pixel not
// drawn keeps its entry, which its right neighbour's test reads. Returns the
// pixels drawn.
template <class K, bool kPixelRows, class Whole>
[[gnu::always_inline]] inline uint32_t drawSurfaceBlock(const TexturedSpans& c, const DepthBlock& b, uint16_t* out,
                                                        int16_t* entries, __m128i d0, __m128i d1, Whole whole,
                                                        uint32_t valid, const uint16_t* index, const uint16_t* rows,
                                                        const uint16_t* blockShades)
{
    // The texels of the block's pixels (all eight: an index always lies
    // inside the texture), and those cut out.
    alignas(16) uint8_t cutTexel[8];
    uint32_t cut = 0;
    if constexpr (K::kCutout) {
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            cutTexel[j] = c.texels[index[j]];
            cut |= static_cast<uint32_t>(cutTexel[j] == c.cutout) << j;
        }
    }
    auto texel = [&](int j) -> uint32_t { return K::kCutout ? cutTexel[j] : c.texels[index[j]]; };
    // Every pixel above its entry: no tie, so nothing a neighbour stores
    // matters, and with eight depths above 0 and no wrap between them the
    // fog levels run one way: the first and the last decide whether one
    // level serves all.
    uint32_t pass;
    const uint16_t* levelShades = nullptr;
    if (whole && b.decided == 0x00FFu) {
        pass = 0xFFu;
        if constexpr (K::kFog && !kPixelRows) {
            const auto first = static_cast<uint32_t>(_mm_extract_epi16(b.high, 0));
            const auto last = static_cast<uint32_t>(_mm_extract_epi16(b.high, 7));
            if (c.fogOffsets[first] == c.fogOffsets[last])
                levelShades = blockShades + c.fogOffsets[first];
        } else if constexpr (!K::kFog && !kPixelRows) {
            levelShades = blockShades;
        }
        if (levelShades && !cut) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                out[j] = blendOver<K::kBlend>(levelShades[texel(j)], out[j]);
            if constexpr (K::kStoresDepth)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(entries), b.high);
            return 8;
        }
    } else {
        pass = passingPixelsKeeping(b, entries, d0, d1, valid, K::kStoresDepth ? ~cut & 0xFFu : 0u);
        if (!pass)
            return 0;
    }
    alignas(16) uint16_t entry[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(entry), b.high);
    const uint32_t drawn = pass & ~cut;
    uint32_t written = 0;
    for (uint32_t bits = drawn; bits; bits &= bits - 1, ++written) {
        const int j = std::countr_zero(bits);
        const uint16_t* const rowShades = kPixelRows ? c.shades + rows[j] : blockShades;
        uint16_t colour;
        if (levelShades)
            colour = levelShades[texel(j)];
        else if constexpr (K::kFog)
            colour = rowShades[c.fogOffsets[entry[j]] + texel(j)];
        else
            colour = rowShades[texel(j)];
        out[j] = blendOver<K::kBlend>(colour, out[j]);
    }
    if constexpr (K::kStoresDepth)
        storeDepthBlock(entries, b, drawn);
    return written;
}

// A span in blocks of eight pixels, light inside the table throughout.
// kRowsChange: the light changes shade row somewhere in the span; a block
// whose first and last pixel share a row still takes that row for all eight,
// and a block across a row boundary takes each pixel's own. Otherwise every
// pixel takes rowShades.
//
// The texel indices (and rows) of a block with a pass are formed together,
// the texels and colours read one by one; only the pixels that pass are
// written in the frame. The depth entries are written back as a whole block
// (see storeDepthBlock).
template <class K, bool kRowsChange, class Lanes>
[[gnu::always_inline]] inline uint32_t drawBlocks(TexturedSpans& c, uint16_t* out, int16_t* depthOut,
                                              int32_t count, Lanes& uv, uint32_t light, uint32_t depth,
                                              const uint16_t* rowShades)
{
    const __m128i depthAt = _mm_set1_epi32(static_cast<int>(depth));
    __m128i d0 = _mm_add_epi32(depthAt, c.lanes[3][0]), d1 = _mm_add_epi32(depthAt, c.lanes[3][1]);
    const __m128i texelRowBits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const auto lightStep = static_cast<uint32_t>(c.lightStep);
    alignas(16) uint16_t index[8];
    alignas(16) uint16_t rows[8];
    const uint8_t* const texels = c.texels;
    const uint16_t* const shades = c.shades;

    uint32_t written = 0;

    // A block of eight pixels from x (see forEachBlock). The light at its
    // first pixel is `light`.
    auto block = [&](int32_t x, auto whole, uint32_t valid) {
        const DepthBlock b = testDepthBlock(depthOut + x, d0, d1);
        if (whole && b.decided == 0xFF00u)
            return;  // all hidden
        uv.ready(c);
        // (u >> 16) + 256 * (v >> 16) modulo 65,536.
        const __m128i t0 = _mm_srai_epi32(_mm_add_epi32(_mm_and_si128(uv.v0, texelRowBits), uv.u0), 16);
        const __m128i t1 = _mm_srai_epi32(_mm_add_epi32(_mm_and_si128(uv.v1, texelRowBits), uv.u1), 16);
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_packs_epi32(t0, t1));
        auto draw = [&](auto colour) {
            if (whole && b.decided == 0x00FFu) {  // all drawn
#pragma GCC unroll 8
                for (int j = 0; j < 8; ++j)
                    out[x + j] = colour(j);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(depthOut + x), b.high);
                written += 8;
                return;
            }
            written += drawPassingPixels(b, out + x, depthOut + x, d0, d1, valid, colour);
        };
        const uint16_t* blockShades = rowShades;
        if constexpr (kRowsChange) {
            const uint32_t row = light >> 16;
            if (row != (light + 7 * lightStep) >> 16) {
                // Each pixel's own row: (light >> 16) * 256.
                const __m128i lightAt = _mm_set1_epi32(static_cast<int>(light));
                const __m128i rowBits = _mm_set1_epi32(0x1F00);
                const __m128i r0 = _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(lightAt, c.lanes[2][0]), 8), rowBits);
                const __m128i r1 = _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(lightAt, c.lanes[2][1]), 8), rowBits);
                _mm_store_si128(reinterpret_cast<__m128i*>(rows), _mm_packs_epi32(r0, r1));
                if constexpr (K::kPlainPixels)
                    draw([&](int j) { return shades[rows[j] + texels[index[j]]]; });
                else
                    written += drawSurfaceBlock<K, true>(c, b, out + x, depthOut + x, d0, d1, whole, valid, index,
                                                         rows, nullptr);
                return;
            }
            blockShades = shades + row * 256;
        }
        if constexpr (K::kPlainPixels)
            draw([&](int j) { return blockShades[texels[index[j]]]; });
        else
            written += drawSurfaceBlock<K, false>(c, b, out + x, depthOut + x, d0, d1, whole, valid, index, rows,
                                                  blockShades);
    };

    forEachBlock(count, block, [&] {
        uv.next(c);
        d0 = _mm_add_epi32(d0, c.blockStep[3]);
        d1 = _mm_add_epi32(d1, c.blockStep[3]);
        if constexpr (kRowsChange)
            light += 8 * lightStep;
    });
    return written;
}

// A span of kVectorSpan pixels or more (arguments as for drawTexturedSpan).
// The depth alone is tested, block by block, until a block holds a pixel
// that may pass: many spans lie wholly behind what is drawn, and most short
// ones are a single block. From there on the other attributes are formed,
// at that block's first pixel x, as the plain loop's x steps give them.
template <class K>
[[gnu::noinline]] void drawTexturedSpanVector(TexturedSpans& c, int32_t frameOffset, int32_t depthOffset,
                                              int32_t start, int32_t count, const TexturedRow& edge)
{
    const int32_t p = firstPixelDistance(edge.x);
    uint16_t* const out = c.frame + frameOffset + start;
    int16_t* const depthOut = c.depth + depthOffset + start;
    const uint32_t depth0 = edge.a(3) + toFirstPixel(p, c.depthStep);
    if (!c.lanesReady)
        prepareLanes(c);
    const __m128i depthAt = _mm_set1_epi32(static_cast<int>(depth0));
    __m128i d0 = _mm_add_epi32(depthAt, c.lanes[3][0]), d1 = _mm_add_epi32(depthAt, c.lanes[3][1]);
    int32_t x = 0;
    for (;;) {
        const uint32_t hidden = testDepthBlock(depthOut + x, d0, d1).decided >> 8;
        if (count - x < 8) {
            const uint32_t valid = (1u << (count - x)) - 1;
            if ((hidden & valid) == valid)
                return;
            break;
        }
        if (hidden != 0xFFu)
            break;  // a pixel above its entry, or a tie for the neighbour to decide
        x += 8;
        if (x == count)
            return;
        d0 = _mm_add_epi32(d0, c.blockStep[3]);
        d1 = _mm_add_epi32(d1, c.blockStep[3]);
    }
    const auto steps = static_cast<uint32_t>(x);
    const uint32_t depth = depth0 + steps * static_cast<uint32_t>(c.depthStep);
    const uint32_t light = edge.a(2) + toFirstPixel(p, c.lightStep) + steps * static_cast<uint32_t>(c.lightStep);
    int64_t lastLight;
    if (!lightInsideTable(light, count - 1 - x, c.lightStep, &lastLight)) {
        uint32_t u, v;
        spanTexel<K>(c, edge, p, x, count, &u, &v);
        // Nothing is written before pixel x, so its neighbour's entry is the stored one.
        c.written += drawClampedPixels<K>(c, out, depthOut, x, count, u, v << 8, light, depth, DepthPair(depthOut + x));
        return;
    }
    const bool rowsChange = (light >> 16) != static_cast<uint32_t>(lastLight >> 16);
    const uint16_t* const rowShades = c.shades + (light >> 16) * 256;
    if constexpr (K::kPerspective) {
        SpanDivisions divisions{count};
        PerspectiveLanes uv(divisions, x);
        if (rowsChange)
            c.written += drawBlocks<K, true>(c, out + x, depthOut + x, count - x, uv, light, depth, c.shades);
        else
            c.written += drawBlocks<K, false>(c, out + x, depthOut + x, count - x, uv, light, depth, rowShades);
    } else {
        uint32_t u, v;
        spanTexel<K>(c, edge, p, x, count, &u, &v);
        AffineLanes uv(c, count, x, u, v << 8);
        if (!rowsChange)
            c.written += drawBlocks<K, false>(c, out + x, depthOut + x, count - x, uv, light, depth, rowShades);
        else
            c.written += drawBlocks<K, true>(c, out + x, depthOut + x, count - x, uv, light, depth, c.shades);
    }
}

#endif  // __SSE2__

// The pixels of a short span from the first that passes, light inside the
// table throughout, laid out for few registers. The pixels
// run from index `from` < 0 up to 0, before `outEnd` and `depthEnd`; the
// first passes; `left` is the entry before it. Returns the pixels written.
template <class K>
inline uint32_t drawShortPixels(const TexturedSpans& c, uint16_t* outEnd, int16_t* depthEnd, int32_t from,
                                uint32_t u, uint32_t v8, uint32_t light, uint32_t depth, uint32_t left)
{
    const uint8_t* const texels = c.texels;
    const uint16_t* const shades = c.shades;
    uint32_t written = 0;
    intptr_t j = from;
    [[maybe_unused]] uint32_t stored = static_cast<uint16_t>(depthEnd[j]);  // the passing pixel's entry
    for (;;) {
        if constexpr (K::kPlainPixels) {
            outEnd[j] = shades[shadeRowStart<false>(light) + texels[(u + (v8 & 0xFF000000u)) >> 16]];
            left = depth >> 16;
            depthEnd[j] = static_cast<int16_t>(left);
            ++written;
        } else {
            // A pixel not drawn (or not stored) leaves its own entry the neighbour.
            const uint32_t entry = depth >> 16;
            left = stored;
            if (putPixel<K>(c, outEnd + j, shades + shadeRowStart<false>(light), (u + (v8 & 0xFF000000u)) >> 16,
                            entry)) {
                if constexpr (K::kStoresDepth) {
                    left = entry;
                    depthEnd[j] = static_cast<int16_t>(left);
                }
                ++written;
            }
        }
        do {
            if (++j == 0)
                return written;
            u += static_cast<uint32_t>(c.uStep);
            v8 += static_cast<uint32_t>(c.vStep) << 8;
            light += static_cast<uint32_t>(c.lightStep);
            depth += static_cast<uint32_t>(c.depthStep);
            const uint32_t own = static_cast<uint16_t>(depthEnd[j]);
            if (static_cast<int32_t>(depth) > static_cast<int32_t>(own << 16 | left)) {
                if constexpr (!K::kPlainPixels)
                    stored = own;
                break;
            }
            left = own;
        } while (true);
    }
}

// A span of 2 .. kVectorSpan - 1 pixels (arguments as for drawTexturedSpan),
// or of any length without SSE2. (A perspective span of at most
// kPerspectiveRun pixels is a single run, stepped to its last pixel; a
// longer one, without SSE2, takes the clamped loop, which enters each run:
// pixel 16 of a span of 17 takes its own division, not a step.)
template <class K>
HALVANE_SPAN_FUNCTION void drawTexturedSpanShort(TexturedSpans& c, int32_t frameOffset, int32_t depthOffset,
                                                 int32_t start, int32_t count, const TexturedRow& edge)
{
    const int32_t p = firstPixelDistance(edge.x);
    uint16_t* const outEnd = c.frame + frameOffset + start + count;
    int16_t* const depthEnd = c.depth + depthOffset + start + count;
    const auto depthStep = static_cast<uint32_t>(c.depthStep);
    uint32_t depth = edge.a(3) + toFirstPixel(p, c.depthStep);
    // The depth alone until a pixel passes: many short spans lie wholly
    // behind what is drawn. Pixels run from j = -count up to 0, before the
    // ends; left is the entry before pixel j.
    intptr_t j = -static_cast<intptr_t>(count);
    while (static_cast<int32_t>(depth) <= loadDepthPair(&depthEnd[j])) {
        depth += depthStep;
        if (++j == 0)
            return;
    }
    uint32_t left = static_cast<uint16_t>(depthEnd[j - 1]);
    // Pixel j passes: the other attributes there, its steps from the start.
    const auto i = static_cast<int32_t>(j + count);
    uint32_t u, v;
    spanTexel<K>(c, edge, p, i, count, &u, &v);
    const uint32_t light =
        edge.a(2) + toFirstPixel(p, c.lightStep) + static_cast<uint32_t>(i) * static_cast<uint32_t>(c.lightStep);
    int64_t lastLight;
    if (!lightInsideTable(light, static_cast<int32_t>(-1 - j), c.lightStep, &lastLight) ||
        (K::kPerspective && count > kPerspectiveRun)) {
        c.written += drawClampedPixels<K>(c, outEnd - count, depthEnd - count, i, count, u, v << 8, light, depth,
                                          DepthPair(left));
        return;
    }
    if constexpr (!K::kPlainPixels || K::kPerspective) {
        c.written += drawShortPixels<K>(c, outEnd, depthEnd, static_cast<int32_t>(j), u, v << 8, light, depth, left);
    } else {
        if ((light >> 16) != static_cast<uint32_t>(lastLight >> 16)) {
            c.written +=
                drawShortPixels<K>(c, outEnd, depthEnd, static_cast<int32_t>(j), u, v << 8, light, depth, left);
            return;
        }
        // The light keeps one shade row over the pixels (the commonest case:
        // light changes little across a span): without it and its step the loop
        // keeps its values in registers.
        const uint8_t* const texels = c.texels;
        const uint16_t* const rowShades = c.shades + (light >> 16) * 256;
        const auto uStep = static_cast<uint32_t>(c.uStep);
        const uint32_t v8Step = static_cast<uint32_t>(c.vStep) << 8;
        uint32_t u0 = u, v8 = v << 8;
#if defined(__SSE2__)
        // The neighbour's entry carried in a register (see DepthPair).
        uint32_t written = 0;
        for (;;) {
            outEnd[j] = rowShades[texels[(u0 + (v8 & 0xFF000000u)) >> 16]];
            left = depth >> 16;
            depthEnd[j] = static_cast<int16_t>(left);
            ++written;
            for (;;) {
                if (++j == 0) {
                    c.written += written;
                    return;
                }
                u0 += uStep;
                v8 += v8Step;
                depth += depthStep;
                const uint32_t own = static_cast<uint16_t>(depthEnd[j]);
                if (static_cast<int32_t>(depth) > static_cast<int32_t>(own << 16 | left))
                    break;
                left = own;
            }
        }
#elif defined(__thumb2__)
        // The loop below in Thumb-2 (Cortex-M3, M4, M7, M33) with its values in
        // registers, where the compiler keeps one or two of them on the stack:
        // 9 instructions to write a pixel and 8 to step to the next, 2 more over
        // a pixel that fails the test. The pixels that fail are counted (fewer
        // than those written, as a rule): the rest of the -j from here on are
        // written. depthPairs[j] is the pair of entries that ends with pixel j's.
        const int16_t* const depthPairs = depthEnd - 1;
        const auto pixels = static_cast<uint32_t>(-j);
        uint32_t failed = 0, texel, pair;
        asm volatile(
            // Pixel j passes: its texel through the shade row, and its entry.
            "2:\n\t"
            "and %[texel], %[v8], #0xFF000000\n\t"
            "add %[texel], %[texel], %[u]\n\t"
            "lsr %[texel], %[texel], #16\n\t"
            "ldrb %[texel], [%[texels], %[texel]]\n\t"
            "ldrh %[texel], [%[shades], %[texel], lsl #1]\n\t"
            "strh %[texel], [%[out], %[j], lsl #1]\n\t"
            "add %[texel], %[pairs], %[j], lsl #1\n\t"
            "lsr %[pair], %[depth], #16\n\t"
            "strh %[pair], [%[texel], #2]\n"
            // Step to pixel j + 1: the end, a pixel that passes, or one that
            // fails the test and is stepped over.
            "1:\n\t"
            "adds %[j], %[j], #1\n\t"
            "beq 3f\n\t"
            "add %[u], %[u], %[uStep]\n\t"
            "add %[v8], %[v8], %[v8Step]\n\t"
            "add %[depth], %[depth], %[depthStep]\n\t"
            "ldr %[pair], [%[pairs], %[j], lsl #1]\n\t"
            "cmp %[depth], %[pair]\n\t"
            "bgt 2b\n\t"
            "add %[failed], %[failed], #1\n\t"
            "b 1b\n"
            "3:\n"
            : [j] "+r"(j), [u] "+r"(u0), [v8] "+r"(v8), [depth] "+r"(depth), [failed] "+r"(failed),
              [texel] "=&r"(texel), [pair] "=&r"(pair)
            : [uStep] "r"(uStep), [v8Step] "r"(v8Step), [depthStep] "r"(depthStep), [pairs] "r"(depthPairs),
              [texels] "r"(texels), [shades] "r"(rowShades), [out] "r"(outEnd)
            : "cc", "memory");
        c.written += pixels - failed;
#else
        // The pixel's entry and its neighbour's in one 32-bit load, which takes
        // fewer registers and instructions where a load after a store to half
        // of it costs nothing more (no store forwarding to fail).
        uint32_t written = 0;
        for (;;) {
            outEnd[j] = rowShades[texels[(u0 + (v8 & 0xFF000000u)) >> 16]];
            depthEnd[j] = static_cast<int16_t>(depth >> 16);
            ++written;
            do {
                if (++j == 0) {
                    c.written += written;
                    return;
                }
                u0 += uStep;
                v8 += v8Step;
                depth += depthStep;
            } while (static_cast<int32_t>(depth) <= loadDepthPair(&depthEnd[j]));
        }
#endif
    }
}

// One span of count >= 1 pixels from column start of the row at frameOffset
// in the frame and depthOffset in the depth buffer (see walkRows), with the
// left edge's values on that row (a perspective span's frame row in
// c.spanY). A span of one pixel, the commonest kind (slivers and distant
// detail), is drawn here, with few registers; longer ones go on to the loops
// above.
template <class K>
HALVANE_SPAN_FUNCTION void drawTexturedSpan(TexturedSpans& c, int32_t frameOffset, int32_t depthOffset,
                                            int32_t start, int32_t count, const TexturedRow& edge)
{
    if constexpr (K::kPerspective)
        c.spanStart = start;
#if defined(__SSE2__)
    if (count >= kVectorSpan) {
        drawTexturedSpanVector<K>(c, frameOffset, depthOffset, start, count, edge);
        return;
    }
#endif
    if (count != 1) {
        drawTexturedSpanShort<K>(c, frameOffset, depthOffset, start, count, edge);
        return;
    }
    const int32_t p = firstPixelDistance(edge.x);
    const uint32_t depth = edge.a(3) + toFirstPixel(p, c.depthStep);
    int16_t* const entry = c.depth + depthOffset + start;
    if (static_cast<int32_t>(depth) <= loadDepthPair(entry))
        return;
    uint32_t u, v;
    spanTexel<K>(c, edge, p, 0, 1, &u, &v);
    const uint32_t light = edge.a(2) + toFirstPixel(p, c.lightStep);
    if constexpr (K::kPlainPixels) {
        c.frame[frameOffset + start] =
            c.shades[shadeRowStart<true>(light) + c.texels[(u + ((v << 8) & 0xFF000000u)) >> 16]];
    } else {
        if (!putPixel<K>(c, c.frame + frameOffset + start, c.shades + shadeRowStart<true>(light),
                         (u + ((v << 8) & 0xFF000000u)) >> 16, depth >> 16))
            return;
        if constexpr (!K::kStoresDepth) {
            ++c.written;
            return;
        }
    }
    *entry = static_cast<int16_t>(depth >> 16);
    ++c.written;
}

#if defined(__SSE2__)

// The four attributes u, v, light, depth of vertex i.
inline __m128i attributesOf(const ScreenTriangle& t, int32_t i)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const unsigned char*>(&t) +
                                                            static_cast<size_t>(6 + 4 * i) * sizeof(Fixed)));
}

// The four gradients across x, as gradientAcross gives them, two at a time in
// double precision (the same operations in the same order, so the same
// results).
inline void gradientsAcross(const ScreenTriangle& t, double dAk, double dBk, double reciprocal, Fixed* out)
{
    const __m128i a2 = attributesOf(t, 2);
    const __m128i d02 = _mm_sub_epi32(attributesOf(t, 0), a2), d12 = _mm_sub_epi32(attributesOf(t, 1), a2);
    const __m128d scaleA = _mm_set1_pd(dAk), scaleB = _mm_set1_pd(dBk), scaleR = _mm_set1_pd(reciprocal);
    auto pair = [&](__m128i x02, __m128i x12) {
        return _mm_cvttpd_epi32(_mm_mul_pd(
            _mm_sub_pd(_mm_mul_pd(_mm_cvtepi32_pd(x02), scaleA), _mm_mul_pd(_mm_cvtepi32_pd(x12), scaleB)), scaleR));
    };
    const __m128i gradients = _mm_unpacklo_epi64(
        pair(d02, d12), pair(_mm_shuffle_epi32(d02, _MM_SHUFFLE(3, 2, 3, 2)), _mm_shuffle_epi32(d12, _MM_SHUFFLE(3, 2, 3, 2))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), gradients);
    // The conversion gives INT32_MIN for a value beyond the 32-bit range and
    // for NaN: those take the saturating conversion.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(gradients, _mm_set1_epi32(INT32_MIN)))) [[unlikely]] {
        alignas(16) int32_t a[3][4];
        for (int i = 0; i < 3; ++i)
            _mm_store_si128(reinterpret_cast<__m128i*>(a[i]), attributesOf(t, i));
        for (int k = 0; k < 4; ++k)
            out[k] = gradientAcross(wrapSub(a[0][k], a[2][k]), wrapSub(a[1][k], a[2][k]), dAk, dBk, reciprocal);
    }
}

// The steps of the four attributes for startEdge, the quotients of a segment
// of two rows or more two at a time. Such a quotient always fits in 32 bits
// (|diff| < 2^31 and dy > 1.0), so the conversion needs no check.
struct TexturedSteps {
    void operator()(const ScreenTriangle& t, int32_t c, int32_t n, const EdgeSegment& segment,
                    std::array<uint32_t, 4>* steps) const
    {
        const __m128i diff = _mm_sub_epi32(attributesOf(t, n), attributesOf(t, c));
        if (segment.reciprocal) {
            alignas(16) int32_t diffs[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(diffs), diff);
            for (int i = 0; i < 4; ++i)
                (*steps)[i] = static_cast<uint32_t>(fixedMulRecip(diffs[i], segment.reciprocal));
            return;
        }
        const __m128d dy = _mm_set1_pd(static_cast<double>(segment.dy)), scale = _mm_set1_pd(65536.0);
        const __m128d low = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(diff), scale), dy);
        const __m128d high =
            _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(diff, _MM_SHUFFLE(3, 2, 3, 2))), scale), dy);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(steps->data()),
                         _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high)));
    }
};

#else

using TexturedSteps = AttributeSteps<0, 4, Quotient::Double>;

#endif  // __SSE2__

// The perspective planes of a surface's triangle (perspectivePlanes), into c:
// where SSE2 is there in lanes W, U, V, 0, the same operations on each.
void beginPerspective(const SurfaceTriangle& st, const InsidePlane& plane, TexturedSpans& c)
{
#if defined(__SSE2__)
    const ScreenTriangle& t = st.t;
    const double k = 1.0 / 65536.0;
    auto vertex = [&st](Fixed u, Fixed v, int i) {
        return _mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(1, u, v, 0)), _mm_set1_ps(st.q[i]));
    };
    const __m128 a2 = vertex(t.u2, t.v2, 2);
    const __m128 d02 = _mm_sub_ps(vertex(t.u0, t.v0, 0), a2), d12 = _mm_sub_ps(vertex(t.u1, t.v1, 1), a2);
    const __m128 ak = _mm_set1_ps(static_cast<float>(plane.dAk)), bk = _mm_set1_ps(static_cast<float>(plane.dBk));
    const __m128 r = _mm_set1_ps(static_cast<float>(plane.reciprocal));
    const __m128 ck = _mm_set1_ps(static_cast<float>(static_cast<double>(wrapSub(t.x0, t.x2)) * k));
    const __m128 dk = _mm_set1_ps(static_cast<float>(static_cast<double>(wrapSub(t.x1, t.x2)) * k));
    const __m128 perX = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(d02, ak), _mm_mul_ps(d12, bk)), r);
    c.perY = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(d12, ck), _mm_mul_ps(d02, dk)), r);
    c.perX = perX;
    c.perXW = _mm_shuffle_ps(perX, perX, _MM_SHUFFLE(0, 0, 0, 0));
    c.perXUV = _mm_shuffle_ps(perX, perX, _MM_SHUFFLE(2, 2, 1, 1));
    c.at2 = a2;
    c.x2 = _mm_set1_ps(static_cast<float>(static_cast<double>(t.x2) * k));
    c.y2 = static_cast<float>(static_cast<double>(t.y2) * k);
#else
    c.planes = perspectivePlanes(st, plane.dAk, plane.dBk, plane.reciprocal);
#endif
}

// A triangle inside the frame drawn with the span loops of surface kind K:
// c holds the texels and shade table and a surface's own values; st, for a
// perspective surface, its triangle with q.
template <class K, bool kWindow>
void drawTrianglePixels(const ScreenTriangle& t, const SurfaceTriangle* st, const RasterTarget& target,
                        TexturedSpans& c, RasterStats& stats)
{
    TriangleRows rows;
    InsidePlane plane;
    if (!beginInside(t, target.height, &rows, &plane))
        return;
    if (!kWindow || target.countsDrawn)
        ++stats.trianglesDrawn;
    Fixed perPixel[4];  // u, v, light, depth
#if defined(__SSE2__)
    gradientsAcross(t, plane.dAk, plane.dBk, plane.reciprocal, perPixel);
#else
    for (int a = 0; a < 4; ++a)
        perPixel[a] = insideGradient(plane, wrapSub(vertexAttribute(t, 0, a), vertexAttribute(t, 2, a)),
                                     wrapSub(vertexAttribute(t, 1, a), vertexAttribute(t, 2, a)));
#endif

    c.frame = target.frame;
    c.depth = target.depth;
    c.uStep = perPixel[0];
    c.vStep = perPixel[1];
    c.lightStep = perPixel[2];
    c.depthStep = perPixel[3];
    c.written = 0;
#if defined(__SSE2__)
    c.lanesReady = false;
#endif
    if constexpr (K::kPerspective) {
        beginPerspective(*st, plane, c);
    }
    TexturedRow left;
    walkRows<4, kWindow>(
        t, rows, target, stats, left,
        [&t](int32_t from, int32_t to, int32_t segmentRows, TexturedEdge* edge, TexturedEdge* step) {
            startEdge<0, 4, Quotient::Double>(t, from, to, segmentRows, edge, step, TexturedSteps{});
        },
        [&c, &target, &left](int32_t row, int32_t start, int32_t count) {
            if (kWindow && start == 0 && target.firstColumn && row == target.firstRow - target.originRow) {
                // Every span loop forms its first pixel's depth so.
                const uint32_t depth = left.a(3) + toFirstPixel(firstPixelDistance(left.x), c.depthStep);
                target.firstColumn(target.context, &depth);
            }
            // Rows count from the strip's first (the frame's first, kWindow false).
            if constexpr (K::kPerspective)
                c.spanY = row + (kWindow ? target.originRow : 0);
            drawTexturedSpan<K>(c, row * target.stride, row * target.width, start, count, left);
        });
    stats.pixelsWritten += c.written;
}

template <bool kWindow>
void drawTexturedTriangleInside(const ScreenTriangle* triangle, const RasterTarget& target, const uint8_t* texels,
                                const uint16_t* shades, RasterStats& stats)
{
    TexturedSpans c;
    c.texels = texels;
    c.shades = shades;
    drawTrianglePixels<DefaultSurface, kWindow>(*triangle, nullptr, target, c, stats);
}

// A surface's triangle inside the frame, with the loops of its kind: t the
// triangle as walked, st (for a perspective surface) the same with its q,
// texels those of its mip level. The windowed form serves the whole frame
// too: one form per kind.
template <class K>
void drawSurfaceTriangleInside(const ScreenTriangle& t, const SurfaceTriangle* st, const uint8_t* texels,
                               const RasterTarget& target, const SurfaceDraw& surface, RasterStats& stats)
{
    TexturedSpans c;
    c.texels = texels;
    c.shades = surface.shades;
    c.fogOffsets = surface.fogOffsets;
    c.cutout = surface.cutoutIndex;
    drawTrianglePixels<K, true>(t, st, target, c, stats);
}

#if !defined(HALVANE_NO_FAST_PICTURE)
// Kind (perspective, fog, blend, cutout) at ((p * 2 + f) * 3 + blend) * 2 + c,
// chosen by a switch the compiler forms (no table of code addresses, which
// would be data the loader writes).
template <size_t kIndex>
using KindAt = SurfaceKind<(kIndex / 12) % 2 == 1, (kIndex / 6) % 2 == 1, static_cast<BlendMode>((kIndex / 2) % 3),
                           kIndex % 2 == 1>;

template <size_t... kIndex>
void drawSurfaceKind(size_t index, std::index_sequence<kIndex...>, const ScreenTriangle& t, const SurfaceTriangle* st,
                     const uint8_t* texels, const RasterTarget& target, const SurfaceDraw& surface, RasterStats& stats)
{
    (void)((index == kIndex && (drawSurfaceTriangleInside<KindAt<kIndex>>(t, st, texels, target, surface, stats), true)) ||
           ...);
}

inline void drawSurfaceKind(const SurfaceDraw& s, const ScreenTriangle& t, const SurfaceTriangle* st,
                            const uint8_t* texels, const RasterTarget& target, RasterStats& stats)
{
    const size_t index = ((static_cast<size_t>(s.perspective) * 2 + s.fog) * 3 + static_cast<size_t>(s.blend)) * 2 +
                         s.cutout;
    drawSurfaceKind(index, std::make_index_sequence<24>{}, t, st, texels, target, s, stats);
}
#endif

}  // namespace

void raster_internal::drawTexturedTriangleIn(const ScreenTriangle* triangle, const RasterTarget& target,
                                             const uint8_t* texels, const uint16_t* shades, RasterStats& stats)
{
    if (!insideFrame(*triangle, target.width, target.height))
        drawTexturedTrianglePlain(triangle, target, texels, shades, stats);  // it steps over what lies beyond the frame
    else if (windowed(target))
        drawTexturedTriangleInside<true>(triangle, target, texels, shades, stats);
    else
        drawTexturedTriangleInside<false>(triangle, target, texels, shades, stats);
}

void raster_internal::drawSurfaceTriangleIn(const ScreenTriangle* triangle, int32_t level, const RasterTarget& target,
                                            const SurfaceDraw& surface, RasterStats& stats)
{
    if (!insideFrame(*triangle, target.width, target.height)) {
        drawSurfaceTrianglePlain(triangle, level, target, surface, stats);
        return;
    }
#if defined(HALVANE_NO_FAST_PICTURE)
    drawSurfaceTrianglePlain(triangle, level, target, surface, stats);
#else
    // The triangle is copied only where it changes: to a level below the
    // first, or for a perspective surface's depths.
    if (surface.perspective || (surface.levels && level > 0 && level < kMipLevels)) {
        const SurfaceTriangle st = surfaceTriangle(*triangle, level, surface);
        drawSurfaceKind(surface, st.t, &st, st.texels, target, stats);
    } else {
        drawSurfaceKind(surface, *triangle, nullptr, surface.texels[0], target, stats);
    }
#endif
}

}  // namespace halvane
