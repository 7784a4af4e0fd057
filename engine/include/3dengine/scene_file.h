// A scene read at run time: a manifest file (<name>.scene), or a folder that
// holds exactly one, turned into the SceneTable that loadScene takes.
#pragma once

#include <string>
#include <vector>

#include "3dengine/manifest.h"
#include "3dengine/scene.h"

namespace halvane {

struct SceneFile {
    std::string path;     // the manifest read
    std::string program;  // names the scene in messages: the manifest's file name
    SceneManifest manifest;
    std::vector<SceneObject> objects;  // point into manifest
    SceneTable table = {};             // points into objects and manifest

    SceneFile() = default;
    SceneFile(const SceneFile&) = delete;  // table points into this object
    SceneFile& operator=(const SceneFile&) = delete;
};

// The manifest a path names: the path itself when it is not a folder, the one
// *.scene entry in it when it is a folder. False with error naming the path
// when there is none, several, or the path cannot be read. Nothing is opened
// here: reading the manifest refuses anything but a regular file.
bool findManifest(const std::string& path, std::string* manifest, std::string* error);
// Reads the manifest that path names (see findManifest) into out, its paths
// resolved inside the scene folder (see readManifest).
bool openSceneFile(const std::string& path, SceneFile* out, std::string* error);
// The manifest's drawing settings in a scene loaded from its table: the
// picture options (perspective, mipmaps, fog, cutout) and each object's
// drawing word.
void applySceneSettings(Scene& scene, const SceneManifest& manifest);
// loadScene of the file's table, then its settings (applySceneSettings).
bool loadSceneFile(Scene& scene, const SceneFile& file, std::string* error);

}  // namespace halvane
