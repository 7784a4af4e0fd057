// The pool of threads, and frames drawn by several threads against the
// one-thread frame: every pixel and every depth entry, frame after frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "private/clip.h"
#include "demo_scenes.h"
#include <3dengine/fileio.h>
#include <3dengine/platform/headless.h>
#include <3dengine/raster.h>
#include <3dengine/scene.h>
#include "private/thread_pool.h"

using namespace halvane;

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

struct Frame {
    std::vector<uint16_t> pixels;
    std::vector<int16_t> depth;
};

Frame capture(const Scene& scene)
{
    return Frame{std::vector<uint16_t>(scene.frameBuffer, scene.frameBuffer + kScreenPixels),
                 std::vector<int16_t>(g_depthBuffer, g_depthBuffer + kScreenPixels)};
}

// The first place two frames differ, "" when they do not.
std::string difference(const Frame& a, const Frame& b)
{
    for (int i = 0; i < kScreenPixels; ++i) {
        if (a.pixels[i] != b.pixels[i])
            return "pixel (" + std::to_string(i % kScreenWidth) + ", " + std::to_string(i / kScreenWidth) + ")";
        if (a.depth[i] != b.depth[i])
            return "depth (" + std::to_string(i % kScreenWidth) + ", " + std::to_string(i / kScreenWidth) + ")";
    }
    return "";
}

const std::vector<int> kThreadCounts = {2, 3, 7, hardwareThreads()};

// Draws keys in order (from a black frame) with each thread count and holds
// every frame, pixels and depth, to the one-thread frame of the same key, and
// what the frames counted (faces, triangles, spans, pixels) to its counts.
void expectSameFramesAtEveryThreadCount(Scene& scene, const std::vector<int32_t>& keys, uint32_t lightMs)
{
    Headless headless;
    headless.clock = lightMs;
    const Shell shell = headlessShell(headless);
    struct Played {
        std::vector<Frame> frames;
        uint64_t visibleFaces;
        RasterStats raster;
    };
    auto play = [&](int threads) {
        EXPECT_EQ(setRenderThreads(scene, threads), threads);
        std::memset(scene.frameBuffer, 0, kFrameBufferBytes);
        Played played{{}, 0, RasterStats{}};
        FrameStats stats;
        stats.raster = &played.raster;
        scene.stats = &stats;
        for (int32_t key : keys) {
            drawSceneFrame(scene, key, shell);
            played.frames.push_back(capture(scene));
        }
        scene.stats = nullptr;
        played.visibleFaces = stats.visibleFaces;
        return played;
    };
    const Played reference = play(1);
    for (int threads : kThreadCounts) {
        const Played played = play(threads);
        for (size_t k = 0; k < keys.size(); ++k)
            EXPECT_EQ(difference(reference.frames[k], played.frames[k]), "") << threads << " threads, key " << keys[k];
        EXPECT_EQ(played.visibleFaces, reference.visibleFaces) << threads << " threads";
        EXPECT_TRUE(played.raster == reference.raster) << threads << " threads";
    }
}

bool haveDemoData(const std::string& dir)
{
    return std::filesystem::exists(dir + "/halvane.vue") || std::filesystem::exists(dir + "/tie.vue");
}

void expectDemosMatch(const std::string& dataDir, const std::vector<int32_t>& keys)
{
    setDataDirectory(dataDir.c_str());
    for (const SceneTable* demo : {&g_templeScene, &g_tieScene}) {
        SCOPED_TRACE(demo->program);
        Scene scene;
        ASSERT_EQ(loadScene(scene, *demo), 1) << scene.error;
        std::vector<int32_t> wrapped;
        for (int32_t key : keys)
            wrapped.push_back(key % demo->keyCount);
        expectSameFramesAtEveryThreadCount(scene, wrapped, 73000);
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

// --- Scenes made here ----------------------------------------------------------

// A mesh of triangles given corner by corner, and a texture of random
// palette indices under a palette of random colours.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<TexCoord> texels;
    std::vector<int32_t> indices;

    void add(const Vec3& a, const Vec3& b, const Vec3& c, std::mt19937& random)
    {
        std::uniform_real_distribution<float> uv(-300.0f, 600.0f);
        for (const Vec3& p : {a, b, c}) {
            indices.push_back(static_cast<int32_t>(positions.size()));
            positions.push_back(p);
            texels.push_back({uv(random), uv(random)});
        }
    }
};

// A scene over objects built in code: one key, the identity placement, the
// camera at the origin looking along +y (z up).
class MadeScene {
public:
    explicit MadeScene(const std::vector<Mesh>& meshes, std::mt19937& random)
    {
        table_ = SceneTable{"made", "made.vue", 1, nullptr, static_cast<int32_t>(meshes.size()), true};
        scene_.table = &table_;
        scene_.frameBuffer = new uint16_t[kScreenPixels]();
        EXPECT_EQ(allocDepthBuffer(), 1);
        std::vector<uint8_t> indices(256 * 256), palette(256 * 3);
        for (const Mesh& mesh : meshes) {
            for (uint8_t& i : indices)
                i = static_cast<uint8_t>(random());
            for (uint8_t& c : palette)
                c = static_cast<uint8_t>(random() % 90);
            auto* object = new Object3D;
            EXPECT_EQ(object->build(mesh.positions.data(), mesh.texels.data(),
                                    static_cast<int32_t>(mesh.positions.size()), mesh.indices.data(),
                                    static_cast<int32_t>(mesh.indices.size() / 3)),
                      1)
                << object->error;
            EXPECT_EQ(object->attachTexture(indices.data(), palette.data()), 1) << object->error;
            scene_.objects.push_back(object);
            auto* key = new ObjectKey[1];
            *key = ObjectKey{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
            scene_.objectTracks.push_back(key);
        }
        scene_.cameraTrack = new CameraKey[1];
        scene_.cameraTrack[0] = CameraKey{{0, 1, 0}, {0, 0, 0}, 0, 0};
    }
    Scene& scene() { return scene_; }

private:
    SceneTable table_;
    Scene scene_;
};

// A point on the screen, at camera distance z: (x, y) in pixels from the
// top left corner (z up in the world, so y grows downward as -z).
Vec3 onScreen(float x, float y, float z)
{
    return Vec3{(x - 160.0f) * z / 256.0f, z, (120.0f - y) * z / 256.0f};
}

void expectSameFrame(Scene& scene, const char* what)
{
    SCOPED_TRACE(what);
    expectSameFramesAtEveryThreadCount(scene, {0, 0}, 4321);
}

TEST(ParallelFrame, RandomScenesMatchTheOneThreadFrame)
{
    std::mt19937 random(20261222);
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        std::uniform_real_distribution<float> x(-200.0f, 520.0f), y(-150.0f, 390.0f), z(0.5f, 40.0f);
        std::uniform_int_distribution<int> count(1, 600);
        std::vector<Mesh> meshes(1 + trial % 4);
        for (Mesh& mesh : meshes) {
            const int triangles = count(random);
            for (int t = 0; t < triangles; ++t) {
                // Triangles of every size, many beyond the screen or the near plane.
                const Vec3 a = onScreen(x(random), y(random), z(random));
                const float size = trial % 3 == 0 ? 400.0f : 40.0f;
                std::uniform_real_distribution<float> d(-size, size);
                const Vec3 b = onScreen(x(random) * 0.1f + d(random), y(random) * 0.1f + d(random), z(random));
                const Vec3 c = onScreen(x(random) * 0.1f + d(random), y(random) * 0.1f + d(random), z(random));
                mesh.add(a, Vec3{a.x + b.x, a.y + b.y - b.y * 0.5f, a.z + b.z}, Vec3{a.x + c.x, a.y, a.z + c.z},
                         random);
            }
        }
        MadeScene made(meshes, random);
        expectSameFrame(made.scene(), "random");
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
    std::vector<Mesh> large(1);
    for (int i = 0; i < 400; ++i) {
        const float a = turn(random), depth = z(random);
        Vec3 corners[3];
        for (int k = 0; k < 3; ++k) {
            const float angle = a + 2.0943951f * static_cast<float>(k);  // clockwise on the screen (y down)
            corners[k] = onScreen(160.0f + 260.0f * std::cos(angle), 120.0f + 260.0f * std::sin(angle), depth);
        }
        large[0].add(corners[0], corners[1], corners[2], random);
    }
    MadeScene overScreen(large, random);
    expectSameFrame(overScreen.scene(), "larger than the screen");
    std::vector<Mesh> corner(1);
    for (int i = 0; i < 40000; ++i) {
        const float depth = z(random);
        corner[0].add(onScreen(-8.0f + jitter(random), -8.0f + jitter(random), depth),
                      onScreen(12.0f + jitter(random), 3.0f + jitter(random), depth),
                      onScreen(3.0f + jitter(random), 12.0f + jitter(random), depth), random);
    }
    MadeScene overCorner(corner, random);
    expectSameFrame(overCorner.scene(), "over the corner");
}

// Two planes at one depth, drawn one after the other, and a slanted one
// through them, seen by a mirrored camera (a negative focal length): its
// frustum no longer bounds the projection, so the triangles reach beyond the
// screen on every side and every row's span starts at column 0, where the
// depth test ties with the entry the row above leaves at column 319, in
// whatever band each row falls. (With the frustum of a positive focal length
// nothing reaches column 0.) At these depths the fraction of the inverse
// depth lies below its integer part: the second plane loses every tie
// against an entry of the first and would win against a smaller left entry.
TEST(ParallelFrame, TiesAtColumnZeroAcrossBandEdgesMatch)
{
    std::mt19937 random(7);
    for (float depth : {3.99999f, 7.9999f, 15.9999f}) {
        SCOPED_TRACE(depth);
        std::vector<Mesh> meshes(3);
        const Vec3 tl = onScreen(-400, -300, depth), tr = onScreen(724, -300, depth);
        const Vec3 bl = onScreen(-400, 544, depth), br = onScreen(724, 544, depth);
        // Both windings, the diagonals crossed between the planes.
        meshes[0].add(tl, tr, bl, random);
        meshes[0].add(tr, br, bl, random);
        meshes[0].add(tl, bl, tr, random);
        meshes[0].add(tr, bl, br, random);
        meshes[1].add(tl, br, bl, random);
        meshes[1].add(tl, tr, br, random);
        meshes[1].add(tl, bl, br, random);
        meshes[1].add(tl, br, tr, random);
        const Vec3 a = onScreen(-400, -300, depth * 0.97f), b = onScreen(724, 120, depth);
        const Vec3 c = onScreen(-400, 544, depth * 1.03f);
        meshes[2].add(a, b, c, random);
        meshes[2].add(a, c, b, random);
        MadeScene made(meshes, random);
        made.scene().camera.setFocal(-256.0f);
        Headless headless;
        const Shell shell = headlessShell(headless);
        setRenderThreads(made.scene(), 1);
        drawSceneFrame(made.scene(), 0, shell);
        int columnZero = 0;
        for (int y = 0; y < kScreenHeight; ++y)
            columnZero += g_depthBuffer[y * kScreenWidth] != 0;
        EXPECT_EQ(columnZero, kScreenHeight);
        expectSameFrame(made.scene(), "ties");
    }
    setupFrustum(256.0f, kScreenWidth, kScreenHeight);  // the camera's own again
}

// All the work in a band of a few rows; and more threads than rows of work.
TEST(ParallelFrame, WorkInOneBandAndMoreThreadsThanRowsMatch)
{
    std::mt19937 random(11);
    std::vector<Mesh> meshes(1);
    for (int i = 0; i < 40; ++i)
        meshes[0].add(onScreen(5.0f + 7 * i, 100.2f, 9), onScreen(9.0f + 7 * i, 102.1f, 8.5f),
                      onScreen(2.0f + 7 * i, 103.7f, 9.5f), random);
    MadeScene made(meshes, random);
    expectSameFrame(made.scene(), "one band");
    Scene& scene = made.scene();
    Headless headless;
    const Shell shell = headlessShell(headless);
    EXPECT_EQ(setRenderThreads(scene, 1), 1);
    drawSceneFrame(scene, 0, shell);
    const Frame reference = capture(scene);
    for (int threads : {48, 240}) {
        EXPECT_EQ(setRenderThreads(scene, threads), threads);
        drawSceneFrame(scene, 0, shell);
        EXPECT_EQ(difference(reference, capture(scene)), "") << threads << " threads";
    }
}

// The stop flag raised from another thread at any moment: runScene ends
// after the frame it is drawing, and every frame shown is whole.
TEST(ParallelFrame, StopFlagMidFrameEndsTheLoopWithWholeFrames)
{
    if (!haveDemoData(HALVANE_DATA_DIR))
        GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
    setDataDirectory(HALVANE_DATA_DIR);
    // The one-thread frames of every key at clock 0 (tie_demo clears its
    // frame: after the last key the loop shows key 0's frame again).
    auto hash = [](const uint16_t* pixels) {
        uint64_t h = 0xcbf29ce484222325ull;
        for (int i = 0; i < kScreenPixels; ++i)
            h = (h ^ pixels[i]) * 0x100000001b3ull;
        return h;
    };
    std::vector<uint64_t> reference;
    {
        Scene scene;
        scene.threads = 1;
        ASSERT_EQ(loadScene(scene, g_tieScene), 1) << scene.error;
        Headless headless;
        const Shell shell = headlessShell(headless);
        for (int32_t key = 0; key < g_tieScene.keyCount; ++key) {
            drawSceneFrame(scene, key, shell);
            reference.push_back(hash(scene.frameBuffer));
        }
    }
    struct Watch {
        uint64_t (*hash)(const uint16_t*);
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
        headless.onPresent = [](const uint16_t* pixels, void* user) {
            Watch& w = *static_cast<Watch*>(user);
            w.torn += w.hash(pixels) != (*w.reference)[w.shown % w.reference->size()];
            ++w.shown;
            w.presented.store(w.shown, std::memory_order_release);
        };
        headless.onPresentUser = &watch;
        const Shell shell = headlessShell(headless);
        Scene scene;
        scene.threads = 7;
        std::thread stopper([&] {
            while (watch.presented.load(std::memory_order_acquire) < 3)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(stopAfterUs));
            headless.running.store(0);
        });
        EXPECT_EQ(runScene(scene, g_tieScene, shell), 1) << scene.error;
        stopper.join();
        EXPECT_EQ(renderThreads(scene), 7);
        EXPECT_GE(watch.shown, 3u);
        EXPECT_EQ(watch.torn, 0);
    }
}

}  // namespace
