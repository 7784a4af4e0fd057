// Frames read back from renderers and held to one another, the demo scenes
// from a data directory, and scenes built in code: for the tests that draw
// one scene in several ways (threads, sizes, renderers) and compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <3dengine/camera.h>
#include <3dengine/mesh.h>
#include <3dengine/platform/headless.h>
#include <3dengine/renderer.h>
#include <3dengine/scene.h>

#include "frame/renderer_state.h"

namespace renderer_support {

using namespace halvane;

// A frame as a renderer left it: its pixels (rows packed) and its depth
// entries.
struct Frame {
    int32_t width = 0, height = 0;
    std::vector<uint16_t> pixels;
    std::vector<int16_t> depth;
};

inline Frame capture(const Renderer& renderer)
{
    Frame f;
    f.width = renderer.width();
    f.height = renderer.height();
    const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
    f.pixels.resize(w * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            f.pixels[y * w + x] = renderer.pixels()[y * static_cast<size_t>(renderer.stride()) + x];
    const int16_t* depth = renderer.state().depth.entries;
    f.depth.assign(depth, depth + w * h);
    return f;
}

// The first place two frames differ, "" when they do not.
inline std::string difference(const Frame& a, const Frame& b)
{
    if (a.width != b.width || a.height != b.height)
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    const auto at = [&](size_t i) {
        return "(" + std::to_string(i % static_cast<size_t>(a.width)) + ", " +
               std::to_string(i / static_cast<size_t>(a.width)) + ")";
    };
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (a.pixels[i] != b.pixels[i])
            return "pixel " + at(i);
        if (a.depth[i] != b.depth[i])
            return "depth " + at(i);
    }
    return "";
}

// Pixels of the frame that are not 0.
inline int drawnPixels(const Frame& f)
{
    int n = 0;
    for (uint16_t p : f.pixels)
        n += p != 0;
    return n;
}

// Keys drawn in order through the frame loop (drawSceneFrame, the light at
// lightMs, the camera of each key or *camera), the frame after each.
inline std::vector<Frame> playKeys(Renderer& renderer, const Scene& scene, const std::vector<int32_t>& keys,
                                   uint32_t lightMs, const CameraKey* camera = nullptr)
{
    Headless headless;
    headless.clock = lightMs;
    const Shell shell = headlessShell(headless);
    std::vector<Frame> frames;
    for (int32_t key : keys) {
        drawSceneFrame(renderer, scene, key, shell, camera);
        frames.push_back(capture(renderer));
    }
    return frames;
}

inline bool haveDemoData(const std::string& dir)
{
    return std::filesystem::exists(dir + "/halvane.vue") && std::filesystem::exists(dir + "/vornik.vue");
}

// Loads a demo's table from the data directory dir.
inline void loadDemo(Scene& scene, const SceneTable& table, const std::string& dir)
{
    std::string error;
    ASSERT_TRUE(loadScene(scene, table, &error, SceneFiles{dir})) << error;
}

// A mesh given corner by corner (every corner a vertex of its own), with
// random texture coordinates.
struct CornerMesh {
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
    std::shared_ptr<const Mesh> build() const
    {
        std::string error;
        auto mesh = buildMesh(positions.data(), texels.data(), static_cast<int32_t>(positions.size()),
                              indices.data(), static_cast<int32_t>(indices.size() / 3), &error);
        EXPECT_TRUE(mesh) << error;
        return mesh;
    }
};

// A texture of random palette indices under a palette of random dark colours.
inline std::shared_ptr<const Material> randomMaterial(std::mt19937& random)
{
    std::vector<uint8_t> indices(256 * 256), palette(256 * 3);
    for (uint8_t& i : indices)
        i = static_cast<uint8_t>(random());
    for (uint8_t& c : palette)
        c = static_cast<uint8_t>(random() % 90);
    std::string error;
    auto material = buildMaterial(indices.data(), palette.data(), &error);
    EXPECT_TRUE(material) << error;
    return material;
}

inline const ObjectKey kIdentityKey = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
// The camera at the origin looking along +y, z up.
inline const CameraKey kForwardCamera = {{0, 1, 0}, {0, 0, 0}, 0, 0};

// A scene built in code: one object per mesh, each with a random texture,
// one key: the identity placement and kForwardCamera. Clears its frame.
inline Scene madeScene(const std::vector<CornerMesh>& meshes, std::mt19937& random)
{
    Scene scene;
    scene.program = "made";
    scene.keyCount = 1;
    for (size_t j = 0; j < meshes.size(); ++j)
        scene.objects.push_back(
            Scene::Object{"object " + std::to_string(j), meshes[j].build(), randomMaterial(random), {kIdentityKey}});
    scene.cameraTrack = {kForwardCamera};
    return scene;
}

// The point that kForwardCamera sees at pixel (x, y) of a width x height
// frame, at camera distance z (z up in the world, so the frame's y grows
// as -z), with the frame's focal length.
inline Vec3 onScreen(float x, float y, float z, int32_t width = kDefaultWidth, int32_t height = kDefaultHeight)
{
    const float focal = frameFocal(width, height);
    return Vec3{(x - 0.5f * static_cast<float>(width)) * z / focal, z,
                (0.5f * static_cast<float>(height) - y) * z / focal};
}

}  // namespace renderer_support
