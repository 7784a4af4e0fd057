// import3d's build step on arbitrary bytes taken as what the reader process
// hands back: the bytes import3d trusts least, since a process that read a
// hostile model wrote them. Either they are refused with "MODEL: problem",
// or they give a scene folder the engine takes whole: the manifest reads
// back and names every mesh and texture written, every mesh loads and the
// vertex and face counts add up to the import's, every texture attaches,
// and the keyframe file has a track for each object and the camera. Bytes
// the decoder accepts encode back to themselves: it drops or invents nothing.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <3dengine/keyframes.h>
#include <3dengine/manifest.h>
#include <3dengine/object3d.h>

#include "fuzz_support.h"
#include "import.h"
#include "reader_output.h"

namespace {

namespace fs = std::filesystem;

const char kModel[] = "fuzz.model";

// A folder of this process for the scene's files, removed when it ends.
struct ScratchFolder {
    std::string path = fuzz::scratchPath("import");
    ~ScratchFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

FUZZ_NO_COVERAGE void checkScene(const import3d::Options& options, const import3d::SceneFiles& scene)
{
    static const ScratchFolder scratch;
    const std::string& folder = scratch.path;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    FUZZ_CHECK(!scene.files.empty() && scene.files.back().first == options.name + ".scene",
               "the manifest is not the last file");
    std::set<std::string> names;
    for (const auto& [name, bytes] : scene.files) {
        FUZZ_CHECK(names.insert(name).second, "%s written twice", name.c_str());
        fuzz::writeFile(folder + "/" + name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    SceneManifest manifest;
    std::string error;
    FUZZ_CHECK(readManifest((folder + "/" + options.name + ".scene").c_str(), &manifest, &error),
               "the manifest does not read back: %s", error.c_str());
    FUZZ_CHECK(manifest.keys == options.keys && static_cast<int64_t>(manifest.objects.size()) == scene.objects,
               "the manifest has %d keys, %zu objects", manifest.keys, manifest.objects.size());
    std::set<std::string> named = {fs::path(manifest.keyframes).filename().string(), options.name + ".scene"};
    int64_t vertices = 0, faces = 0;
    std::string reason;
    for (const ManifestObject& o : manifest.objects) {
        named.insert(fs::path(o.mesh).filename().string());
        named.insert(fs::path(o.texture).filename().string());
        Object3D object;
        object.load(o.mesh.c_str());
        FUZZ_CHECK(object.mesh != nullptr, "a mesh the engine refuses: %s", object.error.c_str());
        FUZZ_CHECK(object.attachTexture(o.texture.c_str()) == 1, "a texture the engine refuses: %s",
                   object.error.c_str());
        vertices += object.mesh->vertexCount;
        faces += object.mesh->faceCount;
        std::unique_ptr<ObjectKey[]> track(loadObjectTrack(manifest.keyframes.c_str(), o.name.c_str(), manifest.keys,
                                                           &reason));
        FUZZ_CHECK(track != nullptr, "no track for %s: %s", o.name.c_str(), reason.c_str());
    }
    FUZZ_CHECK(vertices == scene.vertices && faces == scene.faces, "%lld vertices and %lld faces loaded of %lld, %lld",
               static_cast<long long>(vertices), static_cast<long long>(faces),
               static_cast<long long>(scene.vertices), static_cast<long long>(scene.faces));
    std::unique_ptr<CameraKey[]> camera(loadCameraTrack(manifest.keyframes.c_str(), manifest.keys, &reason));
    FUZZ_CHECK(camera != nullptr, "no camera track: %s", reason.c_str());
    FUZZ_CHECK(named == names, "the manifest names %zu files of the %zu written", named.size(), names.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    import3d::ReaderOutput decoded;
    std::string why;
    if (import3d::decodeReaderOutput(data, size, &decoded, &why)) {
        const std::string again = import3d::encodeReaderOutput(decoded);
        FUZZ_CHECK(again.size() == size && std::memcmp(again.data(), data, size) == 0,
                   "%zu bytes decode and encode to %zu others", size, again.size());
    } else {
        FUZZ_CHECK(!why.empty(), "a refusal without a reason");
    }

    import3d::Options options;
    options.model = kModel;
    options.name = "fuzz";
    options.title = "Fuzz";
    options.keys = 3;
    options.maxCount = 100;  // small enough that the fuzzer's meshes get split
    options.quiet = true;
    import3d::SceneFiles scene;
    std::string error;
    if (!import3d::buildScene(options, data, size, 0.0, &scene, &error)) {
        const std::string prefix = std::string(kModel) + ": ";
        FUZZ_CHECK(error.compare(0, prefix.size(), prefix) == 0 && error.size() > prefix.size(),
                   "a refusal without the file's name and a problem: '%s'", error.c_str());
        return 0;
    }
    checkScene(options, scene);
    return 0;
}
