#include "3dengine/scene.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "3dengine/detmath.h"
#include "3dengine/fileio.h"
#include "3dengine/object3d.h"

namespace halvane {

namespace {

// A table's path as the files lie, with the system's separators (so that
// messages name it as the user would): a leading "data\" (or "data/") names
// the data directory when one is given.
std::string dataPath(const char* path, const SceneFiles& files)
{
    std::string p = path ? path : "";
    if (!files.dataDirectory.empty() && (p.rfind("data\\", 0) == 0 || p.rfind("data/", 0) == 0))
        p = files.dataDirectory + "/" + p.substr(5);
    return nativePath(p.c_str());
}

bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

}  // namespace

bool loadScene(Scene& scene, const SceneTable& table, std::string* error, const SceneFiles& files)
{
    scene = Scene{};
    const std::string program = table.program ? table.program : "scene";
    if (table.objectCount < 0 || (table.objectCount > 0 && !table.objects))
        return fail(error, program + ": no object list");
    if (table.keyCount <= 0)
        return fail(error, program + ": " + std::to_string(table.keyCount) + " keys per track");
    const int32_t count = table.objectCount;

    // One pass over the keyframe file reads every object track and the camera
    // track; when any is missing, the first failure in table order (the
    // camera last) is the one reported.
    const std::string keyframes = dataPath(table.keyframePath, files);
    std::vector<const char*> names(static_cast<size_t>(count));
    std::vector<ObjectKey*> tracks(static_cast<size_t>(count), nullptr);
    for (int32_t j = 0; j < count; ++j)
        names[j] = table.objects[j].name;
    CameraKey* cameraTrack = nullptr;
    std::string reason;
    const bool loaded = loadTracks(keyframes.c_str(), names.data(), count, table.keyCount, tracks.data(),
                                   &cameraTrack, &reason);
    // The tracks become the scene's own vectors.
    const auto keys = static_cast<size_t>(table.keyCount);
    scene.objects.resize(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; ++j) {
        if (tracks[j])
            scene.objects[j].track.assign(tracks[j], tracks[j] + keys);
        delete[] tracks[j];
    }
    if (cameraTrack)
        scene.cameraTrack.assign(cameraTrack, cameraTrack + keys);
    delete[] cameraTrack;
    if (!loaded) {
        scene = Scene{};
        return fail(error, keyframes + ": " + (reason.empty() ? "no track" : reason));
    }

    // Meshes first, then textures, each in table order, so that the first
    // file that fails is the one reported. A texture file named by several
    // objects is loaded once and shared.
    for (int32_t j = 0; j < count; ++j) {
        Scene::Object& o = scene.objects[j];
        o.name = table.objects[j].name ? table.objects[j].name : "";
        std::string why;
        o.mesh = loadMesh(dataPath(table.objects[j].meshPath, files).c_str(), &why);
        if (!o.mesh) {
            scene = Scene{};
            return fail(error, why);
        }
    }
    std::map<std::string, std::shared_ptr<const Material>> materials;
    for (int32_t j = 0; j < count; ++j) {
        const std::string path = dataPath(table.objects[j].texturePath, files);
        auto known = materials.find(path);
        if (known != materials.end()) {
            scene.objects[j].material = known->second;
            continue;
        }
        std::string why;
        auto material = loadMaterial(path.c_str(), &why);
        if (!material) {
            scene = Scene{};
            return fail(error, why);
        }
        materials.emplace(path, material);
        scene.objects[j].material = std::move(material);
    }
    scene.program = program;
    scene.keyCount = table.keyCount;
    scene.clearsFrame = table.clearsFrame;
    return true;
}

bool checkScene(const Scene& scene, std::string* error)
{
    const std::string name = scene.program.empty() ? "scene" : scene.program;
    if (scene.keyCount < 1)
        return fail(error, name + ": " + std::to_string(scene.keyCount) + " keys per track");
    if (!scene.cameraKeys && scene.cameraTrack.size() < static_cast<size_t>(scene.keyCount))
        return fail(error, name + ": the camera track has " + std::to_string(scene.cameraTrack.size()) + " of " +
                               std::to_string(scene.keyCount) + " keys");
    for (size_t j = 0; j < scene.objects.size(); ++j) {
        const Scene::Object& o = scene.objects[j];
        const std::string object = name + ": object " + std::to_string(j) + " (" + o.name + ")";
        if (!o.mesh || !o.material)
            return fail(error, object + (o.mesh ? " has no material" : " has no mesh"));
        if (!o.mesh->vertices || !o.mesh->faces || !o.mesh->normals || !o.mesh->texCoords ||
            o.mesh->vertexCount < 0 || o.mesh->faceCount < 0 || !o.material->texels || !o.material->shades)
            return fail(error, object + ": its mesh or material is incomplete");
        if (!o.keys && o.track.size() < static_cast<size_t>(scene.keyCount))
            return fail(error, object + ": its track has " + std::to_string(o.track.size()) + " of " +
                                   std::to_string(scene.keyCount) + " keys");
    }
    if (!(scene.light.full > 0.0f && scene.light.full <= 31.0f) ||
        !(scene.light.least >= 0.0f && scene.light.least <= 1.0f))
        return fail(error, name + ": the light's range (full " + std::to_string(scene.light.full) + ", least " +
                               std::to_string(scene.light.least) + ") lies outside (0, 31] and [0, 1]");
    if (scene.objects.size() > static_cast<size_t>(UINT16_MAX) + 1)
        return fail(error, name + ": " + std::to_string(scene.objects.size()) + " objects (at most 65536)");
    return true;
}

bool parseRenderThreads(const char* text, int32_t* threads)
{
    if (!text || !*text)
        return false;
    int32_t n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        n = n * 10 + (*c - '0');
        if (n > kMaxRenderThreads)
            return false;
    }
    *threads = n;
    return true;
}

bool parseFrameSize(const char* text, int32_t* width, int32_t* height)
{
    if (!text)
        return false;
    int32_t sides[2] = {0, 0};
    int side = 0, digits = 0;
    for (const char* c = text;; ++c) {
        if (*c >= '0' && *c <= '9') {
            sides[side] = sides[side] * 10 + (*c - '0');
            if (++digits > 5)
                return false;
        } else if ((*c == 'x' || *c == 'X') && side == 0 && digits > 0) {
            side = 1;
            digits = 0;
        } else if (*c == '\0' && side == 1 && digits > 0) {
            break;
        } else {
            return false;
        }
    }
    for (int32_t s : sides)
        if (s < kMinFrameSide || s > kMaxFrameSide)
            return false;
    *width = sides[0];
    *height = sides[1];
    return true;
}

Vec3 lightDirection(uint32_t t1, uint32_t t2)
{
    // Each angle is formed in double from the unsigned millisecond count and
    // rounded to float; the sine and cosine of that float angle are taken in
    // double, scaled in double and each component rounded to float.
    const float a1 = static_cast<float>(static_cast<double>(t1) * 0.0012 * 0.3333333333333333);
    const float a2 = static_cast<float>(static_cast<double>(t2) * 0.002 * 0.3333333333333333);
    Vec3 light;
    light.x = static_cast<float>(50.0 * detSin(static_cast<double>(a1)));
    light.y = static_cast<float>(50.0 * detCos(static_cast<double>(a1)));
    light.z = static_cast<float>(-60.0 * detSin(static_cast<double>(a2)));
    vecNormalize(&light);
    return light;
}

void drawSceneFrame(Renderer& renderer, const Scene& scene, int32_t k, const Shell& shell, const CameraKey* camera)
{
    // Two readings of the clock, as the light's two angles have always taken.
    if (scene.light.fixed) {
        renderer.lightDir = scene.light.direction;
    } else {
        const uint32_t t1 = shell.elapsedMs(shell.user);
        const uint32_t t2 = shell.elapsedMs(shell.user);
        renderer.lightDir = lightDirection(t1, t2);
    }

    renderSceneFrame(renderer, scene, k, camera, FrameClears{true, scene.clearsFrame});
    // A frame that was not drawn (the scene refused: error() says why) is
    // not presented; a frame in strips went to the strips' present call.
    if (renderer.error().empty() && renderer.pixels())
        shell.presentFrame(shell.user, renderer.pixels(), renderer.width(), renderer.height(), renderer.stride());
}

void stepScene(Renderer& renderer, const Scene& scene, const Shell& shell)
{
    if (renderer.key < 0 || renderer.key >= scene.keyCount)
        renderer.key = 0;
    drawSceneFrame(renderer, scene, renderer.key, shell);
    ++renderer.key;
    if (renderer.key >= scene.keyCount)
        renderer.key = 0;
}

int runScene(Renderer& renderer, Scene& scene, const SceneTable& table, const Shell& shell, std::string* error,
             const SceneFiles& files)
{
    if (!loadScene(scene, table, error, files))
        return 0;
    renderer.key = 0;
    while (!shell.running || shell.running->load(std::memory_order_relaxed))
        stepScene(renderer, scene, shell);
    return 1;
}

}  // namespace halvane
