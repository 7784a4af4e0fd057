// two_views: one scene, made in code, drawn from two cameras by two renderers
// at the same time, each on a std::thread of its own, with its own frame size
// and drawing threads: a 640 x 480 view along the scene's camera track and a
// 240 x 240 view from above. Meshes, materials and the scene are only read
// while frames are drawn, so both renderers share them; each renderer keeps
// everything a frame writes. The program draws every key with each renderer
// alone first and keeps the frames, then draws them with both at once and
// compares every pixel: it exits with 1 if any frame differs. The last pair of
// frames is written side by side as one PNG.
//
//   two_views OUT.png [THREADS_A THREADS_B]   (drawing threads: default 4 and 2;
//                                              0 is the renderer's choice)
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <3dengine/3dengine.h>

#include "../common/cube.h"
#include "../common/png_out.h"

using namespace halvane;

namespace {

constexpr int32_t kKeys = 48;  // keys of every track: a third of a turn of the cubes
constexpr int kPasses = 3;     // passes over the keys with both renderers at once

// A square floor at height z, seen from above: cells x cells squares of side
// 1, the texture spanning four of them. The rasteriser steps texture
// coordinates linearly across a triangle's screen area, so a floor reaching
// far into the distance is made of many small triangles.
std::shared_ptr<const Mesh> makeFloor(int32_t cells, float z, std::string* error)
{
    const int32_t side = cells + 1;
    const float half = 0.5f * static_cast<float>(cells);
    std::vector<Vec3> positions;
    std::vector<TexCoord> texels;
    for (int32_t j = 0; j < side; ++j)
        for (int32_t i = 0; i < side; ++i) {
            positions.push_back({static_cast<float>(i) - half, static_cast<float>(j) - half, z});
            texels.push_back({64.0f * static_cast<float>(i), 64.0f * static_cast<float>(j)});
        }
    std::vector<int32_t> indices;
    for (int32_t j = 0; j < cells; ++j)
        for (int32_t i = 0; i < cells; ++i) {
            const int32_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
            // (P1 - P0) x (P2 - P0) points down: the cell is seen from above.
            const int32_t cell[6] = {a, c, d, a, d, b};
            indices.insert(indices.end(), cell, cell + 6);
        }
    return buildMesh(positions.data(), texels.data(), static_cast<int32_t>(positions.size()), indices.data(),
                     static_cast<int32_t>(indices.size() / 3), error);
}

// Three cubes (one mesh, one material) circling on a floor, each turning as
// it goes, and a camera track that swings a little around them.
bool buildScene(Scene& scene, std::string* error)
{
    const std::shared_ptr<const Mesh> cube = makeCubeMesh(1.0f, error);
    const std::shared_ptr<const Mesh> floor = cube ? makeFloor(24, -1.0f, error) : nullptr;
    if (!floor)
        return false;
    const uint8_t brown[3] = {92, 40, 20}, sand[3] = {86, 80, 60}, dark[3] = {20, 20, 24};
    const uint8_t slate[3] = {40, 52, 70}, grey[3] = {62, 64, 66};
    const std::shared_ptr<const Material> checker = makeCheckerMaterial(brown, sand, dark, error);
    const std::shared_ptr<const Material> tiles = checker ? makeCheckerMaterial(slate, grey, dark, error) : nullptr;
    if (!tiles)
        return false;

    const float pi = 3.14159265f;
    scene.program = "two_views";
    scene.keyCount = kKeys;
    scene.clearsFrame = true;
    scene.objects.push_back({"floor", floor, tiles, std::vector<ObjectKey>(kKeys, turnedKey(0.0f, {0, 0, 0}))});
    for (int j = 0; j < 3; ++j) {
        Scene::Object object{"cube" + std::to_string(j), cube, checker, {}};
        for (int32_t k = 0; k < kKeys; ++k) {
            const float orbit = 2.0f * pi * (static_cast<float>(j) / 3.0f + static_cast<float>(k) / (3.0f * kKeys));
            object.track.push_back(turnedKey(3.0f * orbit, {3.0f * std::cos(orbit), 3.0f * std::sin(orbit), 0.0f}));
        }
        scene.objects.push_back(object);
    }
    for (int32_t k = 0; k < kKeys; ++k) {
        const float swing = 0.6f * std::sin(2.0f * pi * static_cast<float>(k) / kKeys);
        CameraKey camera = {};
        camera.target = {0.0f, 0.0f, 0.0f};
        camera.position = {9.0f * std::sin(swing), -9.0f * std::cos(swing), 5.0f};
        scene.cameraTrack.push_back(camera);
    }
    return checkScene(scene, error);
}

// One view: a renderer of its own and, for the view from above, its own
// camera instead of the scene's track.
struct View {
    const char* name;
    Renderer renderer;
    const CameraKey* camera;
    std::vector<std::vector<uint16_t>> alone;  // the frame of every key, drawn alone
    long differing = 0;                        // pixels that differed when drawn at once

    View(const char* n, int32_t width, int32_t height, int32_t threads, const CameraKey* c)
        : name(n), renderer(RendererOptions{width, height, threads}), camera(c)
    {
    }

    // Draws key k and returns false when the renderer refused the scene. The
    // light (the unit direction it travels) comes down at a slant from the
    // side of the scene's camera and turns about the vertical with the keys.
    bool draw(const Scene& scene, int32_t k)
    {
        const float turn = 1.0f + 1.2f * static_cast<float>(k) / static_cast<float>(kKeys);
        renderer.lightDir = {0.5f * std::cos(turn), 0.5f * std::sin(turn), -0.75f};
        vecNormalize(&renderer.lightDir);
        renderSceneFrame(renderer, scene, k, camera, FrameClears{true, true});
        return renderer.error().empty();
    }

    // The frame just drawn, rows packed.
    std::vector<uint16_t> frame() const
    {
        const int32_t w = renderer.width(), h = renderer.height();
        std::vector<uint16_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                    renderer.pixels()[static_cast<size_t>(y) * static_cast<size_t>(renderer.stride()) +
                                      static_cast<size_t>(x)];
        return pixels;
    }

    // Pixels of the frame just drawn that differ from key k's frame drawn alone.
    long compare(int32_t k) const
    {
        const std::vector<uint16_t> now = frame();
        const std::vector<uint16_t>& kept = alone[static_cast<size_t>(k)];
        long count = 0;
        for (size_t i = 0; i < now.size(); ++i)
            count += now[i] != kept[i];
        return count;
    }
};

bool parseThreads(const char* text, int32_t* threads)
{
    if (parseRenderThreads(text, threads))
        return true;
    std::fprintf(stderr, "two_views: '%s' is not a thread count from 0 to %d\n", text, kMaxRenderThreads);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    int32_t threadsA = 4, threadsB = 2;
    if ((argc != 2 && argc != 4) ||
        (argc == 4 && (!parseThreads(argv[2], &threadsA) || !parseThreads(argv[3], &threadsB)))) {
        std::fprintf(stderr, "usage: two_views OUT.png [THREADS_A THREADS_B]\n");
        return 2;
    }
    Scene scene;
    std::string error;
    if (!buildScene(scene, &error)) {
        std::fprintf(stderr, "two_views: %s\n", error.c_str());
        return 1;
    }
    CameraKey above = {};
    above.target = {0.0f, 0.0f, 0.0f};
    above.position = {0.0f, -2.5f, 13.0f};
    View views[2] = {{"640 x 480 along the track", 640, 480, threadsA, nullptr},
                     {"240 x 240 from above", 240, 240, threadsB, &above}};
    for (View& view : views) {
        if (!view.renderer.error().empty()) {
            std::fprintf(stderr, "two_views: %s\n", view.renderer.error().c_str());
            return 1;
        }
    }

    // Each view alone: the frames every later drawing must give again.
    for (View& view : views) {
        for (int32_t k = 0; k < kKeys; ++k) {
            if (!view.draw(scene, k)) {
                std::fprintf(stderr, "two_views: %s\n", view.renderer.error().c_str());
                return 1;
            }
            view.alone.push_back(view.frame());
        }
    }

    // Both at once: each thread waits for the other before its first frame.
    std::atomic<int> ready{0};
    auto play = [&](View& view) {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        for (int pass = 0; pass < kPasses; ++pass)
            for (int32_t k = 0; k < kKeys; ++k)
                view.differing += view.draw(scene, k) ? view.compare(k) : 1;
    };
    std::thread a(play, std::ref(views[0]));
    std::thread b(play, std::ref(views[1]));
    a.join();
    b.join();

    bool same = true;
    for (const View& view : views) {
        std::printf("two_views: %s on %d threads: %d frames alone, %d at once, %ld pixels differ\n", view.name,
                    static_cast<int>(view.renderer.threads()), static_cast<int>(kKeys),
                    static_cast<int>(kKeys * kPasses), view.differing);
        same = same && view.differing == 0;
    }

    // The last frames side by side, the smaller one at the top, on dark grey.
    const int32_t width = views[0].renderer.width() + views[1].renderer.width();
    const int32_t height = views[0].renderer.height();
    std::vector<uint16_t> picture(static_cast<size_t>(width) * static_cast<size_t>(height),
                                  static_cast<uint16_t>(packRGB565(32, 32, 32)));
    int32_t left = 0;
    for (const View& view : views) {
        const std::vector<uint16_t> frame = view.frame();
        const int32_t w = view.renderer.width();
        for (int32_t y = 0; y < view.renderer.height(); ++y)
            for (int32_t x = 0; x < w; ++x)
                picture[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(left + x)] =
                    frame[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
        left += w;
    }
    if (!writePng(argv[1], picture.data(), width, height, width)) {
        std::fprintf(stderr, "two_views: %s: cannot be written\n", argv[1]);
        return 1;
    }
    std::printf("two_views: wrote %s (%d x %d)\n", argv[1], static_cast<int>(width), static_cast<int>(height));
    if (!same) {
        std::fprintf(stderr, "two_views: the frames drawn at once differ from the frames drawn alone\n");
        return 1;
    }
    return 0;
}
