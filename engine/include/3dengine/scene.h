// Scenes and the frame loop: a scene's description, the scene loaded from it,
// and the loop that draws it one frame per call.
#pragma once

#include <cstdint>
#include <vector>

#include "3dengine/camera.h"
#include "3dengine/keyframes.h"
#include "3dengine/math3d.h"
#include "3dengine/object3d.h"
#include "3dengine/raster.h"
#include "3dengine/shell.h"

namespace halvane {

// One object of a scene: its track in the keyframe file, its mesh and texture.
struct SceneObject {
    const char* name;         // track name in the keyframe file
    const char* meshPath;     // "data\Boden.3d"
    const char* texturePath;  // "data\sand.bmp"
};

// What a scene is made of. The strings belong to whoever made the table and
// must outlive every Scene loaded from it.
struct SceneTable {
    const char* program;       // "temple_demo": names the scene in messages
    const char* keyframePath;  // "data\halvane.vue"
    int32_t keyCount;          // keys per track
    const SceneObject* objects;
    int32_t objectCount;       // any number; drawn in table order
    bool clearsFrame;          // fill the frame with black before every frame
};

constexpr int kFrameBufferBytes = kScreenPixels * 2;

struct FramePool;

// A loaded scene and its frame loop's state, owned by the thread that draws it.
struct Scene {
    const SceneTable* table = nullptr;
    std::vector<Object3D*> objects;        // one per table object, table order
    std::vector<ObjectKey*> objectTracks;  // keyCount keys each
    CameraKey* cameraTrack = nullptr;      // keyCount keys
    uint16_t* frameBuffer = nullptr;       // kScreenPixels RGB565, top row first
    Vec3 lightDir = {0.0f, 1.0f, 0.0f};    // unit, world space, this frame's
    Camera camera;
    int32_t key = 0;                       // the key the next step draws
    FrameStats* stats = nullptr;           // when set, every frame adds its counts here
    // The threads that draw a frame, taken by loadScene (and setRenderThreads):
    // 0 every hardware thread, 1 the render thread alone. Any count draws
    // the same pixels.
    int32_t threads = 0;
    FramePool* pool = nullptr;             // the threads beside the render thread, when more than one
    char error[512] = "";                  // "file: problem" after a failed load

    Scene() = default;
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
};

// Loads table into scene: tracks, frame buffer, depth buffer, meshes, textures.
// Whatever scene held before is released first. 1 on success; 0 on failure,
// with scene.error naming the file and the problem.
int loadScene(Scene& scene, const SceneTable& table);
// Frees everything loadScene took; the scene can be loaded again.
void releaseScene(Scene& scene);
// Sets scene.threads to n (0: every hardware thread) and, on a loaded scene,
// makes its pool of threads anew. Returns the threads frames are now drawn
// with: 1 where threads cannot be made or memory for their scratch is short.
int setRenderThreads(Scene& scene, int n);
// The threads frames of a loaded scene are drawn with.
int renderThreads(const Scene& scene);
// Reads a thread count as --threads and HALVANE_THREADS give it: a decimal
// number from 0 (every hardware thread) to kMaxRenderThreads. False, leaving
// *threads, for anything else.
constexpr int kMaxRenderThreads = 1024;
bool parseRenderThreads(const char* text, int* threads);

// The light of two clock readings: turns about the z axis at 0.4 rad/s while
// its height swings with a period of about 9.4 s; unit length.
Vec3 lightDirection(uint32_t t1, uint32_t t2);

// Sets the camera from key k (or from *camera when given: a viewer's own),
// places every object, then renders every object into the frame buffer under
// scene.lightDir.
void renderSceneFrame(Scene& scene, int32_t k, const CameraKey* camera = nullptr);
// One pass of the frame loop for key k: light from two readings of the shell's
// clock, depth (and frame) clear, renderSceneFrame(k, camera), then the frame
// presented.
void drawSceneFrame(Scene& scene, int32_t k, const Shell& shell, const CameraKey* camera = nullptr);
// One step of a host-driven loop: draws scene.key as drawSceneFrame does, then
// advances scene.key, wrapping to 0 after the last key.
void stepScene(Scene& scene, const Shell& shell);
// The blocking loop of the native programs: loads table, then steps until
// shell.running is found 0 before a frame. 1 when stopped, 0 when loading
// failed (scene.error says why).
int runScene(Scene& scene, const SceneTable& table, const Shell& shell);

}  // namespace halvane
