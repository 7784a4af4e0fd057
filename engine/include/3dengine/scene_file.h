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

// Loads a scene folder: a manifest file (<name>.scene) or a folder holding
// exactly one, its keyframes, meshes and textures, and the settings its
// manifest names (the light). False with *error holding "file: problem".
bool loadSceneFolder(Scene& scene, const std::string& path, std::string* error);
// The same for a manifest already read (openSceneFile).
bool loadScene(Scene& scene, const SceneFile& file, std::string* error);

}  // namespace halvane
