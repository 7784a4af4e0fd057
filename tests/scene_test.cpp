#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <3dengine/fileio.h>
#include <3dengine/platform/headless.h>
#include <3dengine/raster.h>
#include <3dengine/renderer.h>
#include <3dengine/scene.h>

#include "demo_scenes.h"
#include "png_decode.h"
#include "png_writer.h"
#include "frame/renderer_state.h"
#include "renderer_support.h"

using namespace halvane;
using renderer_support::CornerMesh;

namespace {

// The fixture scene: a cube (2 units on a side, resting on the floor at
// (0, 0, 1) and turning 20 degrees about z per key) and an 8 x 8 floor quad
// at the origin, three keys, seen from above and to the side.
std::string fixture(const std::string& name)
{
    return std::string(HALVANE_FIXTURES_DIR) + "/scene/" + name;
}

// The keys of scene.vue, written out here from the file's text.
const Vec3 kCameraPositions[3] = {{6, -8, 5}, {5, -8.5f, 5}, {4, -9, 5.5f}};
const float kCubeRow0Col1[3] = {-0.0f, -0.34202f, -0.642788f};  // -sin(20 k degrees)

// Writes an uncompressed bottom-up bitmap of 256 palette entries (8 bits) or
// 16 (4 bits); colour(i) gives entry i, index(x, y) the pixel of column x and
// row y counted from the top.
template <class Colour, class Index>
void writeBitmap(const std::string& path, int width, int height, int bits, Colour colour, Index index)
{
    const int colours = bits == 8 ? 256 : 16;
    const int stride = ((width * bits + 31) >> 5) * 4;
    std::vector<uint8_t> file(54 + colours * 4 + static_cast<size_t>(stride) * height, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, static_cast<uint32_t>(54 + colours * 4));
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    file[26] = 1;
    file[28] = static_cast<uint8_t>(bits);
    for (int i = 0; i < colours; ++i) {
        const auto [r, g, b] = colour(i);
        file[54 + 4 * i] = b;
        file[54 + 4 * i + 1] = g;
        file[54 + 4 * i + 2] = r;
    }
    uint8_t* rows = file.data() + 54 + colours * 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* row = rows + static_cast<size_t>(height - 1 - y) * stride;
            const uint8_t i = index(x, y);
            if (bits == 8)
                row[x] = i;
            else
                row[x / 2] |= static_cast<uint8_t>((i & 15) << (x % 2 ? 0 : 4));
        }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    std::fclose(out);
}

struct Rgb {
    uint8_t r, g, b;
};

// No palette entry is black, so every pixel an object covers is non-zero even
// at the lowest light level.
Rgb cubeColour(int i)
{
    switch (i) {
    case 1: return {240, 140, 40};
    case 2: return {230, 230, 230};
    case 3: return {40, 40, 160};
    default: return {128, 128, 128};
    }
}

Rgb floorColour(int i)
{
    return i == 1 ? Rgb{60, 160, 60} : Rgb{150, 150, 150};
}

// Scene files written by the tests, one directory per process so that tests
// running in parallel do not share files.
std::string generatedDir()
{
    static const std::string dir = testing::TempDir() + "halvane_scene_" + std::to_string(getpid()) + "/";
    return dir;
}

// Each presented frame's key, read back from what the frame loop set on the
// renderer: the camera position and the cube's rotation must come from the
// same key.
struct FrameLog {
    std::vector<int> cameraKeys, cubeKeys;
    size_t stopAfter = 0;  // 0: never stop
    Renderer* renderer = nullptr;
    Headless* headless = nullptr;
};

int keyOfCamera(const Vec3& p)
{
    for (int k = 0; k < 3; ++k)
        if (p.x == kCameraPositions[k].x && p.y == kCameraPositions[k].y && p.z == kCameraPositions[k].z)
            return k;
    return -1;
}

int keyOfCube(const Object3D& cube)
{
    for (int k = 0; k < 3; ++k)
        if (cube.rotation.m[1] == kCubeRow0Col1[k])
            return k;
    return -1;
}

void logFrame(const uint16_t*, int32_t, int32_t, int32_t, void* user)
{
    auto* log = static_cast<FrameLog*>(user);
    log->cameraKeys.push_back(keyOfCamera(log->renderer->camera().position));
    log->cubeKeys.push_back(keyOfCube(log->renderer->state().instances.at(0)));
    if (log->cameraKeys.size() == log->stopAfter)
        log->headless->running = 0;
}

class SceneTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::filesystem::create_directories(generatedDir());
        // Cube: 32-texel orange and white squares inside an 8-texel blue border.
        writeBitmap(generatedDir() + "cube.bmp", 256, 256, 8, cubeColour, [](int x, int y) -> uint8_t {
            if (x < 8 || y < 8 || x >= 248 || y >= 248)
                return 3;
            return ((x / 32) + (y / 32)) % 2 ? 1 : 2;
        });
        // Floor: 64-texel green and grey squares.
        writeBitmap(generatedDir() + "floor.bmp", 256, 256, 8, floorColour,
                    [](int x, int y) -> uint8_t { return ((x / 64) + (y / 64)) % 2 ? 1 : 0; });
        writeBitmap(generatedDir() + "four_bit.bmp", 256, 256, 4, cubeColour,
                    [](int x, int) -> uint8_t { return static_cast<uint8_t>(x % 4); });
        writeBitmap(generatedDir() + "small.bmp", 128, 128, 8, cubeColour,
                    [](int x, int) -> uint8_t { return static_cast<uint8_t>(x % 4); });
    }

    static void TearDownTestSuite() { std::filesystem::remove_all(generatedDir()); }

    void SetUp() override
    {
        useFixtureFiles();
        shell = headlessShell(headless);
    }

    void useFixtureFiles()
    {
        keyframes = fixture("scene.vue");
        cubeMesh = fixture("cube.3d");
        quadMesh = fixture("quad.3d");
        cubeTexture = generatedDir() + "cube.bmp";
        quadTexture = generatedDir() + "floor.bmp";
        frameCountAtStart = headless.frames;
    }

    // A table over the current file names.
    void useTable(int32_t keyCount = 3, bool clearsFrame = false)
    {
        objects[0] = {"Cube", cubeMesh.c_str(), cubeTexture.c_str()};
        objects[1] = {"Quad", quadMesh.c_str(), quadTexture.c_str()};
        table = {"fixture", keyframes.c_str(), keyCount, objects, 2, clearsFrame};
    }

    bool load()
    {
        const bool loaded = loadScene(scene, table, &error);
        EXPECT_TRUE(loaded) << error;
        return loaded;
    }

    // Every presented frame's keys into log.
    void watch(FrameLog& log)
    {
        log.renderer = &renderer;
        log.headless = &headless;
        headless.onPresentUser = &log;
        headless.onPresent = logFrame;
    }

    uint64_t framesDrawn() const { return headless.frames - frameCountAtStart; }
    const std::vector<uint16_t>& lastFrame() const { return headless.lastFrame; }

    std::string keyframes, cubeMesh, quadMesh, cubeTexture, quadTexture;
    SceneObject objects[2] = {};
    SceneTable table = {};
    uint64_t frameCountAtStart = 0;
    Scene scene;
    Renderer renderer;
    std::string error;
    Headless headless;
    Shell shell;
};

TEST_F(SceneTest, LightFollowsTheClock)
{
    useTable();
    ASSERT_TRUE(load());

    // At 0 ms both angles are 0: (0, 50, 0) normalised.
    headless.clock = 0;
    drawSceneFrame(renderer, scene, 0, shell);
    EXPECT_EQ(renderer.lightDir.x, 0.0f);
    EXPECT_EQ(renderer.lightDir.y, 1.0f);
    EXPECT_EQ(renderer.lightDir.z, 0.0f);

    // Otherwise (50 sin a1, 50 cos a1, -60 sin a2) / length, a1 = t * 0.0004 and
    // a2 = t * 0.002 / 3 radians; the last time is just before the clock wraps.
    for (uint32_t ms : {1000u, 7854u, 123456u, 4294967295u}) {
        headless.clock = ms;
        drawSceneFrame(renderer, scene, 0, shell);
        const double a1 = static_cast<float>(ms * 0.0012 / 3);
        const double a2 = static_cast<float>(ms * 0.002 / 3);
        const double x = 50 * std::sin(a1), y = 50 * std::cos(a1), z = -60 * std::sin(a2);
        const double length = std::sqrt(x * x + y * y + z * z);
        EXPECT_NEAR(renderer.lightDir.x, x / length, 1e-6) << ms;
        EXPECT_NEAR(renderer.lightDir.y, y / length, 1e-6) << ms;
        EXPECT_NEAR(renderer.lightDir.z, z / length, 1e-6) << ms;
    }
}

TEST_F(SceneTest, RunSceneWrapsToKeyZeroAfterTheLastKeyAndStopsWhenTold)
{
    useTable();
    FrameLog log;
    log.stopAfter = 7;
    watch(log);
    renderer.key = 2;  // runScene starts from key 0 whatever the renderer drew before
    EXPECT_EQ(runScene(renderer, scene, table, shell, &error), 1) << error;

    const std::vector<int> expected = {0, 1, 2, 0, 1, 2, 0};
    EXPECT_EQ(log.cameraKeys, expected);
    EXPECT_EQ(log.cubeKeys, expected);
    EXPECT_EQ(framesDrawn(), 7u);
}

TEST_F(SceneTest, RunSceneLoadsButDrawsNothingWhenAlreadyStopped)
{
    useTable();
    headless.running = 0;
    EXPECT_EQ(runScene(renderer, scene, table, shell, &error), 1) << error;
    EXPECT_EQ(framesDrawn(), 0u);
    EXPECT_EQ(scene.keyCount, 3);
    ASSERT_EQ(scene.objects.size(), 2u);
    EXPECT_TRUE(scene.objects[1].mesh && scene.objects[1].material);
    EXPECT_TRUE(checkScene(scene, &error)) << error;
}

// A clearing table starts every frame from black; a keeping table leaves every
// pixel that no object covers as it was. Both frames start from a buffer
// filled with a marker colour.
TEST_F(SceneTest, ClearingTableStartsFromBlackKeepingTableKeepsUncoveredPixels)
{
    constexpr uint16_t kMarker = 0x1234;
    std::vector<uint16_t> frames[2];
    for (const bool clears : {true, false}) {
        useTable(3, clears);
        ASSERT_TRUE(load());
        std::fill(renderer.pixels(), renderer.pixels() + renderer.stride() * renderer.height(), kMarker);
        drawSceneFrame(renderer, scene, 1, shell);
        frames[clears ? 0 : 1] = lastFrame();
    }
    const std::vector<uint16_t>& cleared = frames[0];
    const std::vector<uint16_t>& kept = frames[1];
    ASSERT_EQ(cleared.size(), static_cast<size_t>(kDefaultWidth * kDefaultHeight));
    ASSERT_EQ(kept.size(), cleared.size());
    int covered = 0, uncovered = 0;
    for (size_t i = 0; i < cleared.size(); ++i) {
        ASSERT_NE(cleared[i], kMarker) << "pixel " << i;
        if (cleared[i] == 0) {
            ASSERT_EQ(kept[i], kMarker) << "pixel " << i;
            ++uncovered;
        } else {
            ASSERT_EQ(kept[i], cleared[i]) << "pixel " << i;
            ++covered;
        }
    }
    // The scene fills the middle of the screen and leaves the corners.
    EXPECT_GT(covered, 5000);
    EXPECT_GT(uncovered, 5000);
    EXPECT_EQ(kept[0], kMarker);
}

TEST_F(SceneTest, LoadingFailureEndsTheSceneWithTheFileAndTheProblem)
{
    struct Case {
        const char* what;
        std::string keyframes, cubeMesh, cubeTexture;
        int32_t keyCount;
        std::string message;  // the whole message, or its beginning when partial
        bool partial;
    };
    const std::string vue = fixture("scene.vue");
    const std::string missing = generatedDir() + "missing";
    const Case cases[] = {
        {"missing keyframe file", missing + ".vue", cubeMesh, cubeTexture, 3, missing + ".vue: cannot be opened",
         false},
        // Every track is one key short; the first one read is reported.
        {"short tracks", vue, cubeMesh, cubeTexture, 4, vue + ": 3 of 4 keys for Cube", false},
        {"short track of a later object", fixture("short_quad.vue"), cubeMesh, cubeTexture, 3,
         fixture("short_quad.vue") + ": 2 of 3 keys for Quad", false},
        {"missing mesh", vue, missing + ".3d", cubeTexture, 3, missing + ".3d: cannot be opened", false},
        {"face naming a vertex that does not exist", vue, fixture("broken.3d"), cubeTexture, 3,
         fixture("broken.3d") + ": ", true},
        {"missing texture", vue, cubeMesh, missing + ".bmp", 3, missing + ".bmp: cannot be opened", false},
        {"4-bit texture", vue, cubeMesh, generatedDir() + "four_bit.bmp", 3, generatedDir() + "four_bit.bmp: ",
         true},
        {"128 x 128 texture", vue, cubeMesh, generatedDir() + "small.bmp", 3, generatedDir() + "small.bmp: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keyframes = c.keyframes;
        cubeMesh = c.cubeMesh;
        cubeTexture = c.cubeTexture;
        useTable(c.keyCount);
        error.clear();
        EXPECT_EQ(runScene(renderer, scene, table, shell, &error), 0);
        EXPECT_EQ(framesDrawn(), 0u);
        const std::string message = error;
        if (c.partial) {
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
            EXPECT_GT(message.size(), c.message.size()) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
        useFixtureFiles();
    }
}

// A failed load leaves nothing of the scene it replaced nor half of the new
// one, and a renderer that drew the old scene draws nothing from it.
TEST_F(SceneTest, FailedLoadLeavesTheSceneEmpty)
{
    useTable();
    ASSERT_TRUE(load());
    drawSceneFrame(renderer, scene, 0, shell);
    ASSERT_EQ(renderer.error(), "");
    keyframes = fixture("short_quad.vue");
    useTable();
    EXPECT_FALSE(loadScene(scene, table, &error));
    EXPECT_EQ(error, fixture("short_quad.vue") + ": 2 of 3 keys for Quad");
    EXPECT_EQ(scene.keyCount, 0);
    EXPECT_TRUE(scene.objects.empty());
    EXPECT_TRUE(scene.cameraTrack.empty());
    EXPECT_FALSE(checkScene(scene, &error));
    renderer.clearFrame();
    renderSceneFrame(renderer, scene, 0);
    EXPECT_NE(renderer.error(), "");
    EXPECT_EQ(std::count(renderer.pixels(), renderer.pixels() + renderer.stride() * renderer.height(), 0),
              renderer.stride() * renderer.height());
}

#ifdef HALVANE_HAVE_LIBPNG

// Keys 0, 1 and 2 drawn in order by the frame loop of a table that keeps its
// frame, the light at 1.5 s, compared pixel for pixel with the stored picture
// of key 2. On a difference the frame is written out for inspection.
TEST_F(SceneTest, FixtureSceneMatchesItsStoredPicture)
{
    useTable(3, false);
    ASSERT_TRUE(load());
    headless.clock = 1500;
    for (int32_t k = 0; k <= 2; ++k)
        drawSceneFrame(renderer, scene, k, shell);
    const int pixels = headless.width * headless.height;
    ASSERT_EQ(lastFrame().size(), static_cast<size_t>(pixels));
    std::vector<uint8_t> actual(static_cast<size_t>(pixels) * 3);
    rgb565ToRgb888(lastFrame().data(), pixels, actual.data());

    int width = 0, height = 0;
    std::vector<uint8_t> expected;
    const std::string expectedPath = fixture("expected_key2.png");
    const bool decoded = decodePng(expectedPath, &width, &height, &expected, &error);
    if (!decoded || width != headless.width || height != headless.height || expected != actual) {
        const std::string actualPath = testing::TempDir() + "halvane_scene_actual_key2.png";
        writePng(actualPath.c_str(), headless.width, headless.height, actual.data(), &error);
        int differing = 0;
        if (decoded && expected.size() == actual.size())
            for (int i = 0; i < pixels; ++i)
                differing += expected[3 * i] != actual[3 * i] || expected[3 * i + 1] != actual[3 * i + 1] ||
                             expected[3 * i + 2] != actual[3 * i + 2];
        FAIL() << (decoded ? std::to_string(differing) + " pixels differ from " + expectedPath : error)
               << "; the frame drawn is in " << actualPath;
    }
}

#endif

// The demo programs' own scenes, when the scene generator has written them.
TEST_F(SceneTest, DemoScenesLoadAndDrawFromTheGeneratedData)
{
    for (const SceneTable* demo : {&g_templeScene, &g_tieScene}) {
        SCOPED_TRACE(demo->program);
        const std::string vue = std::string(HALVANE_DATA_DIR) + "/" + (std::string(demo->keyframePath).substr(5));
        if (!std::filesystem::exists(vue))
            GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
        ASSERT_TRUE(loadScene(scene, *demo, &error, SceneFiles{HALVANE_DATA_DIR})) << error;
        drawSceneFrame(renderer, scene, 0, shell);
        EXPECT_GT(std::count_if(lastFrame().begin(), lastFrame().end(), [](uint16_t p) { return p != 0; }), 0);
    }
}

// stepScene draws the renderer's key, then advances it, wrapping after the
// last key; a key outside the scene (left by another scene) starts it again
// from key 0.
TEST_F(SceneTest, StepSceneDrawsTheRenderersKeyThenAdvancesItAndWraps)
{
    useTable();
    ASSERT_TRUE(load());
    FrameLog log;
    watch(log);
    std::vector<int> keysAfter;
    for (int i = 0; i < 5; ++i) {
        stepScene(renderer, scene, shell);
        keysAfter.push_back(renderer.key);
    }
    const std::vector<int> drawn = {0, 1, 2, 0, 1};
    EXPECT_EQ(log.cameraKeys, drawn);
    EXPECT_EQ(log.cubeKeys, drawn);
    EXPECT_EQ(keysAfter, (std::vector<int>{1, 2, 0, 1, 2}));
    for (int32_t outside : {3, 500, -1}) {
        renderer.key = outside;
        stepScene(renderer, scene, shell);
        EXPECT_EQ(log.cameraKeys.back(), 0) << outside;
        EXPECT_EQ(renderer.key, 1) << outside;
    }
    EXPECT_EQ(framesDrawn(), 8u);
}

// A scene filled in code: two triangles in front of the camera, two keys.
// checkScene takes it and it draws; each thing missing is refused with what
// is missing, and a renderer asked to draw the scene draws nothing and says
// why.
TEST_F(SceneTest, SceneBuiltInCodeIsCheckedBeforeItIsDrawn)
{
    std::mt19937 random(9);
    CornerMesh first, second;
    first.add(renderer_support::onScreen(100, 60, 5), renderer_support::onScreen(220, 60, 5),
              renderer_support::onScreen(220, 180, 5), random);
    second.add(renderer_support::onScreen(20, 150, 8), renderer_support::onScreen(140, 150, 8),
               renderer_support::onScreen(140, 230, 8), random);
    Scene made;
    made.program = "made";
    made.keyCount = 2;
    made.objects.push_back({"first", first.build(), renderer_support::randomMaterial(random),
                            {renderer_support::kIdentityKey, renderer_support::kIdentityKey}});
    made.objects.push_back({"second", second.build(), renderer_support::randomMaterial(random),
                            {renderer_support::kIdentityKey, renderer_support::kIdentityKey}});
    made.cameraTrack = {renderer_support::kForwardCamera, renderer_support::kForwardCamera};
    ASSERT_TRUE(checkScene(made, &error)) << error;
    renderSceneFrame(renderer, made, 1, nullptr, FrameClears{true, true});
    EXPECT_EQ(renderer.error(), "");
    EXPECT_GT(std::count_if(renderer.pixels(), renderer.pixels() + renderer.stride() * renderer.height(),
                            [](uint16_t p) { return p != 0; }),
              1000);

    struct Case {
        const char* what;
        void (*spoil)(Scene&);
        const char* message;
    };
    const Case cases[] = {
        {"no keys", [](Scene& s) { s.keyCount = 0; }, "made: 0 keys per track"},
        {"short camera track", [](Scene& s) { s.cameraTrack.pop_back(); }, "made: the camera track has 1 of 2 keys"},
        {"short track", [](Scene& s) { s.objects[1].track.pop_back(); },
         "made: object 1 (second): its track has 1 of 2 keys"},
        {"missing mesh", [](Scene& s) { s.objects[0].mesh = nullptr; }, "made: object 0 (first) has no mesh"},
        {"missing material", [](Scene& s) { s.objects[1].material = nullptr; },
         "made: object 1 (second) has no material"},
        {"mesh without arrays", [](Scene& s) { s.objects[0].mesh = std::make_shared<Mesh>(); },
         "made: object 0 (first): its mesh or material is incomplete"},
    };
    constexpr uint16_t kMarker = 0x4321;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene spoilt = made;
        c.spoil(spoilt);
        error.clear();
        EXPECT_FALSE(checkScene(spoilt, &error));
        EXPECT_EQ(error, c.message);
        std::fill(renderer.pixels(), renderer.pixels() + renderer.stride() * renderer.height(), kMarker);
        renderSceneFrame(renderer, spoilt, 0, nullptr, FrameClears{true, true});
        EXPECT_EQ(renderer.error(), c.message);
        EXPECT_EQ(std::count(renderer.pixels(), renderer.pixels() + renderer.stride() * renderer.height(), kMarker),
                  renderer.stride() * renderer.height());
    }
    // A key the scene does not have draws nothing either, and says so; a
    // frame drawn after the failures reports none.
    for (int32_t key : {2, -1}) {
        SCOPED_TRACE(key);
        std::fill(renderer.pixels(), renderer.pixels() + renderer.stride() * renderer.height(), kMarker);
        renderSceneFrame(renderer, made, key, nullptr, FrameClears{true, true});
        EXPECT_NE(renderer.error().find("key " + std::to_string(key)), std::string::npos) << renderer.error();
        EXPECT_EQ(std::count(renderer.pixels(), renderer.pixels() + renderer.stride() * renderer.height(), kMarker),
                  renderer.stride() * renderer.height());
    }
    renderSceneFrame(renderer, made, 1, nullptr, FrameClears{true, true});
    EXPECT_EQ(renderer.error(), "");
}

// Objects of a table that name one texture file share one material; another
// file gives another.
TEST_F(SceneTest, ATextureFileNamedBySeveralObjectsIsLoadedOnce)
{
    const SceneObject three[3] = {{"Cube", cubeMesh.c_str(), cubeTexture.c_str()},
                                  {"Quad", quadMesh.c_str(), cubeTexture.c_str()},
                                  {"Cube", cubeMesh.c_str(), quadTexture.c_str()}};
    table = {"fixture", keyframes.c_str(), 3, three, 3, true};
    ASSERT_TRUE(load());
    ASSERT_EQ(scene.objects.size(), 3u);
    EXPECT_EQ(scene.objects[0].material, scene.objects[1].material);
    EXPECT_NE(scene.objects[2].material, scene.objects[0].material);
    EXPECT_TRUE(checkScene(scene, &error)) << error;
}

}  // namespace
