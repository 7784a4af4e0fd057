/*
 * Turns a path, either to a manifest or to a folder holding one, into a scene table and loads it
 * with the manifest's light settings. openSceneFile finds the manifest, reads it and then fills
 * the table, stopping at the first step that fails. The table's pointers lead into the same
 * SceneFile's strings and object list, so the SceneFile must stay in place and unchanged while the
 * table is in use.
 */
#include "3dengine/scene_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace halvane {

namespace fs = std::filesystem;

bool findManifest(const std::string& path, std::string* manifest, std::string* error)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        *error = path + ": cannot be opened";
        return false;
    }
    if (!fs::is_directory(status)) {
        *manifest = path;
        return true;
    }
    // The folder's *.scene files, sorted, so that the message is the same
    // whatever order the file system lists them in.
    std::vector<std::string> found;
    // A failed open or step sets ec and ends the loop, so the check after it can tell an
    // unreadable folder from an empty one.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".scene" && !it->is_directory())
            found.push_back(it->path().string());
    if (ec) {
        *error = path + ": cannot be read (" + ec.message() + ")";
        return false;
    }
    std::sort(found.begin(), found.end());
    if (found.size() != 1) {
        *error = path + (found.empty() ? ": holds no .scene manifest"
                                       : ": holds " + std::to_string(found.size()) +
                                             " .scene manifests; name one of them");
        return false;
    }
    *manifest = found[0];
    return true;
}

bool openSceneFile(const std::string& path, SceneFile* out, std::string* error)
{
    if (!findManifest(path, &out->path, error))
        return false;
    if (!readManifest(out->path.c_str(), &out->manifest, error))
        return false;
    // The file name without its extension: demos/temple.scene gives temple.
    out->program = fs::path(out->path).stem().string();
    out->objects.clear();
    for (const ManifestObject& o : out->manifest.objects)
        out->objects.push_back({o.name.c_str(), o.mesh.c_str(), o.texture.c_str()});
    out->table.program = out->program.c_str();
    out->table.keyframePath = out->manifest.keyframes.c_str();
    out->table.keyCount = out->manifest.keys;
    // Taken once the list is complete, since push_back may move the elements.
    out->table.objects = out->objects.data();
    out->table.objectCount = static_cast<int32_t>(out->objects.size());
    out->table.clearsFrame = out->manifest.clear;
    return true;
}

bool loadSceneFolder(Scene& scene, const std::string& path, std::string* error)
{
    SceneFile file;
    // openSceneFile writes its message without a null check, so a local string takes it when the
    // caller passed no error pointer.
    std::string why;
    if (!openSceneFile(path, &file, &why)) {
        if (error)
            *error = why;
        return false;
    }
    return loadScene(scene, file, error);
}

bool loadScene(Scene& scene, const SceneFile& file, std::string* error)
{
    // The manifest's light settings are applied only once the table has loaded.
    if (!loadScene(scene, file.table, error))
        return false;
    const SceneManifest& m = file.manifest;
    scene.light.fixed = m.lightFixed;
    scene.light.followsCamera = m.lightFollowsCamera;
    if (m.lightFixed) {
        // The manifest's reader has checked that the direction normalises.
        Vec3 d = m.lightDirection;
        vecNormalize(&d);
        scene.light.direction = d;
    }
    scene.light.full = m.lightFull;
    scene.light.least = m.lightLeast;
    return true;
}

}  // namespace halvane
