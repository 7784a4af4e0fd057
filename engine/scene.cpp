#include "scene.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "detmath.h"
#include "platform/shell.h"
#include "raster.h"
#include "texture.h"

const SceneTable* g_scene = nullptr;

Object3D* g_objects[kMaxSceneObjects] = {};
ObjectKey* g_objectTracks[kMaxSceneObjects] = {};
CameraKey* g_cameraTrack = nullptr;
uint16_t* g_frameBuffer = nullptr;
Vec3 g_lightDir = {0.0f, 1.0f, 0.0f};

// Constructed during static initialisation. Its constructor sets the focal
// length and so computes the frustum; the frustum's globals are plain floats
// with constant initialisers, so they are ready whatever the order of the
// translation units.
Camera g_camera;

static char s_error[512] = "";

static void setError(const char* file, const char* problem)
{
    std::snprintf(s_error, sizeof s_error, "%s: %s", file, problem);
}

const char* sceneError()
{
    return s_error;
}

void releaseScene()
{
    for (int j = 0; j < kMaxSceneObjects; ++j) {
        if (g_objects[j]) {
            freeBitmap(&g_objects[j]->texture);
            delete g_objects[j];
            g_objects[j] = nullptr;
        }
        delete[] g_objectTracks[j];
        g_objectTracks[j] = nullptr;
    }
    delete[] g_cameraTrack;
    g_cameraTrack = nullptr;
    delete[] g_frameBuffer;
    g_frameBuffer = nullptr;
    freeDepthBuffer();
}

int loadScene()
{
    // A scene loaded earlier in this process (tools and tests load several)
    // is released first; a program loads once, so for it this does nothing.
    releaseScene();
    s_error[0] = '\0';

    const SceneTable* scene = g_scene;
    if (!scene) {
        std::snprintf(s_error, sizeof s_error, "no scene table");
        return 0;
    }
    if (scene->objectCount < 0 || scene->objectCount > kMaxSceneObjects) {
        std::snprintf(s_error, sizeof s_error, "%s: %d objects, at most %d are supported",
                      scene->program, static_cast<int>(scene->objectCount), kMaxSceneObjects);
        return 0;
    }
    const int count = scene->objectCount;

    // Every track is read by its own pass over the keyframe file, the object
    // tracks in table order and the camera track last. All of them are tried
    // before any failure ends the scene; the first failure is the one reported.
    std::string reason;
    std::string firstProblem;
    for (int j = 0; j < count; ++j) {
        reason.clear();
        g_objectTracks[j] = loadObjectTrack(scene->keyframePath, scene->objects[j].name,
                                            scene->keyCount, &reason);
        if (!g_objectTracks[j] && firstProblem.empty())
            firstProblem = reason.empty() ? std::string("no track for ") + scene->objects[j].name : reason;
    }
    reason.clear();
    g_cameraTrack = loadCameraTrack(scene->keyframePath, scene->keyCount, &reason);
    if (!g_cameraTrack && firstProblem.empty())
        firstProblem = reason.empty() ? std::string("no camera track") : reason;
    if (!firstProblem.empty()) {
        setError(scene->keyframePath, firstProblem.c_str());
        return 0;
    }

    g_frameBuffer = new (std::nothrow) uint16_t[kFrameBufferBytes / 2];
    if (!g_frameBuffer) {
        std::snprintf(s_error, sizeof s_error, "out of memory");
        return 0;
    }
    std::memset(g_frameBuffer, 0, kFrameBufferBytes);

    if (!allocDepthBuffer()) {
        std::snprintf(s_error, sizeof s_error, "out of memory");
        return 0;
    }

    // An object whose mesh or texture did not load cannot be drawn; the scene
    // then ends as it does for a missing track, with the object's own message.
    for (int j = 0; j < count; ++j) {
        Object3D* object = new (std::nothrow) Object3D;
        if (!object) {
            std::snprintf(s_error, sizeof s_error, "out of memory");
            return 0;
        }
        g_objects[j] = object->load(scene->objects[j].meshPath);
    }
    for (int j = 0; j < count; ++j) {
        if (!g_objects[j] || !g_objects[j]->meshLoaded) {
            if (g_objects[j] && g_objects[j]->error[0])
                std::snprintf(s_error, sizeof s_error, "%s", g_objects[j]->error);
            else
                setError(scene->objects[j].meshPath, "cannot be loaded");
            return 0;
        }
    }

    for (int j = 0; j < count; ++j)
        g_objects[j]->attachTexture(scene->objects[j].texturePath);
    for (int j = 0; j < count; ++j) {
        if (!g_objects[j]->drawable()) {
            if (g_objects[j]->error[0])
                std::snprintf(s_error, sizeof s_error, "%s", g_objects[j]->error);
            else
                setError(scene->objects[j].texturePath, "cannot be used as a texture");
            return 0;
        }
    }
    return 1;
}

void renderSceneFrame(int32_t k)
{
    const CameraKey& c = g_cameraTrack[k];
    g_camera.setPosition(c.position.x, c.position.y, c.position.z);
    g_camera.setTarget(c.target.x, c.target.y, c.target.z);
    g_camera.setRoll(c.roll);

    // Every object is placed before the first one is drawn.
    const int count = g_scene->objectCount;
    for (int j = 0; j < count; ++j) {
        const ObjectKey& key = g_objectTracks[j][k];
        g_objects[j]->place(key, key.position);
    }
    for (int j = 0; j < count; ++j)
        g_objects[j]->render(g_frameBuffer, g_camera);
}

void drawSceneFrame(int32_t k)
{
    // The light turns about the z axis at 0.4 rad/s while its height swings
    // with a period of about 9.4 s. Each angle is formed in double from the
    // unsigned millisecond count and rounded to float; the sine and cosine of
    // that float angle are taken in double, scaled in double and each
    // component rounded to float.
    const uint32_t t1 = elapsedMs();
    const float a1 = static_cast<float>(static_cast<double>(t1) * 0.0012 * 0.3333333333333333);
    const uint32_t t2 = elapsedMs();
    const float a2 = static_cast<float>(static_cast<double>(t2) * 0.002 * 0.3333333333333333);
    g_lightDir.x = static_cast<float>(50.0 * detSin(static_cast<double>(a1)));
    g_lightDir.y = static_cast<float>(50.0 * detCos(static_cast<double>(a1)));
    g_lightDir.z = static_cast<float>(-60.0 * detSin(static_cast<double>(a2)));
    vecNormalize(&g_lightDir);

    clearDepthBuffer();
    if (g_scene->clearsFrame)
        std::memset(g_frameBuffer, 0, kFrameBufferBytes);
    renderSceneFrame(k);
    presentFrame(g_frameBuffer);
}

int runScene()
{
    if (!loadScene())
        return 0;
    const int32_t keyCount = g_scene->keyCount;
    int32_t k = 0;
    while (g_running.load(std::memory_order_relaxed)) {
        drawSceneFrame(k);
        ++k;
        if (k == keyCount)
            k = 0;
    }
    return 1;
}
