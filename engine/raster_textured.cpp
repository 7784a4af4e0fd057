// The textured, light-shaded triangle rasteriser: affine texture coordinates,
// Gouraud light and inverse depth, stepped in 16.16 fixed point. The plain
// form, for triangles beyond the screen, is in raster_plain.cpp.
#include <bit>
#include <climits>
#include <cstddef>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "private/depth_block.h"
#include "private/raster_rows.h"
#include "private/raster_setup.h"
#include "private/scan_state.h"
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

// Pixels i .. count - 1 of a span, one after the other, where the light may
// leave the table somewhere on them; the attributes are those of pixel i and
// pair holds the entry of pixel i - 1. Returns the pixels written.
inline uint32_t drawClampedPixels(const TexturedSpans& c, uint16_t* out, int16_t* depthOut, int32_t i, int32_t count,
                           uint32_t u, uint32_t v8, uint32_t light, uint32_t depth, DepthPair pair)
{
    const auto uStep = static_cast<uint32_t>(c.uStep);
    const uint32_t v8Step = static_cast<uint32_t>(c.vStep) << 8;
    const auto lightStep = static_cast<uint32_t>(c.lightStep);
    return testPixels(
        depthOut, i, count, depth, static_cast<uint32_t>(c.depthStep), pair,
        [&](int32_t j) {
            out[j] = c.shades[shadeRowStart<true>(light) + c.texels[(u + (v8 & 0xFF000000u)) >> 16]];
        },
        [&] {
            u += uStep;
            v8 += v8Step;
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

void prepareLanes(TexturedSpans& c)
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
template <bool kRowsChange>
[[gnu::always_inline]] inline uint32_t drawBlocks(const TexturedSpans& c, uint16_t* out, int16_t* depthOut,
                                              int32_t count, uint32_t u, uint32_t v8, uint32_t light, uint32_t depth,
                                              const uint16_t* rowShades)
{
    const __m128i uAt = _mm_set1_epi32(static_cast<int>(u));
    const __m128i v8At = _mm_set1_epi32(static_cast<int>(v8));
    const __m128i depthAt = _mm_set1_epi32(static_cast<int>(depth));
    __m128i u0 = _mm_add_epi32(uAt, c.lanes[0][0]), u1 = _mm_add_epi32(uAt, c.lanes[0][1]);
    __m128i v0 = _mm_add_epi32(v8At, c.lanes[1][0]), v1 = _mm_add_epi32(v8At, c.lanes[1][1]);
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
        // (u >> 16) + 256 * (v >> 16) modulo 65,536.
        const __m128i t0 = _mm_srai_epi32(_mm_add_epi32(_mm_and_si128(v0, texelRowBits), u0), 16);
        const __m128i t1 = _mm_srai_epi32(_mm_add_epi32(_mm_and_si128(v1, texelRowBits), u1), 16);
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
                draw([&](int j) { return shades[rows[j] + texels[index[j]]]; });
                return;
            }
            blockShades = shades + row * 256;
        }
        draw([&](int j) { return blockShades[texels[index[j]]]; });
    };

    forEachBlock(count, block, [&] {
        u0 = _mm_add_epi32(u0, c.blockStep[0]);
        u1 = _mm_add_epi32(u1, c.blockStep[0]);
        v0 = _mm_add_epi32(v0, c.blockStep[1]);
        v1 = _mm_add_epi32(v1, c.blockStep[1]);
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
    const uint32_t u = edge.a(0) + toFirstPixel(p, c.uStep) + steps * static_cast<uint32_t>(c.uStep);
    const uint32_t v = edge.a(1) + toFirstPixel(p, c.vStep) + steps * static_cast<uint32_t>(c.vStep);
    const uint32_t light =
        edge.a(2) + toFirstPixel(p, c.lightStep) + steps * static_cast<uint32_t>(c.lightStep);
    int64_t lastLight;
    if (!lightInsideTable(light, count - 1 - x, c.lightStep, &lastLight)) {
        // Nothing is written before pixel x, so its neighbour's entry is the stored one.
        c.written += drawClampedPixels(c, out, depthOut, x, count, u, v << 8, light, depth, DepthPair(depthOut + x));
        return;
    }
    if ((light >> 16) == static_cast<uint32_t>(lastLight >> 16))
        c.written += drawBlocks<false>(c, out + x, depthOut + x, count - x, u, v << 8, light, depth,
                                       c.shades + (light >> 16) * 256);
    else
        c.written += drawBlocks<true>(c, out + x, depthOut + x, count - x, u, v << 8, light, depth, c.shades);
}

#endif  // __SSE2__

// The pixels of a short span from the first that passes, light inside the
// table throughout, laid out for few registers. The pixels
// run from index `from` < 0 up to 0, before `outEnd` and `depthEnd`; the
// first passes; `left` is the entry before it. Returns the pixels written.
inline uint32_t drawShortPixels(const TexturedSpans& c, uint16_t* outEnd, int16_t* depthEnd, int32_t from,
                                uint32_t u, uint32_t v8, uint32_t light, uint32_t depth, uint32_t left)
{
    const uint8_t* const texels = c.texels;
    const uint16_t* const shades = c.shades;
    uint32_t written = 0;
    intptr_t j = from;
    for (;;) {
        outEnd[j] = shades[shadeRowStart<false>(light) + texels[(u + (v8 & 0xFF000000u)) >> 16]];
        left = depth >> 16;
        depthEnd[j] = static_cast<int16_t>(left);
        ++written;
        do {
            if (++j == 0)
                return written;
            u += static_cast<uint32_t>(c.uStep);
            v8 += static_cast<uint32_t>(c.vStep) << 8;
            light += static_cast<uint32_t>(c.lightStep);
            depth += static_cast<uint32_t>(c.depthStep);
            const uint32_t own = static_cast<uint16_t>(depthEnd[j]);
            if (static_cast<int32_t>(depth) > static_cast<int32_t>(own << 16 | left))
                break;
            left = own;
        } while (true);
    }
}

// A span of 2 .. kVectorSpan - 1 pixels (arguments as for drawTexturedSpan),
// or of any length without SSE2.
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
    const auto steps = static_cast<uint32_t>(j + count);
    const uint32_t u = edge.a(0) + toFirstPixel(p, c.uStep) + steps * static_cast<uint32_t>(c.uStep);
    const uint32_t v = edge.a(1) + toFirstPixel(p, c.vStep) + steps * static_cast<uint32_t>(c.vStep);
    const uint32_t light = edge.a(2) + toFirstPixel(p, c.lightStep) + steps * static_cast<uint32_t>(c.lightStep);
    int64_t lastLight;
    if (!lightInsideTable(light, static_cast<int32_t>(-1 - j), c.lightStep, &lastLight)) {
        const auto i = static_cast<int32_t>(steps);
        c.written += drawClampedPixels(c, outEnd - count, depthEnd - count, i, count, u, v << 8, light, depth,
                                       DepthPair(left));
        return;
    }
    if ((light >> 16) != static_cast<uint32_t>(lastLight >> 16)) {
        c.written += drawShortPixels(c, outEnd, depthEnd, j, u, v << 8, light, depth, left);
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

// One span of count >= 1 pixels from column start of the row at frameOffset
// in the frame and depthOffset in the depth buffer (see walkRows), with the
// left edge's values on that row. A span of one pixel, the commonest kind
// (slivers and distant detail), is drawn here, with few registers; longer
// ones go on to the loops above.
HALVANE_SPAN_FUNCTION void drawTexturedSpan(TexturedSpans& c, int32_t frameOffset, int32_t depthOffset,
                                        int32_t start, int32_t count, const TexturedRow& edge)
{
#if defined(__SSE2__)
    if (count >= kVectorSpan) {
        drawTexturedSpanVector(c, frameOffset, depthOffset, start, count, edge);
        return;
    }
#endif
    if (count != 1) {
        drawTexturedSpanShort(c, frameOffset, depthOffset, start, count, edge);
        return;
    }
    const int32_t p = firstPixelDistance(edge.x);
    const uint32_t depth = edge.a(3) + toFirstPixel(p, c.depthStep);
    int16_t* const entry = c.depth + depthOffset + start;
    if (static_cast<int32_t>(depth) <= loadDepthPair(entry))
        return;
    const uint32_t u = edge.a(0) + toFirstPixel(p, c.uStep);
    const uint32_t v = edge.a(1) + toFirstPixel(p, c.vStep);
    const uint32_t light = edge.a(2) + toFirstPixel(p, c.lightStep);
    c.frame[frameOffset + start] = c.shades[shadeRowStart<true>(light) + c.texels[(u + ((v << 8) & 0xFF000000u)) >> 16]];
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

template <bool kWindow>
void drawTexturedTriangleInside(const ScreenTriangle* triangle, const RasterTarget& target, const uint8_t* texels,
                                const uint16_t* shades, RasterStats& stats)
{
    const ScreenTriangle& t = *triangle;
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

    TexturedSpans c;
    c.frame = target.frame;
    c.depth = target.depth;
    c.texels = texels;
    c.shades = shades;
    c.uStep = perPixel[0];
    c.vStep = perPixel[1];
    c.lightStep = perPixel[2];
    c.depthStep = perPixel[3];
    c.written = 0;
#if defined(__SSE2__)
    c.lanesReady = false;
#endif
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
            drawTexturedSpan(c, row * target.stride, row * target.width, start, count, left);
        });
    stats.pixelsWritten += c.written;
}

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

}  // namespace halvane
