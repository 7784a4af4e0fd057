// The picture options: perspective-correct texturing, mip levels, fog,
// translucency and cut-out texels. The fast span loops of every kind of
// surface against the plain ones, the 16-pixel perspective runs against a
// division at every pixel, the tables, and scenes drawn with the options on
// every thread count and frame size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <3dengine/colour.h>
#include <3dengine/raster.h>

#include "private/depth_buffer.h"
#include "private/raster_setup.h"
#include "private/surface.h"
#include "splitmix.h"

using namespace halvane;
using raster_internal::RasterTarget;

namespace {

// A frame of width x height and its depth buffer (with the permanent 0 in
// front and the tail), filled alike for two draws that must agree.
struct Canvas {
    int32_t width, height;
    std::vector<uint16_t> frame;
    std::vector<int16_t> depthStorage;

    Canvas(int32_t w, int32_t h)
        : width(w), height(h), frame(static_cast<size_t>(w) * h), depthStorage(1 + static_cast<size_t>(w) * h + kDepthTail)
    {
    }
    int16_t* depth() { return depthStorage.data() + 1; }
    RasterTarget target() { return raster_internal::frameTarget(frame.data(), width, depth(), width, height); }
    // Random colours, and depth entries around `tie` (entries the triangles'
    // depths meet, so that the neighbour decides) or anywhere from 0 up.
    void fill(Rng& rng, int32_t tie)
    {
        for (uint16_t& p : frame)
            p = static_cast<uint16_t>(rng.next());
        for (size_t i = 1; i < depthStorage.size(); ++i)
            depthStorage[i] = static_cast<int16_t>(tie >= 0 ? tie + rng.range(-1, 1) : rng.range(0, 32767));
    }
};

// A texture and its tables: random indices with runs of the cut-out index
// (so that cut-out texels stand next to drawn ones), a palette, a shade
// table, its fog table, the fog offsets and the mip levels.
struct Tables {
    static constexpr uint8_t kCutout = 7;
    std::vector<uint8_t> texels = std::vector<uint8_t>(65536);
    std::vector<uint8_t> palette = std::vector<uint8_t>(1024);
    std::vector<uint16_t> shades = std::vector<uint16_t>(32 * 256);
    std::vector<uint16_t> fogShades = std::vector<uint16_t>(kFogTableEntries);
    std::vector<uint32_t> fogOffsets = std::vector<uint32_t>(kFogOffsetEntries);
    std::vector<uint8_t> levels = std::vector<uint8_t>(static_cast<size_t>(kMipLevels - 1) * 65536);

    explicit Tables(Rng& rng)
    {
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = rng.chance(25) ? kCutout : static_cast<uint8_t>(rng.next());
        for (uint8_t& c : palette)
            c = static_cast<uint8_t>(rng.next());
        for (uint16_t& s : shades)
            s = static_cast<uint16_t>(rng.next());
        const uint8_t fog[3] = {200, 180, 150};
        buildFogShades(shades.data(), fog, fogShades.data());
        buildFogOffsets(FogSettings{true, 40.0f, 900.0f, {200, 180, 150}}, fogOffsets.data());
        buildMipLevels(texels.data(), palette.data(), kCutout, levels.data());
    }

    SurfaceDraw surface(bool perspective, bool mip, bool fog, BlendMode blend, bool cutout) const
    {
        SurfaceDraw s;
        s.perspective = perspective;
        s.levels = mip;
        s.fog = fog;
        s.blend = blend;
        s.cutout = cutout;
        s.cutoutIndex = kCutout;
        s.texels[0] = texels.data();
        for (int k = 1; k < kMipLevels; ++k)
            s.texels[k] = mip ? levels.data() + static_cast<size_t>(k - 1) * 65536 : nullptr;
        s.shades = fog ? fogShades.data() : shades.data();
        s.fogOffsets = fogOffsets.data();
        return s;
    }
};

// 2 x the signed area in raw units squared: negative for the winding filled.
int64_t signedArea(const ScreenTriangle& t)
{
    return (static_cast<int64_t>(t.x0) - t.x2) * (static_cast<int64_t>(t.y1) - t.y2) -
           (static_cast<int64_t>(t.x1) - t.x2) * (static_cast<int64_t>(t.y0) - t.y2);
}

void swapWinding(ScreenTriangle& t)
{
    std::swap(t.x1, t.x2);
    std::swap(t.y1, t.y2);
    std::swap(t.u1, t.u2);
    std::swap(t.v1, t.v2);
    std::swap(t.light1, t.light2);
    std::swap(t.depth1, t.depth2);
}

// A triangle for a surface: inside the frame (large, small, one or two rows
// with spans around the block and run lengths, slivers) or anywhere at all;
// depths of integer part `tie` with fractions below 300 raw units (so that
// the neighbours' entries decide) or anywhere, and for a perspective surface the depth
// fields holding q = 65536 / z for z from 1 to 20,000, or anything (zero,
// negative, tiny, huge, not a number).
ScreenTriangle randomSurfaceTriangle(Rng& rng, int32_t width, int32_t height, bool perspective, int32_t tie)
{
    const int32_t w = width << 16, h = height << 16;
    ScreenTriangle t{};
    Fixed* xs[3] = {&t.x0, &t.x1, &t.x2};
    Fixed* ys[3] = {&t.y0, &t.y1, &t.y2};
    const int kind = static_cast<int>(rng.range(0, 4));
    const int32_t cx = static_cast<int32_t>(rng.range(0, w)), cy = static_cast<int32_t>(rng.range(0, h));
    const int32_t extent = kind == 0 ? w : kind == 1 ? (48 << 16) : (6 << 16);
    for (int i = 0; i < 3; ++i) {
        *xs[i] = static_cast<Fixed>(std::clamp<int64_t>(cx + rng.range(-extent, extent), 0, w));
        *ys[i] = static_cast<Fixed>(std::clamp<int64_t>(cy + rng.range(-extent, extent), 0, h));
    }
    if (kind == 3) {  // one or two rows, spans of 1 .. 60 pixels
        const int32_t left = static_cast<int32_t>(rng.range(0, std::max(0, w - (61 << 16))));
        t.x0 = left;
        t.x1 = left + static_cast<int32_t>(rng.range(0, 65535));
        t.x2 = std::min(w, left + (static_cast<int32_t>(rng.range(1, 60)) << 16) + static_cast<int32_t>(rng.range(0, 65535)));
        t.y0 = static_cast<int32_t>(rng.range(0, h - (3 << 16)));
        t.y1 = t.y0 + static_cast<int32_t>(rng.range(1 << 16, 3 << 16));
        t.y2 = t.y0 + static_cast<int32_t>(rng.range(0, 3 << 16));
    }
    if (kind == 4) {  // anywhere
        for (int i = 0; i < 3; ++i) {
            *xs[i] = rng.chance(50) ? rng.raw() : static_cast<Fixed>(rng.range(-(80 << 16), w + (80 << 16)));
            *ys[i] = rng.chance(50) ? rng.raw() : static_cast<Fixed>(rng.range(-(80 << 16), h + (80 << 16)));
        }
    }
    Fixed* attrs[3][4] = {{&t.u0, &t.v0, &t.light0, &t.depth0},
                          {&t.u1, &t.v1, &t.light1, &t.depth1},
                          {&t.u2, &t.v2, &t.light2, &t.depth2}};
    const bool hostile = rng.chance(15);
    for (auto& a : attrs) {
        *a[0] = hostile ? rng.raw() : static_cast<Fixed>(rng.range(-(300 << 16), 600 << 16));
        *a[1] = hostile ? rng.raw() : static_cast<Fixed>(rng.range(-(300 << 16), 600 << 16));
        *a[2] = hostile ? static_cast<Fixed>(rng.range(-(4 << 16), 36 << 16)) : static_cast<Fixed>(rng.range(0, (32 << 16) - 1));
        if (perspective) {
            static const float kOdd[] = {0.0f, -0.0f, -1.0f, 1e-30f, 1e30f, INFINITY, -INFINITY, NAN, 65536.0f, 70000.0f};
            float q = 65536.0f / static_cast<float>(rng.uniform(1.0, 20000.0));
            if (tie >= 0)
                q = static_cast<float>(tie + rng.uniform(0.0, 300.0 / 65536.0));
            if (hostile && rng.chance(50))
                q = kOdd[rng.range(0, std::size(kOdd) - 1)];
            *a[3] = perspectiveBits(q);
        } else {
            *a[3] = tie >= 0 ? (tie << 16) + static_cast<Fixed>(rng.range(0, 300))
                             : static_cast<Fixed>(rng.range(1 << 16, 32767 << 16));
        }
    }
    if (signedArea(t) > 0 && rng.chance(95))
        swapWinding(t);
    return t;
}

struct SurfaceCase {
    const char* name;
    bool perspective, mip, fog;
    BlendMode blend;
    bool cutout;
};

const SurfaceCase kSurfaces[] = {
    {"perspective", true, false, false, BlendMode::opaque, false},
    {"mip", false, true, false, BlendMode::opaque, false},
    {"fog", false, false, true, BlendMode::opaque, false},
    {"blend", false, false, false, BlendMode::blend, false},
    {"add", false, false, false, BlendMode::add, false},
    {"cutout", false, false, false, BlendMode::opaque, true},
    {"cutout blend", false, false, false, BlendMode::blend, true},
    {"perspective fog", true, false, true, BlendMode::opaque, false},
    {"perspective cutout add", true, true, false, BlendMode::add, true},
    {"fog cutout", false, true, true, BlendMode::opaque, true},
    {"everything", true, true, true, BlendMode::blend, true},
    {"everything opaque", true, true, true, BlendMode::opaque, true},
};

TEST(Surface, FastLoopsOfEveryKindMatchThePlainOnesWithTiesBesideUndrawnPixels)
{
    Rng rng{0x51C7};
    const Tables tables(rng);
    for (const SurfaceCase& k : kSurfaces) {
        SCOPED_TRACE(k.name);
        const SurfaceDraw surface = tables.surface(k.perspective, k.mip, k.fog, k.blend, k.cutout);
        for (int32_t n = 0; n < 1500; ++n) {
            const int32_t width = n % 3 == 0 ? 320 : static_cast<int32_t>(rng.range(16, 90));
            const int32_t height = n % 3 == 0 ? 240 : static_cast<int32_t>(rng.range(16, 70));
            // Depths whose integer parts meet the entries and whose fractions
            // meet the neighbours' entries, or any depths.
            const int32_t tie = rng.chance(50) ? static_cast<int32_t>(rng.range(100, 103)) : -1;
            const ScreenTriangle t = randomSurfaceTriangle(rng, width, height, k.perspective, tie);
            const auto level = static_cast<int32_t>(rng.range(0, kMipLevels - 1));
            Canvas fast(width, height), plain(width, height);
            const uint64_t seed = rng.next();
            Rng fillFast{seed}, fillPlain{seed};
            fast.fill(fillFast, tie);
            plain.fill(fillPlain, tie);
            RasterStats fastStats{}, plainStats{};
            raster_internal::drawSurfaceTriangleIn(&t, level, fast.target(), surface, fastStats);
            raster_internal::drawSurfaceTrianglePlain(&t, level, plain.target(), surface, plainStats);
            ASSERT_EQ(fast.frame, plain.frame) << "triangle " << n;
            ASSERT_EQ(fast.depthStorage, plain.depthStorage) << "triangle " << n;
            ASSERT_EQ(fastStats, plainStats) << "triangle " << n;
        }
    }
}

}  // namespace
