#include <3dengine/raster.h>
#include "splitmix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "private/raster_setup.h"
#include "private/scan_state.h"
#include "support/raster_reference.h"

using namespace halvane;

namespace {

// Exact for the binary fractions used below; otherwise truncated, as 99.99.
Fixed fx(double v)
{
    return static_cast<Fixed>(v * 65536.0);
}

const double kRaw = 1.0 / 65536.0;  // one raw unit

struct Vertex {
    double x, y;
    double u = 0, v = 0, light = 0, depth = 100;
};

ScreenTriangle makeTriangle(const Vertex& a, const Vertex& b, const Vertex& c)
{
    return {fx(a.x),     fx(a.y),     fx(b.x),     fx(b.y),     fx(c.x),     fx(c.y),
            fx(a.u),     fx(a.v),     fx(a.light), fx(a.depth), fx(b.u),     fx(b.v),
            fx(b.light), fx(b.depth), fx(c.u),     fx(c.v),     fx(c.light), fx(c.depth)};
}

// The same triangle with its vertices renumbered: vertex i of the result is
// vertex (i + shift) % 3 of t. The winding is kept.
ScreenTriangle rotated(const ScreenTriangle& t, int shift)
{
    const Fixed pos[3][2] = {{t.x0, t.y0}, {t.x1, t.y1}, {t.x2, t.y2}};
    const Fixed attr[3][4] = {{t.u0, t.v0, t.light0, t.depth0},
                              {t.u1, t.v1, t.light1, t.depth1},
                              {t.u2, t.v2, t.light2, t.depth2}};
    const int a = shift % 3, b = (shift + 1) % 3, c = (shift + 2) % 3;
    return {pos[a][0],  pos[a][1],  pos[b][0],  pos[b][1],  pos[c][0],  pos[c][1],
            attr[a][0], attr[a][1], attr[a][2], attr[a][3], attr[b][0], attr[b][1],
            attr[b][2], attr[b][3], attr[c][0], attr[c][1], attr[c][2], attr[c][3]};
}

ScreenTriangle swappedWinding(const ScreenTriangle& t)
{
    ScreenTriangle s = t;
    std::swap(s.x1, s.x2);
    std::swap(s.y1, s.y2);
    std::swap(s.u1, s.u2);
    std::swap(s.v1, s.v2);
    std::swap(s.light1, s.light2);
    std::swap(s.depth1, s.depth2);
    return s;
}

// Shade entry (row L, palette index p) = 0x8000 | L << 8 | p: never 0, and
// both the row and the texel can be read back from a pixel.
int shadeRowOf(uint16_t pixel) { return (pixel >> 8) & 0x7F; }
int paletteOf(uint16_t pixel) { return pixel & 0xFF; }


// 2 x signed area in raw units squared: negative for the winding that is filled.
int64_t signedArea(const ScreenTriangle& t)
{
    return (static_cast<int64_t>(t.x0) - t.x2) * (static_cast<int64_t>(t.y1) - t.y2) -
           (static_cast<int64_t>(t.x1) - t.x2) * (static_cast<int64_t>(t.y0) - t.y2);
}

// A triangle inside the screen, wound to be filled, with depth 1.0 .. 32767
// and mostly light inside 0 .. 32.0 - 1 raw; some lights stray a little
// outside, so that spans leave the shade table near their ends.
ScreenTriangle randomScreenTriangle(Rng& rng)
{
    ScreenTriangle t;
    const int kind = static_cast<int>(rng.range(0, 3));
    const int32_t cx = static_cast<int32_t>(rng.range(0, 320 << 16));
    const int32_t cy = static_cast<int32_t>(rng.range(0, 240 << 16));
    const int32_t extent = kind == 0 ? (320 << 16) : kind == 1 ? (40 << 16) : kind == 2 ? (6 << 16) : (2 << 16);
    Fixed* xs[3] = {&t.x0, &t.x1, &t.x2};
    Fixed* ys[3] = {&t.y0, &t.y1, &t.y2};
    for (int i = 0; i < 3; ++i) {
        *xs[i] = static_cast<Fixed>(std::clamp<int64_t>(cx + rng.range(-extent, extent), 0, 320 << 16));
        *ys[i] = static_cast<Fixed>(std::clamp<int64_t>(cy + rng.range(-extent, extent), 0, 240 << 16));
    }
    if (kind == 3) {  // a sliver: one long edge, the third vertex close to it
        t.x1 = static_cast<Fixed>(rng.range(0, 320 << 16));
        t.y1 = static_cast<Fixed>(rng.range(0, 240 << 16));
    }
    if (rng.chance(20))
        t.y1 = t.y0;  // flat top or bottom
    Fixed* attrs[3][4] = {{&t.u0, &t.v0, &t.light0, &t.depth0},
                          {&t.u1, &t.v1, &t.light1, &t.depth1},
                          {&t.u2, &t.v2, &t.light2, &t.depth2}};
    const bool wideUV = rng.chance(30);
    const bool strayLight = rng.chance(15);
    for (auto& a : attrs) {
        *a[0] = static_cast<Fixed>(wideUV ? rng.raw() / 2 : rng.range(-(300 << 16), 600 << 16));
        *a[1] = static_cast<Fixed>(wideUV ? rng.raw() / 2 : rng.range(-(300 << 16), 600 << 16));
        *a[2] = static_cast<Fixed>(strayLight ? rng.range(-(2 << 16), 34 << 16) : rng.range(0, (32 << 16) - 1));
        *a[3] = static_cast<Fixed>(rng.range(1 << 16, 32767 << 16));
    }
    if (signedArea(t) > 0)
        t = swappedWinding(t);
    return t;
}

// Anything at all: vertices inside, near, far outside the screen or at the
// ends of the 32-bit range, either winding, attributes unconstrained.
ScreenTriangle randomHostileTriangle(Rng& rng)
{
    static const int32_t kSpecial[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 65535, -1, 0, 1,
                                       65535, 65536, 320 << 16, 240 << 16, -(1 << 30), 1 << 30};
    auto coordinate = [&rng](int32_t screen) -> int32_t {
        switch (rng.range(0, 4)) {
        case 0: return static_cast<int32_t>(rng.range(0, screen));
        case 1: return static_cast<int32_t>(rng.range(-(60 << 16), screen + (60 << 16)));
        case 2: return static_cast<int32_t>(rng.range(-(40000ll << 16), 40000ll << 16));
        case 3: return kSpecial[rng.range(0, std::size(kSpecial) - 1)];
        default: return rng.raw();
        }
    };
    auto attribute = [&rng]() -> int32_t {
        switch (rng.range(0, 3)) {
        case 0: return static_cast<int32_t>(rng.range(0, (32 << 16) - 1));
        case 1: return static_cast<int32_t>(rng.range(-(64 << 16), 64 << 16));
        case 2: return kSpecial[rng.range(0, std::size(kSpecial) - 1)];
        default: return rng.raw();
        }
    };
    ScreenTriangle t;
    Fixed* xs[3] = {&t.x0, &t.x1, &t.x2};
    Fixed* ys[3] = {&t.y0, &t.y1, &t.y2};
    for (int i = 0; i < 3; ++i) {
        *xs[i] = coordinate(320 << 16);
        *ys[i] = coordinate(240 << 16);
    }
    if (rng.chance(15))
        t.y2 = raster_internal::wrapAdd(t.y0, static_cast<int32_t>(rng.range(-2, 2)));  // nearly horizontal edges
    Fixed* attrs[] = {&t.u0, &t.v0, &t.light0, &t.depth0, &t.u1, &t.v1,
                      &t.light1, &t.depth1, &t.u2, &t.v2, &t.light2, &t.depth2};
    for (Fixed* a : attrs)
        *a = attribute();
    return t;
}

// Depth entries of one buffer with a guard entry in front of entry 0, bound
// to g_depthBuffer while the object lives.
class DepthStorage {
public:
    explicit DepthStorage(size_t guard = 1) : guard_(guard), storage_(guard + kScreenPixels + kDepthTail + guard, 0)
    {
        saved_ = g_depthBuffer;
        g_depthBuffer = entries();
    }
    ~DepthStorage() { g_depthBuffer = saved_; }
    int16_t* entries() { return storage_.data() + guard_; }
    std::vector<int16_t>& storage() { return storage_; }
    size_t guard() const { return guard_; }

private:
    size_t guard_;
    std::vector<int16_t> storage_;
    int16_t* saved_;
};

// The drawing paths (each rasteriser with its fast and its plain span loop),
// for cases that hold for all of them.
enum class Path { Textured, Reference, Flat, FlatReference };
const Path kAllPaths[] = {Path::Textured, Path::Reference, Path::Flat, Path::FlatReference};
bool isFlat(Path path)
{
    return path == Path::Flat || path == Path::FlatReference;
}

class RasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_depthBuffer) {
            ASSERT_EQ(allocDepthBuffer(), 1);
        }
        clearDepthBuffer();
        frame.assign(kScreenPixels, 0);
        texels.assign(65536, 0);
        shades.resize(32 * 256);
        for (int row = 0; row < 32; ++row)
            for (int p = 0; p < 256; ++p)
                shades[row * 256 + p] = static_cast<uint16_t>(0x8000 | row << 8 | p);
    }

    void fresh()
    {
        clearDepthBuffer();
        std::fill(frame.begin(), frame.end(), 0);
    }

    void textured(const ScreenTriangle& t) { drawTexturedTriangle(&t, frame.data(), texels.data(), shades.data()); }
    void reference(const ScreenTriangle& t)
    {
        drawTexturedTriangleReference(&t, frame.data(), texels.data(), shades.data());
    }
    void flat(const ScreenTriangle& t, uint32_t colour = 0x1234) { drawFlatTriangle(&t, frame.data(), colour); }

    void draw(Path path, const ScreenTriangle& t)
    {
        switch (path) {
        case Path::Textured: textured(t); break;
        case Path::Reference: reference(t); break;
        case Path::Flat: flat(t); break;
        case Path::FlatReference: drawFlatTriangleReference(&t, frame.data(), 0x1234); break;
        }
    }

    uint16_t pixel(int x, int y) const { return frame[y * kScreenWidth + x]; }
    int16_t& depth(int x, int y) { return g_depthBuffer[y * kScreenWidth + x]; }
    bool drawn(int x, int y) const { return pixel(x, y) != 0; }

    std::vector<uint8_t> coverage() const
    {
        std::vector<uint8_t> c(kScreenPixels);
        for (int i = 0; i < kScreenPixels; ++i)
            c[i] = frame[i] != 0;
        return c;
    }

    // Columns [first, end) drawn on row y, which must be one run.
    std::pair<int, int> rowSpan(int y) const
    {
        int first = -1, end = -1;
        for (int x = 0; x < kScreenWidth; ++x) {
            if (!drawn(x, y))
                continue;
            if (first < 0) {
                first = x;
            } else {
                EXPECT_EQ(end, x) << "row " << y << " has a gap before column " << x;
            }
            end = x + 1;
        }
        return first < 0 ? std::make_pair(0, 0) : std::make_pair(first, end);
    }

    bool depthBufferIsClear() const
    {
        return std::all_of(g_depthBuffer, g_depthBuffer + kScreenPixels + kDepthTail,
                           [](int16_t e) { return e == 0; });
    }

    std::vector<uint16_t> frame;
    std::vector<uint8_t> texels;
    std::vector<uint16_t> shades;
};


// --- Depth buffer -----------------------------------------------------------

TEST(DepthBuffer, ClearZeroesEntriesAndTailAndKeepsTheGuardInFront)
{
    freeDepthBuffer();
    clearDepthBuffer();  // without a buffer: nothing happens
    ASSERT_EQ(g_depthBuffer, nullptr);

    ASSERT_EQ(allocDepthBuffer(), 1);
    ASSERT_NE(g_depthBuffer, nullptr);
    EXPECT_EQ(g_depthBuffer[-1], 0);
    std::fill(g_depthBuffer, g_depthBuffer + kScreenPixels + kDepthTail, int16_t{0x1234});
    clearDepthBuffer();
    EXPECT_EQ(g_depthBuffer[-1], 0);
    for (int i = 0; i < kScreenPixels + kDepthTail; ++i)
        ASSERT_EQ(g_depthBuffer[i], 0) << "entry " << i;

    freeDepthBuffer();
    EXPECT_EQ(g_depthBuffer, nullptr);
}

// --- Coverage ---------------------------------------------------------------

TEST_F(RasterTest, FirstRowIsTheFirstPixelRowAtOrBelowTheTopVertex)
{
    // A flat top from x = 50 to 150 over a vertical left edge at x = 50 and a
    // bottom at y = 50: rows from fixedCeil(top) to 49.
    struct Case {
        double top;
        int firstRow;
    } const cases[] = {{10.0, 10}, {10.0 + kRaw, 11}, {10.0 - kRaw, 10}, {9.5, 10}};
    for (Path path : kAllPaths)
        for (const Case& c : cases) {
            fresh();
            draw(path, makeTriangle({50, c.top}, {50, 50}, {150, c.top}));
            EXPECT_EQ(rowSpan(c.firstRow - 1), std::make_pair(0, 0)) << c.top;
            EXPECT_EQ(rowSpan(c.firstRow).first, 50) << c.top;
            EXPECT_EQ(rowSpan(49).first, 50) << c.top;
            EXPECT_EQ(rowSpan(50), std::make_pair(0, 0)) << c.top;
        }
}

TEST_F(RasterTest, ScreenHalvesCoverEveryPixelExactlyOnce)
{
    // Two triangles sharing the diagonal from (320, 0) to (0, 240): together
    // they reach column 319 and row 239 and cover every pixel once.
    const ScreenTriangle upper = makeTriangle({0, 0}, {0, 240}, {320, 0});
    const ScreenTriangle lower = makeTriangle({320, 0}, {0, 240}, {320, 240});
    for (Path path : kAllPaths) {
        fresh();
        draw(path, upper);
        const std::vector<uint8_t> a = coverage();
        EXPECT_TRUE(drawn(319, 0));
        EXPECT_TRUE(drawn(0, 239));
        fresh();
        draw(path, lower);
        const std::vector<uint8_t> b = coverage();
        EXPECT_TRUE(drawn(319, 239));
        for (int i = 0; i < kScreenPixels; ++i)
            ASSERT_EQ(a[i] + b[i], 1) << "pixel " << i % kScreenWidth << ", " << i / kScreenWidth;
    }
}

TEST_F(RasterTest, PixelOnASharedEdgeBelongsToTheTriangleOnItsRight)
{
    // A square split along the diagonal from (200, 50) to (100, 150), whose
    // step is exactly -1.0: centres with x + y = 250 lie on it.
    const ScreenTriangle upperLeft = makeTriangle({100, 50}, {100, 150}, {200, 50});
    const ScreenTriangle lowerRight = makeTriangle({200, 50}, {100, 150}, {200, 150});
    for (Path path : kAllPaths) {
        fresh();
        draw(path, upperLeft);
        const std::vector<uint8_t> a = coverage();
        fresh();
        draw(path, lowerRight);
        const std::vector<uint8_t> b = coverage();
        for (int y = 50; y < 150; ++y) {
            // Row 50 holds the vertex (200, 50), on both edges of the lower
            // triangle: that row is empty there.
            const int onEdge = 250 - y;
            EXPECT_EQ(a[y * kScreenWidth + onEdge - 1], 1) << y;
            EXPECT_EQ(a[y * kScreenWidth + onEdge], 0) << y;
            EXPECT_EQ(b[y * kScreenWidth + onEdge], y > 50) << y;
            EXPECT_EQ(b[y * kScreenWidth + 199], y > 50) << y;  // right edge at 200.0
            EXPECT_EQ(b[y * kScreenWidth + 200], 0) << y;
            for (int x = 100; x < 200; ++x)
                ASSERT_EQ(a[y * kScreenWidth + x] + b[y * kScreenWidth + x], 1) << x << ", " << y;
        }
    }
}

TEST_F(RasterTest, FanOfAConvexPolygonDrawsEachPixelOnceWithoutGaps)
{
    Rng rng{7};
    for (int polygon = 0; polygon < 60; ++polygon) {
        // Corners on an ellipse, counter-clockwise on the screen (y down).
        const double cx = rng.range(40, 280) + rng.range(0, 65535) * kRaw;
        const double cy = rng.range(40, 200) + rng.range(0, 65535) * kRaw;
        const double rx = static_cast<double>(rng.range(3, 40)), ry = static_cast<double>(rng.range(3, 40));
        // Jittered, well separated angles, falling: counter-clockwise.
        const int n = static_cast<int>(rng.range(4, 9));
        const double base = rng.range(0, 1000) * 0.001;
        std::vector<Vertex> corners;
        for (int i = n - 1; i >= 0; --i) {
            const double a = base + (i + 0.8 * rng.range(0, 1000) * 0.001) * (6.283185307179586 / n);
            corners.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
        }

        std::vector<int> count(kScreenPixels, 0);
        for (size_t i = 1; i + 1 < corners.size(); ++i) {
            const ScreenTriangle t = makeTriangle(corners[0], corners[i], corners[i + 1]);
            ASSERT_LT(signedArea(t), 0);
            fresh();
            flat(t);
            for (int p = 0; p < kScreenPixels; ++p)
                count[p] += frame[p] != 0;
        }
        ASSERT_GT(std::count(count.begin(), count.end(), 1), 10);
        for (int y = 0; y < kScreenHeight; ++y) {
            int runs = 0;
            for (int x = 0; x < kScreenWidth; ++x) {
                ASSERT_LE(count[y * kScreenWidth + x], 1) << "polygon " << polygon << " at " << x << ", " << y;
                if (count[y * kScreenWidth + x] && (x == 0 || !count[y * kScreenWidth + x - 1]))
                    ++runs;
            }
            ASSERT_LE(runs, 1) << "polygon " << polygon << " row " << y << " has a gap";
        }
    }
}

TEST_F(RasterTest, DegenerateOrClockwiseTrianglesDrawNothing)
{
    const ScreenTriangle counterClockwise = makeTriangle({60, 20}, {20, 200}, {300, 120});
    const struct Case {
        const char* name;
        ScreenTriangle t;
    } cases[] = {
        {"collinear", makeTriangle({10, 10}, {20, 20}, {30, 30})},
        {"collinear, other order", makeTriangle({30, 30}, {10, 10}, {20, 20})},
        {"two equal vertices", makeTriangle({10, 10}, {10, 10}, {50, 60})},
        {"one row band", makeTriangle({10, 10.2}, {5, 10.9}, {200, 10.5})},
        {"clockwise", swappedWinding(counterClockwise)},
        {"clockwise, rotated", rotated(swappedWinding(counterClockwise), 1)},
    };
    for (Path path : kAllPaths)
        for (const Case& c : cases) {
            fresh();
            draw(path, c.t);
            EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint16_t p) { return p == 0; })) << c.name;
            EXPECT_TRUE(depthBufferIsClear()) << c.name;
        }
    // The counter-clockwise original does draw.
    fresh();
    textured(counterClockwise);
    EXPECT_TRUE(drawn(100, 100));
}

TEST_F(RasterTest, FlatTopAndFlatBottomDrawTheSamePixelsWhicheverVertexIsTop)
{
    // Renumbering the vertices changes which of the two tied vertices wins.
    const ScreenTriangle cases[] = {
        makeTriangle({40.3, 20.75}, {10.1, 80.2}, {90.6, 20.75}),  // flat top
        makeTriangle({40.3, 20.1}, {10.7, 80.5}, {90.2, 80.5}),    // flat bottom
    };
    for (Path path : kAllPaths)
        for (const ScreenTriangle& t : cases) {
            fresh();
            draw(path, t);
            const std::vector<uint8_t> expected = coverage();
            EXPECT_GT(std::count(expected.begin(), expected.end(), 1), 1000);
            for (int shift = 1; shift < 3; ++shift) {
                fresh();
                draw(path, rotated(t, shift));
                EXPECT_EQ(coverage(), expected) << "shift " << shift;
            }
        }
}

// --- One-row segments -------------------------------------------------------

TEST_F(RasterTest, OneRowSegmentStepsWithTheShortReciprocal)
{
    // Edge (10.0, 9.5) - (20.0, 10.25): dy = 0.75 (raw 49152), one row.
    // r = 2^30 / 49152 = 21845; step = 655360 * 21845 >> 14 = 873800, 13 below
    // fixedDiv's 873813. p = 0.5: x on row 10 = 655360 + 873800 / 2 = 1092260
    // (16.67).
    const ScreenTriangle rightEdge = makeTriangle({10, 9.5}, {5, 20}, {20, 10.25});
    g_scan.triangle = &rightEdge;
    g_scan.rightVertex = 0;
    advanceRightEdge();
    EXPECT_EQ(g_scan.rightVertex, 2);
    EXPECT_EQ(g_scan.rightRows, 1);
    EXPECT_EQ(g_scan.rightXStep, 873800);
    EXPECT_EQ(fixedDiv(10 << 16, 49152) - g_scan.rightXStep, 13);
    EXPECT_EQ(g_scan.rightX, 1092260);

    // The same edge walked as a left edge; the one reciprocal serves every
    // attribute: u 0 -> 3.0 steps 196608 * 21845 >> 14 = 262140 and starts
    // at 262140 / 2 = 131070; depth 100 -> 101.5 steps 98304 * 21845 >> 14 =
    // 131070 and starts at 100.0 + 65535.
    const ScreenTriangle leftEdge =
        makeTriangle({10, 9.5, 0, 0, 0, 100}, {20, 10.25, 3, 0, 0, 101.5}, {40, 9.75});
    for (void (*advance)() : {advanceLeftEdge, advanceFlatLeftEdge}) {
        g_scan.triangle = &leftEdge;
        g_scan.leftVertex = 0;
        advance();
        EXPECT_EQ(g_scan.leftVertex, 1);
        EXPECT_EQ(g_scan.leftRows, 1);
        EXPECT_EQ(g_scan.leftXStep, 873800);
        EXPECT_EQ(g_scan.leftX, 1092260);
        EXPECT_EQ(g_scan.leftDepthStep, 131070);
        EXPECT_EQ(g_scan.leftDepth, (100 << 16) + 65535);
    }
    g_scan.leftVertex = 0;
    advanceLeftEdge();
    EXPECT_EQ(g_scan.leftUStep, 262140);
    EXPECT_EQ(g_scan.leftU, 131070);

    // Drawn: as a right edge it ends row 10 at column 16, as a left edge it
    // starts row 10 at column 17 (the right edge there is at 30.0).
    for (Path path : kAllPaths) {
        fresh();
        draw(path, rightEdge);
        EXPECT_EQ(rowSpan(10), std::make_pair(10, 17));
        fresh();
        draw(path, leftEdge);
        EXPECT_EQ(rowSpan(10), std::make_pair(17, 30));
    }
}

TEST_F(RasterTest, NearlyHorizontalOneRowEdgeIsConfinedBetweenItsVertices)
{
    // Edges that cross row 10 within 2 raw units of y: the step exceeds 32
    // bits (its low 32 bits would put the edge at -0.5 or 19.5), and the row
    // takes x from the exact product instead: the crossing at y = 10.0.
    const double y = 10.0;
    // Right edge (0, 10 - 1 raw) - (301, 10 + 1 raw): x on row 10 is 150.5.
    const ScreenTriangle right = makeTriangle({0, y - kRaw}, {0, 50}, {301, y + kRaw});
    // Left edge (20, 10 - 1 raw) - (301, 10 + 1 raw): x on row 10 is 160.5;
    // the right edge from (320, 10.0) stands at 320 on that row.
    const ScreenTriangle left = makeTriangle({20, y - kRaw}, {301, y + kRaw}, {320, y});
    for (Path path : kAllPaths) {
        fresh();
        draw(path, right);
        EXPECT_EQ(rowSpan(10), std::make_pair(0, 151));
        fresh();
        draw(path, left);
        EXPECT_EQ(rowSpan(10), std::make_pair(161, 320));
        EXPECT_EQ(rowSpan(11), std::make_pair(0, 0));
    }
}

// --- Depth test -------------------------------------------------------------

// Covers pixel (50, 20) alone: a span exactly one pixel wide.
ScreenTriangle pixelAt50x20(double depth, double u = 0, double v = 0, double light = 0)
{
    return makeTriangle({49.6, 19.5, u, v, light, depth}, {49.6, 20.5, u, v, light, depth},
                        {50.6, 20.0, u, v, light, depth});
}

TEST_F(RasterTest, DepthPassesOnlyAboveStoredEntryWithNeighbourAsFraction)
{
    // Stored 100 at X = 50 and 7 at X - 1: the depth is compared with
    // 100 + 7/65536.
    struct Case {
        double depth;
        bool passes;
        int16_t stored;
    } const cases[] = {
        {100 + 8 * kRaw, true, 100}, {101.0, true, 101},     {100 + 65535 * kRaw, true, 100},
        {100 + 7 * kRaw, false, 100}, {100.0, false, 100},  {99.99, false, 100},
    };
    for (Path path : kAllPaths)
        for (const Case& c : cases) {
            fresh();
            depth(50, 20) = 100;
            depth(49, 20) = 7;
            draw(path, pixelAt50x20(c.depth));
            EXPECT_EQ(drawn(50, 20), c.passes) << c.depth;
            EXPECT_EQ(depth(50, 20), c.stored) << c.depth;
            EXPECT_EQ(depth(49, 20), 7);
            EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), kScreenPixels - (c.passes ? 1 : 0));
        }
}

TEST_F(RasterTest, NeighbourDrawnJustBeforeInTheSameSpanDecidesATie)
{
    // Row 64 holds 0 at even and 100 at odd columns; a constant depth of
    // 100 + f/65536 crosses it from column 10 to 137. Even pixels pass and
    // store 100; an odd pixel then meets its own 100 above the 100 just
    // stored beside it, and passes only when f > 100.
    for (Path path : kAllPaths)
        for (const int f : {50, 150}) {
            fresh();
            for (int x = 0; x < kScreenWidth; ++x)
                depth(x, 64) = static_cast<int16_t>(x % 2 ? 100 : 0);
            const double d = 100 + f * kRaw;
            draw(path, makeTriangle({10, 0, 0, 0, 0, d}, {10, 128, 0, 0, 0, d}, {138, 64, 0, 0, 0, d}));
            for (int x = 10; x < 138; ++x) {
                ASSERT_EQ(drawn(x, 64), x % 2 == 0 || f > 100) << "f " << f << " x " << x;
                ASSERT_EQ(depth(x, 64), 100);
            }
        }
}

TEST_F(RasterTest, PixelZeroZeroTakesItsNeighbourFromTheZeroInFrontOfTheBuffer)
{
    // Covers pixel (0, 0) alone.
    auto atOrigin = [](double d) {
        return makeTriangle({0, 0, 0, 0, 0, d}, {0, 0.5, 0, 0, 0, d}, {0.5, 0, 0, 0, 0, d});
    };
    for (Path path : kAllPaths) {
        fresh();
        draw(path, atOrigin(0));  // a depth of 0 never passes
        EXPECT_FALSE(drawn(0, 0));
        draw(path, atOrigin(kRaw));  // anything above 0 passes a cleared buffer
        EXPECT_TRUE(drawn(0, 0));
        fresh();
        depth(0, 0) = 5;
        draw(path, atOrigin(5 + kRaw));  // passes only against a 0 in front
        EXPECT_TRUE(drawn(0, 0));
        EXPECT_EQ(depth(0, 0), 5);
        EXPECT_EQ(g_depthBuffer[-1], 0);
    }
}

TEST_F(RasterTest, AttributesAdvanceOverPixelsThatFailTheDepthTest)
{
    // u = x and depth = 100 + x exactly (determinant -2^14), so on row 64
    // pixel X reads texel X and, flat, stores depth 100 + X. Pixel 12 is
    // hidden; pixel 13 still gets texel 13 and depth 113.
    const ScreenTriangle t = makeTriangle({10, 0, 10, 0, 0, 110}, {10, 128, 10, 0, 0, 110}, {138, 64, 138, 0, 0, 238});
    for (int i = 0; i < 256; ++i)
        texels[i] = static_cast<uint8_t>(i);
    for (Path path : kAllPaths) {
        fresh();
        depth(12, 64) = 32767;
        draw(path, t);
        EXPECT_FALSE(drawn(12, 64));
        ASSERT_TRUE(drawn(11, 64));
        ASSERT_TRUE(drawn(13, 64));
        if (!isFlat(path)) {
            EXPECT_EQ(paletteOf(pixel(11, 64)), 11);
            EXPECT_EQ(paletteOf(pixel(13, 64)), 13);
        }
        EXPECT_EQ(depth(11, 64), 111);
        EXPECT_EQ(depth(13, 64), 113);
    }
}

// --- Texture and shade rows -------------------------------------------------

TEST_F(RasterTest, TexelIndexIsIntegerPartsWrappedAsOneSixteenBitIndex)
{
    struct Case {
        double u, v;
        int index;
    } const cases[] = {
        {256.0, 5.0, 1536},            // column 256 of row 5 is column 0 of row 6
        {-1.0, 0.0, 65535},            // -1 wraps to the last texel
        {3.5, 2.25, 2 * 256 + 3},
        {255.99, 255.99, 65535},
        {-0.5, -0.5, 65536 - 256 - 1},  // integer parts -1 and -1
        {0.0, 256.0, 0},
        {32767.0, 0.0, 32767},
        {-32768.0, -32768.0, 32768},  // 32768 + 0 (256 * -32768 wraps to 0)
    };
    for (Path path : {Path::Textured, Path::Reference})
        for (const Case& c : cases) {
            fresh();
            std::fill(texels.begin(), texels.end(), 0);
            texels[c.index] = 200;
            draw(path, pixelAt50x20(100, c.u, c.v));
            EXPECT_EQ(paletteOf(pixel(50, 20)), 200) << c.u << ", " << c.v;
        }
}

TEST_F(RasterTest, ShadeRowIsTheIntegerPartOfLightClampedToTheTable)
{
    struct Case {
        double light;
        int row;
    } const cases[] = {
        {31.99, 31}, {0.5, 0}, {0.0, 0}, {17.0, 17}, {31.0, 31},
        {40.0, 31},    // beyond the table: the brightest row
        {259.0, 31},   // not 259 modulo 256 = 3
        {-3.0, 0},     // below the table: the darkest row
        {-251.0, 0},   // not -251 modulo 256 = 5
    };
    for (Path path : {Path::Textured, Path::Reference})
        for (const Case& c : cases) {
            fresh();
            draw(path, pixelAt50x20(100, 0, 0, c.light));
            ASSERT_TRUE(drawn(50, 20));
            EXPECT_EQ(shadeRowOf(pixel(50, 20)), c.row) << c.light;
        }
}

TEST_F(RasterTest, ShadeRowFollowsLightAlongASpanAndClampsWhereItLeavesTheTable)
{
    // Light linear in x with an exact gradient (determinant -2^14), constant
    // down the vertical left edge at x = 0: on row 64, pixel X has light
    // edge + X * slope exactly.
    struct Case {
        double edge, slope;
    } const cases[] = {
        {0.0, 0.25},          // rows 0..31 in runs of four, inside the table
        {31.75, -0.25},       // rows 31..0 downward, inside the table
        {0.5, 1.0 / 32},      // rows 0..4 in runs of 32
        {31.75, -1.0 / 32},   // rows 31..27 in runs of 32, downward
        {-10.0, 1.0},    // leaves the table on both sides
        {5.0, 0.0},      // constant
        {0.25, 0.25},    // 32.0 exactly on the last pixel: the brightest row
    };
    for (Path path : {Path::Textured, Path::Reference})
        for (const Case& c : cases) {
            fresh();
            draw(path, makeTriangle({0, 0, 0, 0, c.edge}, {0, 128, 0, 0, c.edge}, {128, 64, 0, 0, c.edge + 128 * c.slope}));
            ASSERT_EQ(rowSpan(64), std::make_pair(0, 128));
            for (int x = 0; x < 128; ++x) {
                const int expected = std::clamp(static_cast<int>(std::floor(c.edge + x * c.slope)), 0, 31);
                ASSERT_EQ(shadeRowOf(pixel(x, 64)), expected) << "edge " << c.edge << " slope " << c.slope << " x " << x;
            }
        }
}

TEST_F(RasterTest, GradientBeyondThirtyTwoBitsSaturates)
{
    // u changes by 32000 texels over half a pixel: 64000 texels (2^32 raw)
    // per pixel.
    // The plain rasteriser shows its gradient in g_scan; the fast one, whose
    // gradients are its own, must draw the same pixels, with texels that
    // tell every u apart.
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint8_t>(i * 37 + (i >> 8) * 11);
    const struct {
        ScreenTriangle t;
        int32_t uPerPixel;
    } cases[] = {
        {makeTriangle({10, 10, -16000}, {10, 200, -16000}, {10.5, 100, 16000}), INT32_MAX},
        {makeTriangle({10, 10, 16000}, {10, 200, 16000}, {10.5, 100, -16000}), INT32_MIN},
        // The left edge a quarter pixel short of column 11: the pixel's u
        // is formed with the gradient (on column 10 it is the edge's own).
        {makeTriangle({10.75, 10, -16000}, {10.75, 200, -16000}, {11.25, 100, 16000}), INT32_MAX},
    };
    for (const auto& c : cases) {
        fresh();
        reference(c.t);
        EXPECT_EQ(g_scan.uPerPixel, c.uPerPixel);
        EXPECT_NE(coverage(), std::vector<uint8_t>(kScreenPixels));
        const std::vector<uint16_t> plainFrame = frame;
        const std::vector<int16_t> plainDepth(g_depthBuffer, g_depthBuffer + kScreenPixels);
        fresh();
        textured(c.t);
        EXPECT_EQ(frame, plainFrame);
        EXPECT_TRUE(std::equal(plainDepth.begin(), plainDepth.end(), g_depthBuffer));
    }

    using raster_internal::saturateToInt32;
    EXPECT_EQ(saturateToInt32(1.9), 1);
    EXPECT_EQ(saturateToInt32(-1.9), -1);
    EXPECT_EQ(saturateToInt32(2147483647.9), INT32_MAX);
    EXPECT_EQ(saturateToInt32(2147483648.0), INT32_MAX);
    EXPECT_EQ(saturateToInt32(-2147483648.9), INT32_MIN);
    EXPECT_EQ(saturateToInt32(-2147483649.0), INT32_MIN);
    EXPECT_EQ(saturateToInt32(1e300), INT32_MAX);
    EXPECT_EQ(saturateToInt32(-HUGE_VAL), INT32_MIN);
    EXPECT_EQ(saturateToInt32(std::nan("")), 0);
}

// --- Flat colour ------------------------------------------------------------

TEST_F(RasterTest, FlatCoversTheSamePixelsAsTextured)
{
    Rng rng{11};
    for (int i = 0; i < 400; ++i) {
        const ScreenTriangle t = randomScreenTriangle(rng);
        fresh();
        textured(t);
        const std::vector<uint8_t> expected = coverage();
        fresh();
        flat(t);
        ASSERT_EQ(coverage(), expected) << "triangle " << i;
    }
}

TEST_F(RasterTest, FlatDepthStartsAtTheLeftEdgeWithoutSubpixelCorrection)
{
    // depth = 100 + x exactly, left edge at x = 10.25, so leftDepth = 110.25.
    // Flat: pixel 11 is tested with 110.25 and stores 110, pixel 12 stores
    // 111. Textured corrects by 0.75 first: 111 and 112.
    const ScreenTriangle t = makeTriangle({10.25, 0, 0, 0, 0, 110.25}, {10.25, 128, 0, 0, 0, 110.25},
                                          {138.25, 64, 0, 0, 0, 238.25});
    flat(t);
    EXPECT_EQ(depth(11, 64), 110);
    EXPECT_EQ(depth(12, 64), 111);
    fresh();
    textured(t);
    EXPECT_EQ(depth(11, 64), 111);
    EXPECT_EQ(depth(12, 64), 112);
}

TEST_F(RasterTest, FlatWritesTheLowSixteenBitsAndIgnoresTextureAndLight)
{
    const Vertex a{30, 10}, b{10, 90}, c{120, 60};
    flat(makeTriangle(a, b, c), 0xABCD1234u);
    EXPECT_EQ(pixel(50, 50), 0x1234);
    const std::vector<uint16_t> expectedFrame = frame;
    const std::vector<int16_t> expectedDepth(g_depthBuffer, g_depthBuffer + kScreenPixels);

    fresh();
    flat(makeTriangle({a.x, a.y, 99, -7, 31, a.depth}, {b.x, b.y, -3000, 5, 0, b.depth},
                      {c.x, c.y, 12345, 255, -40, c.depth}),
         0x1234);
    EXPECT_EQ(frame, expectedFrame);
    EXPECT_TRUE(std::equal(expectedDepth.begin(), expectedDepth.end(), g_depthBuffer));
}

// --- The fast span loop against the plain one -------------------------------

TEST_F(RasterTest, FastSpanLoopsMatchThePlainOnes)
{
    Rng rng{2024};
    DepthStorage plainDepth, fastDepth;
    std::vector<uint16_t> plainFrame(kScreenPixels), fastFrame(kScreenPixels);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint8_t>(rng.next());
    for (uint16_t& s : shades)
        s = static_cast<uint16_t>(rng.next());
    // Mixed starting depths, so that tests pass and fail. Many entries are
    // 100..103 and some triangles have one depth of 100..103 with a fraction
    // of 0..300 raw, next to entries of 0..300: integer parts tie and the
    // neighbour's entry, old or just stored, decides.
    for (int i = 0; i < kScreenPixels; ++i) {
        const int16_t d = static_cast<int16_t>(rng.chance(30)   ? rng.range(0, 32767)
                                               : rng.chance(50) ? rng.range(100, 103)
                                                                : rng.range(0, 300));
        plainDepth.entries()[i] = fastDepth.entries()[i] = d;
    }
    for (int i = 0; i < 3000; ++i) {
        ScreenTriangle t = rng.chance(85) ? randomScreenTriangle(rng) : randomHostileTriangle(rng);
        if (rng.chance(30)) {
            const auto d = static_cast<Fixed>((rng.range(100, 103) << 16) + rng.range(0, 300));
            t.depth0 = t.depth1 = t.depth2 = d;
        }
        const bool textured = i % 4 != 0;
        const auto colour = static_cast<uint32_t>(rng.next());
        g_depthBuffer = plainDepth.entries();
        if (textured)
            drawTexturedTriangleReference(&t, plainFrame.data(), texels.data(), shades.data());
        else
            drawFlatTriangleReference(&t, plainFrame.data(), colour);
        g_depthBuffer = fastDepth.entries();
        if (textured)
            drawTexturedTriangle(&t, fastFrame.data(), texels.data(), shades.data());
        else
            drawFlatTriangle(&t, fastFrame.data(), colour);
        ASSERT_EQ(plainFrame, fastFrame) << "triangle " << i;
        ASSERT_EQ(plainDepth.storage(), fastDepth.storage()) << "triangle " << i;
    }
}

// Triangles of the shapes the fast rasterisers take apart: vertices on the
// screen's borders, nearly horizontal one-row edges, one or two rows with
// spans of every length around the block of eight, slivers, and vertices a
// few raw units beyond the screen (which must take the plain rasteriser's
// way). Attributes anywhere in the 32-bit range; either winding.
ScreenTriangle randomEdgeCaseTriangle(Rng& rng)
{
    constexpr int32_t kW = 320 << 16, kH = 240 << 16;
    auto anywhere = [&](int32_t limit) { return static_cast<Fixed>(rng.range(0, limit)); };
    auto border = [&](int32_t limit) {
        switch (rng.range(0, 3)) {
        case 0: return 0;
        case 1: return limit;
        default: return static_cast<Fixed>(rng.chance(50) ? rng.range(0, 3) : limit - rng.range(0, 3));
        }
    };
    ScreenTriangle t;
    Fixed* xs[3] = {&t.x0, &t.x1, &t.x2};
    Fixed* ys[3] = {&t.y0, &t.y1, &t.y2};
    switch (rng.range(0, 4)) {
    case 0:  // on the borders
        for (int i = 0; i < 3; ++i) {
            *xs[i] = rng.chance(60) ? border(kW) : anywhere(kW);
            *ys[i] = rng.chance(60) ? border(kH) : anywhere(kH);
        }
        break;
    case 1: {  // an edge within a few raw units of horizontal, crossing a row
        const int32_t row = static_cast<int32_t>(rng.range(1, 239)) << 16;
        t.y0 = row - static_cast<int32_t>(rng.range(0, 2));
        t.y1 = row + static_cast<int32_t>(rng.range(0, 2));
        t.x0 = anywhere(kW);
        t.x1 = anywhere(kW);
        t.x2 = anywhere(kW);
        t.y2 = std::clamp<int32_t>(row + static_cast<int32_t>(rng.range(-(8 << 16), 8 << 16)), 0, kH);
        break;
    }
    case 2: {  // one or two rows, spans of 1 .. 40 pixels
        const int32_t left = static_cast<int32_t>(rng.range(0, 280 << 16));
        const int32_t width = static_cast<int32_t>(rng.range(1, 40)) << 16;
        const int32_t top = static_cast<int32_t>(rng.range(0, 236 << 16));
        t.x0 = left;
        t.y0 = top;
        t.x1 = left + static_cast<int32_t>(rng.range(0, 65535));
        t.y1 = top + static_cast<int32_t>(rng.range(1 << 16, 3 << 16));
        t.x2 = std::min(left + width + static_cast<int32_t>(rng.range(0, 65535)), kW);
        t.y2 = top + static_cast<int32_t>(rng.range(0, 3 << 16));
        break;
    }
    case 3: {  // a sliver
        for (int i = 0; i < 2; ++i) {
            *xs[i] = anywhere(kW);
            *ys[i] = anywhere(kH);
        }
        const auto f = static_cast<double>(rng.range(0, 1000)) / 1000.0;
        t.x2 = std::clamp<Fixed>(static_cast<Fixed>(t.x0 + f * (t.x1 - t.x0)) + static_cast<Fixed>(rng.range(-40000, 40000)), 0, kW);
        t.y2 = std::clamp<Fixed>(static_cast<Fixed>(t.y0 + f * (t.y1 - t.y0)) + static_cast<Fixed>(rng.range(-40000, 40000)), 0, kH);
        break;
    }
    default: {  // a vertex a few raw units beyond the screen, often on a pixel centre's row or column
        for (int i = 0; i < 3; ++i) {
            *xs[i] = anywhere(kW);
            *ys[i] = anywhere(kH);
        }
        const auto i = rng.range(0, 2);
        const auto beyond = static_cast<Fixed>(rng.range(1, 3));
        if (rng.chance(50)) {
            *xs[i] = rng.chance(50) ? -beyond : kW + beyond;
            if (rng.chance(50))
                *ys[i] = static_cast<Fixed>(rng.range(0, 240)) << 16;
        } else {
            *ys[i] = rng.chance(50) ? -beyond : kH + beyond;
            if (rng.chance(50))
                *xs[i] = static_cast<Fixed>(rng.range(0, 320)) << 16;
        }
        break;
    }
    }
    static const int32_t kExtreme[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 65535, -1, 0, 1, 65535, 65536};
    auto attribute = [&](int64_t lo, int64_t hi) -> Fixed {
        switch (rng.range(0, 5)) {
        case 0: return kExtreme[rng.range(0, std::size(kExtreme) - 1)];
        case 1: return rng.raw();
        default: return static_cast<Fixed>(rng.range(lo, hi));
        }
    };
    const bool tieProne = rng.chance(40);
    const auto tieDepth = static_cast<Fixed>((rng.range(100, 103) << 16) + rng.range(0, 300));
    Fixed* attrs[3][4] = {{&t.u0, &t.v0, &t.light0, &t.depth0},
                          {&t.u1, &t.v1, &t.light1, &t.depth1},
                          {&t.u2, &t.v2, &t.light2, &t.depth2}};
    for (auto& a : attrs) {
        *a[0] = attribute(-(300 << 16), 600 << 16);
        *a[1] = attribute(-(300 << 16), 600 << 16);
        *a[2] = rng.chance(70) ? static_cast<Fixed>(rng.range(0, (32 << 16) - 1)) : attribute(-(4 << 16), 36 << 16);
        *a[3] = tieProne ? tieDepth + static_cast<Fixed>(rng.range(-2, 2)) : attribute(1 << 16, 32767 << 16);
    }
    if (rng.chance(50))
        t = swappedWinding(t);
    return t;
}

TEST_F(RasterTest, FastRasterisersMatchThePlainOnesOnBordersSliversBlocksAndExtremes)
{
    Rng rng{31337};
    // Guard zones around both buffers, compared too: the fast loops read
    // (and write back) whole blocks of depth entries, but no pixel or entry
    // outside a span may change.
    constexpr size_t kGuard = 64;
    DepthStorage plainDepth(kGuard), fastDepth(kGuard);
    std::vector<uint16_t> plainFrame(kGuard + kScreenPixels + kGuard), fastFrame(plainFrame);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint8_t>(rng.next());
    for (uint16_t& s : shades)
        s = static_cast<uint16_t>(rng.next());
    // Entries that tie with the tie-prone depths (100..103), neighbours of any
    // fraction, and the rest anywhere.
    auto refill = [&] {
        for (int i = 0; i < kScreenPixels; ++i) {
            const auto d = static_cast<int16_t>(rng.chance(50)   ? rng.range(100, 103)
                                                : rng.chance(50) ? rng.range(0, 300)
                                                                 : rng.range(-32768, 32767));
            plainDepth.entries()[i] = fastDepth.entries()[i] = d;
        }
    };
    plainDepth.entries()[-1] = fastDepth.entries()[-1] = 0;
    for (int i = 0; i < 6000; ++i) {
        if (i % 500 == 0)
            refill();
        const ScreenTriangle t = randomEdgeCaseTriangle(rng);
        const bool textured = i % 3 != 0;
        const auto colour = static_cast<uint32_t>(rng.next());
        g_depthBuffer = plainDepth.entries();
        if (textured)
            drawTexturedTriangleReference(&t, plainFrame.data() + kGuard, texels.data(), shades.data());
        else
            drawFlatTriangleReference(&t, plainFrame.data() + kGuard, colour);
        g_depthBuffer = fastDepth.entries();
        if (textured)
            drawTexturedTriangle(&t, fastFrame.data() + kGuard, texels.data(), shades.data());
        else
            drawFlatTriangle(&t, fastFrame.data() + kGuard, colour);
        ASSERT_EQ(plainFrame, fastFrame) << "triangle " << i;
        ASSERT_EQ(plainDepth.storage(), fastDepth.storage()) << "triangle " << i;
    }
}

// --- Statistics ---------------------------------------------------------------

}  // namespace

void PrintTo(const RasterStats& s, std::ostream* out)
{
    *out << "{set up " << s.trianglesSetUp << ", drawn " << s.trianglesDrawn << ", spans " << s.spans << ", tested "
         << s.pixelsTested << ", written " << s.pixelsWritten << "}";
}

namespace {

TEST_F(RasterTest, StatisticsOfTrianglesThatDrawNothingOrAreHidden)
{
    // Covers 3 rows: 10, 11, 12, with spans 20..29, 20..26, 20..23 (x = 30,
    // 26.67, 23.33 on those rows): 10 + 7 + 4 pixels.
    const ScreenTriangle covering = makeTriangle({20, 10}, {20, 13}, {30, 10});
    struct Case {
        const char* name;
        ScreenTriangle triangle;
        bool hidden;  // drawn over a depth buffer full of the nearest depth
        RasterStats expected;
    } cases[] = {
        {"collinear", makeTriangle({10, 10}, {20, 20}, {30, 30}), false, {1, 0, 0, 0, 0}},
        {"one row band", makeTriangle({10, 10.2}, {12, 10.9}, {40, 10.5}), false, {1, 0, 0, 0, 0}},
        {"clockwise", swappedWinding(covering), false, {1, 1, 0, 0, 0}},
        {"drawn", covering, false, {1, 1, 3, 21, 21}},
        {"hidden", covering, true, {1, 1, 3, 21, 0}},
    };
    for (const Case& c : cases) {
        for (const Path path : kAllPaths) {
            if (path == Path::Reference || path == Path::FlatReference)
                continue;  // the reference wrappers count nothing
            fresh();
            if (c.hidden)
                std::fill(g_depthBuffer, g_depthBuffer + kScreenPixels, int16_t{32767});
            RasterStats stats{};
            if (path == Path::Textured)
                drawTexturedTriangle(&c.triangle, frame.data(), texels.data(), shades.data(), &stats);
            else
                drawFlatTriangle(&c.triangle, frame.data(), 0x1234, &stats);
            EXPECT_EQ(stats, c.expected) << c.name << (isFlat(path) ? " flat" : " textured");
        }
    }
    // Calls add to what a record holds.
    RasterStats sum{};
    drawTexturedTriangle(&covering, frame.data(), texels.data(), shades.data(), &sum);
    drawFlatTriangle(&covering, frame.data(), 0x1234, &sum);
    EXPECT_EQ(sum, (RasterStats{2, 2, 6, 42, 0}));
}

TEST_F(RasterTest, StatisticsCountThePixelsWrittenAndTestedOnEveryPath)
{
    // Every colour 0xFFFF on a frame of 0: the pixels that turn 0xFFFF are
    // those written. On a cleared buffer every pixel of a triangle of one
    // positive depth passes, so there the pixels tested are those written
    // and the spans the rows that hold them.
    Rng rng{4242};
    std::fill(shades.begin(), shades.end(), uint16_t{0xFFFF});
    DepthStorage fastDepth, plainDepth;
    for (int i = 0; i < 1500; ++i) {
        const int kind = i % 3;
        ScreenTriangle t = kind == 0   ? randomScreenTriangle(rng)
                           : kind == 1 ? randomEdgeCaseTriangle(rng)
                                       : randomHostileTriangle(rng);
        const bool cleared = rng.chance(50);
        const bool allPass = cleared && kind == 0;
        if (allPass)
            t.depth1 = t.depth2 = t.depth0;
        for (int p = 0; p < kScreenPixels; ++p)
            fastDepth.entries()[p] = plainDepth.entries()[p] =
                cleared ? int16_t{0} : static_cast<int16_t>(rng.range(0, 32767));
        const bool textured = i % 2 == 0;
        auto draw = [&](int16_t* depthBuffer, bool fast, RasterStats* stats) {
            g_depthBuffer = depthBuffer;
            std::fill(frame.begin(), frame.end(), 0);
            if (fast && textured)
                drawTexturedTriangle(&t, frame.data(), texels.data(), shades.data(), stats);
            else if (fast)
                drawFlatTriangle(&t, frame.data(), 0xFFFF, stats);
            else if (textured)
                raster_internal::drawTexturedTrianglePlain(&t, raster_internal::screenTarget(frame.data()), texels.data(), shades.data(), *stats);
            else
                raster_internal::drawFlatTrianglePlain(&t, raster_internal::screenTarget(frame.data()), 0xFFFF, *stats);
        };
        RasterStats plain{};
        draw(plainDepth.entries(), false, &plain);
        RasterStats fast{};
        draw(fastDepth.entries(), true, &fast);
        uint64_t marks = 0, rows = 0;
        for (int y = 0; y < kScreenHeight; ++y) {
            const auto row = frame.begin() + y * kScreenWidth;
            const auto n = static_cast<uint64_t>(std::count(row, row + kScreenWidth, uint16_t{0xFFFF}));
            marks += n;
            rows += n != 0;
        }
        ASSERT_EQ(fast.trianglesSetUp, 1u) << "triangle " << i;
        plain.trianglesSetUp = 1;  // counted by the public calls alone
        ASSERT_EQ(fast, plain) << "triangle " << i;
        ASSERT_EQ(fast.pixelsWritten, marks) << "triangle " << i;
        ASSERT_LE(fast.pixelsWritten, fast.pixelsTested) << "triangle " << i;
        ASSERT_LE(fast.spans, fast.trianglesDrawn * kScreenHeight) << "triangle " << i;
        if (allPass) {
            ASSERT_EQ(fast.pixelsTested, marks) << "triangle " << i;
            ASSERT_EQ(fast.spans, rows) << "triangle " << i;
        }
    }
}

TEST(FixedQuotient, InDoublePrecisionTruncatesAsTheIntegerDivision)
{
    // fixedDivExact stands in for fixedDiv on the fast rasterisers' edges.
    static const int32_t kSpecial[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, -65537, -65536, -65535,
                                       -3, -2, -1, 0, 1, 2, 3, 65535, 65536, 65537, 131071, 131072, 15728640};
    auto check = [](int32_t a, int32_t b) {
        ASSERT_EQ(raster_internal::fixedDivExact(a, static_cast<double>(b)), fixedDiv(a, b)) << a << " / " << b;
    };
    for (int32_t a : kSpecial)
        for (int32_t b : kSpecial)
            if (b != 0)
                check(a, b);
    // Small divisors make quotients that fall within 1 / b of a whole number
    // common.
    Rng rng{77};
    for (int i = 0; i < 300000; ++i) {
        const int32_t a = rng.chance(50) ? rng.raw() : static_cast<int32_t>(rng.range(-(1 << 24), 1 << 24));
        int32_t b = rng.chance(30)   ? rng.raw()
                    : rng.chance(50) ? static_cast<int32_t>(rng.range(-2000, 2000))
                                     : static_cast<int32_t>(rng.range(-(240 << 16), 240 << 16));
        if (b == 0)
            b = 1;
        check(a, b);
    }
}

// --- Beyond the screen -------------------------------------------------------

ScreenTriangle moved(const ScreenTriangle& t, int dx, int dy)
{
    ScreenTriangle m = t;
    m.x0 += dx << 16;
    m.x1 += dx << 16;
    m.x2 += dx << 16;
    m.y0 += dy << 16;
    m.y1 += dy << 16;
    m.y2 += dy << 16;
    return m;
}

TEST_F(RasterTest, TrianglePartlyAboveOrLeftOfTheScreenDrawsItsVisiblePartUnchanged)
{
    // Moving a triangle by whole pixels moves its pixels and leaves every
    // attribute on them as it was; so the part of a triangle moved partly off
    // the screen that stays visible matches the triangle drawn on the screen.
    Rng rng{5};
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13);
    for (int i = 0; i < 150; ++i) {
        ScreenTriangle t = randomScreenTriangle(rng);
        // Squeeze it into x 160..320, y 120..240 first.
        for (Fixed* x : {&t.x0, &t.x1, &t.x2})
            *x = (160 << 16) + *x / 2;
        for (Fixed* y : {&t.y0, &t.y1, &t.y2})
            *y = (120 << 16) + *y / 2;
        const int dx = -static_cast<int>(rng.range(0, 200));
        const int dy = -static_cast<int>(rng.range(0, 150));
        for (Path path : kAllPaths) {
            fresh();
            draw(path, t);
            const std::vector<uint16_t> onScreen = frame;
            const std::vector<int16_t> onScreenDepth(g_depthBuffer, g_depthBuffer + kScreenPixels);
            fresh();
            draw(path, moved(t, dx, dy));
            for (int y = 0; y < kScreenHeight; ++y)
                for (int x = 0; x < kScreenWidth; ++x) {
                    const int sx = x - dx, sy = y - dy;
                    const bool inside = sx < kScreenWidth && sy < kScreenHeight;
                    ASSERT_EQ(pixel(x, y), inside ? onScreen[sy * kScreenWidth + sx] : 0)
                        << "triangle " << i << " at " << x << ", " << y;
                    ASSERT_EQ(depth(x, y), inside ? onScreenDepth[sy * kScreenWidth + sx] : 0)
                        << "triangle " << i << " at " << x << ", " << y;
                }
        }
    }
}

// --- Hostile input stays inside the buffers ---------------------------------

TEST_F(RasterTest, AnyTriangleStaysInsideFrameDepthTextureAndShadeTable)
{
    constexpr size_t kGuard = 4096;
    constexpr uint16_t kFrameGuard = 0xA5A5;
    constexpr int16_t kDepthGuard = 0x5A5A;
    constexpr int16_t kTailMark = 0x3C3C;
    constexpr uint16_t kPoison = 0xDEAD;  // what a read outside the table or texture would show
    Rng rng{99};

    std::vector<uint16_t> frameArea(kGuard + kScreenPixels + kGuard, kFrameGuard);
    uint16_t* target = frameArea.data() + kGuard;
    std::fill(target, target + kScreenPixels, 0);

    // Depth: guard zones around the whole buffer, the permanent 0 in front of
    // entry 0, a mark in the tail (the rasterisers never draw there).
    DepthStorage depthArea(kGuard);
    std::vector<int16_t>& depthStore = depthArea.storage();
    std::fill(depthStore.begin(), depthStore.end(), kDepthGuard);
    int16_t* entries = depthArea.entries();
    entries[-1] = 0;
    std::fill(entries, entries + kScreenPixels, 0);
    std::fill(entries + kScreenPixels, entries + kScreenPixels + kDepthTail, kTailMark);
    const std::vector<int16_t> before(depthStore);

    // Texels inside the block are 0..254, 255 outside it; shade entries are
    // never kPoison except for palette index 255 and outside the table.
    std::vector<uint8_t> textureArea(kGuard + 65536 + kGuard, 255);
    for (size_t i = 0; i < 65536; ++i)
        textureArea[kGuard + i] = static_cast<uint8_t>(rng.range(0, 254));
    std::vector<uint16_t> shadeArea(kGuard + 32 * 256 + kGuard, kPoison);
    for (int row = 0; row < 32; ++row)
        for (int p = 0; p < 255; ++p)
            shadeArea[kGuard + row * 256 + p] = static_cast<uint16_t>(0x8000 | row << 8 | p);
    const std::vector<uint8_t> textureBefore(textureArea);
    const std::vector<uint16_t> shadesBefore(shadeArea);

    for (int i = 0; i < 3000; ++i) {
        const ScreenTriangle t = rng.chance(20) ? randomScreenTriangle(rng) : randomHostileTriangle(rng);
        switch (i % 4) {
        case 0: drawTexturedTriangle(&t, target, textureArea.data() + kGuard, shadeArea.data() + kGuard); break;
        case 1:
            drawTexturedTriangleReference(&t, target, textureArea.data() + kGuard, shadeArea.data() + kGuard);
            break;
        case 2: drawFlatTriangle(&t, target, 0x00FF00FFu); break;
        default: drawFlatTriangleReference(&t, target, 0x00FF00FFu); break;
        }
        ASSERT_EQ(entries[-1], 0) << "triangle " << i;
        if (i % 50 == 0 || i == 2999) {
            for (size_t g = 0; g < kGuard; ++g) {
                ASSERT_EQ(frameArea[g], kFrameGuard) << "triangle " << i;
                ASSERT_EQ(frameArea[kGuard + kScreenPixels + g], kFrameGuard) << "triangle " << i;
            }
            for (size_t e = 0; e < before.size(); ++e) {
                if (e < kGuard || e >= kGuard + kScreenPixels) {
                    ASSERT_EQ(depthStore[e], before[e])
                        << "entry " << static_cast<long>(e) - static_cast<long>(kGuard) << ", triangle " << i;
                }
            }
            ASSERT_EQ(std::count(target, target + kScreenPixels, kPoison), 0) << "triangle " << i;
        }
    }
    EXPECT_EQ(textureArea, textureBefore);
    EXPECT_EQ(shadeArea, shadesBefore);
    // Something was drawn at all.
    EXPECT_GT(std::count_if(target, target + kScreenPixels, [](uint16_t p) { return p != 0; }), 1000);
}

}  // namespace
