// Scene manifests: the text file (<name>.scene) that names a scene folder's
// keyframe file, key count and objects.
//
//     halvane-scene 1
//     title Duck                       (rest of the line)
//     keyframes scene.vue
//     keys 240
//     clear 1                          (1: the frame is filled black before each frame)
//     centre 0 0 0                     (optional: the viewer's orbit centre)
//     radius 150                       (optional: the viewer's orbit radius)
//     object NAME MESH.3d TEXTURE.bmp  (one line per object, in drawing order)
//
// One item per line; a line whose first character is '#' is a comment; blank
// lines are skipped. Paths are relative to the manifest's folder, with '/'
// separators and no spaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "3dengine/math3d.h"

namespace halvane {

struct ManifestObject {
    std::string name;     // track name in the keyframe file
    std::string mesh;     // .3d path
    std::string texture;  // .bmp path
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
    std::vector<ManifestObject> objects;
};

constexpr int32_t kMaxManifestKeys = 1000000;

// Reads the manifest at path into out, the keyframe, mesh and texture paths
// joined to the manifest's folder. false on failure, with error (when given)
// naming the file, the line and the problem; out is then left empty.
bool readManifest(const char* path, SceneManifest* out, std::string* error);

// The manifest's text, its paths written as they stand (give them relative to
// the manifest's folder).
std::string manifestText(const SceneManifest& manifest);
// Writes manifestText to path; false with error naming the file on failure.
bool writeManifest(const char* path, const SceneManifest& manifest, std::string* error);

}  // namespace halvane
