// Renderers as values: a fresh renderer's frame, frames of any size and a
// size changed on a live renderer, pixels lent with a stride of their own,
// several renderers in one process (one after the other and at the same
// time, over one scene or several), and one renderer going from scene to
// scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <3dengine/camera.h>
#include <3dengine/platform/headless.h>
#include <3dengine/raster.h>
#include <3dengine/renderer.h>
#include <3dengine/scene.h>

#include "demo_scenes.h"
#include "private/depth_buffer.h"
#include "frame/renderer_state.h"
#include "renderer_support.h"

using namespace halvane;
using namespace renderer_support;

namespace {

struct Size {
    int32_t width, height;
};

std::string sizeName(int32_t width, int32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// The demo scenes, loaded once for the tests that draw them.
class DemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!haveDemoData(HALVANE_DATA_DIR))
            return;
        temple_ = new Scene;
        tie_ = new Scene;
        std::string error;
        if (!loadScene(*temple_, g_templeScene, &error, SceneFiles{HALVANE_DATA_DIR}) ||
            !loadScene(*tie_, g_tieScene, &error, SceneFiles{HALVANE_DATA_DIR}))
            loadError_ = new std::string(error);
    }
    static void TearDownTestSuite()
    {
        delete temple_;
        delete tie_;
        delete loadError_;
        temple_ = tie_ = nullptr;
        loadError_ = nullptr;
    }
    void SetUp() override
    {
        if (!temple_)
            GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
        ASSERT_EQ(loadError_, nullptr) << *loadError_;
    }
    const Scene& temple() const { return *temple_; }
    const Scene& tie() const { return *tie_; }

private:
    static Scene* temple_;
    static Scene* tie_;
    static std::string* loadError_;
};

Scene* DemoTest::temple_ = nullptr;
Scene* DemoTest::tie_ = nullptr;
std::string* DemoTest::loadError_ = nullptr;

constexpr uint32_t kLightMs = 73000;

// What a fresh renderer of the size and threads draws of the keys.
std::vector<Frame> freshFrames(const Scene& scene, const std::vector<int32_t>& keys, Size size, int32_t threads,
                               const CameraKey* camera = nullptr)
{
    Renderer fresh(RendererOptions{size.width, size.height, threads});
    EXPECT_EQ(fresh.error(), "");
    return playKeys(fresh, scene, keys, kLightMs, camera);
}

void expectSameFrames(const std::vector<Frame>& expected, const std::vector<Frame>& actual)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(difference(expected[k], actual[k]), "") << "frame " << k;
}

using RendererFrames = DemoTest;
using TwoRenderers = DemoTest;

}  // namespace

// A renderer starts with a black frame and every depth entry far, at any
// size, its camera set up for the frame.
TEST(Renderer, FreshRendererHasABlackFrameAndAClearDepthBuffer)
{
    const Size sizes[] = {{kDefaultWidth, kDefaultHeight}, {16, 16}, {317, 203}, {1000, 17}, {4096, 16}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(sizeName(size.width, size.height));
        const Renderer renderer(RendererOptions{size.width, size.height, 1});
        EXPECT_EQ(renderer.error(), "");
        ASSERT_EQ(renderer.width(), size.width);
        ASSERT_EQ(renderer.height(), size.height);
        EXPECT_EQ(renderer.stride(), size.width);
        const size_t pixels = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
        EXPECT_EQ(std::count(renderer.pixels(), renderer.pixels() + pixels, 0), static_cast<ptrdiff_t>(pixels));
        const int16_t* depth = renderer.state().depth.entries;
        EXPECT_EQ(depth[-1], 0);
        EXPECT_EQ(std::count(depth, depth + pixels + kDepthTail, 0), static_cast<ptrdiff_t>(pixels + kDepthTail));
        EXPECT_EQ(renderer.camera().focal, frameFocal(size.width, size.height));
        EXPECT_EQ(renderer.camera().frustum.width, size.width);
        EXPECT_EQ(renderer.camera().frustum.height, size.height);
    }
}

// A size changed on a renderer that has drawn a scene (on its threads)
// draws, from then on, exactly what a fresh renderer of that size draws: a
// new black frame and depth buffer, the camera's focal length the frame's,
// the threads' bands cut for the new rows.
TEST_F(RendererFrames, SetSizeOnALiveRendererDrawsWhatAFreshRendererOfThatSizeDraws)
{
    struct Case {
        Size from, to;
        int32_t threads;
    };
    const Case cases[] = {
        {{320, 240}, {640, 480}, 1},  {{320, 240}, {317, 203}, 7}, {{640, 480}, {16, 16}, 3},
        {{16, 16}, {1000, 17}, 0},    {{333, 111}, {320, 240}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sizeName(c.from.width, c.from.height) + " to " + sizeName(c.to.width, c.to.height) + ", " +
                     std::to_string(c.threads) + " threads");
        for (const Scene* scene : {&temple(), &tie()}) {
            SCOPED_TRACE(scene->program);
            Renderer renderer(RendererOptions{c.from.width, c.from.height, c.threads});
            playKeys(renderer, *scene, {0, 61}, kLightMs);
            renderer.camera().setFocal(100.0f);
            ASSERT_TRUE(renderer.setSize(c.to.width, c.to.height)) << renderer.error();
            EXPECT_EQ(renderer.width(), c.to.width);
            EXPECT_EQ(renderer.height(), c.to.height);
            EXPECT_EQ(renderer.stride(), c.to.width);
            EXPECT_EQ(renderer.camera().focal, frameFocal(c.to.width, c.to.height));
            expectSameFrames(freshFrames(*scene, {150, 233}, c.to, c.threads),
                             playKeys(renderer, *scene, {150, 233}, kLightMs));
        }
    }
}

// A side outside 16 .. 4096 is refused with a message naming the size; the
// renderer keeps its size, its frame and what it draws. A renderer made with
// such a size is the default one, with the same message.
TEST_F(RendererFrames, SizesOutsideTheRangeAreRefusedAndTheOldSizeKept)
{
    const Size refused[] = {{15, 240}, {320, 15}, {4097, 240}, {320, 4097}, {0, 0}, {-320, 240}, {320, INT32_MIN}};
    Renderer renderer(RendererOptions{317, 203, 3});
    const std::vector<Frame> before = playKeys(renderer, temple(), {40}, kLightMs);
    const uint16_t* pixels = renderer.pixels();
    for (const Size& size : refused) {
        const std::string named = sizeName(size.width, size.height);
        SCOPED_TRACE(named);
        EXPECT_FALSE(renderer.setSize(size.width, size.height));
        EXPECT_NE(renderer.error().find(named), std::string::npos) << renderer.error();
        EXPECT_EQ(renderer.width(), 317);
        EXPECT_EQ(renderer.height(), 203);
        EXPECT_EQ(renderer.pixels(), pixels);
        expectSameFrames(before, playKeys(renderer, temple(), {40}, kLightMs));

        const Renderer made(RendererOptions{size.width, size.height, 1});
        EXPECT_NE(made.error().find(named), std::string::npos) << made.error();
        EXPECT_EQ(made.width(), kDefaultWidth);
        EXPECT_EQ(made.height(), kDefaultHeight);
    }
}

TEST(Renderer, FrameSizesAreReadAsTheOptionsGiveThem)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t width, height;
    };
    const Case cases[] = {
        {"320x240", true, 320, 240}, {"16X16", true, 16, 16},   {"4096x4096", true, 4096, 4096},
        {"1000x17", true, 1000, 17}, {"15x240", false, 0, 0},   {"320x4097", false, 0, 0},
        {"x240", false, 0, 0},       {"320x", false, 0, 0},     {"320x240x1", false, 0, 0},
        {" 320x240", false, 0, 0},   {"320*240", false, 0, 0},  {"-320x240", false, 0, 0},
        {"", false, 0, 0},           {"99999999999x16", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t width = -5, height = -5;
        EXPECT_EQ(parseFrameSize(c.text, &width, &height), c.ok);
        EXPECT_EQ(width, c.ok ? c.width : -5);
        EXPECT_EQ(height, c.ok ? c.height : -5);
    }
    int32_t width = -5, height = -5;
    EXPECT_FALSE(parseFrameSize(nullptr, &width, &height));
}

// Pixels lent with a stride beyond the width receive the frames the
// renderer's own buffer would (a scene that clears its frame and one that
// keeps it, on one thread and on several), the frame loop presents them
// with that stride, and the pixels past the width of every row are never
// touched. Null gives the renderer its own buffer again, and the lent one is
// left alone.
TEST_F(RendererFrames, LentPixelsWithALongerStrideGetTheSameFramesAndRowEndsStayUntouched)
{
    constexpr uint16_t kMarker = 0x5A5A;
    const std::vector<int32_t> keys = {0, 77, 150};
    for (const Size size : {Size{kDefaultWidth, kDefaultHeight}, Size{317, 203}}) {
        for (int32_t threads : {1, 7}) {
            for (const Scene* scene : {&temple(), &tie()}) {
                const std::vector<Frame> own = freshFrames(*scene, keys, size, threads);
                for (int32_t stride : {size.width + 1, size.width + 13, 2 * size.width}) {
                    SCOPED_TRACE(std::string(scene->program) + " " + sizeName(size.width, size.height) + ", " +
                                 std::to_string(threads) + " threads, stride " + std::to_string(stride));
                    std::vector<uint16_t> lent(static_cast<size_t>(stride) * static_cast<size_t>(size.height),
                                               kMarker);
                    // Lent to a renderer that has drawn into its own pixels.
                    Renderer renderer(RendererOptions{size.width, size.height, threads});
                    playKeys(renderer, *scene, {keys[1]}, kLightMs);
                    ASSERT_TRUE(renderer.lendPixels(lent.data(), stride)) << renderer.error();
                    EXPECT_EQ(renderer.pixels(), lent.data());
                    EXPECT_EQ(renderer.stride(), stride);
                    // The lent buffer is not cleared: a scene that keeps its
                    // frame draws over what it holds.
                    for (int32_t y = 0; y < size.height; ++y)
                        std::fill_n(lent.begin() + static_cast<ptrdiff_t>(y) * stride, size.width, 0);
                    expectSameFrames(own, playKeys(renderer, *scene, keys, kLightMs));
                    int touched = 0;
                    for (int32_t y = 0; y < size.height; ++y)
                        for (int32_t x = size.width; x < stride; ++x)
                            touched += lent[static_cast<size_t>(y) * static_cast<size_t>(stride) + x] != kMarker;
                    EXPECT_EQ(touched, 0);

                    Headless headless;
                    drawSceneFrame(renderer, *scene, keys.back(), headlessShell(headless));
                    EXPECT_EQ(headless.width, size.width);
                    EXPECT_EQ(headless.height, size.height);
                    EXPECT_TRUE(headless.lastFrame == capture(renderer).pixels);

                    ASSERT_TRUE(renderer.lendPixels(nullptr, 0)) << renderer.error();
                    EXPECT_NE(renderer.pixels(), lent.data());
                    EXPECT_EQ(renderer.stride(), size.width);
                    const std::vector<uint16_t> held = lent;
                    playKeys(renderer, *scene, {1}, kLightMs);
                    EXPECT_TRUE(lent == held) << "the buffer given back was drawn into";
                }
            }
        }
    }
}

// A size change on a renderer drawing into lent pixels (lent for the old
// size) gives it a frame of its own: the lent buffer is not drawn into
// again, and the frames are a fresh renderer's.
TEST_F(RendererFrames, ASizeChangeStopsDrawingIntoLentPixels)
{
    Renderer renderer(RendererOptions{kDefaultWidth, kDefaultHeight, 3});
    std::vector<uint16_t> lent(333 * kDefaultHeight, 0);
    ASSERT_TRUE(renderer.lendPixels(lent.data(), 333)) << renderer.error();
    playKeys(renderer, temple(), {0}, kLightMs);
    ASSERT_TRUE(renderer.setSize(640, 480)) << renderer.error();
    EXPECT_NE(renderer.pixels(), lent.data());
    EXPECT_EQ(renderer.stride(), 640);
    const std::vector<uint16_t> held = lent;
    expectSameFrames(freshFrames(temple(), {90}, {640, 480}, 3), playKeys(renderer, temple(), {90}, kLightMs));
    EXPECT_TRUE(lent == held);
}

// A stride below the width (rows would overlap) or beyond 65,536 is refused,
// naming the stride; the renderer keeps drawing into its own pixels.
TEST_F(RendererFrames, AStrideBelowTheWidthIsRefused)
{
    Renderer renderer(RendererOptions{317, 203, 2});
    std::vector<uint16_t> buffer(70000 * 2, 0x1111);
    const uint16_t* own = renderer.pixels();
    for (int32_t stride : {316, 1, 0, -317, 65537}) {
        SCOPED_TRACE(stride);
        EXPECT_FALSE(renderer.lendPixels(buffer.data(), stride));
        EXPECT_NE(renderer.error().find("stride " + std::to_string(stride)), std::string::npos) << renderer.error();
        EXPECT_EQ(renderer.pixels(), own);
        EXPECT_EQ(renderer.stride(), 317);
    }
    playKeys(renderer, tie(), {150}, kLightMs);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x1111), static_cast<ptrdiff_t>(buffer.size()));
    EXPECT_GT(drawnPixels(capture(renderer)), 0);
}

// One renderer going from scene to scene draws each frame exactly as a
// fresh renderer drawing that scene alone: nothing it kept for one scene
// (placements, chunks, the parallel frame's bands) reaches the next, nor
// for a scene loaded anew into the same Scene, nor for a scene whose
// objects were given each other's meshes between frames.
TEST_F(RendererFrames, GoingFromSceneToSceneDrawsEachAsAFreshRendererWould)
{
    std::mt19937 random(21);
    std::vector<CornerMesh> meshes(2);
    for (int i = 0; i < 500; ++i) {
        std::uniform_real_distribution<float> x(-50.0f, 370.0f), y(-50.0f, 290.0f), z(2.0f, 20.0f);
        const float px = x(random), py = y(random), depth = z(random);
        meshes[static_cast<size_t>(i) % 2].add(onScreen(px, py, depth), onScreen(px + 25.0f, py + 3.0f, depth),
                                               onScreen(px + 4.0f, py + 30.0f, depth), random);
    }
    for (int32_t threads : {1, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Scene reloaded, edited = madeScene(meshes, random);
        ASSERT_NO_FATAL_FAILURE(loadDemo(reloaded, g_templeScene, HALVANE_DATA_DIR));
        struct Step {
            const Scene* scene;
            int32_t key;
            void (*change)(Scene& reloaded, Scene& edited);  // before the step, when set
        };
        const Step steps[] = {
            {&temple(), 10, nullptr},
            {&tie(), 20, nullptr},
            {&reloaded, 10, nullptr},
            {&reloaded, 20, [](Scene& r, Scene&) { loadDemo(r, g_tieScene, HALVANE_DATA_DIR); }},
            {&edited, 0, nullptr},
            {&edited, 0, [](Scene&, Scene& e) { std::swap(e.objects[0].mesh, e.objects[1].mesh); }},
            {&temple(), 10, nullptr},
        };
        Renderer renderer(RendererOptions{kDefaultWidth, kDefaultHeight, threads});
        for (size_t i = 0; i < std::size(steps); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = steps[i];
            if (step.change) {
                ASSERT_NO_FATAL_FAILURE(step.change(reloaded, edited));
            }
            renderer.clearFrame();
            expectSameFrames(freshFrames(*step.scene, {step.key}, {kDefaultWidth, kDefaultHeight}, threads),
                             playKeys(renderer, *step.scene, {step.key}, kLightMs));
        }
    }
}

// Another camera, or another renderer with a camera of another focal length
// and another size drawing the same scene, changes nothing of the first
// renderer: its camera and frustum, and the frame it draws.
TEST_F(TwoRenderers, ASecondCameraOrRendererChangesNothingOfTheFirst)
{
    Renderer first(RendererOptions{kDefaultWidth, kDefaultHeight, 1});
    const Frame alone = playKeys(first, temple(), {100}, kLightMs).back();
    const Frustum frustum = first.camera().frustum;

    Camera other;
    other.setScreenSize(640, 480);
    other.setFocal(100.0f);
    Renderer second(RendererOptions{640, 480, 2});
    second.camera().setFocal(180.0f);
    playKeys(second, temple(), {100, 250}, kLightMs);
    playKeys(second, tie(), {5}, kLightMs);

    EXPECT_EQ(first.camera().focal, 256.0f);
    EXPECT_EQ(std::memcmp(&first.camera().frustum, &frustum, sizeof frustum), 0);
    first.clearFrame();
    EXPECT_EQ(difference(alone, playKeys(first, temple(), {100}, kLightMs).back()), "");
}

// (The browser build has no second thread to draw on.)
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
// Two renderers drawing at the same time on two threads, each through its
// own threads: each draws exactly the frames it draws alone. Different
// scenes, sizes and thread counts; and one scene shared by both, seen by
// two cameras.
TEST_F(TwoRenderers, DrawingAtTheSameTimeEachDrawsWhatItDrawsAlone)
{
    const CameraKey aside = {{0, 0, 5}, {40, -60, 25}, 5, 0};
    struct Drawer {
        const Scene* scene;
        Size size;
        int32_t threads;
        const CameraKey* camera;  // null: the scene's
    };
    struct Case {
        const char* what;
        Drawer a, b;
    };
    const Case cases[] = {
        {"two scenes, sizes and thread counts", {&temple(), {320, 240}, 3, nullptr}, {&tie(), {200, 150}, 1, nullptr}},
        {"one scene, two cameras", {&temple(), {320, 240}, 2, nullptr}, {&temple(), {500, 300}, 4, &aside}},
        {"one scene on one thread each", {&tie(), {317, 203}, 1, nullptr}, {&tie(), {317, 203}, 1, &aside}},
    };
    std::vector<int32_t> keys;
    for (int32_t key = 0; key < 400; key += 9)
        keys.push_back(key);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto alone = [&](const Drawer& d) { return freshFrames(*d.scene, keys, d.size, d.threads, d.camera); };
        const std::vector<Frame> aAlone = alone(c.a), bAlone = alone(c.b);
        std::vector<Frame> aTogether, bTogether;
        {
            // Both start drawing once both threads run.
            std::atomic<int> started{0};
            const auto together = [&](const Drawer& d, std::vector<Frame>* frames) {
                started.fetch_add(1);
                while (started.load() < 2)
                    std::this_thread::yield();
                *frames = alone(d);
            };
            std::thread a(together, std::cref(c.a), &aTogether);
            std::thread b(together, std::cref(c.b), &bTogether);
            a.join();
            b.join();
        }
        expectSameFrames(aAlone, aTogether);
        expectSameFrames(bAlone, bTogether);
        EXPECT_GT(drawnPixels(aAlone.back()), 0);
        EXPECT_GT(drawnPixels(bAlone.back()), 0);
    }
}
#endif
