// The picture options: perspective-correct texturing, mip levels, fog,
// translucency and cut-out texels. The fast span loops of every kind of
// surface against the plain ones, the 16-pixel perspective runs against a
// division at every pixel, the tables, and scenes drawn with the options on
// every thread count and frame size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <3dengine/colour.h>
#include <3dengine/mesh.h>
#include <3dengine/object3d.h>
#include <3dengine/picture.h>
#include <3dengine/raster.h>
#include <3dengine/renderer.h>
#include <3dengine/scene.h>
#include <3dengine/scene_file.h>

#include "private/clip_internal.h"
#include "private/depth_buffer.h"
#include "private/raster_setup.h"
#include "private/surface.h"
#include "private/thread_pool.h"
#include "renderer_support.h"
#include "splitmix.h"
#include "triangle_support.h"

using namespace halvane;
using raster_internal::RasterTarget;
using triangle_support::signedArea;
using triangle_support::swappedWinding;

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
        t = swappedWinding(t);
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


// --- Perspective -------------------------------------------------------------

// A texture whose palette index is its column and a shade table that keeps
// the index in a pixel's low byte, so that a pixel tells the texel column
// it was drawn from.
struct ColumnTexture {
    std::vector<uint8_t> texels = std::vector<uint8_t>(65536);
    std::vector<uint16_t> shades = std::vector<uint16_t>(32 * 256);
    ColumnTexture()
    {
        for (int i = 0; i < 65536; ++i)
            texels[i] = static_cast<uint8_t>(i & 255);
        for (int i = 0; i < 32 * 256; ++i)
            shades[i] = static_cast<uint16_t>(0x8000 | i);
    }
};

// A floor seen at a glancing angle: from z = 1.5 at the bottom of the frame
// to z = zFar at the top, texture coordinates running across and along it.
struct Receding {
    ScreenTriangle t;
    double x[3], y[3], w[3], u[3];  // pixels; 1 / z; texels
};

Receding recedingTriangle(Rng& rng, double zFar)
{
    Receding r;
    const double zs[3] = {1.5 + rng.uniform(0, 1), zFar * rng.uniform(0.5, 1), zFar * rng.uniform(0.5, 1)};
    // Bottom corner, then the far corners top right and top left: counter-clockwise.
    const double xs[3] = {rng.uniform(0, 320), rng.uniform(200, 320), rng.uniform(0, 120)};
    const double ys[3] = {rng.uniform(200, 240), rng.uniform(0, 40), rng.uniform(0, 40)};
    const double us[3] = {rng.uniform(0, 64), rng.uniform(200, 900), rng.uniform(-600, -100)};
    Fixed* px[3] = {&r.t.x0, &r.t.x1, &r.t.x2};
    Fixed* py[3] = {&r.t.y0, &r.t.y1, &r.t.y2};
    Fixed* attrs[3][4] = {{&r.t.u0, &r.t.v0, &r.t.light0, &r.t.depth0},
                          {&r.t.u1, &r.t.v1, &r.t.light1, &r.t.depth1},
                          {&r.t.u2, &r.t.v2, &r.t.light2, &r.t.depth2}};
    for (int i = 0; i < 3; ++i) {
        r.x[i] = xs[i];
        r.y[i] = ys[i];
        r.w[i] = 1.0 / zs[i];
        r.u[i] = us[i];
        *px[i] = static_cast<Fixed>(xs[i] * 65536);
        *py[i] = static_cast<Fixed>(ys[i] * 65536);
        *attrs[i][0] = static_cast<Fixed>(us[i] * 65536);
        *attrs[i][1] = static_cast<Fixed>(rng.uniform(0, 256) * 65536);
        *attrs[i][2] = 16 << 16;
        *attrs[i][3] = perspectiveBits(static_cast<float>(65536.0 / zs[i]));
    }
    if (signedArea(r.t) > 0)
        r.t = swappedWinding(r.t);
    return r;
}

// The plane through the three vertices' values a at pixel (x, y).
double planeAt(const Receding& r, const double (&a)[3], double x, double y)
{
    const double det = (r.x[0] - r.x[2]) * (r.y[1] - r.y[2]) - (r.x[1] - r.x[2]) * (r.y[0] - r.y[2]);
    const double l0 = ((r.x[1] - r.x[2]) * (y - r.y[2]) - (r.y[1] - r.y[2]) * (x - r.x[2])) / -det;
    const double l1 = ((r.x[0] - r.x[2]) * (y - r.y[2]) - (r.y[0] - r.y[2]) * (x - r.x[2])) / det;
    return a[2] + l0 * (a[0] - a[2]) + l1 * (a[1] - a[2]);
}

// The true u (texels) at pixel (x, y): the quotient of the planes u / z and 1 / z.
double trueU(const Receding& r, double x, double y)
{
    const double uw[3] = {r.u[0] * r.w[0], r.u[1] * r.w[1], r.u[2] * r.w[2]};
    return planeAt(r, uw, x, y) / planeAt(r, r.w, x, y);
}

// Columns of two texel indices apart, the shorter way round the 256.
int columnDistance(int a, int b)
{
    const int d = std::abs(a - b) % 256;
    return std::min(d, 256 - d);
}

TEST(Perspective, RunsOfSixteenStayWithinTheirInterpolationBoundOfADivisionAtEveryPixel)
{
    Rng rng{0x9E5};
    const ColumnTexture texture;
    SurfaceDraw surface;
    surface.perspective = true;
    surface.texels[0] = texture.texels.data();
    surface.shades = texture.shades.data();
    double worstAffine = 0;
    for (int n = 0; n < 60; ++n) {
        const Receding r = recedingTriangle(rng, n % 2 ? 60.0 : 600.0);
        Canvas runs(320, 240), each(320, 240), affine(320, 240);
        RasterStats unused{};
        raster_internal::drawSurfaceTriangleIn(&r.t, 0, runs.target(), surface, unused);
        raster_internal::drawSurfaceTrianglePlain(&r.t, 0, each.target(), surface, unused,
                                                  PerspectiveDivision::everyPixel);
        // The same triangle textured affinely, its depths as the perspective
        // surface forms them.
        ScreenTriangle flat = surfaceTriangle(r.t, 0, surface).t;
        raster_internal::drawTexturedTriangleIn(&flat, affine.target(), texture.texels.data(), texture.shades.data(),
                                                unused);
        // Coverage and depth are the affine triangle's; only texels move.
        ASSERT_EQ(runs.depthStorage, affine.depthStorage) << "triangle " << n;
        int drawn = 0;
        for (int32_t y = 0; y < 240; ++y) {
            // The span of the row: its first and last drawn pixel.
            int32_t first = -1, last = -1;
            for (int32_t x = 0; x < 320; ++x) {
                if (runs.frame[y * 320 + x] != 0) {
                    first = first < 0 ? x : first;
                    last = x;
                }
            }
            for (int32_t x = first; first >= 0 && x <= last; ++x) {
                const uint16_t a = runs.frame[y * 320 + x], b = each.frame[y * 320 + x];
                ASSERT_EQ(a != 0, b != 0) << "pixel " << x << ", " << y;
                // The run holding x, from division a0 to division a1.
                const int32_t i = x - first, a0 = i - i % 16, a1 = std::min(a0 + 16, last - first);
                const double ua = trueU(r, first + a0, y), ub = trueU(r, first + a1, y);
                const double wa = planeAt(r, r.w, first + a0, y), wb = planeAt(r, r.w, first + a1, y);
                // A straight line between two points of u = (A + Bt) / (C + Dt)
                // strays from it by at most |ub - ua| |wb - wa| / (4 min w);
                // a texel more for the rounding of either side's index.
                const double bound = std::abs(ub - ua) * std::abs(wb - wa) / (4 * std::min(wa, wb)) + 1.1;
                EXPECT_LE(columnDistance(a & 255, b & 255), bound)
                    << "triangle " << n << ", pixel " << x << ", " << y;
                worstAffine = std::max<double>(worstAffine, columnDistance(affine.frame[y * 320 + x] & 255, b & 255));
                ++drawn;
            }
        }
        ASSERT_GT(drawn, 500) << "triangle " << n;
    }
    // The triangles recede enough for affine texturing to be far off.
    EXPECT_GT(worstAffine, 40);
}

// A span of 17 pixels is one run of 16 and its last pixel, which the plain
// loop divides for: stepped there instead, the run's step (its difference
// shifted by 4, rounded down) falls short by up to 15 raw units, which moves
// a texel only when u or v lies that close below a texel's edge, about one
// span in 4,000. Tall slivers whose rows hold 17 pixels for about 200 rows
// each give some 60,000 such spans.
TEST(Perspective, SpansOfSeventeenPixelsDivideAtTheirLastPixelAsThePlainLoop)
{
    Rng rng{0x17};
    const Tables tables(rng);
    const SurfaceDraw surface = tables.surface(true, false, false, BlendMode::opaque, false);
    constexpr int32_t kWidth = 40, kHeight = 4000;
    Canvas fast(kWidth, kHeight), plain(kWidth, kHeight);
    int64_t spansOf17 = 0;
    for (int n = 0; n < 300; ++n) {
        // Left edge upright at x = 10.5, the right edge from x = 27.9 to it:
        // rows of 17 pixels (columns 11 .. 27) while it lies beyond 27.
        ScreenTriangle t{};
        t.x0 = 21 << 15;
        t.y0 = 0;
        t.x1 = static_cast<Fixed>(27.9 * 65536);
        t.y1 = 0;
        t.x2 = 21 << 15;
        t.y2 = (kHeight - 1) << 16;
        Fixed* attrs[3][4] = {{&t.u0, &t.v0, &t.light0, &t.depth0},
                              {&t.u1, &t.v1, &t.light1, &t.depth1},
                              {&t.u2, &t.v2, &t.light2, &t.depth2}};
        for (auto& a : attrs) {
            *a[0] = static_cast<Fixed>(rng.range(-(300 << 16), 600 << 16));
            *a[1] = static_cast<Fixed>(rng.range(-(300 << 16), 600 << 16));
            *a[2] = static_cast<Fixed>(rng.range(0, (32 << 16) - 1));
            *a[3] = perspectiveBits(65536.0f / static_cast<float>(rng.uniform(1.0, 2000.0)));
        }
        if (signedArea(t) > 0)
            t = swappedWinding(t);
        std::fill(fast.frame.begin(), fast.frame.end(), uint16_t{0});
        std::fill(plain.frame.begin(), plain.frame.end(), uint16_t{0});
        std::fill(fast.depthStorage.begin(), fast.depthStorage.end(), int16_t{0});
        std::fill(plain.depthStorage.begin(), plain.depthStorage.end(), int16_t{0});
        RasterStats fastStats{}, plainStats{};
        raster_internal::drawSurfaceTriangleIn(&t, 0, fast.target(), surface, fastStats);
        raster_internal::drawSurfaceTrianglePlain(&t, 0, plain.target(), surface, plainStats);
        ASSERT_EQ(fast.frame, plain.frame) << "triangle " << n;
        ASSERT_EQ(fast.depthStorage, plain.depthStorage) << "triangle " << n;
        for (int32_t y = 0; y < kHeight; ++y)
            spansOf17 += plain.depthStorage[1 + static_cast<size_t>(y) * kWidth + 27] != 0 &&
                         plain.depthStorage[1 + static_cast<size_t>(y) * kWidth + 28] == 0;
    }
    EXPECT_GT(spansOf17, 50000);
}

TEST(Perspective, AOneOverZOfZeroOrBelowTakesTheLeastPositiveValueAndDrawsAsThePlainLoop)
{
    const ColumnTexture texture;
    SurfaceDraw surface;
    surface.perspective = true;
    surface.texels[0] = texture.texels.data();
    surface.shades = texture.shades.data();
    // q of 0, below 0 and not a number at some corner: the interpolated 1 / z
    // reaches zero or below inside the triangle.
    const float odd[][3] = {{0.0f, 0.0f, 0.0f}, {-5.0f, 40.0f, 40.0f}, {NAN, 1.0f, 2.0f}, {1e-38f, -1e-38f, 3.0f}};
    for (const auto& q : odd) {
        ScreenTriangle t{10 << 16, 10 << 16, 200 << 16, 30 << 16, 40 << 16, 200 << 16, 0,           0,
                         16 << 16, 0,       90 << 16,  0,        16 << 16, 0,        0,  70 << 16, 16 << 16, 0};
        t.depth0 = perspectiveBits(q[0]);
        t.depth1 = perspectiveBits(q[1]);
        t.depth2 = perspectiveBits(q[2]);
        if (signedArea(t) > 0)
            t = swappedWinding(t);
        Canvas fast(320, 240), plain(320, 240), each(320, 240);
        RasterStats unused{};
        raster_internal::drawSurfaceTriangleIn(&t, 0, fast.target(), surface, unused);
        raster_internal::drawSurfaceTrianglePlain(&t, 0, plain.target(), surface, unused);
        raster_internal::drawSurfaceTrianglePlain(&t, 0, each.target(), surface, unused,
                                                  PerspectiveDivision::everyPixel);
        EXPECT_EQ(fast.frame, plain.frame) << q[0] << " " << q[1] << " " << q[2];
        EXPECT_EQ(fast.depthStorage, plain.depthStorage);
    }
}

// --- Translucency, fog and mip levels: the formulas and tables ----------------

TEST(Blend, HalfAndSaturatingSumAreTheFormulasOfEachChannel)
{
    // Every pair of values of each channel, the other channels random.
    Rng rng{77};
    struct Channel {
        int shift, bits;
    };
    for (const Channel ch : {Channel{11, 5}, Channel{5, 6}, Channel{0, 5}}) {
        const int top = (1 << ch.bits) - 1;
        for (int a = 0; a <= top; ++a) {
            for (int b = 0; b <= top; ++b) {
                const uint32_t others = static_cast<uint32_t>(rng.next()) & ~(static_cast<uint32_t>(top) << ch.shift);
                const uint32_t s = (static_cast<uint32_t>(a) << ch.shift) | (others & 0xFFFF);
                const uint32_t d = (static_cast<uint32_t>(b) << ch.shift) | (others >> 16 & 0xFFFF & ~(static_cast<uint32_t>(top) << ch.shift));
                EXPECT_EQ((blendHalf(s, d) >> ch.shift) & top, (a + b) >> 1) << a << " " << b;
                EXPECT_EQ((blendAdd(s, d) >> ch.shift) & top, std::min(a + b, top)) << a << " " << b;
            }
        }
    }
    // And every channel at once, against the channel-by-channel results.
    for (int n = 0; n < 100000; ++n) {
        const auto s = static_cast<uint16_t>(rng.next()), d = static_cast<uint16_t>(rng.next());
        uint32_t half = 0, sum = 0;
        for (const Channel ch : {Channel{11, 5}, Channel{5, 6}, Channel{0, 5}}) {
            const int top = (1 << ch.bits) - 1, a = (s >> ch.shift) & top, b = (d >> ch.shift) & top;
            half |= static_cast<uint32_t>((a + b) >> 1) << ch.shift;
            sum |= static_cast<uint32_t>(std::min(a + b, top)) << ch.shift;
        }
        ASSERT_EQ(blendHalf(s, d), half);
        ASSERT_EQ(blendAdd(s, d), sum);
    }
}

TEST(Fog, LevelsRunFromNoneAtTheNearDistanceToTheColourAtTheFarOne)
{
    const FogSettings fog{true, 50.0f, 400.0f, {10, 200, 90}};
    std::vector<uint32_t> offsets(kFogOffsetEntries);
    buildFogOffsets(fog, offsets.data());
    auto levelAt = [&](double z) {
        const auto entry = static_cast<uint16_t>(clipDepth(static_cast<float>(65536.0 / z)) >> 16);
        return offsets[entry] / kFogLevelEntries;
    };
    EXPECT_EQ(levelAt(2.0), 0u);
    EXPECT_EQ(levelAt(50.0), 0u);
    EXPECT_EQ(levelAt(225.0), 15u);  // half way: 15.5 of 31, and the entry's z a little beyond
    EXPECT_EQ(levelAt(400.0), 31u);
    EXPECT_EQ(levelAt(5000.0), 31u);
    EXPECT_EQ(offsets[0], 31u * kFogLevelEntries);       // infinitely far
    EXPECT_EQ(offsets[0x8000], 31u * kFogLevelEntries);  // no depth stored below 0
    for (int e = 2; e < 32768; ++e)
        ASSERT_LE(offsets[e], offsets[e - 1]) << "entry " << e;  // nearer, less fog

    std::vector<uint16_t> shades(32 * 256), table(kFogTableEntries);
    Rng rng{5};
    for (uint16_t& s : shades)
        s = static_cast<uint16_t>(rng.next());
    buildFogShades(shades.data(), fog.colour, table.data());
    const auto colour = static_cast<uint16_t>(packRGB565(10, 200, 90));
    for (int i = 0; i < kFogLevelEntries; ++i) {
        ASSERT_EQ(table[i], shades[i]);
        ASSERT_EQ(table[31 * kFogLevelEntries + i], colour);
    }
}

TEST(MipLevels, AFaceTakesTheLevelOfItsTexelToPixelRatioRoundedDown)
{
    struct Case {
        double texels, pixels;
        int32_t level;
    };
    const Case cases[] = {{1, 1, 0},     {3.99, 1, 0},     {4, 1, 1},      {15.9, 1, 1},       {16, 1, 2},
                          {0.25, 1, 0},  {1e12, 1, 8},     {4, 0, 0},      {NAN, 1, 0},         {4, NAN, 0},
                          {65536, 1, 8}, {16384, 1, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(mipLevelOf(c.texels, c.pixels), c.level) << c.texels << " texels over " << c.pixels;

    // A triangle of 64 x 64 pixels over 128 x 128 texels, minified twice in
    // each direction, as the clip path hands it over.
    struct Corner {
        Fixed x, y, u, v;
    };
    const Corner a{10 << 16, 10 << 16, 0, 0}, b{74 << 16, 10 << 16, 128 << 16, 0}, c{10 << 16, 74 << 16, 0, 128 << 16};
    const Corner* corners[3] = {&a, &b, &c};
    EXPECT_EQ(clip_detail::faceLevel(corners, 3), 1);
    const Corner shy{73 << 16, 10 << 16, 128 << 16, 0};  // a pixel wider: a little less than twice
    const Corner* wider[3] = {&a, &shy, &c};
    EXPECT_EQ(clip_detail::faceLevel(wider, 3), 1);
    const Corner wide{76 << 16, 10 << 16, 128 << 16, 0};
    const Corner* widest[3] = {&a, &wide, &c};
    EXPECT_EQ(clip_detail::faceLevel(widest, 3), 0);
}

TEST(MipLevels, EachLevelIsTheBoxMeanOfItsTexelsRepeatedOverTheBlockWithCutOutMajorities)
{
    // Palette: 0 black, 1 white, 2 mid grey, 3 red, 9 the cut-out index; the
    // rest far from all of them.
    std::vector<uint8_t> palette(1024, 0);
    auto colour = [&](int i, uint8_t r, uint8_t g, uint8_t b) {
        palette[4 * i] = r;
        palette[4 * i + 1] = g;
        palette[4 * i + 2] = b;
    };
    for (int i = 4; i < 256; ++i)
        colour(i, 255, 0, 255);
    colour(0, 0, 0, 0);
    colour(1, 254, 254, 254);
    colour(2, 127, 127, 127);
    colour(3, 200, 0, 0);
    colour(9, 127, 127, 127);  // as grey as 2: only 2 may stand for it
    // A checkerboard of black and white, its top left 4 x 4 texels red, and in
    // the 2 x 2 blocks of row 8, three cut-out texels in one, two in the next.
    std::vector<uint8_t> texels(65536);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            texels[y * 256 + x] = (x < 4 && y < 4) ? 3 : static_cast<uint8_t>((x + y) & 1);
    texels[8 * 256 + 0] = texels[8 * 256 + 1] = texels[9 * 256 + 0] = 9;
    texels[8 * 256 + 2] = texels[9 * 256 + 2] = 9;  // leaving one white, one black
    std::vector<uint8_t> levels(static_cast<size_t>(kMipLevels - 1) * 65536);
    buildMipLevels(texels.data(), palette.data(), 9, levels.data());
    auto texel = [&](int level, int x, int y) { return levels[static_cast<size_t>(level - 1) * 65536 + y * 256 + x]; };
    EXPECT_EQ(texel(1, 0, 0), 3);   // red
    EXPECT_EQ(texel(1, 5, 7), 2);   // half black, half white
    EXPECT_EQ(texel(2, 0, 0), 3);
    EXPECT_EQ(texel(1, 0, 4), 9);   // three of four cut out
    EXPECT_EQ(texel(1, 1, 4), 2);   // two of four: the mean of the others, never the cut-out index
    EXPECT_EQ(texel(8, 0, 0), 2);   // the whole texture
    for (int level = 1; level < kMipLevels; ++level) {
        const int side = 256 >> level;
        for (int y = 0; y < 256; y += 7)
            for (int x = 0; x < 256; x += 5)
                ASSERT_EQ(texel(level, x, y), texel(level, x % side, y % side)) << "level " << level;
    }
}


// --- Scenes drawn with the options ---------------------------------------------

using renderer_support::capture;
using renderer_support::difference;
using renderer_support::Frame;
using renderer_support::onScreen;

// A rectangle facing the camera (kForwardCamera) over pixels (x0, y0) ..
// (x1, y1) of the frame at camera depth z, texture coordinates (in texels)
// from (u0, v0) at its top left to (u1, v1) at its bottom right.
struct Rect {
    float x0, y0, x1, y1, z;
    float u0 = 0, v0 = 0, u1 = 256, v1 = 256;
};

std::shared_ptr<const Mesh> rectMesh(const std::vector<Rect>& rects, int32_t width = 320, int32_t height = 240)
{
    std::vector<Vec3> positions;
    std::vector<TexCoord> texels;
    std::vector<int32_t> indices;
    for (const Rect& r : rects) {
        const auto first = static_cast<int32_t>(positions.size());
        positions.push_back(onScreen(r.x0, r.y0, r.z, width, height));
        positions.push_back(onScreen(r.x1, r.y0, r.z, width, height));
        positions.push_back(onScreen(r.x1, r.y1, r.z, width, height));
        positions.push_back(onScreen(r.x0, r.y1, r.z, width, height));
        texels.insert(texels.end(), {{r.u0, r.v0}, {r.u1, r.v0}, {r.u1, r.v1}, {r.u0, r.v1}});
        // Clockwise on the screen: seen from the camera.
        indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    std::string error;
    auto mesh = buildMesh(positions.data(), texels.data(), static_cast<int32_t>(positions.size()), indices.data(),
                          static_cast<int32_t>(indices.size() / 3), &error);
    EXPECT_TRUE(mesh) << error;
    return mesh;
}

// A texture of index(x, y) under the palette of colour(i) (red, green, blue).
template <class Index, class Colour>
std::shared_ptr<const Material> madeMaterial(Index&& index, Colour&& colour)
{
    std::vector<uint8_t> indices(65536), palette(768);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            indices[y * 256 + x] = static_cast<uint8_t>(index(x, y));
    for (int i = 0; i < 256; ++i) {
        const std::array<uint8_t, 3> c = colour(i);
        std::copy(c.begin(), c.end(), palette.begin() + 3 * i);
    }
    std::string error;
    auto material = buildMaterial(indices.data(), palette.data(), &error);
    EXPECT_TRUE(material) << error;
    return material;
}

// Random dark colours on random indices, none of them `never`.
std::shared_ptr<const Material> noiseMaterial(uint64_t seed, int never = -1)
{
    return madeMaterial([seed, never](int x, int y) {
                            const auto i = static_cast<int>(Rng{seed + static_cast<uint64_t>(y * 256 + x)}.next() & 255);
                            return i == never ? i ^ 1 : i;
                        },
                        [seed](int i) {
                            Rng rng{seed * 977 + static_cast<uint64_t>(i)};
                            return std::array<uint8_t, 3>{static_cast<uint8_t>(rng.range(0, 90)),
                                                          static_cast<uint8_t>(rng.range(0, 90)),
                                                          static_cast<uint8_t>(rng.range(0, 90))};
                        });
}

struct Placed {
    std::shared_ptr<const Mesh> mesh;
    std::shared_ptr<const Material> material;
    BlendMode blend = BlendMode::opaque;
};

// One key: every object at the identity, the camera at the origin looking
// along +y; the frame cleared.
Scene sceneOf(const std::vector<Placed>& objects, const PictureSettings& picture = {})
{
    Scene scene;
    scene.program = "picture";
    scene.keyCount = 1;
    scene.picture = picture;
    for (size_t j = 0; j < objects.size(); ++j) {
        Scene::Object o{"object " + std::to_string(j), objects[j].mesh, objects[j].material,
                        {renderer_support::kIdentityKey}};
        o.blend = objects[j].blend;
        scene.objects.push_back(std::move(o));
    }
    scene.cameraTrack = {renderer_support::kForwardCamera};
    return scene;
}

// The scene's frame on a renderer of the given size and threads, with
// picture options forced as given.
Frame drawn(const Scene& scene, int32_t threads = 1, const PictureSettings& forced = {}, int32_t width = 320,
            int32_t height = 240)
{
    Renderer renderer(RendererOptions{width, height, threads});
    EXPECT_TRUE(renderer.setPicture(forced)) << renderer.error();
    renderSceneFrame(renderer, scene, 0, nullptr, FrameClears{true, true});
    EXPECT_EQ(renderer.error(), "");
    return capture(renderer);
}

TEST(FogScene, AtTheNearDistanceNothingChangesAndFromTheFarOneEveryPixelIsTheFogColour)
{
    PictureSettings fog;
    fog.fog = FogSettings{true, 50.0f, 400.0f, {200, 30, 120}};
    const auto material = noiseMaterial(3);
    const auto nearRect = rectMesh({{20, 20, 300, 220, 50.0f}});
    const Frame plain = drawn(sceneOf({{nearRect, material}}));
    ASSERT_GT(renderer_support::drawnPixels(plain), 50000);
    EXPECT_EQ(difference(drawn(sceneOf({{nearRect, material}}, fog)), plain), "");
    const auto fogColour = static_cast<uint16_t>(packRGB565(200, 30, 120));
    for (float z : {400.0f, 900.0f}) {
        const Frame far = drawn(sceneOf({{rectMesh({{20, 20, 300, 220, z}}), material}}, fog));
        const Frame unfogged = drawn(sceneOf({{rectMesh({{20, 20, 300, 220, z}}), material}}));
        for (size_t i = 0; i < far.pixels.size(); ++i) {
            ASSERT_EQ(far.depth[i], unfogged.depth[i]);
            ASSERT_EQ(far.pixels[i], unfogged.depth[i] ? fogColour : 0) << "z " << z << ", pixel " << i;
        }
    }
    // Half way the colour lies between: neither the texture's nor the fog's.
    const Frame half = drawn(sceneOf({{rectMesh({{20, 20, 300, 220, 225.0f}}), material}}, fog));
    const Frame halfPlain = drawn(sceneOf({{rectMesh({{20, 20, 300, 220, 225.0f}}), material}}));
    int between = 0;
    for (size_t i = 0; i < half.pixels.size(); ++i)
        between += half.depth[i] && half.pixels[i] != halfPlain.pixels[i] && half.pixels[i] != fogColour;
    EXPECT_GT(between, 40000);
}

TEST(TranslucentScene, BlendsOverWhatIsBehindAfterTheOpaqueObjectsAndLeavesTheDepthBuffer)
{
    const auto back = rectMesh({{10, 10, 310, 230, 40.0f}});
    const auto front = rectMesh({{60, 50, 260, 190, 20.0f}});
    const auto backMaterial = noiseMaterial(11), frontMaterial = noiseMaterial(12);
    const Frame behind = drawn(sceneOf({{back, backMaterial}}));
    const Frame alone = drawn(sceneOf({{front, frontMaterial}}));
    for (BlendMode mode : {BlendMode::blend, BlendMode::add}) {
        SCOPED_TRACE(mode == BlendMode::blend ? "blend" : "add");
        // Listed first, drawn after the opaque object.
        const Frame both = drawn(sceneOf({{front, frontMaterial, mode}, {back, backMaterial}}));
        EXPECT_EQ(both.depth, behind.depth);
        int blended = 0;
        for (size_t i = 0; i < both.pixels.size(); ++i) {
            if (!alone.depth[i]) {
                ASSERT_EQ(both.pixels[i], behind.pixels[i]);
                continue;
            }
            const uint16_t expected = mode == BlendMode::blend ? blendHalf(alone.pixels[i], behind.pixels[i])
                                                               : blendAdd(alone.pixels[i], behind.pixels[i]);
            ASSERT_EQ(both.pixels[i], expected) << "pixel " << i;
            ++blended;
        }
        EXPECT_GT(blended, 20000);
    }
    // Behind an opaque object a translucent one is hidden, and stores no depth.
    const Frame hidden = drawn(sceneOf({{front, frontMaterial}, {back, backMaterial, BlendMode::add}}));
    EXPECT_EQ(hidden.depth, alone.depth);
    for (size_t i = 0; i < hidden.pixels.size(); ++i) {
        if (alone.depth[i]) {
            ASSERT_EQ(hidden.pixels[i], alone.pixels[i]);
        }
    }
}

TEST(CutoutScene, CutOutTexelsLeaveColourAndDepthOfWhatIsBehind)
{
    PictureSettings cut;
    cut.cutout = 5;
    const auto back = rectMesh({{10, 10, 310, 230, 40.0f}});
    const auto front = rectMesh({{60, 50, 260, 190, 20.0f}});
    // The front texture: index 5 in stripes four texels wide.
    const auto frontMaterial = madeMaterial([](int x, int) { return (x / 4) % 2 ? 5 : 17; },
                                            [](int i) { return std::array<uint8_t, 3>{static_cast<uint8_t>(i), 60, 30}; });
    const auto backMaterial = noiseMaterial(4, 5);
    const Frame behind = drawn(sceneOf({{back, backMaterial}}));
    const Frame opaque = drawn(sceneOf({{back, backMaterial}, {front, frontMaterial}}));
    const Frame holed = drawn(sceneOf({{back, backMaterial}, {front, frontMaterial}}, cut));
    int through = 0, kept = 0;
    for (size_t i = 0; i < holed.pixels.size(); ++i) {
        const bool seenThrough = holed.depth[i] == behind.depth[i] && holed.pixels[i] == behind.pixels[i];
        const bool front = holed.depth[i] == opaque.depth[i] && holed.pixels[i] == opaque.pixels[i];
        ASSERT_TRUE(seenThrough || front) << "pixel " << i;
        through += seenThrough && !front;
        kept += front && !seenThrough;
    }
    EXPECT_GT(through, 10000);
    EXPECT_GT(kept, 10000);
}

TEST(MipScene, AFaceMinifiedTwiceDrawsFromLevelOneAndOneLessFromLevelZero)
{
    PictureSettings mip;
    mip.mipmaps = true;
    // Black and white texels in a checkerboard: level 1 is all grey.
    const auto checker = madeMaterial([](int x, int y) { return (x + y) & 1; }, [](int i) {
        const uint8_t c = i == 0 ? 0 : i == 1 ? 254 : i == 2 ? 127 : 60;
        return std::array<uint8_t, 3>{c, c, static_cast<uint8_t>(i > 2 ? 255 : c)};
    });
    struct Case {
        float texels;  // across the 100 pixels of the rectangle
        bool grey;
    };
    for (const Case c : {Case{205.0f, true}, Case{195.0f, false}}) {
        SCOPED_TRACE(c.texels);
        const Scene scene = sceneOf({{rectMesh({{100, 60, 200, 160, 10.0f, 0, 0, c.texels, c.texels}}), checker}}, mip);
        const Frame f = drawn(scene);
        std::vector<uint16_t> colours;
        for (size_t i = 0; i < f.pixels.size(); ++i)
            if (f.depth[i] && std::find(colours.begin(), colours.end(), f.pixels[i]) == colours.end())
                colours.push_back(f.pixels[i]);
        EXPECT_EQ(colours.size(), c.grey ? 1u : 2u);
    }
}

// Objects of every kind: opaque, translucent (both ways), perspective and
// mip-mapped, fogged, with cut-out texels in runs, many triangles crossing
// the frame's edges and one another.
Scene everyOptionScene(int32_t width, int32_t height, uint64_t seed)
{
    Rng rng{seed};
    auto rects = [&](int n, float zLo, float zHi) {
        std::vector<Rect> out;
        for (int k = 0; k < n; ++k) {
            const float x = static_cast<float>(rng.uniform(-0.3, 1.1) * width);
            const float y = static_cast<float>(rng.uniform(-0.3, 1.1) * height);
            const float w = static_cast<float>(rng.uniform(0.02, 0.6) * width);
            const float h = static_cast<float>(rng.uniform(0.02, 0.6) * height);
            const float u = static_cast<float>(rng.uniform(-300, 300)), v = static_cast<float>(rng.uniform(-300, 300));
            const float span = static_cast<float>(rng.uniform(8, 2000));
            out.push_back({x, y, x + w, y + h, static_cast<float>(rng.uniform(zLo, zHi)), u, v, u + span, v + span * 0.7f});
        }
        return rectMesh(out, width, height);
    };
    const auto holes = madeMaterial([](int x, int y) { return ((x / 3 + y / 5) % 4) == 0 ? 9 : (x * 7 + y) & 255; },
                                    [](int i) {
                                        return std::array<uint8_t, 3>{static_cast<uint8_t>(i % 90),
                                                                      static_cast<uint8_t>(i * 3 % 90), 40};
                                    });
    // A floor across the bottom of the frame, from near to far.
    std::vector<Vec3> floor = {Vec3{-40, 1.2f, -1}, Vec3{40, 1.2f, -1}, Vec3{400, 900, -1}, Vec3{-400, 900, -1}};
    const TexCoord floorUv[4] = {{0, 0}, {256, 0}, {2560, 9000}, {0, 9000}};
    const int32_t floorFaces[6] = {0, 3, 2, 0, 2, 1};
    std::string error;
    auto floorMesh = buildMesh(floor.data(), floorUv, 4, floorFaces, 2, &error);
    EXPECT_TRUE(floorMesh) << error;
    PictureSettings picture;
    picture.perspective = true;
    picture.mipmaps = true;
    picture.cutout = 9;
    picture.fog = FogSettings{true, 8.0f, 300.0f, {90, 100, 130}};
    return sceneOf({{rects(40, 1.5f, 200.0f), holes, BlendMode::add},
                    {floorMesh, noiseMaterial(seed + 1)},
                    {rects(60, 1.5f, 400.0f), noiseMaterial(seed + 2)},
                    {rects(30, 2.0f, 100.0f), holes, BlendMode::blend},
                    {rects(50, 3.0f, 250.0f), holes}},
                   picture);
}

TEST(EveryOption, DrawsTheSamePixelsAndDepthsOnEveryThreadCountAndAtEverySize)
{
    struct Size {
        int32_t width, height;
    };
    for (const Size size : {Size{320, 240}, Size{317, 203}, Size{16, 16}, Size{640, 480}, Size{1000, 17}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Scene scene = everyOptionScene(size.width, size.height, 40 + static_cast<uint64_t>(size.width));
        const Frame one = drawn(scene, 1, {}, size.width, size.height);
        ASSERT_GT(renderer_support::drawnPixels(one), size.width * size.height / 2);
        std::vector<int32_t> counts = {2, 3, 7, hardwareThreads()};
        if (size.height < 64)
            counts.push_back(size.height + 7);
        for (int32_t threads : counts)
            EXPECT_EQ(difference(drawn(scene, threads, {}, size.width, size.height), one), "") << threads << " threads";
    }
}

TEST(EveryOption, ARenderersForcedOptionsDrawAsTheSceneOwnSettings)
{
    Scene scene = everyOptionScene(320, 240, 7);
    const PictureSettings own = scene.picture;
    const Frame chosen = drawn(scene);
    scene.picture = PictureSettings{};
    const Frame forced = drawn(scene, 3, own);
    EXPECT_EQ(difference(forced, chosen), "");
    // Forced fog with the scene's own in place replaces it.
    scene.picture = own;
    PictureSettings otherFog;
    otherFog.fog = FogSettings{true, 2.0f, 30.0f, {255, 255, 255}};
    EXPECT_NE(difference(drawn(scene, 1, otherFog), chosen), "");
    // The default frame with every option off.
    scene.picture = PictureSettings{};
    for (Scene::Object& o : scene.objects)
        o.blend = BlendMode::opaque;
    Renderer renderer(RendererOptions{320, 240, 1});
    renderSceneFrame(renderer, scene, 0, nullptr, FrameClears{true, true});
    const Frame byDefault = capture(renderer);
    ASSERT_TRUE(renderer.setPicture(own));
    renderSceneFrame(renderer, scene, 0, nullptr, FrameClears{true, true});
    ASSERT_NE(difference(capture(renderer), byDefault), "");
    ASSERT_TRUE(renderer.setPicture(PictureSettings{}));
    renderSceneFrame(renderer, scene, 0, nullptr, FrameClears{true, true});
    EXPECT_EQ(difference(capture(renderer), byDefault), "");
}

TEST(EveryOption, AnObjectDrawnAloneTakesTheRenderersOptionsAsItsScene)
{
    // The floor and the rectangles of everyOptionScene, opaque, one at a time
    // through Renderer::render against the same objects as a scene.
    Scene scene = everyOptionScene(320, 240, 9);
    PictureSettings forced = scene.picture;
    forced.cutout = -1;
    scene.picture = PictureSettings{};
    for (Scene::Object& o : scene.objects)
        o.blend = BlendMode::opaque;
    Renderer alone(RendererOptions{320, 240, 1});
    // The second time round another fog: the tables the renderer keeps must
    // not serve the first one's distances.
    for (const FogSettings& fog : {forced.fog, FogSettings{true, 3.0f, 60.0f, {0, 0, 255}}}) {
        forced.fog = fog;
        ASSERT_TRUE(alone.setPicture(forced));
        const Frame asScene = drawn(scene, 1, forced);
        const CameraKey& c = scene.cameraTrack[0];
        alone.camera().setPosition(c.position.x, c.position.y, c.position.z);
        alone.camera().setTarget(c.target.x, c.target.y, c.target.z);
        alone.camera().setRoll(c.roll);
        alone.clearFrame();
        alone.clearDepthBuffer();
        for (const Scene::Object& o : scene.objects) {
            Object3D object;
            object.mesh = o.mesh;
            object.material = o.material;
            object.place(o.track[0], o.track[0].position);
            alone.render(object, Renderer().lightDir);
        }
        EXPECT_EQ(difference(capture(alone), asScene), "");
    }
}

TEST(PictureOptions, AreReadFromTheCommandLineAndRefusedWithTheirProblem)
{
    struct Case {
        std::vector<std::string> words;
        int result;
        const char* error;
    };
    const Case cases[] = {
        {{"--perspective"}, 1, ""},
        {{"--mipmaps"}, 1, ""},
        {{"--fog", "10", "200"}, 1, ""},
        {{"--fog-colour", "1", "2", "255"}, 1, ""},
        {{"--cutout", "0"}, 1, ""},
        {{"--size"}, 0, ""},
        {{"--fog", "10"}, -1, "--fog needs two distances NEAR FAR with 0 < NEAR < FAR"},
        {{"--fog", "200", "10"}, -1, "--fog needs two distances NEAR FAR with 0 < NEAR < FAR"},
        {{"--fog", "0", "10"}, -1, "--fog needs two distances NEAR FAR with 0 < NEAR < FAR"},
        {{"--fog", "1", "inf"}, -1, "--fog needs two distances NEAR FAR with 0 < NEAR < FAR"},
        {{"--fog-colour", "1", "2", "256"}, -1, "--fog-colour needs three channels R G B, each 0 to 255"},
        {{"--cutout", "-1"}, -1, "--cutout needs a palette index (0 to 255)"},
        {{"--cutout"}, -1, "--cutout needs a palette index (0 to 255)"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const std::string& w : c.words)
            argv.push_back(const_cast<char*>(w.c_str()));
        int i = 0;
        PictureSettings p;
        std::string error;
        EXPECT_EQ(parsePictureOption(static_cast<int>(argv.size()), argv.data(), &i, &p, &error), c.result)
            << c.words[0];
        EXPECT_EQ(error, c.error);
        if (c.result == 1) {
            EXPECT_EQ(i, static_cast<int>(c.words.size()) - 1) << c.words[0];
        }
    }
    char fog[] = "--fog", a[] = "10", b[] = "200", colour[] = "--fog-colour", r[] = "1", g[] = "2", bl[] = "3";
    char* argv[] = {colour, r, g, bl, fog, a, b};
    PictureSettings p;
    std::string error;
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(parsePictureOption(7, argv, &i, &p, &error), 1);
    EXPECT_TRUE(p.fog.on);
    EXPECT_EQ(p.fog.nearZ, 10.0f);
    EXPECT_EQ(p.fog.farZ, 200.0f);
    EXPECT_EQ(p.fog.colour[0] + p.fog.colour[1] * 256 + p.fog.colour[2] * 65536, 1 + 2 * 256 + 3 * 65536);
    Renderer renderer;
    PictureSettings bad;
    bad.fog = FogSettings{true, 5.0f, 5.0f, {0, 0, 0}};
    EXPECT_FALSE(renderer.setPicture(bad));
    EXPECT_NE(renderer.error(), "");
    bad = PictureSettings{};
    bad.cutout = 256;
    EXPECT_FALSE(renderer.setPicture(bad));
}


TEST(PictureOptions, ASceneFolderCarriesItsManifestsOptionsAndDrawingWords)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("halvane-picture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path fixtures = std::filesystem::path(HALVANE_FIXTURES_DIR) / "scene";
    std::filesystem::copy_file(fixtures / "cube.3d", dir / "cube.3d", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(fixtures / "quad.3d", dir / "quad.3d", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(fixtures / "scene.vue", dir / "scene.vue", std::filesystem::copy_options::overwrite_existing);
    {
        // The one texture: 8 bits, 256 x 256, a grey ramp.
        std::ofstream bmp(dir / "grey.bmp", std::ios::binary);
        auto put = [&bmp](uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                bmp.put(static_cast<char>(value >> (8 * i)));
        };
        bmp << "BM";
        put(54 + 1024 + 65536, 4);
        put(0, 4);
        put(54 + 1024, 4);
        for (uint32_t v : {40u, 256u, 256u})
            put(v, 4);
        put(1, 2);
        put(8, 2);
        for (int i = 0; i < 6; ++i)
            put(0, 4);
        for (uint32_t i = 0; i < 256; ++i)
            put(i * 0x010101u / 3, 4);
        for (int i = 0; i < 65536; ++i)
            bmp.put(static_cast<char>(i & 255));
    }
    std::ofstream(dir / "cube.scene") << "halvane-scene 1\nkeyframes scene.vue\nkeys 3\nperspective on\nmipmaps on\n"
                                         "fog 5 90 10 20 30\ncutout 7\nobject Cube cube.3d grey.bmp add\n"
                                         "object Quad quad.3d grey.bmp\n";
    Scene scene;
    std::string error;
    ASSERT_TRUE(loadSceneFolder(scene, dir.string(), &error)) << error;
    EXPECT_TRUE(scene.picture.perspective);
    EXPECT_TRUE(scene.picture.mipmaps);
    EXPECT_TRUE(scene.picture.fog.on);
    EXPECT_EQ(scene.picture.fog.nearZ, 5.0f);
    EXPECT_EQ(scene.picture.fog.farZ, 90.0f);
    EXPECT_EQ(scene.picture.fog.colour[0] + scene.picture.fog.colour[1] + scene.picture.fog.colour[2], 60);
    EXPECT_EQ(scene.picture.cutout, 7);
    ASSERT_EQ(scene.objects.size(), 2u);
    EXPECT_EQ(scene.objects[0].blend, BlendMode::add);
    EXPECT_EQ(scene.objects[1].blend, BlendMode::opaque);
    // Drawn, the options make a frame of their own.
    Renderer renderer(RendererOptions{320, 240, 1});
    renderSceneFrame(renderer, scene, 2, nullptr, FrameClears{true, true});
    const Frame withOptions = capture(renderer);
    Scene plain;
    ASSERT_TRUE(loadSceneFolder(plain, dir.string(), &error)) << error;
    plain.picture = PictureSettings{};
    for (Scene::Object& o : plain.objects)
        o.blend = BlendMode::opaque;
    renderSceneFrame(renderer, plain, 2, nullptr, FrameClears{true, true});
    EXPECT_NE(difference(capture(renderer), withOptions), "");
    std::filesystem::remove_all(dir);
}

}  // namespace
