// drawTexturedTriangle and drawFlatTriangle on fuzzed screen triangles, inside
// the screen or anywhere in the 32-bit range, into guarded frame and depth
// buffers, with a texture and a shade table of exactly their sizes (whose
// contents must not change).
//
// Besides staying inside its buffers:
//   - the fast textured rasteriser gives the same pixels and depths as the
//     plain reference one, also over a depth buffer filled with arbitrary
//     entries and for a second triangle drawn over the first;
//   - the flat and the textured rasteriser cover the same pixels (drawn with
//     one constant depth into cleared buffers, so the depth test passes on
//     every covered pixel), and for a triangle inside the screen those pixels
//     lie within its bounding box.
//
// Input: flags, triangle A (18 words), triangle B, colour, depth-fill seed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_buffers.h"
#include "fuzz_support.h"
#include <3dengine/raster.h>
#include "support/raster_reference.h"

using namespace halvane;

namespace {

enum Flags : uint8_t {
    kInsideScreen = 1,   // positions confined to 0 .. 320.0 and 0 .. 240.0
    kLightInRange = 2,   // light confined to 0 .. 32.0
    kDepthPositive = 4,  // depth confined to 0 .. 2^31 - 1
    kFillDepth = 8,      // start from a depth buffer of arbitrary entries
    kSecondTriangle = 16,
};

struct Target {
    fuzz::FrameBuffer frame;
    fuzz::DepthBuffer depth;

    // fillSeed 0: cleared; otherwise entries taken from a fixed random
    // pattern at an offset the seed gives.
    FUZZ_NO_COVERAGE void prepare(uint32_t fillSeed)
    {
        static const std::vector<int16_t> pattern = [] {
            std::vector<int16_t> p(2 * kScreenPixels);
            uint32_t x = 2463534242u;
            for (int16_t& e : p) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                e = static_cast<int16_t>(x >> 8);
            }
            return p;
        }();
        std::memset(frame.data(), 0, kScreenPixels * sizeof(uint16_t));
        // Leaves this buffer as g_depthBuffer.
        depth.install();
        if (fillSeed)
            std::memcpy(depth.entries(), &pattern[fillSeed % kScreenPixels], kScreenPixels * sizeof(int16_t));
    }
    FUZZ_NO_COVERAGE void check(const char* what)
    {
        frame.checkGuards(what);
        depth.check(what);
    }
};

struct Materials {
    std::unique_ptr<uint8_t[]> texels{new uint8_t[65536]};
    std::unique_ptr<uint16_t[]> shades{new uint16_t[32 * 256]};
    std::unique_ptr<uint8_t[]> texelsCopy{new uint8_t[65536]};
    std::unique_ptr<uint16_t[]> shadesCopy{new uint16_t[32 * 256]};

    Materials()
    {
        for (int i = 0; i < 65536; ++i)
            texels[i] = static_cast<uint8_t>(i * 13 + (i >> 8) * 7);
        // Never 0, so that every written pixel shows in a cleared frame.
        for (int i = 0; i < 32 * 256; ++i)
            shades[i] = static_cast<uint16_t>((i * 2654435761u) >> 16 | 1);
        std::memcpy(texelsCopy.get(), texels.get(), 65536);
        std::memcpy(shadesCopy.get(), shades.get(), 32 * 256 * sizeof(uint16_t));
    }
    FUZZ_NO_COVERAGE void check()
    {
        FUZZ_CHECK(std::memcmp(texels.get(), texelsCopy.get(), 65536) == 0, "texture written");
        FUZZ_CHECK(std::memcmp(shades.get(), shadesCopy.get(), 32 * 256 * sizeof(uint16_t)) == 0,
                   "shade table written");
    }
};

Target s_fast, s_plain;

ScreenTriangle readTriangle(fuzz::Bytes& in, uint8_t flags)
{
    static_assert(sizeof(ScreenTriangle) == 18 * sizeof(Fixed));
    Fixed words[18];
    for (Fixed& w : words)
        w = in.i32();
    ScreenTriangle t;
    std::memcpy(&t, words, sizeof t);
    auto confine = [](Fixed& v, uint32_t range) { v = static_cast<Fixed>(static_cast<uint32_t>(v) % range); };
    if (flags & kInsideScreen) {
        for (Fixed* x : {&t.x0, &t.x1, &t.x2})
            confine(*x, (320u << 16) + 1);
        for (Fixed* y : {&t.y0, &t.y1, &t.y2})
            confine(*y, (240u << 16) + 1);
    }
    if (flags & kLightInRange)
        for (Fixed* l : {&t.light0, &t.light1, &t.light2})
            confine(*l, 32u << 16);
    if (flags & kDepthPositive)
        for (Fixed* d : {&t.depth0, &t.depth1, &t.depth2})
            *d &= 0x7FFFFFFF;
    return t;
}

// The pixels of the textured and the flat coverage pass agree; for a triangle
// inside the screen they lie within its bounding box, give or take the
// stepping error of the edges (pixel centres at integers).
FUZZ_PLAIN_LOOP void checkCoverage(const ScreenTriangle& a, bool insideScreen)
{
    const Fixed minX = std::min({a.x0, a.x1, a.x2}), maxX = std::max({a.x0, a.x1, a.x2});
    const Fixed minY = std::min({a.y0, a.y1, a.y2}), maxY = std::max({a.y0, a.y1, a.y2});
    const uint16_t* texturedFrame = s_fast.frame.data();
    const uint16_t* flatFrame = s_plain.frame.data();
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const bool textured = texturedFrame[y * kScreenWidth + x] != 0;
            const bool flat = flatFrame[y * kScreenWidth + x] != 0;
            FUZZ_CHECK(textured == flat, "pixel (%d, %d): textured %d, flat %d", x, y, textured, flat);
            if (textured && insideScreen)
                FUZZ_CHECK(x >= (minX >> 16) - 1 && x <= (maxX >> 16) + 1 && y >= (minY >> 16) - 1 &&
                               y <= (maxY >> 16) + 1,
                           "pixel (%d, %d) outside the triangle's box", x, y);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Materials materials;

    fuzz::Bytes in(data, size);
    const uint8_t flags = in.byte();
    const ScreenTriangle a = readTriangle(in, flags);
    const ScreenTriangle b = readTriangle(in, flags);
    const uint32_t colour = in.u32();
    const uint32_t seed = flags & kFillDepth ? in.u32() | 1 : 0;
    const bool second = flags & kSecondTriangle;

    // Fast against plain textured span loops, over the same starting state.
    s_fast.prepare(seed);
    s_plain.prepare(seed);
    for (const ScreenTriangle* t : {&a, second ? &b : nullptr}) {
        if (!t)
            continue;
        s_fast.depth.use();
        drawTexturedTriangle(t, s_fast.frame.data(), materials.texels.get(), materials.shades.get());
        s_plain.depth.use();
        drawTexturedTriangleReference(t, s_plain.frame.data(), materials.texels.get(), materials.shades.get());
    }
    s_fast.check("textured (fast)");
    s_plain.check("textured (plain)");
    materials.check();
    FUZZ_CHECK(std::memcmp(s_fast.frame.data(), s_plain.frame.data(), kScreenPixels * sizeof(uint16_t)) == 0,
               "fast and plain span loops give different pixels");
    FUZZ_CHECK(std::memcmp(s_fast.depth.entries(), s_plain.depth.entries(), kScreenPixels * sizeof(int16_t)) == 0,
               "fast and plain span loops give different depths");

    // Flat, with the fuzzed depths and colour.
    s_fast.prepare(seed);
    drawFlatTriangle(&a, s_fast.frame.data(), colour);
    if (second)
        drawFlatTriangle(&b, s_fast.frame.data(), colour);
    s_fast.check("flat");

    // Coverage: one depth everywhere, cleared buffers.
    ScreenTriangle level = a;
    level.depth0 = level.depth1 = level.depth2 = 0x40000000;
    s_fast.prepare(0);
    drawTexturedTriangle(&level, s_fast.frame.data(), materials.texels.get(), materials.shades.get());
    s_plain.prepare(0);
    drawFlatTriangle(&level, s_plain.frame.data(), 0xFFFF);
    s_fast.check("textured (coverage)");
    s_plain.check("flat (coverage)");
    materials.check();
    FUZZ_CHECK(std::memcmp(s_fast.depth.entries(), s_plain.depth.entries(), kScreenPixels * sizeof(int16_t)) == 0,
               "flat and textured coverage leave different depths");
    checkCoverage(a, flags & kInsideScreen);
    return 0;
}
