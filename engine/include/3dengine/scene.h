// Scenes and the frame loop: a scene's description (a table of files), the
// scene loaded from it (or from a scene folder, or made in code), and the loop
// that draws it one frame per call through a renderer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "3dengine/keyframes.h"
#include "3dengine/math3d.h"
#include "3dengine/mesh.h"
#include "3dengine/renderer.h"
#include "3dengine/shell.h"

namespace halvane {

// One object of a scene table: its track in the keyframe file, its mesh and
// texture files.
struct SceneObject {
    const char* name;         // track name in the keyframe file
    const char* meshPath;     // "data\Boden.3d"
    const char* texturePath;  // "data\sand.bmp"
};

// What a scene is made of, as files. The strings belong to whoever made the
// table and must outlive loading.
struct SceneTable {
    const char* program;       // "temple_demo": names the scene in messages
    const char* keyframePath;  // "data\halvane.vue"
    int32_t keyCount;          // keys per track
    const SceneObject* objects;
    int32_t objectCount;       // any number; drawn in table order
    bool clearsFrame;          // fill the frame with black before every frame
};

// A scene's light: turning with the clock (lightDirection, the demos' light),
// fixed in the world, or keeping its direction to the camera (so that every
// side an orbit shows is lit alike), and its range: a vertex gets at least
// `least` of full light, and full light is shade level `full` (31 and 0.1
// for the demos; an imported scene may lower the full level so that lit
// texels stay below white).
struct SceneLight {
    bool fixed = false;
    bool followsCamera = false;           // with fixed: direction is in the camera's space
    Vec3 direction = {0.0f, 1.0f, 0.0f};  // when fixed: unit, the way the light travels
    float full = 31.0f;                   // in (0, 31]
    float least = 0.1f;                   // in [0, 1]
};

// A loaded scene: what it draws and how it moves. A scene is only read while
// frames are drawn from it, so any number of renderers may draw it at once.
// Meshes and materials may be shared with other scenes; a texture file that
// several objects name is loaded once. Its tracks are its own vectors (a
// scene loaded or made in code) or, in their place, keyCount keys held
// elsewhere, such as a baked scene's in read-only memory (see baked.h),
// which must outlive the scene.
class Scene {
public:
    struct Object {
        std::string name;
        std::shared_ptr<const Mesh> mesh;
        std::shared_ptr<const Material> material;
        std::vector<ObjectKey> track;     // keyCount keys
        const ObjectKey* keys = nullptr;  // when set, the track instead of `track`
        // Translucent objects (blend, add) are drawn after the opaque ones.
        BlendMode blend = BlendMode::opaque;

        const ObjectKey& key(int32_t k) const { return keys ? keys[k] : track[static_cast<size_t>(k)]; }
    };

    std::string program;                 // names the scene in messages
    int32_t keyCount = 0;                // keys per track, at least 1
    bool clearsFrame = true;             // fill the frame with black before every frame
    PictureSettings picture;             // the picture options the scene is drawn with
    std::vector<Object> objects;         // drawn in this order
    std::vector<CameraKey> cameraTrack;  // keyCount keys
    const CameraKey* cameraKeys = nullptr;  // when set, the camera track instead of `cameraTrack`
    SceneLight light;

    const CameraKey& cameraKey(int32_t k) const
    {
        return cameraKeys ? cameraKeys[k] : cameraTrack[static_cast<size_t>(k)];
    }
};

// Where a path of a scene table that begins with "data\" is looked for: the
// folder given (empty: data/ below the current directory, as the programs
// ship their files).
struct SceneFiles {
    std::string dataDirectory;
};

// Loads table into scene: tracks, meshes, textures (whatever scene held is
// replaced). True on success; false with *error holding "file: problem".
bool loadScene(Scene& scene, const SceneTable& table, std::string* error, const SceneFiles& files = {});
// (A scene folder loads through scene_file.h: loadSceneFolder.)
// Whether a scene (made in code, say) can be drawn: keyCount >= 1, every
// object with a mesh, a material and keyCount keys, and keyCount camera keys.
// False with *error saying what is missing.
bool checkScene(const Scene& scene, std::string* error);

// Reads a thread count as --threads and HALVANE_THREADS give it: a decimal
// number from 0 (the renderer's choice, as RendererOptions::threads) to
// kMaxRenderThreads. False, leaving *threads, for anything else.
bool parseRenderThreads(const char* text, int32_t* threads);
// Reads a frame size as --size gives it: "WxH", each side a decimal number
// from kMinFrameSide to kMaxFrameSide. False, leaving both, for anything
// else.
bool parseFrameSize(const char* text, int32_t* width, int32_t* height);

// The light of two clock readings: turns about the z axis at 0.4 rad/s while
// its height swings with a period of about 9.4 s; unit length.
Vec3 lightDirection(uint32_t t1, uint32_t t2);

// Makes what the renderer keeps to draw the scene (its chunks of faces,
// scratch, strip rooms) now rather than in its first frame, as a program
// that measures its frames or its memory wants. False, with
// renderer.error() saying why, when the scene cannot be drawn.
bool prepareScene(Renderer& renderer, const Scene& scene);

// Sets the renderer's camera from key k of the scene (or from *camera when
// given: a viewer's own), places every object, then draws every object into
// the frame under renderer.lightDir, on the renderer's threads. A scene that
// checkScene refuses draws nothing (renderer.error() says why).
void renderSceneFrame(Renderer& renderer, const Scene& scene, int32_t k, const CameraKey* camera = nullptr,
                      FrameClears clears = {});
// One pass of the frame loop for key k: the light from two readings of the
// shell's clock (or the scene's fixed light), depth (and frame) clear,
// renderSceneFrame(k, camera), then the frame presented (a renderer that
// draws strips hands them to its own present call instead).
void drawSceneFrame(Renderer& renderer, const Scene& scene, int32_t k, const Shell& shell,
                    const CameraKey* camera = nullptr);
// One step of a host-driven loop: draws renderer.key as drawSceneFrame does,
// then advances it, wrapping to 0 after the last key.
void stepScene(Renderer& renderer, const Scene& scene, const Shell& shell);
// The blocking loop of the native programs: loads table, then steps until
// shell.running is found 0 before a frame. 1 when stopped, 0 when loading
// failed (*error says why).
int runScene(Renderer& renderer, Scene& scene, const SceneTable& table, const Shell& shell, std::string* error,
             const SceneFiles& files = {});

}  // namespace halvane
