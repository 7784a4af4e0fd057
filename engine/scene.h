// A demo's scene table and the frame loop shared by both programs.
#pragma once

#include <cstdint>

#include "camera.h"
#include "keyframes.h"
#include "math3d.h"
#include "object3d.h"

struct SceneObject {
    const char* name;         // track name in the keyframe file
    const char* meshPath;     // "data\Boden.3d"
    const char* texturePath;  // "data\sand.bmp"
};

struct SceneTable {
    const char* program;       // "temple_demo"
    const char* keyframePath;  // "data\halvane.vue"
    int32_t keyCount;
    const SceneObject* objects;
    int32_t objectCount;
    bool clearsFrame;          // fill the frame with black before every frame
};

constexpr int kMaxSceneObjects = 8;
constexpr int kFrameBufferBytes = 320 * 240 * 2;

// The two programs' tables (demos/*/..._scene.cpp).
extern const SceneTable g_templeScene;
extern const SceneTable g_tieScene;
// Looks a table up by program name; null when there is none.
const SceneTable* findScene(const char* program);

// The program's scene table; set before runScene.
extern const SceneTable* g_scene;

// Scene state, owned by the render thread and kept until the process ends.
extern Object3D* g_objects[kMaxSceneObjects];
extern ObjectKey* g_objectTracks[kMaxSceneObjects];
extern CameraKey* g_cameraTrack;
extern uint16_t* g_frameBuffer;
extern Vec3 g_lightDir;
extern Camera g_camera;

// Loads g_scene: tracks, frame buffer, depth buffer, meshes, textures.
// 1 on success; 0 on failure, with sceneError() naming the file and the problem.
int loadScene();
const char* sceneError();
// Frees everything loadScene took (tools and tests that load several scenes).
void releaseScene();

// One pass of the frame loop for key k: light from the clock, depth (and frame)
// clear, renderSceneFrame(k), presentFrame.
void drawSceneFrame(int32_t k);
// Sets the camera from key k, places every object, then renders every object.
void renderSceneFrame(int32_t k);

// The scene script the render thread runs: loads the scene, then plays it
// until g_running is found 0. Returns 1 when stopped, 0 when loading failed.
int runScene();
