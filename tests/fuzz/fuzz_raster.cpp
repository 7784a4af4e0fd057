// The textured and the flat rasteriser on fuzzed screen triangles, inside the
// frame or anywhere in the 32-bit range, into guarded frame and depth buffers
// of a fuzzed size and stride, with a texture and a shade table of exactly
// their sizes (whose contents must not change).
//
// Besides staying inside its buffers (the pixels beyond the frame's width
// included):
//   - the fast textured rasteriser gives the same pixels and depths as the
//     plain reference one, also over a depth buffer filled with arbitrary
//     entries and for a second triangle drawn over the first;
//   - the flat and the textured rasteriser cover the same pixels (drawn with
//     one constant depth into cleared buffers, so the depth test passes on
//     every covered pixel), and for a triangle inside the frame those pixels
//     lie within its bounding box.
//
// Input: flags, triangle A (18 words), triangle B, colour, depth-fill seed,
// frame size (see readFrameSize; an input that ends before it draws 320 x 240).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_buffers.h"
#include "fuzz_support.h"
#include <3dengine/raster.h>
#include "private/scan_state.h"
#include "support/raster_reference.h"

using namespace halvane;

namespace {

enum Flags : uint8_t {
    kInsideFrame = 1,    // positions confined to 0 .. width and 0 .. height
    kLightInRange = 2,   // light confined to 0 .. 32.0
    kDepthPositive = 4,  // depth confined to 0 .. 2^31 - 1
    kFillDepth = 8,      // start from a depth buffer of arbitrary entries
    kSecondTriangle = 16,
};

// A guarded target and the pattern its depth buffer may start from.
struct Drawn : fuzz::Target {
    // fillSeed 0: cleared; otherwise entries taken from a fixed random
    // pattern at an offset the seed gives.
    FUZZ_NO_COVERAGE void prepare(uint32_t fillSeed)
    {
        static std::vector<int16_t> pattern;
        const size_t pixels = depth.pixels();
        if (pattern.size() < 2 * pixels) {
            pattern.resize(2 * pixels);
            uint32_t x = 2463534242u;
            for (int16_t& e : pattern) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                e = static_cast<int16_t>(x >> 8);
            }
        }
        clear();
        if (fillSeed)
            std::memcpy(depth.entries(), &pattern[fillSeed % pixels], pixels * sizeof(int16_t));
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

Drawn s_fast, s_plain;

ScreenTriangle readTriangle(fuzz::Bytes& in)
{
    static_assert(sizeof(ScreenTriangle) == 18 * sizeof(Fixed));
    Fixed words[18];
    for (Fixed& w : words)
        w = in.i32();
    ScreenTriangle t;
    std::memcpy(&t, words, sizeof t);
    return t;
}

// The flags' confinements, for a frame of width x height.
ScreenTriangle confined(ScreenTriangle t, uint8_t flags, int32_t width, int32_t height)
{
    auto confine = [](Fixed& v, uint32_t range) { v = static_cast<Fixed>(static_cast<uint32_t>(v) % range); };
    if (flags & kInsideFrame) {
        for (Fixed* x : {&t.x0, &t.x1, &t.x2})
            confine(*x, (static_cast<uint32_t>(width) << 16) + 1);
        for (Fixed* y : {&t.y0, &t.y1, &t.y2})
            confine(*y, (static_cast<uint32_t>(height) << 16) + 1);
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
// inside the frame they lie within its bounding box, give or take the
// stepping error of the edges (pixel centres at integers).
FUZZ_PLAIN_LOOP void checkCoverage(const ScreenTriangle& a, bool insideFrame)
{
    const Fixed minX = std::min({a.x0, a.x1, a.x2}), maxX = std::max({a.x0, a.x1, a.x2});
    const Fixed minY = std::min({a.y0, a.y1, a.y2}), maxY = std::max({a.y0, a.y1, a.y2});
    const fuzz::FrameBuffer& texturedFrame = s_fast.frame;
    const fuzz::FrameBuffer& flatFrame = s_plain.frame;
    for (int y = 0; y < texturedFrame.height(); ++y) {
        for (int x = 0; x < texturedFrame.width(); ++x) {
            const bool textured = texturedFrame.at(x, y) != 0;
            const bool flat = flatFrame.at(x, y) != 0;
            FUZZ_CHECK(textured == flat, "pixel (%d, %d): textured %d, flat %d", x, y, textured, flat);
            if (textured && insideFrame)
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
    const ScreenTriangle rawA = readTriangle(in);
    const ScreenTriangle rawB = readTriangle(in);
    const uint32_t colour = in.u32();
    const uint32_t fill = flags & kFillDepth ? in.u32() | 1 : 0;
    const fuzz::FrameSize frame = fuzz::readFrameSize(in);
    const ScreenTriangle a = confined(rawA, flags, frame.width, frame.height);
    const ScreenTriangle b = confined(rawB, flags, frame.width, frame.height);
    const bool second = flags & kSecondTriangle;
    s_fast.resize(frame.width, frame.height, frame.stride);
    s_plain.resize(frame.width, frame.height, frame.stride);
    RasterStats stats{};

    // Fast against plain textured span loops, over the same starting state.
    s_fast.prepare(fill);
    s_plain.prepare(fill);
    for (const ScreenTriangle* t : {&a, second ? &b : nullptr}) {
        if (!t)
            continue;
        raster_internal::drawTexturedTriangleIn(t, s_fast.target(), materials.texels.get(), materials.shades.get(),
                                                stats);
        drawTexturedTriangleReference(t, s_plain.target(), materials.texels.get(), materials.shades.get());
    }
    s_fast.check("textured (fast)");
    s_plain.check("textured (plain)");
    materials.check();
    FUZZ_CHECK(s_fast.frame.sameAs(s_plain.frame), "fast and plain span loops give different pixels");
    FUZZ_CHECK(s_fast.depth.sameAs(s_plain.depth.entries()), "fast and plain span loops give different depths");

    // Flat, with the fuzzed depths and colour, against its plain form.
    s_fast.prepare(fill);
    s_plain.prepare(fill);
    for (const ScreenTriangle* t : {&a, second ? &b : nullptr}) {
        if (!t)
            continue;
        raster_internal::drawFlatTriangleIn(t, s_fast.target(), colour, stats);
        drawFlatTriangleReference(t, s_plain.target(), colour);
    }
    s_fast.check("flat (fast)");
    s_plain.check("flat (plain)");
    FUZZ_CHECK(s_fast.frame.sameAs(s_plain.frame), "fast and plain flat rasterisers give different pixels");
    FUZZ_CHECK(s_fast.depth.sameAs(s_plain.depth.entries()), "fast and plain flat rasterisers give different depths");

    // Coverage: one depth everywhere, cleared buffers.
    ScreenTriangle level = a;
    level.depth0 = level.depth1 = level.depth2 = 0x40000000;
    s_fast.prepare(0);
    raster_internal::drawTexturedTriangleIn(&level, s_fast.target(), materials.texels.get(), materials.shades.get(),
                                            stats);
    s_plain.prepare(0);
    raster_internal::drawFlatTriangleIn(&level, s_plain.target(), 0xFFFF, stats);
    s_fast.check("textured (coverage)");
    s_plain.check("flat (coverage)");
    materials.check();
    FUZZ_CHECK(s_fast.depth.sameAs(s_plain.depth.entries()), "flat and textured coverage leave different depths");
    checkCoverage(a, flags & kInsideFrame);
    return 0;
}
