// The whole import: the model read in a process of its own, the scene built
// from what that process hands back, then written.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "import.h"

namespace import3d {

// Checks the path, has a child process read the model, builds the scene from the bytes that come
// back and writes it. Each stage needs the one before it to succeed, but warnings gathered by a
// failed build are still printed. Failures return 1 and leave their text in *error for the caller
// to show, so the quiet option hides only warnings and the closing summary.
int runImport(const Options& options, std::string* error)
{
    const auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [&]() {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options.model, ec)) {
        *error = options.model + ": " +
                 (std::filesystem::exists(options.model, ec) ? "is not a file" : "cannot be opened (no such file)");
        return 1;
    }
    std::string bytes;
    if (!readInChild(options, &bytes, error))
        return 1;
    SceneFiles scene;
    // The elapsed time passed in is taken before the build starts, so it covers the path check and
    // the child's reading only.
    const bool built = buildScene(options, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), elapsedMs(),
                            &scene, error);
    // Assigning a new string gives the model's buffer back before writing starts; clear() would
    // normally keep the capacity.
    bytes = std::string();
    // A file assimp made nothing of may simply be misnamed.
    const std::string prefix = options.model + ": ";
    // Comparing with the prefix length demands that the phrase follow the path directly: for
    // "a.obj: " it must be found at 7.
    if (!built && error->compare(0, prefix.size(), prefix) == 0 &&
        (error->find("not a model assimp can read", prefix.size()) == prefix.size() ||
         error->find("the model has no triangles", prefix.size()) == prefix.size())) {
        const std::string mismatch = formatMismatch(options.model);
        if (!mismatch.empty())
            *error = prefix + mismatch + "; " + error->substr(prefix.size());
    }
    if (!options.quiet)
        for (const std::string& warning : scene.warnings)
            std::fprintf(stderr, "import3d: %s: %s\n", options.model.c_str(), warning.c_str());
    if (!built || !writeScene(options, scene, error))
        return 1;
    if (!options.quiet)
        std::fprintf(stderr,
                     "import3d: %s -> %s/%s.scene: %lld objects, %lld vertices, %lld faces, %lld textures, up %s "
                     "(%s), brightness x%.3g, %.0f ms\n",
                     options.model.c_str(), options.outDir.c_str(), options.name.c_str(),
                     static_cast<long long>(scene.objects), static_cast<long long>(scene.vertices),
                     static_cast<long long>(scene.faces), static_cast<long long>(scene.textures), scene.up.c_str(),
                     scene.upSource.c_str(), scene.brightness, elapsedMs());
    return 0;
}

}  // namespace import3d
