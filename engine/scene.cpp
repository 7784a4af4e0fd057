#include "3dengine/scene.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "3dengine/detmath.h"
#include "private/frame_pool.h"
#include "3dengine/raster.h"
#include "3dengine/texture.h"

namespace halvane {

namespace {

// The parallel frame's view of the scene.
FrameScene frameScene(Scene& scene)
{
    FrameScene f;
    f.objects = scene.objects.data();
    f.objectCount = static_cast<int32_t>(scene.objects.size());
    f.frameBuffer = scene.frameBuffer;
    f.camera = &scene.camera;
    f.lightDir = scene.lightDir;
    f.stats = scene.stats;
    return f;
}

void setError(Scene& scene, const char* file, const char* problem)
{
    std::snprintf(scene.error, sizeof scene.error, "%s: %s", file, problem);
}

// An object's own message when it has one, else "file: problem".
void setObjectError(Scene& scene, const Object3D* object, const char* file, const char* problem)
{
    if (object && object->error[0])
        std::snprintf(scene.error, sizeof scene.error, "%s", object->error);
    else
        setError(scene, file, problem);
}

}  // namespace

Scene::~Scene()
{
    releaseScene(*this);
}

void releaseScene(Scene& scene)
{
    delete scene.pool;
    scene.pool = nullptr;
    for (Object3D* object : scene.objects) {
        if (object) {
            freeBitmap(&object->texture);
            delete object;
        }
    }
    scene.objects.clear();
    for (ObjectKey* track : scene.objectTracks)
        delete[] track;
    scene.objectTracks.clear();
    delete[] scene.cameraTrack;
    scene.cameraTrack = nullptr;
    delete[] scene.frameBuffer;
    scene.frameBuffer = nullptr;
    scene.table = nullptr;
    scene.key = 0;
}

int loadScene(Scene& scene, const SceneTable& table)
{
    releaseScene(scene);
    scene.error[0] = '\0';
    if (table.objectCount < 0 || (table.objectCount > 0 && !table.objects)) {
        std::snprintf(scene.error, sizeof scene.error, "%s: no object list", table.program);
        return 0;
    }
    if (table.keyCount <= 0) {
        std::snprintf(scene.error, sizeof scene.error, "%s: %d keys per track", table.program,
                      static_cast<int>(table.keyCount));
        return 0;
    }
    const int count = table.objectCount;
    scene.objects.assign(static_cast<size_t>(count), nullptr);
    scene.objectTracks.assign(static_cast<size_t>(count), nullptr);

    // One pass over the keyframe file reads every object track and the camera
    // track; when any is missing, the first failure in table order (the
    // camera last) is the one reported, and the tracks that did load stay.
    std::vector<const char*> names(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j)
        names[j] = table.objects[j].name;
    std::string reason;
    if (!loadTracks(table.keyframePath, names.data(), count, table.keyCount, scene.objectTracks.data(),
                    &scene.cameraTrack, &reason)) {
        setError(scene, table.keyframePath, reason.empty() ? "no track" : reason.c_str());
        return 0;
    }

    scene.frameBuffer = new (std::nothrow) uint16_t[kScreenPixels];
    if (!scene.frameBuffer || !allocDepthBuffer()) {
        std::snprintf(scene.error, sizeof scene.error, "out of memory");
        return 0;
    }
    std::memset(scene.frameBuffer, 0, kFrameBufferBytes);

    // An object whose mesh or texture did not load cannot be drawn; the scene
    // then ends as it does for a missing track, with the object's own message.
    for (int j = 0; j < count; ++j) {
        Object3D* object = new (std::nothrow) Object3D;
        if (!object) {
            std::snprintf(scene.error, sizeof scene.error, "out of memory");
            return 0;
        }
        scene.objects[j] = object;
        object->load(table.objects[j].meshPath);
    }
    for (int j = 0; j < count; ++j) {
        if (!scene.objects[j]->meshLoaded) {
            setObjectError(scene, scene.objects[j], table.objects[j].meshPath, "cannot be loaded");
            return 0;
        }
    }
    for (int j = 0; j < count; ++j)
        scene.objects[j]->attachTexture(table.objects[j].texturePath);
    for (int j = 0; j < count; ++j) {
        if (!scene.objects[j]->drawable()) {
            setObjectError(scene, scene.objects[j], table.objects[j].texturePath,
                           "cannot be used as a texture");
            return 0;
        }
    }
    scene.table = &table;
    scene.key = 0;
    setRenderThreads(scene, scene.threads);
    return 1;
}

int setRenderThreads(Scene& scene, int n)
{
    scene.threads = n < 0 ? 0 : n;
    delete scene.pool;
    scene.pool = nullptr;
    if (!scene.table)
        return 1;
    const int threads = scene.threads == 0 ? hardwareThreads() : scene.threads;
    if (threads > 1)
        scene.pool = makeFramePool(frameScene(scene), threads);
    return renderThreads(scene);
}

bool parseRenderThreads(const char* text, int* threads)
{
    if (!text || !*text)
        return false;
    int n = 0;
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

int renderThreads(const Scene& scene)
{
    return scene.pool ? scene.pool->threads.size() : 1;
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

namespace {

// renderSceneFrame after the clears: the pool's bands clear their own rows.
void clearAndRender(Scene& scene, int32_t k, const CameraKey* camera, FrameClears clears)
{
    const CameraKey& c = camera ? *camera : scene.cameraTrack[k];
    scene.camera.setPosition(c.position.x, c.position.y, c.position.z);
    scene.camera.setTarget(c.target.x, c.target.y, c.target.z);
    scene.camera.setRoll(c.roll);

    // Every object is placed before the first one is drawn.
    const size_t count = scene.objects.size();
    for (size_t j = 0; j < count; ++j) {
        const ObjectKey& key = scene.objectTracks[j][k];
        scene.objects[j]->place(key, key.position);
    }
    if (scene.pool) {
        drawFrameParallel(*scene.pool, frameScene(scene), clears);
        return;
    }
    if (clears.depth)
        clearDepthBuffer();
    if (clears.frame)
        std::memset(scene.frameBuffer, 0, kFrameBufferBytes);
    for (size_t j = 0; j < count; ++j)
        scene.objects[j]->render(scene.frameBuffer, scene.camera, scene.lightDir, scene.stats);
}

}  // namespace

void renderSceneFrame(Scene& scene, int32_t k, const CameraKey* camera)
{
    clearAndRender(scene, k, camera, FrameClears{});
}

void drawSceneFrame(Scene& scene, int32_t k, const Shell& shell, const CameraKey* camera)
{
    // Two readings of the clock, as the light's two angles have always taken.
    const uint32_t t1 = shell.elapsedMs(shell.user);
    const uint32_t t2 = shell.elapsedMs(shell.user);
    scene.lightDir = lightDirection(t1, t2);

    clearAndRender(scene, k, camera, FrameClears{true, scene.table->clearsFrame});
    shell.presentFrame(shell.user, scene.frameBuffer);
}

void stepScene(Scene& scene, const Shell& shell)
{
    drawSceneFrame(scene, scene.key, shell);
    ++scene.key;
    if (scene.key >= scene.table->keyCount)
        scene.key = 0;
}

int runScene(Scene& scene, const SceneTable& table, const Shell& shell)
{
    if (!loadScene(scene, table))
        return 0;
    while (!shell.running || shell.running->load(std::memory_order_relaxed))
        stepScene(scene, shell);
    return 1;
}

}  // namespace halvane
