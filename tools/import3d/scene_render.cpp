// scene_render SCENE_FILE -o OUT.png [--key K] [--montage] [--light X Y Z]:
// draws key K of a scene manifest headless through the engine (Object3D,
// Camera, the rasterisers) and writes the frame as PNG; --montage draws keys
// 0, 1/4, 1/2 and 3/4 of the way round into one 640 x 480 picture. A look at
// what import3d wrote, until the snapshot tool reads manifests. Prints the
// number of lit pixels of each frame.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera.h"
#include "keyframes.h"
#include "manifest.h"
#include "object3d.h"
#include "png_writer.h"
#include "raster.h"
#include "scene.h"

// Loads a manifest with its camera track, object tracks, meshes and textures, then draws one frame
// or four and writes them as a single picture. Loading is finished and checked before the first
// frame, so a bad key or object ends the run with 1 and no PNG. Each frame is drawn as 320 x 240
// RGB565, widened to RGB888 and copied into its tile. The light, camera and depth buffer are
// engine globals: the light is set once, while the camera is set and the depth cleared again for
// each frame.
int main(int argc, char** argv)
{
    const char* scenePath = nullptr;
    const char* outPath = nullptr;
    long key = 0;
    bool montage = false;
    Vec3 light = {-0.4f, 0.5f, -0.77f};  // falling from above, ahead and to the left
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc)
            outPath = argv[++i];
        else if (!std::strcmp(argv[i], "--key") && i + 1 < argc)
            key = std::strtol(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--montage"))
            montage = true;
        else if (!std::strcmp(argv[i], "--light") && i + 3 < argc) {
            light.x = std::strtof(argv[++i], nullptr);
            light.y = std::strtof(argv[++i], nullptr);
            light.z = std::strtof(argv[++i], nullptr);
        } else
            scenePath = argv[i];
    }
    if (!scenePath || !outPath) {
        std::fprintf(stderr, "usage: scene_render SCENE_FILE -o OUT.png [--key K] [--light X Y Z]\n");
        return 1;
    }
    SceneManifest m;
    std::string error;
    if (!readManifest(scenePath, &m, &error)) {
        std::fprintf(stderr, "scene_render: %s\n", error.c_str());
        return 1;
    }
    // A manifest with no keys stops here too, since no key is below 0, so the track lookups
    // further down have at least one entry.
    if (key < 0 || key >= m.keys) {
        std::fprintf(stderr, "scene_render: key %ld outside 0..%d\n", key, m.keys - 1);
        return 1;
    }
    std::unique_ptr<CameraKey[]> camera(loadCameraTrack(m.keyframes.c_str(), m.keys, &error));
    if (!camera) {
        std::fprintf(stderr, "scene_render: %s: %s\n", m.keyframes.c_str(), error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<Object3D>> objects;
    std::vector<std::unique_ptr<ObjectKey[]>> tracks;
    for (const ManifestObject& o : m.objects) {
        // Tracks and objects grow together, so index j means the same manifest entry in both when
        // the frames are drawn.
        tracks.emplace_back(loadObjectTrack(m.keyframes.c_str(), o.name.c_str(), m.keys, &error));
        objects.push_back(std::make_unique<Object3D>());
        objects.back()->load(o.mesh.c_str());
        objects.back()->attachTexture(o.texture.c_str());
        // A missing track is explained by the loader's error string, a mesh or texture problem by
        // the object's own.
        if (!tracks.back() || !objects.back()->drawable()) {
            std::fprintf(stderr, "scene_render: %s: %s\n", o.name.c_str(),
                         tracks.back() ? objects.back()->error : error.c_str());
            return 1;
        }
    }
    // Normalising here means --light need only give a direction, not a unit vector.
    vecNormalize(&light);
    g_lightDir = light;
    if (!allocDepthBuffer())
        return 1;
    const int tiles = montage ? 2 : 1;
    std::vector<uint8_t> picture(320 * 240 * 3 * tiles * tiles);
    for (int t = 0; t < tiles * tiles; ++t) {
        // The product is taken before the division, so 10 keys give 0, 2, 5 and 7. As t stays
        // below 4, k stays below the key count.
        const long k = montage ? static_cast<long>(m.keys) * t / 4 : key;
        std::vector<uint16_t> frame(320 * 240, 0);
        clearDepthBuffer();
        const CameraKey& c = camera[k];
        g_camera.setPosition(c.position.x, c.position.y, c.position.z);
        g_camera.setTarget(c.target.x, c.target.y, c.target.z);
        g_camera.setRoll(c.roll);
        for (size_t j = 0; j < objects.size(); ++j)
            objects[j]->place(tracks[j][k], tracks[j][k].position);
        for (auto& o : objects)
            o->render(frame.data(), g_camera);
        long lit = 0;
        for (uint16_t p : frame)
            lit += p != 0;
        std::printf("key %ld: %ld lit pixels\n", k, lit);
        std::vector<uint8_t> rgb(320 * 240 * 3);
        rgb565ToRgb888(frame.data(), 320 * 240, rgb.data());
        const int x0 = (t % tiles) * 320, y0 = (t / tiles) * 240;
        // Rows are copied one by one because the picture's rows are tiles times as long as the
        // frame's. In a montage, tile 1 starts at byte 320 * 3 = 960 and tile 2 at row 240.
        for (int y = 0; y < 240; ++y)
            std::memcpy(&picture[((y0 + y) * 320 * tiles + x0) * 3], &rgb[y * 320 * 3], 320 * 3);
    }
    for (auto& o : objects)
        freeBitmap(&o->texture);
    freeDepthBuffer();
    if (!writePng(outPath, 320 * tiles, 240 * tiles, picture.data(), &error)) {
        std::fprintf(stderr, "scene_render: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
