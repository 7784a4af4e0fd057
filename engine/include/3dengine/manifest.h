// Scene manifests: the text file (<name>.scene) that names a scene folder's
// keyframe file, key count and objects, and how the scene is drawn.
//
//     halvane-scene 1
//     title Duck                       (rest of the line)
//     keyframes scene.vue
//     keys 240
//     clear 1                          (1: the frame is filled black before each frame)
//     centre 0 0 0                     (the viewer's orbit centre)
//     radius 150                       (the viewer's orbit radius)
//     light turning                    (the light turns with the clock)
//     light fixed X Y Z                (or a fixed direction, world space)
//     light camera X Y Z               (or one that keeps its direction to the camera)
//     lightrange FULL LEAST            (shade level of full light, least light factor)
//     cutout INDEX                     (palette index whose texels are not drawn)
//     bounds X0 Y0 Z0 X1 Y1 Z1         (the model's bounding box)
//     perspective on|off               (perspective-correct texturing)
//     mipmaps on|off                   (textures drawn from their mipmaps)
//     fog NEAR FAR R G B               (fog from NEAR to FAR, colour R G B)
//     object NAME MESH.3d TEXTURE.bmp [opaque|blend|add]
//                                      (one line per object, in drawing order)
//
// The first line, keyframes, keys and at least one object are required; every
// other item is optional and may appear once, and a manifest without it is
// drawn as the demos are (the defaults below). The values:
//   - light: "turning" (the default), or "fixed" and the direction along which
//     the light travels in the world, or "camera" and that direction in the
//     camera's space (x right, y down, z forward: the light turns with the
//     view, so every side an orbit shows is lit alike): three finite numbers,
//     not all 0 (the sum of their squares a finite float above 0). The
//     direction is kept as written; its user normalises it.
//   - lightrange: FULL in (0, 31] (default 31), LEAST in [0, 1] (default 0.1).
//   - cutout: a whole number 0..255 (default none: -1 in SceneManifest).
//   - bounds: six finite numbers, X0 <= X1, Y0 <= Y1, Z0 <= Z1.
//   - perspective, mipmaps: "on" or "off" (default off).
//   - fog: 0 < NEAR < FAR, finite; R, G, B whole numbers 0..255 (default no fog).
//   - object: NAME is the object's track in the keyframe file, 1 to
//     kMaxObjectName characters without a double quote or "camera", and no
//     name may hold another (the keyframe reader finds a track by its name
//     anywhere in a line); the drawing word is opaque (the default), blend
//     (50 % translucent) or add (additive). At most kMaxSceneObjects objects.
//   - centre: three finite numbers; radius: a finite number above 0; keys: a
//     whole number 1..kMaxManifestKeys; clear: 0 or 1 (default 1).
//
// Text: one item per line, at most kMaxManifestLine bytes before its line
// break (a '\r' before the break is dropped); words are separated by spaces
// and tabs; a line whose first character is '#' is a comment; blank lines are
// skipped. No other control character may appear anywhere.
//
// Paths are relative to the manifest's folder, with '/' separators and no
// spaces, and must lie inside that folder once every symbolic link is
// followed ("../x.3d", an absolute path, or a link in the folder that leads
// out of it are refused): a scene folder reads only itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "3dengine/math3d.h"

namespace halvane {

// How an object's pixels meet the frame.
enum class BlendMode : uint8_t {
    opaque,  // written over what is there
    blend,   // half the object, half what is there
    add,     // added to what is there
};

struct ManifestObject {
    std::string name;     // track name in the keyframe file
    std::string mesh;     // .3d path
    std::string texture;  // .bmp path
    BlendMode blend = BlendMode::opaque;
};

struct SceneManifest {
    std::string title;
    std::string keyframes;  // .vue path
    int32_t keys = 0;
    bool clear = true;
    bool hasCentre = false;
    Vec3 centre = {0, 0, 0};
    bool hasRadius = false;
    float radius = 0;
    bool lightFixed = false;          // false: the light turns with the clock
    bool lightFollowsCamera = false;  // with lightFixed: the direction is the camera's space
    Vec3 lightDirection = {0, 0, 0};  // when fixed: along which the light travels, as written
    float lightFull = 31;             // shade level of full light
    float lightLeast = 0.1f;          // least light factor
    int32_t cutout = -1;              // palette index left undrawn, -1 for none
    bool hasBounds = false;
    Vec3 boundsMin = {0, 0, 0};
    Vec3 boundsMax = {0, 0, 0};
    bool perspective = false;
    bool mipmaps = false;
    bool hasFog = false;
    float fogNear = 0;
    float fogFar = 0;
    uint8_t fogColour[3] = {0, 0, 0};  // red, green, blue
    std::vector<ManifestObject> objects;
};

// Field by field; numbers compare as numbers (0 and -0 are the same), and a
// value behind a flag that is off (centre without hasCentre, the light's
// direction when it turns, bounds, fog) is not compared.
bool operator==(const ManifestObject& a, const ManifestObject& b);
bool operator==(const SceneManifest& a, const SceneManifest& b);

constexpr int32_t kMaxManifestKeys = 1000000;
// The longest manifest line; reading stops at the first longer one, so a file
// without line breaks costs no more than this.
constexpr size_t kMaxManifestLine = 4096;
// The most objects a scene holds: far beyond any model the importer splits,
// and few enough that a scene's tracks and meshes stay within memory.
constexpr int32_t kMaxSceneObjects = 65536;
// The longest object name: a keyframe line (at most 255 characters) must hold
// the name, its quotes and twelve numbers.
constexpr size_t kMaxObjectName = 64;

// Reads the manifest at path into out, the keyframe, mesh and texture paths
// resolved inside the manifest's folder: absolute, every symbolic link
// followed, ready for the loaders to open. false on failure, with error (when
// given) naming the file, the line and the problem; out is then left empty.
// The manifest must be a regular file: anything else (a named pipe, a device)
// is refused before a byte is read.
bool readManifest(const char* path, SceneManifest* out, std::string* error);

// The manifest's text, its paths written as they stand (give them relative to
// the manifest's folder). Items that hold their defaults are left out, and
// numbers are written as plain decimals with the fewest decimals that read
// back as exactly the same value.
std::string manifestText(const SceneManifest& manifest);
// Writes manifestText to path; false with error naming the file on failure.
// A manifest that would not read back the same is refused, and nothing is
// written: error names the field and its problem. Control characters and line
// breaks are not escaped but refused (a title may hold tabs, inside), and so
// are titles with blanks at either end, names and paths holding blanks, and
// every value the reader refuses (see above; a path is only checked by its
// text, "../" and absolute paths, since its files need not exist yet).
bool writeManifest(const char* path, const SceneManifest& manifest, std::string* error);

}  // namespace halvane
