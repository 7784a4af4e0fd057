// Scene folders read only themselves, and only regular files: paths that lead
// out of the folder are refused, and no named pipe, device or socket can make
// a reader wait or read what is not a file.
#include <3dengine/fileio.h>
#include <3dengine/keyframes.h>
#include <3dengine/manifest.h>
#include <3dengine/object3d.h>
#include <3dengine/scene.h>
#include <3dengine/scene_file.h>
#include <3dengine/texture.h>

#include <gtest/gtest.h>

#include "file_test.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

using namespace halvane;

namespace {

namespace fs = std::filesystem;

const char* const kPipe = "is not a regular file (a named pipe)";
const char* const kDevice = "is not a regular file (a device)";
const char* const kSocket = "is not a regular file (a socket)";

// Runs open, a call that opens fifo, on a thread of its own and waits a few
// seconds at most: a reader that blocks on the named pipe fails the test
// instead of hanging it, and is then let go by opening and closing the
// pipe's writing end until the call returns.
template <class Open>
auto withinSeconds(const std::string& fifo, Open open) -> decltype(open())
{
    auto result = std::async(std::launch::async, open);
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "a reader blocked on the named pipe " << fifo;
        while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
    }
    return result.get();
}

// A scene folder (dir/scene) holding the fixture scene's cube and keyframes,
// and a folder beside it (dir/other) that the scene must not reach.
class SceneFolder : public FileTest {
protected:
    void SetUp() override
    {
        FileTest::SetUp();
        scene = dir / "scene";
        other = dir / "other";
        fs::create_directories(scene / "sub");
        fs::create_directories(other);
        const fs::path fixtures = fs::path(HALVANE_FIXTURES_DIR) / "scene";
        fs::copy_file(fixtures / "cube.3d", scene / "cube.3d");
        fs::copy_file(fixtures / "scene.vue", scene / "scene.vue");
        std::ofstream(other / "secret.3d") << "3 1\n";
        canonicalScene = fs::canonical(scene).string();
    }

    // A manifest in the scene folder: line 4 is the one item given.
    std::string manifest(const std::string& item, const std::string& name = "cube.scene")
    {
        const std::string path = (scene / name).string();
        std::ofstream(path, std::ios::binary) << "halvane-scene 1\nkeyframes scene.vue\nkeys 3\n" << item << "\n";
        return path;
    }

    std::string makeFifo(const fs::path& path)
    {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        return path.string();
    }

    fs::path scene, other;
    std::string canonicalScene;
};

TEST_F(SceneFolder, PathsThatLeaveTheFolderAreRefusedNamingTheLineAndThePath)
{
    fs::create_symlink("../other/secret.3d", scene / "link.3d");
    fs::create_symlink(other, scene / "away");
    fs::create_symlink("/dev/zero", scene / "zero.bmp");
    fs::create_symlink("loop.3d", scene / "loop.3d");
    struct Case {
        std::string item;  // line 4
        std::string problem;
    };
    const Case cases[] = {
        {"object Cube ../other/secret.3d cube.bmp", "mesh \"../other/secret.3d\" lies outside the scene folder"},
        {"object Cube ../../../../etc/passwd cube.bmp", "mesh \"../../../../etc/passwd\" lies outside the scene folder"},
        {"object Cube cube.3d sub/../../other/t.bmp", "texture \"sub/../../other/t.bmp\" lies outside the scene folder"},
        {"object Cube link.3d cube.bmp", "mesh \"link.3d\" lies outside the scene folder"},
        {"object Cube away/secret.3d cube.bmp", "mesh \"away/secret.3d\" lies outside the scene folder"},
        {"object Cube cube.3d zero.bmp", "texture \"zero.bmp\" lies outside the scene folder"},
        {"object Cube /etc/passwd cube.bmp", "mesh \"/etc/passwd\" is absolute"},
        {"object Cube loop.3d cube.bmp", "mesh \"loop.3d\" cannot be resolved"},
    };
    for (const Case& c : cases) {
        const std::string path = manifest(c.item);
        SceneManifest m;
        std::string error;
        EXPECT_FALSE(readManifest(path.c_str(), &m, &error)) << c.item;
        EXPECT_EQ(error.rfind(path + ":4: " + c.problem, 0), 0u) << error;
        EXPECT_TRUE(m.objects.empty());
    }
    // The keyframe path is held to the same rule, on its own line.
    const std::string path = (scene / "keys.scene").string();
    std::ofstream(path) << "halvane-scene 1\nkeys 3\nkeyframes ../other/secret.vue\nobject Cube cube.3d cube.bmp\n";
    SceneManifest m;
    std::string error;
    EXPECT_FALSE(readManifest(path.c_str(), &m, &error));
    EXPECT_EQ(error, path + ":3: keyframes \"../other/secret.vue\" lies outside the scene folder");
}

TEST_F(SceneFolder, PathsInsideResolveToTheFilesTheLoadersOpen)
{
    std::ofstream(scene / "sub" / "real.bmp") << "";
    fs::create_symlink("sub/real.bmp", scene / "alias.bmp");
    fs::create_symlink(scene / "cube.3d", scene / "absolute_link.3d");
    fs::create_symlink(scene, dir / "via_link");
    const std::string item = "object Cube sub/../absolute_link.3d alias.bmp\nobject Other missing/none.3d alias.bmp";
    manifest(item);
    for (const fs::path& named : {scene / "cube.scene", dir / "via_link" / "cube.scene"}) {
        SceneManifest m;
        std::string error;
        ASSERT_TRUE(readManifest(named.string().c_str(), &m, &error)) << error;
        EXPECT_EQ(m.keyframes, canonicalScene + "/scene.vue");
        ASSERT_EQ(m.objects.size(), 2u);
        EXPECT_EQ(m.objects[0].mesh, canonicalScene + "/cube.3d");
        EXPECT_EQ(m.objects[0].texture, canonicalScene + "/sub/real.bmp");
        // A file that does not exist yet resolves by its text.
        EXPECT_EQ(m.objects[1].mesh, canonicalScene + "/missing/none.3d");
    }
}

TEST_F(SceneFolder, NamedPipesAreRefusedAtOnceAsManifestKeyframesMeshOrTexture)
{
#if defined(__EMSCRIPTEN__)
    GTEST_SKIP() << "the browser build has no second thread to bound a blocking open with";
#endif
    // The manifest itself, named or found in its folder.
    const fs::path pipes = dir / "pipes";
    fs::create_directories(pipes);
    const std::string fifoScene = makeFifo(pipes / "pipe.scene");
    std::string error;
    SceneManifest m;
    EXPECT_FALSE(withinSeconds(fifoScene, [&] { return readManifest(fifoScene.c_str(), &m, &error); }));
    EXPECT_EQ(error, fifoScene + ": " + kPipe);
    for (const std::string& named : {fifoScene, pipes.string()}) {
        SceneFile file;
        error.clear();
        EXPECT_FALSE(withinSeconds(fifoScene, [&] { return openSceneFile(named, &file, &error); })) << named;
        EXPECT_EQ(error, fifoScene + ": " + kPipe) << named;
    }

    // The files a manifest names: the scene loads up to the pipe and stops there.
    const std::string fifo = makeFifo(scene / "pipe");
    const char* const items[] = {
        "keyframes pipe\nkeys 3\nobject Cube cube.3d cube.bmp",
        "keyframes scene.vue\nkeys 3\nobject Cube pipe cube.bmp",
        "keyframes scene.vue\nkeys 3\nobject Cube cube.3d pipe",
    };
    for (const char* item : items) {
        std::ofstream((scene / "pipe_test.scene").string()) << "halvane-scene 1\n" << item << "\n";
        SceneFile file;
        ASSERT_TRUE(openSceneFile((scene / "pipe_test.scene").string(), &file, &error)) << error;
        Scene loaded;
        std::string why;
        EXPECT_FALSE(withinSeconds(fifo, [&] { return loadScene(loaded, file.table, &why); })) << item;
        EXPECT_EQ(why, canonicalScene + "/pipe: " + kPipe) << item;
    }
}

TEST_F(SceneFolder, TheFileLayerOpensOnlyRegularFiles)
{
#if defined(__EMSCRIPTEN__)
    GTEST_SKIP() << "the browser build has no second thread to bound a blocking open with";
#endif
    const std::string fifo = makeFifo(dir / "fifo");
    const std::string socketPath = (dir / "sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string path;
        const char* problem;
    };
    const Case cases[] = {
        {dir.string(), "is a directory"},
        {fifo, kPipe},
        {"/dev/zero", kDevice},
        {socketPath, kSocket},
        {(dir / "none").string(), "cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const char* path = c.path.c_str();
        std::string problem;
        EXPECT_EQ(withinSeconds(fifo, [&] { return openTextFile(path, &problem); }), nullptr);
        EXPECT_EQ(problem, c.problem);
        problem.clear();
        EXPECT_EQ(withinSeconds(fifo, [&] { return openNativeFile(path, &problem); }), nullptr);
        EXPECT_EQ(problem, c.problem);
        problem.clear();
        EXPECT_EQ(withinSeconds(fifo, [&] { return rawOpen(path, &problem); }), -1);
        EXPECT_EQ(problem, c.problem);

        // The readers above the file layer name the file and the same problem.
        Object3D mesh;
        withinSeconds(fifo, [&] { return mesh.load(path); });
        EXPECT_FALSE(mesh.mesh);
        EXPECT_EQ(std::string(mesh.error), c.path + ": " + c.problem);
        Texture texture;
        std::string reason;
        EXPECT_NE(withinSeconds(fifo, [&] { return loadBitmap(path, &texture, &reason); }), kBitmapOk);
        EXPECT_EQ(reason, c.problem);
        const char* const names[1] = {"Cube"};
        ObjectKey* tracks[1] = {};
        CameraKey* camera = nullptr;
        reason.clear();
        EXPECT_FALSE(withinSeconds(fifo, [&] { return loadTracks(path, names, 1, 3, tracks, &camera, &reason); }));
        EXPECT_NE(reason.find(c.problem), std::string::npos) << reason;
    }
    ::close(listener);

    // A regular file opens, and reads in blocking mode.
    std::FILE* file = openTextFile((scene / "cube.3d").string().c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(::fcntl(fileno(file), F_GETFL) & O_NONBLOCK, 0);
    std::fclose(file);
}

}  // namespace
