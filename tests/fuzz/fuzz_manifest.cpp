// The scene-folder reader on arbitrary bytes: the bytes are a manifest in a
// scratch scene folder beside a few small real files (a mesh, a texture and a
// keyframe file, a subfolder, a link that stays inside, a link that leads out
// and a named pipe). Held to:
//   - readManifest either reads it or names the file in its message, and
//     openSceneFile on the manifest and on its folder gives the same;
//   - what it reads keeps the reader's rules: every path inside the folder,
//     object names that hold no other, every value in its range;
//   - what it reads, written back with writeManifest (its paths relative to
//     the folder again), is written and reads back the same;
//   - the first line taken as the title of a plain manifest is either written
//     and read back the same, or refused naming the title.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <3dengine/manifest.h>
#include <3dengine/scene_file.h>

#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path root;       // holds the scene folder and a file outside it
    std::string scene;   // the scene folder, every link followed
    std::string manifest, back;

    Folder()
    {
        root = fuzz::scratchPath("scenes");
        fs::remove_all(root);
        const fs::path folder = root / "scene";
        fs::create_directories(folder / "sub");
        std::ofstream(folder / "tri.3d") << "3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 1 2 0\n";
        std::ofstream(folder / "tex.bmp") << "BM";
        std::ofstream(folder / "keys.vue") << "\"tri\" 1 0 0 0 1 0 0 0 1 0 0 0\ncamera 0 -5 0 0 0 0 0 0\n";
        std::ofstream(folder / "sub" / "part.3d") << "3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 1 2 0\n";
        std::ofstream(root / "outside.3d") << "3 1\n";
        fs::create_symlink("sub/part.3d", folder / "in.3d");
        fs::create_symlink("../outside.3d", folder / "out.3d");
        ::mkfifo((folder / "pipe.3d").c_str(), 0600);
        scene = fs::canonical(folder).string();
        manifest = scene + "/fuzz.scene";
        back = scene + "/back.txt";  // not a .scene: the folder keeps one manifest
        std::atexit([] { std::error_code ec; fs::remove_all(fuzz::scratchPath("scenes"), ec); });
    }
};

// In the folder, or the folder itself (which its loader refuses as a directory).
bool inside(const std::string& scene, const std::string& path)
{
    return path == scene || path.compare(0, scene.size() + 1, scene + "/") == 0;
}

FUZZ_NO_COVERAGE void checkRules(const Folder& folder, const SceneManifest& m)
{
    FUZZ_CHECK(inside(folder.scene, m.keyframes), "keyframes %s outside %s", m.keyframes.c_str(), folder.scene.c_str());
    FUZZ_CHECK(!m.objects.empty() && m.objects.size() <= static_cast<size_t>(kMaxSceneObjects), "%zu objects",
               m.objects.size());
    for (size_t i = 0; i < m.objects.size(); ++i) {
        const ManifestObject& o = m.objects[i];
        FUZZ_CHECK(inside(folder.scene, o.mesh) && inside(folder.scene, o.texture), "object %zu outside: %s %s", i,
                   o.mesh.c_str(), o.texture.c_str());
        FUZZ_CHECK(!o.name.empty() && o.name.size() <= kMaxObjectName && o.name.find('"') == std::string::npos &&
                       o.name.find("camera") == std::string::npos,
                   "name %s", o.name.c_str());
        for (size_t j = 0; j < i; ++j)
            FUZZ_CHECK(o.name.find(m.objects[j].name) == std::string::npos &&
                           m.objects[j].name.find(o.name) == std::string::npos,
                       "names %s and %s overlap", m.objects[j].name.c_str(), o.name.c_str());
    }
    FUZZ_CHECK(m.keys >= 1 && m.keys <= kMaxManifestKeys, "keys %d", m.keys);
    FUZZ_CHECK(!m.hasRadius || (m.radius > 0 && std::isfinite(m.radius)), "radius");
    if (m.lightFixed) {
        const Vec3& d = m.lightDirection;
        const float lengthSquared = d.x * d.x + d.y * d.y + d.z * d.z;
        FUZZ_CHECK(lengthSquared > 0 && std::isfinite(lengthSquared), "light direction");
    }
    FUZZ_CHECK(m.lightFull > 0 && m.lightFull <= 31 && m.lightLeast >= 0 && m.lightLeast <= 1, "light range");
    FUZZ_CHECK(m.cutout >= -1 && m.cutout <= 255, "cutout %d", m.cutout);
    FUZZ_CHECK(!m.hasBounds || (m.boundsMin.x <= m.boundsMax.x && m.boundsMin.y <= m.boundsMax.y &&
                                m.boundsMin.z <= m.boundsMax.z),
               "bounds");
    FUZZ_CHECK(!m.hasFog || (m.fogNear > 0 && m.fogNear < m.fogFar && std::isfinite(m.fogFar)), "fog");
}

// m with its paths relative to the scene folder again, as a writer gives them.
SceneManifest relative(const Folder& folder, SceneManifest m)
{
    auto local = [&](std::string& path) { path = fs::path(path).lexically_relative(folder.scene).string(); };
    local(m.keyframes);
    for (ManifestObject& o : m.objects) {
        local(o.mesh);
        local(o.texture);
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Folder folder;
    fuzz::writeFile(folder.manifest, data, size);

    SceneManifest m;
    std::string error;
    const bool read = readManifest(folder.manifest.c_str(), &m, &error);
    FUZZ_CHECK(read || error.rfind(folder.manifest, 0) == 0, "message without the file: %s", error.c_str());

    for (const std::string& named : {folder.manifest, folder.scene}) {
        SceneFile file;
        std::string fileError;
        const bool opened = openSceneFile(named, &file, &fileError);
        FUZZ_CHECK(opened == read && (read ? file.manifest == m : fileError == error), "openSceneFile(%s): %s",
                   named.c_str(), fileError.c_str());
    }

    if (read) {
        checkRules(folder, m);
        const SceneManifest local = relative(folder, m);
        FUZZ_CHECK(writeManifest(folder.back.c_str(), local, &error), "a manifest read is not written: %s",
                   error.c_str());
        SceneManifest back;
        FUZZ_CHECK(readManifest(folder.back.c_str(), &back, &error), "written manifest not read: %s", error.c_str());
        FUZZ_CHECK(back == m, "the manifest written reads back otherwise:\n%s", manifestText(local).c_str());
    }

    // The first line as a title.
    const uint8_t* lineBreak = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    SceneManifest titled;
    titled.title.assign(reinterpret_cast<const char*>(data), lineBreak ? static_cast<size_t>(lineBreak - data) : size);
    titled.keyframes = "keys.vue";
    titled.keys = 1;
    titled.objects = {{"tri", "tri.3d", "tex.bmp"}};
    if (writeManifest(folder.back.c_str(), titled, &error)) {
        SceneManifest back;
        FUZZ_CHECK(readManifest(folder.back.c_str(), &back, &error), "titled manifest not read: %s", error.c_str());
        FUZZ_CHECK(back.title == titled.title, "title reads back otherwise");
    } else {
        FUZZ_CHECK(error.find("not written: title ") != std::string::npos ||
                       error.find("\"title\" line longer than") != std::string::npos,
                   "title refused without naming it: %s", error.c_str());
    }
    return 0;
}
