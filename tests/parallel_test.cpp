// The pool of threads, and frames drawn by several threads against the
// one-thread frame at several frame sizes: every pixel and every depth
// entry, frame after frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <3dengine/platform/headless.h>
#include <3dengine/raster.h>
#include <3dengine/renderer.h>
#include <3dengine/scene.h>

#include "demo_scenes.h"
#include "frame/frame_pool.h"
#include "frame/renderer_state.h"
#include "private/thread_pool.h"
#include "renderer_support.h"

using namespace halvane;
using namespace renderer_support;

namespace {

// --- The pool ----------------------------------------------------------------

struct PoolRun {
    ThreadPool* pool;
    std::vector<int> ran;            // per index: times run
    std::vector<uint64_t> written;   // per index, before the barrier
    std::atomic<int> mismatches{0};  // after it, a value not seen
    uint64_t round = 0;
};

void poolJob(void* context, int index)
{
    PoolRun& r = *static_cast<PoolRun*>(context);
    ++r.ran[index];
    for (int pass = 0; pass < 3; ++pass) {
        r.written[index] = r.round * 16 + static_cast<uint64_t>(pass);
        r.pool->barrier();
        for (uint64_t w : r.written)
            if (w != r.round * 16 + static_cast<uint64_t>(pass))
                r.mismatches.fetch_add(1, std::memory_order_relaxed);
        r.pool->barrier();
    }
}

TEST(ThreadPool, RunsEveryIndexOnceAndItsBarrierOrdersWhatTheThreadsWrote)
{
    for (int threads : {1, 2, 3, 7, hardwareThreads()}) {
        SCOPED_TRACE(threads);
        ThreadPool pool(threads);
        ASSERT_EQ(pool.size(), threads);
        PoolRun r;
        r.pool = &pool;
        r.ran.assign(static_cast<size_t>(threads), 0);
        r.written.assign(static_cast<size_t>(threads), 0);
        constexpr int kRuns = 500;
        for (r.round = 1; r.round <= kRuns; ++r.round)
            pool.run(poolJob, &r);
        for (int n : r.ran)
            EXPECT_EQ(n, kRuns);
        EXPECT_EQ(r.mismatches.load(), 0);
    }
}

TEST(ThreadPool, AskedForNoThreadsRunsOnTheCaller)
{
    for (int threads : {-3, 0, 1}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), 1);
        std::thread::id ranOn;
        struct Context {
            std::thread::id* id;
        } context{&ranOn};
        pool.run([](void* c, int) { *static_cast<Context*>(c)->id = std::this_thread::get_id(); }, &context);
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
}

TEST(ThreadPool, RunsOnlyTheIndicesAskedFor)
{
    ThreadPool pool(7);
    ASSERT_EQ(pool.size(), 7);
    for (int count : {1, 2, 5, 7}) {
        SCOPED_TRACE(count);
        std::atomic<int> ran[7] = {};
        pool.run([](void* c, int index) { static_cast<std::atomic<int>*>(c)[index].fetch_add(1); }, ran, count);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(ran[i].load(), i < count ? 1 : 0) << "index " << i;
    }
    // Jobs of changing counts back to back: workers left out of one job (and
    // gone to sleep) take the next one they are in, and the barrier waits for
    // exactly the job's indices.
    PoolRun r;
    r.pool = &pool;
    r.ran.assign(7, 0);
    std::vector<int> expected(7, 0);
    const int counts[] = {7, 1, 3, 7, 2, 2, 6, 1, 7};
    for (r.round = 1; r.round <= 450; ++r.round) {
        const int count = counts[r.round % 9];
        r.written.assign(static_cast<size_t>(count), 0);
        if (r.round % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the idle workers asleep
        pool.run(poolJob, &r, count);
        for (int i = 0; i < count; ++i)
            ++expected[static_cast<size_t>(i)];
    }
    EXPECT_EQ(r.ran, expected);
    EXPECT_EQ(r.mismatches.load(), 0);
}

TEST(ThreadPool, ThreadCountsAreReadAsTheOptionsGiveThem)
{
    struct Case {
        const char* text;
        bool ok;
        int threads;
    };
    const Case cases[] = {{"0", true, 0},    {"1", true, 1},      {"7", true, 7},   {"1024", true, 1024},
                          {"1025", false, 0}, {"", false, 0},     {"-1", false, 0}, {"2x", false, 0},
                          {" 2", false, 0},   {"99999999999", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int threads = -5;
        EXPECT_EQ(parseRenderThreads(c.text, &threads), c.ok);
        EXPECT_EQ(threads, c.ok ? c.threads : -5);
    }
    int threads = -5;
    EXPECT_FALSE(parseRenderThreads(nullptr, &threads));
}

// --- Frames ------------------------------------------------------------------

struct Size {
    int32_t width, height;
};

std::string sizeName(const Size& s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// Frame sizes besides the default: odd sides, the smallest, twice the
// default, fewer rows than threads, and rows that the bands' first split
// (b * height / bands) cuts at odd rows for 2, 3 and 7 threads.
const Size kOtherSizes[] = {{317, 203}, {16, 16}, {640, 480}, {1000, 17}, {333, 111}};
constexpr Size kOddEdgeSize = {333, 111};

// The thread counts held to one thread: 2, 3, 7, every hardware thread, and
// on a frame of few rows more threads than rows.
std::vector<int32_t> threadCountsFor(int32_t height)
{
    std::vector<int32_t> counts = {2, 3, 7, hardwareThreads()};
    if (height < 64)
        counts.push_back(height + 7);
    return counts;
}

// The bands of the renderer's parallel frame tile its rows in order, one
// band per thread up to one per row, none empty. *oddEdge is set when a band
// starts on an odd row.
void expectBandsTileTheFrame(const Renderer& renderer, bool* oddEdge)
{
    const FramePool* pool = renderer.state().pool.get();
    ASSERT_NE(pool, nullptr) << renderer.threads() << " threads draw on one";
    EXPECT_EQ(pool->bandCount, std::min(renderer.threads(), renderer.height()));
    int32_t row = 0;
    for (int32_t b = 0; b < pool->bandCount; ++b) {
        EXPECT_EQ(pool->bands[b].firstRow, row) << "band " << b;
        EXPECT_GT(pool->bands[b].endRow, pool->bands[b].firstRow) << "band " << b;
        *oddEdge |= pool->bands[b].firstRow % 2 != 0;
        row = pool->bands[b].endRow;
    }
    EXPECT_EQ(row, renderer.height());
}

struct Played {
    std::vector<Frame> frames;
    uint64_t visibleFaces = 0;
    RasterStats raster{};
};

// Keys drawn in order from a black frame, with what they counted. On
// several threads the bands are checked before the first frame and after
// every frame (they move between frames).
Played play(Renderer& renderer, const Scene& scene, const std::vector<int32_t>& keys, uint32_t lightMs,
            bool* oddEdge)
{
    Played played;
    FrameStats stats;
    stats.raster = &played.raster;
    renderer.stats = &stats;
    renderer.clearFrame();
    const bool parallel = renderer.threads() > 1;
    if (parallel) {
        EXPECT_TRUE(bindScene(renderer.state(), scene)) << renderer.error();
        expectBandsTileTheFrame(renderer, oddEdge);
    }
    Headless headless;
    headless.clock = lightMs;
    const Shell shell = headlessShell(headless);
    for (int32_t key : keys) {
        drawSceneFrame(renderer, scene, key, shell);
        played.frames.push_back(capture(renderer));
        if (parallel)
            expectBandsTileTheFrame(renderer, oddEdge);
    }
    renderer.stats = nullptr;
    played.visibleFaces = stats.visibleFaces;
    return played;
}

// Draws keys in order with one thread, then with each thread count on the
// same renderer, at the given size (focal: the camera's focal length, 0 for
// the frame's own), and holds every frame, pixels and depth, to the
// one-thread frame of the same key, and what the frames counted (faces,
// triangles, spans, pixels) to its counts. Returns whether some band started
// on an odd row.
bool expectSameFramesAtEveryThreadCount(const Scene& scene, const std::vector<int32_t>& keys, uint32_t lightMs,
                                        Size size = {kDefaultWidth, kDefaultHeight}, float focal = 0.0f)
{
    SCOPED_TRACE(sizeName(size));
    Renderer renderer(RendererOptions{size.width, size.height, 1});
    EXPECT_EQ(renderer.error(), "");
    if (focal != 0.0f)
        renderer.camera().setFocal(focal);
    bool oddEdge = false;
    const Played reference = play(renderer, scene, keys, lightMs, &oddEdge);
    int drawn = 0;
    for (const Frame& frame : reference.frames)
        drawn += drawnPixels(frame);
    EXPECT_GT(drawn, 0) << "nothing drawn";
    for (int32_t threads : threadCountsFor(size.height)) {
        EXPECT_EQ(renderer.setThreads(threads), threads);
        const Played played = play(renderer, scene, keys, lightMs, &oddEdge);
        for (size_t k = 0; k < keys.size(); ++k)
            EXPECT_EQ(difference(reference.frames[k], played.frames[k]), "") << threads << " threads, key " << keys[k];
        EXPECT_EQ(played.visibleFaces, reference.visibleFaces) << threads << " threads";
        EXPECT_TRUE(played.raster == reference.raster) << threads << " threads";
    }
    return oddEdge;
}

void expectDemosMatch(const std::string& dataDir, const std::vector<int32_t>& keys,
                      Size size = {kDefaultWidth, kDefaultHeight}, bool* oddEdge = nullptr)
{
    for (const SceneTable* demo : {&g_templeScene, &g_tieScene}) {
        SCOPED_TRACE(demo->program);
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(loadDemo(scene, *demo, dataDir));
        std::vector<int32_t> wrapped;
        for (int32_t key : keys)
            wrapped.push_back(key % demo->keyCount);
        const bool odd = expectSameFramesAtEveryThreadCount(scene, wrapped, 73000, size);
        if (oddEdge)
            *oddEdge |= odd;
    }
}

TEST(ParallelFrame, DemoFramesAtDetailOneMatchTheOneThreadFrame)
{
    if (!haveDemoData(HALVANE_DATA_DIR))
        GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
    // Keys drawn in order: temple_demo keeps what no object covers.
    std::vector<int32_t> keys;
    for (int32_t key = 0; key < 500; key += 23)
        keys.push_back(key);
    expectDemosMatch(HALVANE_DATA_DIR, keys);
}

#if defined(HALVANE_SCENEGEN) && !defined(HALVANE_EMULATOR)
TEST(ParallelFrame, DemoFramesAtDetailFourMatchTheOneThreadFrame)
{
    const std::string dir = testing::TempDir() + "halvane_detail4_" + std::to_string(getpid());
    const std::string command = std::string("\"") + HALVANE_SCENEGEN + "\" \"" + dir + "\" --detail 4 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expectDemosMatch(dir, {0, 61, 150, 233, 377, 440});
    std::filesystem::remove_all(dir);
}
#endif

TEST(ParallelFrame, DemoFramesAtOtherSizesMatchTheOneThreadFrame)
{
    if (!haveDemoData(HALVANE_DATA_DIR))
        GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
    for (const Size& size : kOtherSizes) {
        bool oddEdge = false;
        expectDemosMatch(HALVANE_DATA_DIR, {0, 61, 150, 233, 377, 440}, size, &oddEdge);
        if (size.width == kOddEdgeSize.width && size.height == kOddEdgeSize.height) {
            EXPECT_TRUE(oddEdge) << sizeName(size) << ": no band started on an odd row";
        }
    }
}

// --- Scenes made here ----------------------------------------------------------

void expectSameFrame(const Scene& scene, const char* what, Size size = {kDefaultWidth, kDefaultHeight},
                     float focal = 0.0f)
{
    SCOPED_TRACE(what);
    expectSameFramesAtEveryThreadCount(scene, {0, 0}, 4321, size, focal);
}

// Random triangles of every size, many beyond the screen or the near plane,
// twelve scenes at the default size and two at each other size.
TEST(ParallelFrame, RandomScenesMatchTheOneThreadFrame)
{
    std::mt19937 random(20261222);
    std::vector<Size> sizes(12, Size{kDefaultWidth, kDefaultHeight});
    for (const Size& size : kOtherSizes)
        sizes.insert(sizes.end(), 2, size);
    for (size_t trial = 0; trial < sizes.size(); ++trial) {
        SCOPED_TRACE(trial);
        const float w = static_cast<float>(sizes[trial].width), h = static_cast<float>(sizes[trial].height);
        const auto at = [&](float x, float y, float z) {
            return onScreen(x, y, z, sizes[trial].width, sizes[trial].height);
        };
        std::uniform_real_distribution<float> x(-0.625f * w, 1.625f * w), y(-0.625f * h, 1.625f * h), z(0.5f, 40.0f);
        std::uniform_int_distribution<int> count(1, 600);
        std::vector<CornerMesh> meshes(1 + trial % 4);
        for (CornerMesh& mesh : meshes) {
            const int triangles = count(random);
            for (int t = 0; t < triangles; ++t) {
                const Vec3 a = at(x(random), y(random), z(random));
                const float extent = (trial % 3 == 0 ? 1.25f : 0.125f) * w;
                std::uniform_real_distribution<float> d(-extent, extent);
                const Vec3 b = at(x(random) * 0.1f + d(random), y(random) * 0.1f + d(random), z(random));
                const Vec3 c = at(x(random) * 0.1f + d(random), y(random) * 0.1f + d(random), z(random));
                mesh.add(a, Vec3{a.x + b.x, a.y + b.y - b.y * 0.5f, a.z + b.z}, Vec3{a.x + c.x, a.y, a.z + c.z},
                         random);
            }
        }
        expectSameFrame(madeScene(meshes, random), "random", sizes[trial]);
    }
}

// Faces whose fans overfill a chunk's slot, so the bands clip the rest of
// each chunk themselves: triangles larger than the screen whose edges all
// cross it (fans of four or five), and small ones over the top left corner
// (cut by two planes into fans of three), faces enough that 2, 3 and 7
// threads clip them in chunks larger than 128 faces.
TEST(ParallelFrame, ChunksClippedBeyondTheirSlotMatch)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> turn(0.0f, 6.2831853f), z(2.5f, 30.0f), jitter(-1.5f, 1.5f);
    std::vector<CornerMesh> large(1);
    for (int i = 0; i < 400; ++i) {
        const float a = turn(random), depth = z(random);
        Vec3 corners[3];
        for (int k = 0; k < 3; ++k) {
            const float angle = a + 2.0943951f * static_cast<float>(k);  // clockwise on the screen (y down)
            corners[k] = onScreen(160.0f + 260.0f * std::cos(angle), 120.0f + 260.0f * std::sin(angle), depth);
        }
        large[0].add(corners[0], corners[1], corners[2], random);
    }
    expectSameFrame(madeScene(large, random), "larger than the screen");
    std::vector<CornerMesh> corner(1);
    for (int i = 0; i < 40000; ++i) {
        const float depth = z(random);
        corner[0].add(onScreen(-8.0f + jitter(random), -8.0f + jitter(random), depth),
                      onScreen(12.0f + jitter(random), 3.0f + jitter(random), depth),
                      onScreen(3.0f + jitter(random), 12.0f + jitter(random), depth), random);
    }
    expectSameFrame(madeScene(corner, random), "over the corner");
}

// Two planes at one depth, drawn one after the other, and a slanted one
// through them, seen by a mirrored camera (a negative focal length): its
// frustum no longer bounds the projection, so the triangles reach beyond the
// frame on every side and every row's span starts at column 0, where the
// depth test ties with the entry the row above leaves in its last column, in
// whatever band each row falls. (With the frustum of a positive focal length
// nothing reaches column 0.) At these depths the fraction of the inverse
// depth lies below its integer part: the second plane loses every tie
// against an entry of the first and would win against a smaller left entry.
// At every frame size: the entry handed across a band edge is the last of
// the row above, wherever the width puts it.
TEST(ParallelFrame, TiesAtColumnZeroAcrossBandEdgesMatch)
{
    std::mt19937 random(7);
    std::vector<Size> sizes = {{kDefaultWidth, kDefaultHeight}};
    sizes.insert(sizes.end(), std::begin(kOtherSizes), std::end(kOtherSizes));
    for (const Size& size : sizes) {
        const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
        const auto at = [&](float x, float y, float z) { return onScreen(x * w, y * h, z, size.width, size.height); };
        for (float depth : {3.99999f, 7.9999f, 15.9999f}) {
            SCOPED_TRACE(depth);
            std::vector<CornerMesh> meshes(3);
            const Vec3 tl = at(-1.25f, -1.25f, depth), tr = at(2.25f, -1.25f, depth);
            const Vec3 bl = at(-1.25f, 2.25f, depth), br = at(2.25f, 2.25f, depth);
            // Both windings, the diagonals crossed between the planes.
            meshes[0].add(tl, tr, bl, random);
            meshes[0].add(tr, br, bl, random);
            meshes[0].add(tl, bl, tr, random);
            meshes[0].add(tr, bl, br, random);
            meshes[1].add(tl, br, bl, random);
            meshes[1].add(tl, tr, br, random);
            meshes[1].add(tl, bl, br, random);
            meshes[1].add(tl, br, tr, random);
            const Vec3 a = at(-1.25f, -1.25f, depth * 0.97f), b = at(2.25f, 0.5f, depth);
            const Vec3 c = at(-1.25f, 2.25f, depth * 1.03f);
            meshes[2].add(a, b, c, random);
            meshes[2].add(a, c, b, random);
            const Scene scene = madeScene(meshes, random);
            const float mirrored = -frameFocal(size.width, size.height);
            {
                Renderer one(RendererOptions{size.width, size.height, 1});
                one.camera().setFocal(mirrored);
                const Frame frame = playKeys(one, scene, {0}, 0).back();
                int columnZero = 0;
                for (int32_t y = 0; y < size.height; ++y)
                    columnZero += frame.depth[static_cast<size_t>(y) * static_cast<size_t>(size.width)] != 0;
                EXPECT_EQ(columnZero, size.height) << sizeName(size);
            }
            expectSameFrame(scene, "ties", size, mirrored);
        }
    }
}

// All the work in a band of a few rows; and more threads than rows of work.
TEST(ParallelFrame, WorkInOneBandAndMoreThreadsThanRowsMatch)
{
    std::mt19937 random(11);
    std::vector<CornerMesh> meshes(1);
    for (int i = 0; i < 40; ++i)
        meshes[0].add(onScreen(5.0f + 7 * i, 100.2f, 9), onScreen(9.0f + 7 * i, 102.1f, 8.5f),
                      onScreen(2.0f + 7 * i, 103.7f, 9.5f), random);
    const Scene scene = madeScene(meshes, random);
    expectSameFrame(scene, "one band");
    Renderer renderer(RendererOptions{kDefaultWidth, kDefaultHeight, 1});
    const Frame reference = playKeys(renderer, scene, {0}, 0).back();
    for (int32_t threads : {48, 240}) {
        EXPECT_EQ(renderer.setThreads(threads), threads);
        EXPECT_EQ(difference(reference, playKeys(renderer, scene, {0}, 0).back()), "") << threads << " threads";
    }
}

// A scene filled in code over several keys: two of its three objects share
// one mesh and one material, every object and the camera move from key to
// key, and one object is larger than a chunk.
TEST(ParallelFrame, SceneBuiltInCodeMatchesTheOneThreadFrame)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> x(-100.0f, 420.0f), y(-80.0f, 320.0f), z(3.0f, 30.0f), d(-25.0f, 25.0f);
    CornerMesh shared, large;
    for (int i = 0; i < 300; ++i) {
        const Vec3 a = onScreen(x(random), y(random), z(random));
        shared.add(a, Vec3{a.x + 0.02f * d(random), a.y, a.z + 0.02f * d(random)},
                   Vec3{a.x + 0.02f * d(random), a.y + 0.01f * d(random), a.z - 0.04f * d(random)}, random);
    }
    for (int i = 0; i < 3000; ++i) {
        const float depth = z(random);
        const float px = x(random), py = y(random);
        large.add(onScreen(px, py, depth), onScreen(px + 30.0f, py + d(random), depth),
                  onScreen(px + d(random), py + 30.0f, depth + 0.1f * d(random)), random);
    }
    Scene scene;
    scene.program = "made in code";
    scene.keyCount = 4;
    scene.clearsFrame = false;
    const auto mesh = shared.build();
    const auto material = randomMaterial(random);
    scene.objects.push_back({"first", mesh, material, {}});
    scene.objects.push_back({"large", large.build(), randomMaterial(random), {}});
    scene.objects.push_back({"second", mesh, material, {}});
    for (int32_t k = 0; k < scene.keyCount; ++k) {
        const float t = 0.3f * static_cast<float>(k), c = std::cos(t), s = std::sin(t);
        for (size_t j = 0; j < scene.objects.size(); ++j) {
            const float shift = static_cast<float>(j) - 1.0f;
            scene.objects[j].track.push_back(
                ObjectKey{{c, -s, 0, s, c, 0, 0, 0, 1}, {shift * 2.0f, shift * static_cast<float>(k), 0.5f * shift}});
        }
        scene.cameraTrack.push_back(
            CameraKey{{0.2f * static_cast<float>(k), 10, 0}, {0, -2.0f * static_cast<float>(k), 0.5f}, 7.0f * k, 0});
    }
    std::string error;
    ASSERT_TRUE(checkScene(scene, &error)) << error;
    expectSameFramesAtEveryThreadCount(scene, {0, 1, 2, 3, 1}, 2500);
}

// The stop flag raised from another thread at any moment: runScene ends
// after the frame it is drawing, and every frame shown is whole.
TEST(ParallelFrame, StopFlagMidFrameEndsTheLoopWithWholeFrames)
{
    if (!haveDemoData(HALVANE_DATA_DIR))
        GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
    const SceneFiles files{HALVANE_DATA_DIR};
    // The one-thread frames of every key at clock 0 (tie_demo clears its
    // frame: after the last key the loop shows key 0's frame again).
    auto hash = [](const uint16_t* pixels, int32_t width, int32_t height, int32_t stride) {
        uint64_t h = 0xcbf29ce484222325ull;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                h = (h ^ pixels[static_cast<size_t>(y) * static_cast<size_t>(stride) + x]) * 0x100000001b3ull;
        return h;
    };
    std::vector<uint64_t> reference;
    {
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(loadDemo(scene, g_tieScene, HALVANE_DATA_DIR));
        Renderer renderer(RendererOptions{kDefaultWidth, kDefaultHeight, 1});
        Headless headless;
        const Shell shell = headlessShell(headless);
        for (int32_t key = 0; key < g_tieScene.keyCount; ++key) {
            drawSceneFrame(renderer, scene, key, shell);
            reference.push_back(hash(renderer.pixels(), renderer.width(), renderer.height(), renderer.stride()));
        }
    }
    struct Watch {
        uint64_t (*hash)(const uint16_t*, int32_t, int32_t, int32_t);
        const std::vector<uint64_t>* reference;
        uint64_t shown = 0;  // the render thread's
        int torn = 0;
        std::atomic<uint64_t> presented{0};  // for the thread that stops
    };
    for (int stopAfterUs : {0, 150, 700, 2500}) {
        SCOPED_TRACE(stopAfterUs);
        Headless headless;
        Watch watch;
        watch.hash = hash;
        watch.reference = &reference;
        headless.onPresent = [](const uint16_t* pixels, int32_t width, int32_t height, int32_t stride, void* user) {
            Watch& w = *static_cast<Watch*>(user);
            w.torn += w.hash(pixels, width, height, stride) != (*w.reference)[w.shown % w.reference->size()];
            ++w.shown;
            w.presented.store(w.shown, std::memory_order_release);
        };
        headless.onPresentUser = &watch;
        const Shell shell = headlessShell(headless);
        Scene scene;
        Renderer renderer(RendererOptions{kDefaultWidth, kDefaultHeight, 7});
        std::thread stopper([&] {
            while (watch.presented.load(std::memory_order_acquire) < 3)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(stopAfterUs));
            headless.running.store(0);
        });
        std::string error;
        EXPECT_EQ(runScene(renderer, scene, g_tieScene, shell, &error, files), 1) << error;
        stopper.join();
        EXPECT_EQ(renderer.threads(), 7);
        EXPECT_GE(watch.shown, 3u);
        EXPECT_EQ(watch.torn, 0);
    }
}

}  // namespace
