// Frames drawn in strips against the whole frame: the strips, assembled,
// hold every pixel of the whole frame (drawn after a frame clear), with the
// same counts, at every strip height, frame size, buffer count, byte order
// and bound on the triangles kept; ties at column 0 across strip edges; the
// hand-over of strip buffers to a display that sends them late; and the
// options a renderer refuses.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <3dengine/picture.h>
#include <3dengine/raster.h>
#include <3dengine/renderer.h>
#include <3dengine/scene.h>

#include "demo_scenes.h"
#if defined(HALVANE_HEAP_COUNT)
#include "heap_count.h"
#endif
#include "renderer_support.h"

using namespace halvane;
using namespace renderer_support;

namespace {

// A display that assembles the strips of each frame: they must come in
// order, top to bottom, each of the renderer's width and at most its strip
// height, and tile the frame.
struct Assembler {
    Renderer* renderer = nullptr;
    int32_t width = 0, height = 0, rows = 0;
    std::vector<uint16_t> pixels;
    int32_t nextRow = 0;
    int strips = 0;
    std::string problem;

    void begin()
    {
        pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xdead);
        nextRow = 0;
        strips = 0;
    }
    // The strip's pixels into the frame, in the host's byte order.
    void take(const Strip& s)
    {
        if (s.y0 != nextRow || s.y1 <= s.y0 || s.y1 > height || s.y1 - s.y0 > rows || s.width != width)
            problem = "strip " + std::to_string(s.y0) + ".." + std::to_string(s.y1) + " after row " +
                      std::to_string(nextRow);
        if (!problem.empty())
            return;
        const bool swap = s.bigEndian != (std::endian::native == std::endian::big);
        for (size_t i = 0; i < static_cast<size_t>(s.y1 - s.y0) * static_cast<size_t>(width); ++i) {
            const uint16_t p = s.pixels[i];
            pixels[static_cast<size_t>(s.y0) * static_cast<size_t>(width) + i] =
                swap ? static_cast<uint16_t>(p << 8 | p >> 8) : p;
        }
        nextRow = s.y1;
        ++strips;
    }
    static void present(void* user, const Strip& s)
    {
        auto& a = *static_cast<Assembler*>(user);
        a.take(s);
        a.renderer->stripDone(s.buffer);
    }
};

struct StripCase {
    int32_t rows, buffers;
    bool bigEndian;
    int32_t stored;  // triangles kept between strips
};

std::string caseName(const StripCase& c)
{
    return std::to_string(c.rows) + " rows, " + std::to_string(c.buffers) + " buffers" +
           (c.bigEndian ? ", high byte first" : "") + ", " + std::to_string(c.stored) + " kept";
}

struct Drawn {
    std::vector<uint16_t> pixels;
    uint64_t visibleFaces = 0;
    RasterStats raster{};
    std::string error;
};

Drawn drawWhole(Renderer& renderer, const Scene& scene, int32_t key)
{
    Drawn d;
    FrameStats stats;
    stats.raster = &d.raster;
    renderer.stats = &stats;
    renderSceneFrame(renderer, scene, key, nullptr, FrameClears{true, true});
    renderer.stats = nullptr;
    d.visibleFaces = stats.visibleFaces;
    d.pixels = capture(renderer).pixels;
    d.error = renderer.error();
    return d;
}

Drawn drawStrips(Renderer& renderer, Assembler& display, const Scene& scene, int32_t key)
{
    Drawn d;
    FrameStats stats;
    stats.raster = &d.raster;
    renderer.stats = &stats;
    display.begin();
    renderSceneFrame(renderer, scene, key, nullptr, FrameClears{true, true});
    renderer.stats = nullptr;
    d.visibleFaces = stats.visibleFaces;
    d.pixels = display.pixels;
    d.error = renderer.error();
    EXPECT_EQ(display.problem, "");
    EXPECT_EQ(display.nextRow, display.height) << "the strips end before the frame";
    return d;
}

// The first pixel where two frames of width w differ, "" when none does.
std::string pixelDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int32_t w)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "pixel (" + std::to_string(i % static_cast<size_t>(w)) + ", " +
                   std::to_string(i / static_cast<size_t>(w)) + ")";
    return a.size() == b.size() ? "" : "sizes";
}

// Draws the keys whole and in strips of every case at the size, and holds
// each strip frame to the whole one: pixels, faces, the rasterisers' counts.
void expectStripsMatch(const Scene& scene, const std::vector<int32_t>& keys, int32_t width, int32_t height,
                       const std::vector<StripCase>& cases, float focal = 0.0f)
{
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Renderer whole(RendererOptions{width, height, 1});
    ASSERT_EQ(whole.error(), "");
    if (focal != 0.0f)
        whole.camera().setFocal(focal);
    std::vector<Drawn> reference;
    for (int32_t key : keys)
        reference.push_back(drawWhole(whole, scene, key));
    for (const StripCase& c : cases) {
        SCOPED_TRACE(caseName(c));
        Assembler display;
        display.width = width;
        display.height = height;
        display.rows = c.rows;
        StripOptions options;
        options.rows = c.rows;
        options.buffers = c.buffers;
        options.bigEndian = c.bigEndian;
        options.storedTriangles = c.stored;
        options.present = Assembler::present;
        options.user = &display;
        Renderer strips(RendererOptions{width, height, 1}, options);
        display.renderer = &strips;
        ASSERT_EQ(strips.error(), "");
        ASSERT_EQ(strips.pixels(), nullptr) << "a renderer in strips keeps no whole frame";
        if (focal != 0.0f)
            strips.camera().setFocal(focal);
        for (size_t k = 0; k < keys.size(); ++k) {
            const Drawn d = drawStrips(strips, display, scene, keys[k]);
            EXPECT_EQ(pixelDifference(reference[k].pixels, d.pixels, width), "") << "key " << keys[k];
            EXPECT_EQ(d.visibleFaces, reference[k].visibleFaces) << "key " << keys[k];
            EXPECT_TRUE(d.raster == reference[k].raster) << "key " << keys[k];
            EXPECT_EQ(d.error, "") << "key " << keys[k];
        }
    }
}

// Strip heights from one row to more than the frame, both buffer counts and
// byte orders, and kept triangles from none (every strip clips the faces
// again) through a bound the scenes overrun mid-frame to enough.
std::vector<StripCase> stripCases(int32_t height)
{
    return {{1, 1, false, 1024},
            {7, 2, true, 1024},
            {40, 2, false, 0},
            {40, 1, false, 64},
            {height - 1, 2, false, 1 << 16},
            {height, 1, true, 1 << 16},
            {height + 100, 2, false, 1 << 16}};
}

TEST(StripFrames, DemoFramesInStripsHoldTheWholeFramesPixels)
{
    if (!haveDemoData(HALVANE_DATA_DIR))
        GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
    for (const SceneTable* demo : {&g_templeScene, &g_tieScene}) {
        SCOPED_TRACE(demo->program);
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(loadDemo(scene, *demo, HALVANE_DATA_DIR));
        std::vector<int32_t> keys;
        for (int32_t key : {0, 61, 150, 233, 377, 400})
            keys.push_back(key % demo->keyCount);
        expectStripsMatch(scene, keys, kDefaultWidth, kDefaultHeight, stripCases(kDefaultHeight));
        for (const auto& [w, h] : {std::pair{317, 203}, std::pair{16, 16}, std::pair{640, 480}})
            expectStripsMatch(scene, {keys[1], keys[3]}, w, h, {{40, 2, true, 256}, {13, 1, false, 1 << 16}});
    }
}

// The picture options in strips: a face's mip level kept with its triangles
// for the strips below, a perspective span divided on its row of the frame
// (not of the strip), fog, cut-out texels, and translucent objects drawn
// after the opaque ones, whose pixels leave the depth entries as they were.
TEST(StripFrames, PictureOptionsInStripsHoldTheWholeFramesPixels)
{
    if (!haveDemoData(HALVANE_DATA_DIR))
        GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
    PictureSettings perspective, mipmaps, fog, all;
    perspective.perspective = true;
    mipmaps.mipmaps = true;
    fog.fog = FogSettings{true, 20.0f, 300.0f, {200, 180, 150}};
    all = fog;
    all.perspective = all.mipmaps = true;
    all.cutout = 7;
    struct Case {
        const char* name;
        PictureSettings picture;
        BlendMode everyThird;  // the drawing of every third object
    };
    const Case cases[] = {{"perspective", perspective, BlendMode::opaque},
                          {"mipmaps", mipmaps, BlendMode::opaque},
                          {"fog", fog, BlendMode::opaque},
                          {"all, blended", all, BlendMode::blend},
                          {"all, added", all, BlendMode::add}};
    for (const SceneTable* demo : {&g_templeScene, &g_tieScene}) {
        SCOPED_TRACE(demo->program);
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(loadDemo(scene, *demo, HALVANE_DATA_DIR));
        const std::vector<int32_t> keys = {61 % demo->keyCount, 233 % demo->keyCount};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            scene.picture = c.picture;
            for (size_t j = 0; j < scene.objects.size(); ++j)
                scene.objects[j].blend = j % 3 == 1 ? c.everyThird : BlendMode::opaque;
            expectStripsMatch(scene, keys, kDefaultWidth, kDefaultHeight,
                              {{1, 1, false, 1024}, {7, 2, true, 64}, {40, 2, false, 0}, {40, 1, false, 1 << 16}});
            expectStripsMatch(scene, {keys[1]}, 317, 203, {{13, 1, false, 256}});
        }
    }
}

// Random triangles of every size, many beyond the screen or the near plane.
TEST(StripFrames, RandomScenesInStripsHoldTheWholeFramesPixels)
{
    std::mt19937 random(20260101);
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        const int32_t width = trial % 2 ? 233 : kDefaultWidth, height = trial % 2 ? 131 : kDefaultHeight;
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        std::uniform_real_distribution<float> x(-0.625f * w, 1.625f * w), y(-0.625f * h, 1.625f * h), z(0.5f, 40.0f);
        const float extent = (trial % 3 == 0 ? 1.25f : 0.125f) * w;
        std::uniform_real_distribution<float> d(-extent, extent);
        std::vector<CornerMesh> meshes(1 + trial % 3);
        for (CornerMesh& mesh : meshes) {
            for (int t = 0; t < 400; ++t) {
                const Vec3 a = onScreen(x(random), y(random), z(random), width, height);
                const Vec3 b = onScreen(x(random) * 0.1f + d(random), y(random) * 0.1f + d(random), z(random), width,
                                        height);
                const Vec3 c = onScreen(x(random) * 0.1f + d(random), y(random) * 0.1f + d(random), z(random), width,
                                        height);
                mesh.add(a, Vec3{a.x + b.x, a.y + b.y - b.y * 0.5f, a.z + b.z}, Vec3{a.x + c.x, a.y, a.z + c.z},
                         random);
            }
        }
        expectStripsMatch(madeScene(meshes, random), {0}, width, height, stripCases(height));
    }
}

// Seen by a mirrored camera (see ParallelFrame.TiesAtColumnZeroAcrossBand-
// EdgesMatch), triangles reach beyond the frame on every side and every
// row's span starts at column 0, where the depth test ties with the entry
// the row above leaves in its last column, which at a strip's first row
// lies in the strip above. Two planes at one depth, A then D, and between
// them a slanted plane C, behind A at column 0 and in front of it at the
// last column: there the entry goes from 0 to A's and then to C's. D ties
// with A at column 0, and its depth's fraction lies between A's entry and
// C's, so it loses against the entry C leaves in the row above and would
// win against A's. The strips match the whole frame; with a log of one
// value per strip (A's, C's dropped) they do not, and say so: the ties are
// read across strip edges, and the log is what settles them.
TEST(StripFrames, TiesAtColumnZeroAcrossStripEdgesMatch)
{
    std::mt19937 random(7);
    for (const auto& size : {std::pair{kDefaultWidth, kDefaultHeight}, std::pair{333, 111}}) {
        const int32_t width = size.first, height = size.second;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        const auto at = [&](float x, float y, float z) { return onScreen(x * w, y * h, z, width, height); };
        // 65536 / depth = 16384.375: entry 16384, fraction 24576 (0.375).
        const float depth = 65536.0f / 16384.375f;
        std::vector<CornerMesh> meshes(3);
        // A plane from x0 to x1 (in frame widths) and beyond the frame above
        // and below, at camera distance zLeft at x0 and zRight at x1.
        const auto plane = [&](CornerMesh& mesh, float x0, float x1, float zLeft, float zRight) {
            const Vec3 tl = at(x0, -1.25f, zLeft), tr = at(x1, -1.25f, zRight);
            const Vec3 bl = at(x0, 2.25f, zLeft), br = at(x1, 2.25f, zRight);
            for (const auto& [a, b, c] : {std::tuple{tl, tr, bl}, std::tuple{tr, br, bl}, std::tuple{tl, bl, tr},
                                          std::tuple{tr, bl, br}})
                mesh.add(a, b, c, random);
        };
        plane(meshes[0], -1.25f, 2.25f, depth, depth);  // A
        // C: entry about 27800 at the last column, 13800 at column 0 (the
        // mirrored camera shows x0 at the frame's right).
        plane(meshes[1], -0.05f, 1.05f, 2.3f, 5.0f);
        plane(meshes[2], -1.25f, 2.25f, depth, depth);  // D
        const Scene scene = madeScene(meshes, random);
        const float mirrored = -frameFocal(width, height);
        expectStripsMatch(scene, {0}, width, height, {{1, 1, false, 16}, {7, 2, false, 0}, {40, 2, true, 16}},
                          mirrored);

        Renderer whole(RendererOptions{width, height, 1});
        whole.camera().setFocal(mirrored);
        const Drawn reference = drawWhole(whole, scene, 0);
        Assembler display;
        display.width = width;
        display.height = height;
        display.rows = 1;
        StripOptions options;
        options.rows = 1;
        options.logEntries = 1;
        options.present = Assembler::present;
        options.user = &display;
        Renderer strips(RendererOptions{width, height, 1}, options);
        display.renderer = &strips;
        strips.camera().setFocal(mirrored);
        const Drawn d = drawStrips(strips, display, scene, 0);
        int differ = 0;
        for (int32_t y = 1; y < height; ++y) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
            differ += d.pixels[row] != reference.pixels[row];
            EXPECT_EQ(std::memcmp(&d.pixels[row + 1], &reference.pixels[row + 1], (width - 1) * sizeof(uint16_t)), 0)
                << "row " << y << " beyond column 0";
        }
        EXPECT_GT(differ, height / 2) << "column 0 of the rows below the first should read the row above";
        EXPECT_NE(d.error.find("logEntries"), std::string::npos) << d.error;
    }
}

// A display that sends each strip late, as one fed by DMA does: it releases
// the oldest strip it holds only when the renderer waits for a buffer, and
// checks first that the renderer left the strip's pixels alone meanwhile.
// With two buffers the renderer draws one strip while the display holds
// the other; it never draws into a buffer the display still holds.
TEST(StripFrames, StripBuffersAreDrawnAgainOnlyOnceReleased)
{
    if (!haveDemoData(HALVANE_DATA_DIR))
        GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(loadDemo(scene, g_templeScene, HALVANE_DATA_DIR));
    struct Held {
        const uint16_t* pixels;
        std::vector<uint16_t> copy;
        int32_t buffer;
    };
    struct LateDisplay {
        Renderer* renderer = nullptr;
        Assembler frame;
        std::deque<Held> held;
        int waits = 0, overwritten = 0;
    } late;
    for (int32_t buffers : {1, 2}) {
        SCOPED_TRACE(buffers);
        StripOptions options;
        options.rows = 40;
        options.buffers = buffers;
        options.user = &late;
        options.present = [](void* user, const Strip& s) {
            auto& d = *static_cast<LateDisplay*>(user);
            d.frame.take(s);
            const size_t n = static_cast<size_t>(s.y1 - s.y0) * static_cast<size_t>(s.width);
            d.held.push_back(Held{s.pixels, std::vector<uint16_t>(s.pixels, s.pixels + n), s.buffer});
        };
        options.wait = [](void* user) {
            auto& d = *static_cast<LateDisplay*>(user);
            ++d.waits;
            if (d.held.empty())
                return;
            const Held& h = d.held.front();
            d.overwritten += std::memcmp(h.pixels, h.copy.data(), h.copy.size() * sizeof(uint16_t)) != 0;
            d.renderer->stripDone(h.buffer);
            d.held.pop_front();
        };
        Renderer strips(RendererOptions{kDefaultWidth, kDefaultHeight, 1}, options);
        late = LateDisplay{};
        late.renderer = &strips;
        late.frame.renderer = &strips;
        late.frame.width = kDefaultWidth;
        late.frame.height = kDefaultHeight;
        late.frame.rows = 40;
        Renderer whole(RendererOptions{kDefaultWidth, kDefaultHeight, 1});
        for (int32_t key : {10, 300}) {
            late.frame.begin();
            renderSceneFrame(strips, scene, key, nullptr, FrameClears{true, true});
            EXPECT_EQ(pixelDifference(drawWhole(whole, scene, key).pixels, late.frame.pixels, kDefaultWidth), "");
            EXPECT_EQ(static_cast<int>(late.held.size()), buffers) << "strips still with the display";
        }
        EXPECT_EQ(late.overwritten, 0);
        EXPECT_GT(late.waits, 0);
    }
}

// What a renderer refuses, and what it keeps while it draws strips.
TEST(StripFrames, StripOptionsOutOfRangeAreRefused)
{
    Assembler display;
    const auto base = [&] {
        StripOptions o;
        o.rows = 8;
        o.present = Assembler::present;
        o.user = &display;
        return o;
    };
    struct Bad {
        const char* what;
        void (*change)(StripOptions&);
    };
    const Bad bad[] = {
        {"no rows", [](StripOptions& o) { o.rows = -1; }},
        {"more rows than a frame may have", [](StripOptions& o) { o.rows = kMaxFrameSide + 1; }},
        {"three buffers", [](StripOptions& o) { o.buffers = 3; }},
        {"no buffer", [](StripOptions& o) { o.buffers = 0; }},
        {"no log", [](StripOptions& o) { o.logEntries = 0; }},
        {"a negative store", [](StripOptions& o) { o.storedTriangles = -1; }},
        {"no present call", [](StripOptions& o) { o.present = nullptr; }},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        StripOptions o = base();
        b.change(o);
        Renderer renderer(RendererOptions{200, 100, 1}, o);
        EXPECT_NE(renderer.error().find("strips of"), std::string::npos) << renderer.error();
        EXPECT_NE(renderer.pixels(), nullptr) << "refused strips leave whole frames";
        EXPECT_EQ(renderer.strips().rows, 0);
        EXPECT_EQ(renderer.width(), 200);
        EXPECT_FALSE(renderer.setStrips(o));
        EXPECT_EQ(renderer.strips().rows, 0);
    }

    // In strips there is no frame to lend, nor one for the low-level calls.
    Renderer renderer(RendererOptions{200, 100, 1}, base());
    ASSERT_EQ(renderer.error(), "");
    EXPECT_EQ(renderer.pixels(), nullptr);
    EXPECT_EQ(renderer.strips().rows, 8);
    std::vector<uint16_t> lent(200 * 100);
    EXPECT_FALSE(renderer.lendPixels(lent.data(), 200));
    renderer.clearFrame();
    renderer.drawFlatTriangle(ScreenTriangle{}, 0xffff);
    EXPECT_TRUE(renderer.setSize(120, 90));
    EXPECT_EQ(renderer.pixels(), nullptr);
    // Back to whole frames: a frame of the size again.
    EXPECT_TRUE(renderer.setStrips(StripOptions{}));
    ASSERT_NE(renderer.pixels(), nullptr);
    EXPECT_EQ(renderer.width(), 120);
    EXPECT_TRUE(renderer.lendPixels(lent.data(), 200));
}

#if defined(HALVANE_HEAP_COUNT)
// Once a scene is prepared, frames in strips allocate nothing.
TEST(StripFrames, FramesInStripsAllocateNothing)
{
    if (!haveDemoData(HALVANE_DATA_DIR))
        GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
    installHeapCount();
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(loadDemo(scene, g_templeScene, HALVANE_DATA_DIR));
    Assembler display;
    display.width = kDefaultWidth;
    display.height = kDefaultHeight;
    display.rows = 40;
    display.begin();
    StripOptions options;
    options.rows = 40;
    options.buffers = 2;
    options.storedTriangles = 512;  // overrun: the strips clip the faces again
    options.present = [](void* user, const Strip& s) { static_cast<Assembler*>(user)->renderer->stripDone(s.buffer); };
    options.user = &display;
    Renderer renderer(RendererOptions{kDefaultWidth, kDefaultHeight, 1}, options);
    display.renderer = &renderer;
    ASSERT_TRUE(prepareScene(renderer, scene)) << renderer.error();
    resetHeapCount();
    setHeapCounting(true);
    for (int32_t key = 0; key < 40; ++key)
        renderSceneFrame(renderer, scene, key, nullptr, FrameClears{true, true});
    setHeapCounting(false);
    EXPECT_EQ(heapAllocations(), 0u);
}
#endif

}  // namespace
