#include <3dengine/raster.h>
#include <3dengine/renderer.h>
#include "splitmix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "private/depth_buffer.h"
#include "private/raster_setup.h"
#include "frame/renderer_state.h"
#include "private/scan_state.h"
#include "support/raster_reference.h"
#include "raster_cases.h"

#if defined(__SANITIZE_ADDRESS__)
#define RASTER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RASTER_TEST_ASAN 1
#endif
#endif
#if defined(RASTER_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#define RASTER_TEST_UNCHECKED __attribute__((no_sanitize("address")))
#else
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define RASTER_TEST_UNCHECKED
#endif

using namespace halvane;
using raster_internal::RasterTarget;
using namespace halvane::raster_cases;

namespace halvane {

// Found by the test macros' printing (argument-dependent lookup).
[[maybe_unused]] static void PrintTo(const RasterStats& s, std::ostream* out)
{
    *out << "{set up " << s.trianglesSetUp << ", drawn " << s.trianglesDrawn << ", spans " << s.spans << ", tested "
         << s.pixelsTested << ", written " << s.pixelsWritten << "}";
}

}  // namespace halvane

namespace {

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

// Shade entry (row L, palette index p) = 0x8000 | L << 8 | p: never 0, and
// both the row and the texel can be read back from a pixel.
int shadeRowOf(uint16_t pixel) { return (pixel >> 8) & 0x7F; }
int paletteOf(uint16_t pixel) { return pixel & 0xFF; }

// A frame of width x height pixels in rows of stride pixels and its depth
// buffer (entry y * width + x, a permanent 0 at entry -1 and kDepthTail
// entries after the last), each inside guard zones. The guards and the pixels
// between width and stride hold sentinels that nothing may change; under
// AddressSanitizer the guards are poisoned too, so that any access outside
// the buffers (a block depth test reading beyond the tail, say) is reported
// where it happens.
class Surface {
public:
    static constexpr uint16_t kFrameSentinel = 0xA5A5;
    static constexpr int16_t kDepthSentinel = 0x5A5A;

    // guard: entries on each side, a multiple of 4 so that the poisoned zone
    // in front of each buffer ends on a boundary of the sanitizer's granules.
    explicit Surface(int32_t width = 320, int32_t height = 240, int32_t stride = 0, size_t guard = 64)
        : width_(width),
          height_(height),
          stride_(stride ? stride : width),
          guard_(guard),
          frame_(guard + frameSize() + guard, kFrameSentinel),
          depth_(guard + 1 + depthSize() + kDepthTail + guard, kDepthSentinel)
    {
        clear();
        ASAN_POISON_MEMORY_REGION(frame_.data(), guard_ * sizeof(uint16_t));
        ASAN_POISON_MEMORY_REGION(frame() + frameSize(), guard_ * sizeof(uint16_t));
        ASAN_POISON_MEMORY_REGION(depth_.data(), guard_ * sizeof(int16_t));
        ASAN_POISON_MEMORY_REGION(depth() + depthSize() + kDepthTail, guard_ * sizeof(int16_t));
    }
    ~Surface() { ASAN_UNPOISON_MEMORY_REGION(depth_.data(), depth_.size() * sizeof(int16_t)); ASAN_UNPOISON_MEMORY_REGION(frame_.data(), frame_.size() * sizeof(uint16_t)); }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t stride() const { return stride_; }
    uint16_t* frame() { return frame_.data() + guard_; }
    const uint16_t* frame() const { return frame_.data() + guard_; }
    int16_t* depth() { return depth_.data() + guard_ + 1; }
    const int16_t* depth() const { return depth_.data() + guard_ + 1; }
    RasterTarget target() { return raster_internal::frameTarget(frame(), stride_, depth(), width_, height_); }

    uint16_t& pixel(int x, int y) { return frame()[static_cast<size_t>(y) * stride_ + x]; }
    uint16_t pixel(int x, int y) const { return frame()[static_cast<size_t>(y) * stride_ + x]; }
    int16_t& entry(int x, int y) { return depth()[static_cast<size_t>(y) * width_ + x]; }
    int16_t* tail() { return depth() + depthSize(); }

    // Every pixel 0 (the pixels beyond the width keep their sentinel), every
    // depth entry 0 from entry -1 through the tail.
    void clear()
    {
        for (int32_t y = 0; y < height_; ++y) {
            uint16_t* row = frame() + static_cast<size_t>(y) * stride_;
            std::fill(row, row + width_, uint16_t{0});
            std::fill(row + width_, row + stride_, kFrameSentinel);
        }
        std::fill(depth() - 1, depth() + depthSize() + kDepthTail, int16_t{0});
    }

    // The pixels, rows packed, and the depth entries of the frame.
    std::vector<uint16_t> picture() const
    {
        std::vector<uint16_t> out;
        out.reserve(depthSize());
        for (int32_t y = 0; y < height_; ++y)
            out.insert(out.end(), frame() + static_cast<size_t>(y) * stride_,
                       frame() + static_cast<size_t>(y) * stride_ + width_);
        return out;
    }
    std::vector<int16_t> entries() const { return std::vector<int16_t>(depth(), depth() + depthSize()); }
    size_t pixelCount() const { return depthSize(); }

    // The same rows (the pixels beyond the width included) and the same depth
    // entries from entry -1 through the tail.
    bool sameAs(const Surface& o) const { return sameFrame(o) && sameDepth(o.depth()); }
    bool sameFrame(const Surface& o) const
    {
        return width_ == o.width_ && height_ == o.height_ && stride_ == o.stride_ &&
               std::memcmp(frame(), o.frame(), frameSize() * sizeof(uint16_t)) == 0;
    }
    // entries: a depth buffer of this size, entry -1 readable.
    bool sameDepth(const int16_t* entries) const
    {
        return std::memcmp(depth() - 1, entries - 1, (1 + depthSize() + kDepthTail) * sizeof(int16_t)) == 0;
    }

    // The pixels beyond the width hold their sentinel, the guards theirs.
    RASTER_TEST_UNCHECKED ::testing::AssertionResult untouchedOutside() const
    {
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = width_; x < stride_; ++x)
                if (pixel(x, y) != kFrameSentinel)
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") beyond the width written";
        const uint16_t* f = frame_.data();
        const int16_t* d = depth_.data();
        const size_t afterFrame = guard_ + frameSize(), afterDepth = guard_ + 1 + depthSize() + kDepthTail;
        for (size_t i = 0; i < guard_; ++i) {
            if (f[i] != kFrameSentinel || f[afterFrame + i] != kFrameSentinel)
                return ::testing::AssertionFailure() << "frame guard written";
            if (d[i] != kDepthSentinel || d[afterDepth + i] != kDepthSentinel)
                return ::testing::AssertionFailure() << "depth guard written";
        }
        return ::testing::AssertionSuccess();
    }

private:
    size_t frameSize() const { return static_cast<size_t>(height_) * static_cast<size_t>(stride_); }
    size_t depthSize() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

    int32_t width_, height_, stride_;
    size_t guard_;
    std::vector<uint16_t> frame_;
    std::vector<int16_t> depth_;
};

// The drawing paths (each rasteriser with its fast and its plain span loop),
// for cases that hold for all of them.
enum class Path { Textured, Reference, Flat, FlatReference };
const Path kAllPaths[] = {Path::Textured, Path::Reference, Path::Flat, Path::FlatReference};
bool isFlat(Path path)
{
    return path == Path::Flat || path == Path::FlatReference;
}

// Shade entries that tell row and texel apart (see shadeRowOf), texels 0.
struct Materials {
    std::vector<uint8_t> texels = std::vector<uint8_t>(65536, 0);
    std::vector<uint16_t> shades = std::vector<uint16_t>(32 * 256);
    Materials()
    {
        for (int row = 0; row < 32; ++row)
            for (int p = 0; p < 256; ++p)
                shades[row * 256 + p] = static_cast<uint16_t>(0x8000 | row << 8 | p);
    }
    // Any path into any target; stats (when given) counts the set-up as the
    // engine's entry points do.
    void draw(Path path, const ScreenTriangle& t, const RasterTarget& target, uint32_t colour = 0x1234,
              RasterStats* stats = nullptr) const
    {
        RasterStats unused{};
        RasterStats& counts = stats ? *stats : unused;
        switch (path) {
        case Path::Textured:
            ++counts.trianglesSetUp;
            raster_internal::drawTexturedTriangleIn(&t, target, texels.data(), shades.data(), counts);
            break;
        case Path::Reference: drawTexturedTriangleReference(&t, target, texels.data(), shades.data(), &counts); break;
        case Path::Flat:
            ++counts.trianglesSetUp;
            raster_internal::drawFlatTriangleIn(&t, target, colour, counts);
            break;
        case Path::FlatReference: drawFlatTriangleReference(&t, target, colour, &counts); break;
        }
    }
};

class RasterTest : public ::testing::Test {
protected:
    void fresh() { surface.clear(); }

    void textured(const ScreenTriangle& t) { draw(Path::Textured, t); }
    void reference(const ScreenTriangle& t) { draw(Path::Reference, t); }
    void flat(const ScreenTriangle& t, uint32_t colour = 0x1234) { materials.draw(Path::Flat, t, surface.target(), colour); }
    void draw(Path path, const ScreenTriangle& t) { materials.draw(path, t, surface.target()); }

    uint16_t pixel(int x, int y) const { return surface.pixel(x, y); }
    int16_t& depth(int x, int y) { return surface.entry(x, y); }
    bool drawn(int x, int y) const { return pixel(x, y) != 0; }

    std::vector<uint8_t> coverage() const
    {
        std::vector<uint8_t> c;
        for (uint16_t p : surface.picture())
            c.push_back(p != 0);
        return c;
    }
    int drawnCount() const
    {
        const std::vector<uint8_t> c = coverage();
        return static_cast<int>(std::count(c.begin(), c.end(), 1));
    }

    // Columns [first, end) drawn on row y, which must be one run.
    std::pair<int, int> rowSpan(int y) const
    {
        int first = -1, end = -1;
        for (int x = 0; x < surface.width(); ++x) {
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
        const int16_t* d = surface.depth();
        return std::all_of(d - 1, d + surface.pixelCount() + kDepthTail, [](int16_t e) { return e == 0; });
    }

    static constexpr int kWidth = 320, kHeight = 240, kPixels = kWidth * kHeight;
    Surface surface{kWidth, kHeight};
    Materials materials;
    std::vector<uint8_t>& texels = materials.texels;
    std::vector<uint16_t>& shades = materials.shades;
};

// Frame sizes for the tests that hold at any size, each with a stride beyond
// its width (none for one of them), and a count of triangles that keeps the
// largest quick.
const struct FrameSize {
    int32_t width, height, stride;
    int triangles;
} kFrameSizes[] = {
    {16, 16, 19, 3000}, {317, 203, 320, 3000}, {320, 240, 320, 3000}, {640, 480, 643, 800}, {4096, 4096, 4100, 12},
};

// --- Depth buffer -----------------------------------------------------------

TEST(DepthBuffer, ClearZeroesEntriesAndTailAndKeepsTheGuardInFront)
{
    DepthBuffer buffer;
    clearDepthBuffer(buffer);  // without a buffer: nothing happens
    ASSERT_EQ(buffer.entries, nullptr);
    for (const auto& size : {std::make_pair(16, 16), std::make_pair(317, 203), std::make_pair(320, 240),
                             std::make_pair(4096, 4096)}) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        // A second allocation replaces the first, at the new size.
        ASSERT_EQ(allocDepthBuffer(buffer, size.first, size.second), 1);
        ASSERT_NE(buffer.entries, nullptr);
        EXPECT_EQ(buffer.width, size.first);
        EXPECT_EQ(buffer.height, size.second);
        EXPECT_EQ(buffer.entries[-1], 0);
        const int32_t entries = size.first * size.second + kDepthTail;
        std::fill(buffer.entries, buffer.entries + entries, int16_t{0x1234});
        clearDepthBuffer(buffer);
        EXPECT_EQ(buffer.entries[-1], 0);
        EXPECT_EQ(std::count(buffer.entries, buffer.entries + entries, int16_t{0}), entries);
    }
    freeDepthBuffer(buffer);
    EXPECT_EQ(buffer.entries, nullptr);

    // A renderer's own buffer, at its size.
    Renderer renderer(RendererOptions{317, 203, 1});
    ASSERT_EQ(renderer.error(), "");
    const DepthBuffer& own = renderer.state().depth;
    ASSERT_EQ(own.width, 317);
    ASSERT_EQ(own.height, 203);
    std::fill(own.entries, own.entries + 317 * 203 + kDepthTail, int16_t{-7});
    renderer.clearDepthBuffer();
    EXPECT_EQ(std::count(own.entries - 1, own.entries + 317 * 203 + kDepthTail, int16_t{0}), 1 + 317 * 203 + kDepthTail);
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

TEST(RasterFrames, FrameHalvesCoverEveryPixelExactlyOnceAtEverySize)
{
    // Two triangles sharing the diagonal from (width, 0) to (0, height):
    // together they reach the last column and the last row and cover every
    // pixel of the frame once, and nothing beyond its width.
    const Materials materials;
    for (const FrameSize& size : kFrameSizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " stride " << size.stride);
        const double w = size.width, h = size.height;
        const ScreenTriangle upper = makeTriangle({0, 0}, {0, h}, {w, 0});
        const ScreenTriangle lower = makeTriangle({w, 0}, {0, h}, {w, h});
        Surface surface(size.width, size.height, size.stride);
        for (Path path : kAllPaths) {
            surface.clear();
            materials.draw(path, upper, surface.target());
            const std::vector<uint16_t> a = surface.picture();
            EXPECT_NE(surface.pixel(size.width - 1, 0), 0);
            EXPECT_NE(surface.pixel(0, size.height - 1), 0);
            EXPECT_EQ(surface.pixel(size.width - 1, size.height - 1), 0);
            surface.clear();
            materials.draw(path, lower, surface.target());
            const std::vector<uint16_t> b = surface.picture();
            EXPECT_NE(surface.pixel(size.width - 1, size.height - 1), 0);
            EXPECT_EQ(surface.pixel(0, 0), 0);
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ((a[i] != 0) + (b[i] != 0), 1) << "pixel " << i % size.width << ", " << i / size.width;
            EXPECT_TRUE(surface.untouchedOutside());
        }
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
            EXPECT_EQ(a[y * kWidth + onEdge - 1], 1) << y;
            EXPECT_EQ(a[y * kWidth + onEdge], 0) << y;
            EXPECT_EQ(b[y * kWidth + onEdge], y > 50) << y;
            EXPECT_EQ(b[y * kWidth + 199], y > 50) << y;  // right edge at 200.0
            EXPECT_EQ(b[y * kWidth + 200], 0) << y;
            for (int x = 100; x < 200; ++x)
                ASSERT_EQ(a[y * kWidth + x] + b[y * kWidth + x], 1) << x << ", " << y;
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

        std::vector<int> count(kPixels, 0);
        for (size_t i = 1; i + 1 < corners.size(); ++i) {
            const ScreenTriangle t = makeTriangle(corners[0], corners[i], corners[i + 1]);
            ASSERT_LT(signedArea(t), 0);
            fresh();
            flat(t);
            const std::vector<uint8_t> c = coverage();
            for (int p = 0; p < kPixels; ++p)
                count[p] += c[p];
        }
        ASSERT_GT(std::count(count.begin(), count.end(), 1), 10);
        for (int y = 0; y < kHeight; ++y) {
            int runs = 0;
            for (int x = 0; x < kWidth; ++x) {
                ASSERT_LE(count[y * kWidth + x], 1) << "polygon " << polygon << " at " << x << ", " << y;
                if (count[y * kWidth + x] && (x == 0 || !count[y * kWidth + x - 1]))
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
            EXPECT_EQ(drawnCount(), 0) << c.name;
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
    ScanState scan{};
    scan.triangle = &rightEdge;
    scan.rightVertex = 0;
    advanceRightEdge(scan);
    EXPECT_EQ(scan.rightVertex, 2);
    EXPECT_EQ(scan.rightRows, 1);
    EXPECT_EQ(scan.rightXStep, 873800);
    EXPECT_EQ(fixedDiv(10 << 16, 49152) - scan.rightXStep, 13);
    EXPECT_EQ(scan.rightX, 1092260);

    // The same edge walked as a left edge; the one reciprocal serves every
    // attribute: u 0 -> 3.0 steps 196608 * 21845 >> 14 = 262140 and starts
    // at 262140 / 2 = 131070; depth 100 -> 101.5 steps 98304 * 21845 >> 14 =
    // 131070 and starts at 100.0 + 65535.
    const ScreenTriangle leftEdge =
        makeTriangle({10, 9.5, 0, 0, 0, 100}, {20, 10.25, 3, 0, 0, 101.5}, {40, 9.75});
    for (void (*advance)(ScanState&) : {advanceLeftEdge, advanceFlatLeftEdge}) {
        scan.triangle = &leftEdge;
        scan.leftVertex = 0;
        advance(scan);
        EXPECT_EQ(scan.leftVertex, 1);
        EXPECT_EQ(scan.leftRows, 1);
        EXPECT_EQ(scan.leftXStep, 873800);
        EXPECT_EQ(scan.leftX, 1092260);
        EXPECT_EQ(scan.leftDepthStep, 131070);
        EXPECT_EQ(scan.leftDepth, (100 << 16) + 65535);
    }
    scan.leftVertex = 0;
    advanceLeftEdge(scan);
    EXPECT_EQ(scan.leftUStep, 262140);
    EXPECT_EQ(scan.leftU, 131070);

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
            EXPECT_EQ(drawnCount(), c.passes ? 1 : 0);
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
            for (int x = 0; x < kWidth; ++x)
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
        EXPECT_EQ(surface.depth()[-1], 0);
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
    // The plain rasteriser's set-up shows its gradient; the fast one, whose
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
        ScanState scan;
        raster_internal::TrianglePlane plane;
        ASSERT_TRUE(raster_internal::beginTriangle(scan, &c.t, kHeight, &plane));
        EXPECT_EQ(raster_internal::planeGradient(plane, c.t.u0, c.t.u1, c.t.u2), c.uPerPixel);
        fresh();
        reference(c.t);
        EXPECT_NE(coverage(), std::vector<uint8_t>(kPixels));
        const std::vector<uint16_t> plainFrame = surface.picture();
        const std::vector<int16_t> plainDepth = surface.entries();
        fresh();
        textured(c.t);
        EXPECT_EQ(surface.picture(), plainFrame);
        EXPECT_EQ(surface.entries(), plainDepth);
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
    const std::vector<uint16_t> expectedFrame = surface.picture();
    const std::vector<int16_t> expectedDepth = surface.entries();

    fresh();
    flat(makeTriangle({a.x, a.y, 99, -7, 31, a.depth}, {b.x, b.y, -3000, 5, 0, b.depth},
                      {c.x, c.y, 12345, 255, -40, c.depth}),
         0x1234);
    EXPECT_EQ(surface.picture(), expectedFrame);
    EXPECT_EQ(surface.entries(), expectedDepth);
}

// --- The fast span loop against the plain one -------------------------------

// The column-0 tie-break at every frame size: the neighbour of pixel (0, y)
// is the entry in front of its row, pixel (width - 1, y - 1), wherever the
// width and the frame's stride put it.
TEST(RasterFrames, ColumnZeroTieTakesTheLastPixelOfTheRowAboveAtEveryWidth)
{
    const Materials materials;
    const struct {
        int32_t width, height, stride;
    } frames[] = {{16, 16, 16}, {17, 40, 33}, {317, 203, 317}, {317, 203, 512}, {321, 250, 321},
                  {640, 480, 700}, {4096, 20, 4096}, {4095, 17, 4200}};
    for (const auto& frame : frames) {
        Surface surface(frame.width, frame.height, frame.stride);
        for (int32_t y : {1, frame.height / 2, frame.height - 1})
            for (int length : {1, 3, 20})
                for (Path path : kAllPaths) {
                    SCOPED_TRACE(testing::Message() << frame.width << "x" << frame.height << " stride " << frame.stride
                                                    << " row " << y << " span " << length);
                    // Row y from column 0 over `length` pixels, at a depth of
                    // 100 + 8 raw units: stored 100 everywhere on the row, 7
                    // at (width - 1, y - 1), so pixel 0 passes (8 > 7) and
                    // the next ones, with pixel 0's 100 beside them, do not.
                    // Where a 320-pixel row would put the neighbour a 100
                    // waits instead, under which pixel 0 would fail as well.
                    const double d = 100 + 8 * kRaw;
                    const ScreenTriangle t = makeTriangle({0, y - 0.5, 0, 0, 0, d}, {0, y + 0.5, 0, 0, 0, d},
                                                          {length - 0.4, y + 0.0, 0, 0, 0, d});
                    for (int32_t next : {7, 9}) {  // the neighbour 7 lets it pass, 9 does not
                        surface.clear();
                        for (int x = 0; x < frame.width; ++x)
                            surface.entry(x, y) = 100;
                        if (frame.width != 320 && static_cast<int64_t>(y) * 320 - 1 < int64_t{frame.width} * frame.height)
                            surface.depth()[y * 320 - 1] = 100;
                        surface.entry(frame.width - 1, y - 1) = static_cast<int16_t>(next);
                        materials.draw(path, t, surface.target());
                        const std::vector<uint16_t> picture = surface.picture();
                        const bool passes = next < 8;
                        EXPECT_EQ(surface.pixel(0, y) != 0, passes);
                        EXPECT_EQ(std::count(picture.begin(), picture.end(), 0), surface.pixelCount() - (passes ? 1 : 0));
                        EXPECT_EQ(surface.entry(0, y), 100);
                        EXPECT_EQ(surface.entry(frame.width - 1, y - 1), next);
                    }
                }
        EXPECT_TRUE(surface.untouchedOutside());
    }
}

// --- The fast rasterisers against the plain ones ----------------------------

// Entries that tie with the tie-prone depths (100..103), neighbours of any
// fraction, and the rest anywhere.
void fillTieProne(Rng& rng, Surface& a, Surface& b)
{
    int16_t* da = a.depth();
    int16_t* db = b.depth();
    for (size_t i = 0; i < a.pixelCount(); ++i)
        da[i] = db[i] = static_cast<int16_t>(rng.chance(50)   ? rng.range(100, 103)
                                             : rng.chance(50) ? rng.range(0, 300)
                                                              : rng.range(-32768, 32767));
}

// Random texels and shade entries, the same for every path.
Materials randomMaterials(Rng& rng)
{
    Materials m;
    for (uint8_t& t : m.texels)
        t = static_cast<uint8_t>(rng.next());
    for (uint16_t& s : m.shades)
        s = static_cast<uint16_t>(rng.next());
    return m;
}

TEST(RasterFrames, FastRasterisersMatchThePlainOnesAtEveryFrameSize)
{
    // Random, hostile and edge-case triangles and the frame's edges and
    // corners, over depth buffers full of ties. Guard zones around both
    // buffers and the pixels beyond the width are compared too: the fast
    // loops read (and write back) whole blocks of depth entries, but no pixel
    // or entry outside a span may change.
    Rng rng{31337};
    const Materials materials = randomMaterials(rng);
    for (const FrameSize& size : kFrameSizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " stride " << size.stride);
        Surface plain(size.width, size.height, size.stride), fast(size.width, size.height, size.stride);
        // The 320 x 240 frame, the demos', takes the most triangles.
        const int count = size.width == 320 && size.height == 240 ? 3 * size.triangles : size.triangles;
        MixedTriangles cases(size.width, size.height);
        for (int i = 0; i < count; ++i) {
            if (i % 500 == 0)
                fillTieProne(rng, plain, fast);
            const ScreenTriangle t = cases.next(rng, i);
            const bool textured = i % 4 != 0;
            const auto colour = static_cast<uint32_t>(rng.next());
            materials.draw(textured ? Path::Reference : Path::FlatReference, t, plain.target(), colour);
            materials.draw(textured ? Path::Textured : Path::Flat, t, fast.target(), colour);
            ASSERT_TRUE(fast.sameAs(plain)) << "triangle " << i;
            if (i % 100 == 0) {
                ASSERT_TRUE(fast.untouchedOutside()) << "triangle " << i;
            }
        }
        EXPECT_TRUE(fast.untouchedOutside());
        EXPECT_TRUE(plain.untouchedOutside());
    }
}

TEST(RasterFrames, RendererDrawsIntoLentPixelsAtTheirStride)
{
    // The renderer's own triangle calls into pixels lent with a stride beyond
    // the width, over its own depth buffer, against the plain rasterisers.
    Rng rng{5150};
    const Materials materials = randomMaterials(rng);
    for (const FrameSize& size : kFrameSizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " stride " << size.stride);
        Renderer renderer(RendererOptions{size.width, size.height, 1});
        ASSERT_EQ(renderer.error(), "");
        Surface lent(size.width, size.height, size.stride), plain(size.width, size.height, size.stride);
        ASSERT_TRUE(renderer.lendPixels(lent.frame(), size.stride)) << renderer.error();
        EXPECT_EQ(renderer.pixels(), lent.frame());
        EXPECT_EQ(renderer.stride(), size.stride);
        renderer.clearDepthBuffer();
        const int16_t* depth = renderer.state().depth.entries;
        std::vector<ScreenTriangle> triangles = frameEdgeTriangles(rng, size.width, size.height);
        for (int i = 0; i < 24; ++i)
            triangles.push_back(i % 2 ? randomScreenTriangle(rng, size.width, size.height)
                                      : randomEdgeCaseTriangle(rng, size.width, size.height));
        RasterStats counted{}, plainCounted{};
        for (size_t i = 0; i < triangles.size(); ++i) {
            const ScreenTriangle& t = triangles[i];
            if (i % 3) {
                renderer.drawTexturedTriangle(t, materials.texels.data(), materials.shades.data(), &counted);
                materials.draw(Path::Reference, t, plain.target(), 0, &plainCounted);
            } else {
                renderer.drawFlatTriangle(t, 0xC0DE, &counted);
                materials.draw(Path::FlatReference, t, plain.target(), 0xC0DE, &plainCounted);
            }
            ASSERT_TRUE(lent.sameFrame(plain)) << "triangle " << i;
            ASSERT_TRUE(plain.sameDepth(depth)) << "triangle " << i;
        }
        EXPECT_EQ(counted, plainCounted);
        EXPECT_TRUE(lent.untouchedOutside());
        // clearFrame blacks the picture and nothing beside it.
        renderer.clearFrame();
        const std::vector<uint16_t> cleared = lent.picture();
        EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0), static_cast<long>(cleared.size()));
        EXPECT_TRUE(lent.untouchedOutside());

        // A stride short of the width, or beyond 65,536, is refused and
        // changes nothing; null pixels give the renderer its own again.
        EXPECT_FALSE(renderer.lendPixels(plain.frame(), size.width - 1));
        EXPECT_NE(renderer.error().find("stride"), std::string::npos) << renderer.error();
        EXPECT_FALSE(renderer.lendPixels(plain.frame(), 65537));
        EXPECT_EQ(renderer.pixels(), lent.frame());
        ASSERT_TRUE(renderer.lendPixels(nullptr, 0));
        EXPECT_NE(renderer.pixels(), lent.frame());
        EXPECT_EQ(renderer.stride(), size.width);
    }
}

// --- Statistics ---------------------------------------------------------------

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
            fresh();
            if (c.hidden)
                std::fill(surface.depth(), surface.depth() + kPixels, int16_t{32767});
            RasterStats stats{};
            materials.draw(path, c.triangle, surface.target(), 0x1234, &stats);
            EXPECT_EQ(stats, c.expected) << c.name << " path " << static_cast<int>(path);
        }
    }
    // Calls add to what a record holds; the renderer's calls count as the
    // rasterisers do.
    RasterStats sum{};
    materials.draw(Path::Textured, covering, surface.target(), 0x1234, &sum);
    materials.draw(Path::Flat, covering, surface.target(), 0x1234, &sum);
    EXPECT_EQ(sum, (RasterStats{2, 2, 6, 42, 0}));
    Renderer renderer(RendererOptions{320, 240, 1});
    RasterStats counted{};
    renderer.drawTexturedTriangle(covering, texels.data(), shades.data(), &counted);
    renderer.drawFlatTriangle(covering, 0x1234, &counted);
    EXPECT_EQ(counted, (RasterStats{2, 2, 6, 42, 21}));
}

TEST_F(RasterTest, StatisticsCountThePixelsWrittenAndTestedOnEveryPath)
{
    // Every colour 0xFFFF on a frame of 0: the pixels that turn 0xFFFF are
    // those written. On a cleared buffer every pixel of a triangle of one
    // positive depth passes, so there the pixels tested are those written
    // and the spans the rows that hold them.
    Rng rng{4242};
    std::fill(shades.begin(), shades.end(), uint16_t{0xFFFF});
    Surface plainSurface;
    for (int i = 0; i < 1500; ++i) {
        const int kind = i % 3;
        ScreenTriangle t = kind == 0   ? randomScreenTriangle(rng)
                           : kind == 1 ? randomEdgeCaseTriangle(rng)
                                       : randomHostileTriangle(rng);
        const bool cleared = rng.chance(50);
        const bool allPass = cleared && kind == 0;
        if (allPass)
            t.depth1 = t.depth2 = t.depth0;
        surface.clear();
        plainSurface.clear();
        for (int p = 0; p < kPixels; ++p)
            surface.depth()[p] = plainSurface.depth()[p] = cleared ? int16_t{0} : static_cast<int16_t>(rng.range(0, 32767));
        const bool textured = i % 2 == 0;
        RasterStats plain{};
        if (textured)
            raster_internal::drawTexturedTrianglePlain(&t, plainSurface.target(), texels.data(), shades.data(), plain);
        else
            raster_internal::drawFlatTrianglePlain(&t, plainSurface.target(), 0xFFFF, plain);
        RasterStats fast{};
        materials.draw(textured ? Path::Textured : Path::Flat, t, surface.target(), 0xFFFF, &fast);
        uint64_t marks = 0, rows = 0;
        for (int y = 0; y < kHeight; ++y) {
            const uint16_t* row = surface.frame() + y * kWidth;
            const auto n = static_cast<uint64_t>(std::count(row, row + kWidth, uint16_t{0xFFFF}));
            marks += n;
            rows += n != 0;
        }
        ASSERT_EQ(fast.trianglesSetUp, 1u) << "triangle " << i;
        plain.trianglesSetUp = 1;  // counted by the entry points alone
        ASSERT_EQ(fast, plain) << "triangle " << i;
        ASSERT_EQ(fast.pixelsWritten, marks) << "triangle " << i;
        ASSERT_LE(fast.pixelsWritten, fast.pixelsTested) << "triangle " << i;
        ASSERT_LE(fast.spans, fast.trianglesDrawn * kHeight) << "triangle " << i;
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
            const std::vector<uint16_t> onScreen = surface.picture();
            const std::vector<int16_t> onScreenDepth = surface.entries();
            fresh();
            draw(path, moved(t, dx, dy));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const int sx = x - dx, sy = y - dy;
                    const bool inside = sx < kWidth && sy < kHeight;
                    ASSERT_EQ(pixel(x, y), inside ? onScreen[sy * kWidth + sx] : 0)
                        << "triangle " << i << " at " << x << ", " << y;
                    ASSERT_EQ(depth(x, y), inside ? onScreenDepth[sy * kWidth + sx] : 0)
                        << "triangle " << i << " at " << x << ", " << y;
                }
        }
    }
}

// --- Hostile input stays inside the buffers ---------------------------------

TEST(RasterFrames, AnyTriangleStaysInsideFrameDepthTextureAndShadeTable)
{
    constexpr size_t kGuard = 4096;
    constexpr int16_t kTailMark = 0x3C3C;
    constexpr uint16_t kPoison = 0xDEAD;  // what a read outside the table or texture would show
    Rng rng{99};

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
    const uint8_t* texels = textureArea.data() + kGuard;
    const uint16_t* shades = shadeArea.data() + kGuard;

    const struct {
        int32_t width, height, stride;
        int triangles;
    } frames[] = {{320, 240, 320, 3000}, {16, 16, 21, 1000}, {317, 203, 330, 1000}};
    for (const auto& frame : frames) {
        SCOPED_TRACE(testing::Message() << frame.width << "x" << frame.height << " stride " << frame.stride);
        // Guard zones around both buffers and the pixels beyond the width
        // (Surface), the permanent 0 in front of entry 0, a mark in the tail
        // (the rasterisers never draw there).
        Surface surface(frame.width, frame.height, frame.stride, kGuard);
        std::fill(surface.tail(), surface.tail() + kDepthTail, kTailMark);
        const RasterTarget target = surface.target();
        for (int i = 0; i < frame.triangles; ++i) {
            const ScreenTriangle t = rng.chance(20) ? randomScreenTriangle(rng, frame.width, frame.height)
                                                    : randomHostileTriangle(rng, frame.width, frame.height);
            RasterStats stats{};
            switch (i % 4) {
            case 0: raster_internal::drawTexturedTriangleIn(&t, target, texels, shades, stats); break;
            case 1: drawTexturedTriangleReference(&t, target, texels, shades); break;
            case 2: raster_internal::drawFlatTriangleIn(&t, target, 0x00FF00FFu, stats); break;
            default: drawFlatTriangleReference(&t, target, 0x00FF00FFu); break;
            }
            ASSERT_EQ(surface.depth()[-1], 0) << "triangle " << i;
            if (i % 50 == 0 || i == frame.triangles - 1) {
                ASSERT_TRUE(surface.untouchedOutside()) << "triangle " << i;
                ASSERT_EQ(std::count(surface.tail(), surface.tail() + kDepthTail, kTailMark), kDepthTail)
                    << "triangle " << i;
                const std::vector<uint16_t> picture = surface.picture();
                ASSERT_EQ(std::count(picture.begin(), picture.end(), kPoison), 0) << "triangle " << i;
            }
        }
        // Something was drawn at all.
        const std::vector<uint16_t> picture = surface.picture();
        EXPECT_GT(std::count_if(picture.begin(), picture.end(), [](uint16_t p) { return p != 0; }),
                  static_cast<long>(picture.size() / 80));
    }
    EXPECT_EQ(textureArea, textureBefore);
    EXPECT_EQ(shadeArea, shadesBefore);
}

}  // namespace
