// Baked scenes: tie_demo baked at build time (tests/CMakeLists.txt) opens,
// points into its constant arrays rather than copies of them, and draws the
// frames of the scene loaded from its files; a baked scene damaged in any
// count, index, array or value is refused with a message naming it; and the
// bake tool's own failures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <3dengine/baked.h>
#include <3dengine/renderer.h>
#include <3dengine/scene.h>

#include "demo_scenes.h"
#include "file_test.h"
#include "renderer_support.h"

#if defined(HALVANE_BAKED_TIE_DEMO)

// Opens the scene linked into the test program, and changed versions of it, through
// openBakedScene, then runs the baking program as a separate process. The first test compares
// addresses, then the frames two renderers draw from the baked and the loaded scene. The damage
// test takes a fresh Copy for each table row, applies the row's change and matches the refusal
// against the row's text. BakeTool gathers the tool's exit status and printed text through a log
// file in the fixture's folder.
extern const halvane::BakedScene bakedTieDemo;

using namespace halvane;
using namespace renderer_support;

namespace {

TEST(BakedScene, DrawsInPlaceTheFramesOfTheSceneItWasBakedFrom)
{
    if (!haveDemoData(HALVANE_DATA_DIR))
        GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
    Scene baked;
    std::string error;
    ASSERT_TRUE(openBakedScene(baked, bakedTieDemo, &error)) << error;
    EXPECT_EQ(baked.program, "tie_demo");
    EXPECT_EQ(baked.keyCount, g_tieScene.keyCount);
    EXPECT_TRUE(baked.clearsFrame);
    // Fatal rather than EXPECT, because the lines below index objects[0].
    ASSERT_EQ(baked.objects.size(), 1u);
    // In place: the scene's arrays are the baked ones.
    const Scene::Object& o = baked.objects[0];
    EXPECT_EQ(o.name, "tie");
    EXPECT_EQ(o.mesh->vertices, bakedTieDemo.meshes[0].vertices);
    EXPECT_EQ(o.mesh->faces, bakedTieDemo.meshes[0].faces);
    EXPECT_EQ(o.material->texels, bakedTieDemo.materials[0].texels);
    EXPECT_EQ(o.material->shades, bakedTieDemo.materials[0].shades);
    // Compares addresses, not values: a key copied elsewhere would hold equal numbers and still
    // fail here. The empty track checked next shows that key() does not read from the object's own
    // vector.
    EXPECT_EQ(&o.key(7), &bakedTieDemo.objects[0].track[7]);
    EXPECT_TRUE(o.track.empty());
    EXPECT_EQ(&baked.cameraKey(7), &bakedTieDemo.cameraTrack[7]);

    Scene loaded;
    // A fatal failure inside a helper only returns from that helper, so the macro is needed to
    // stop this test before it draws a half-loaded scene.
    ASSERT_NO_FATAL_FAILURE(loadDemo(loaded, g_tieScene, HALVANE_DATA_DIR));
    const std::vector<int32_t> keys = {0, 57, 199, 400};
    Renderer a(RendererOptions{kDefaultWidth, kDefaultHeight, 1}), b(RendererOptions{kDefaultWidth, kDefaultHeight, 1});
    const std::vector<Frame> expected = playKeys(a, loaded, keys, 777), got = playKeys(b, baked, keys, 777);
    for (size_t k = 0; k < keys.size(); ++k)
        EXPECT_EQ(difference(expected[k], got[k]), "") << "key " << keys[k];
    // Two blank frames would also compare equal, so the frame of key 57 must have more than 1000
    // drawn pixels.
    EXPECT_GT(drawnPixels(got[1]), 1000);
}

// A copy of the baked scene whose arrays can be damaged one at a time.
struct Copy {
    // Starts as a member-by-member copy whose pointers still lead to the constant arrays; the
    // constructor redirects only those the tests write through. Copying a Copy would leave the new
    // scene pointing into the old one's vectors, so pass it by reference.
    BakedScene scene = bakedTieDemo;
    std::vector<BakedMesh> meshes;
    std::vector<BakedMaterial> materials;
    std::vector<BakedObject> objects;
    std::vector<Face> faces;
    std::vector<uint8_t> texels;
    std::vector<ObjectKey> track;

    Copy()
        : meshes(bakedTieDemo.meshes, bakedTieDemo.meshes + bakedTieDemo.meshCount),
          materials(bakedTieDemo.materials, bakedTieDemo.materials + bakedTieDemo.materialCount),
          objects(bakedTieDemo.objects, bakedTieDemo.objects + bakedTieDemo.objectCount),
          faces(bakedTieDemo.meshes[0].faces, bakedTieDemo.meshes[0].faces + bakedTieDemo.meshes[0].faceCount),
          texels(bakedTieDemo.materials[0].texels, bakedTieDemo.materials[0].texels + 65536),
          track(bakedTieDemo.objects[0].track, bakedTieDemo.objects[0].track + bakedTieDemo.keyCount)
    {
        // Only the first mesh, material and object get arrays of their own. The vectors must not
        // grow after this, since reallocation would leave these pointers dangling.
        meshes[0].faces = faces.data();
        materials[0].texels = texels.data();
        objects[0].track = track.data();
        scene.meshes = meshes.data();
        scene.materials = materials.data();
        scene.objects = objects.data();
    }
    // The checksum of what the copy holds now, as a baker would write it.
    void reseal() { scene.checksum = bakedChecksum(scene); }
};

TEST(BakedScene, DamageIsRefusedWithTheSceneAndTheProblem)
{
    {
        // An undamaged copy has to open, or the refusals below could come from the copying itself.
        // It also shows that the checksum does not depend on where the arrays lie.
        Copy intact;
        Scene scene;
        std::string error;
        EXPECT_TRUE(openBakedScene(scene, intact.scene, &error)) << error;
    }
    // One row: the trace label, the change to make, and a piece of text the error must contain.
    struct Damage {
        const char* what;
        std::function<void(Copy&)> change;
        const char* problem;
    };
    // Rows that break a count, pointer or index are not resealed, yet expect their own message, so
    // those checks must report before the checksum does. An index equal to vertexCount is the
    // smallest one past the end, as valid ones run from 0 to vertexCount - 1.
    const Damage damages[] = {
        {"another format", [](Copy& c) { c.scene.format = kBakedFormat + 1; }, "format"},
        {"no keys", [](Copy& c) { c.scene.keyCount = 0; }, "0 keys per track"},
        {"too many keys", [](Copy& c) { c.scene.keyCount = kMaxBakedKeys + 1; }, "keys per track"},
        {"a negative mesh count", [](Copy& c) { c.scene.meshCount = -1; }, "a count or an array is missing"},
        {"no camera track", [](Copy& c) { c.scene.cameraTrack = nullptr; }, "a count or an array is missing"},
        {"more vertices than a mesh may have",
         [](Copy& c) { c.meshes[0].vertexCount = kMaxMeshCount + 1; }, "mesh 0:"},
        {"no normals", [](Copy& c) { c.meshes[0].normals = nullptr; }, "mesh 0: an array is missing"},
        {"a face past the last vertex",
         [](Copy& c) { c.faces[100].indices[2] = c.meshes[0].vertexCount; }, "face 100 names vertex"},
        {"a negative index", [](Copy& c) { c.faces[0].indices[0] = -1; }, "face 0 names vertex -1"},
        {"an object's mesh past the last", [](Copy& c) { c.objects[0].mesh = 1; }, "object 0:"},
        {"no shade table", [](Copy& c) { c.materials[0].shades = nullptr; }, "material 0: an array is missing"},
        {"a texel changed", [](Copy& c) { c.texels[12345] ^= 1; }, "checksum"},
        {"a key changed", [](Copy& c) { c.track[200].position.x += 1.0f; }, "checksum"},
        {"a face's plane changed", [](Copy& c) { c.faces[7].planeDistance *= 2.0f; }, "checksum"},
        {"the light changed", [](Copy& c) { c.scene.light.least = 0.25f; }, "checksum"},
        {"a light out of range, sealed",
         [](Copy& c) {
             c.scene.light.full = 40.0f;
             // Reseal after the change, so that the checksum matches the damaged light and only
             // the range check is left to refuse it.
             c.reseal();
         },
         "light's range"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Copy copy;
        d.change(copy);
        Scene scene;
        // Planted so that the checks below can tell a scene cleared by the refusal from one left
        // untouched.
        scene.program = "left over";
        std::string error;
        EXPECT_FALSE(openBakedScene(scene, copy.scene, &error));
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the scene's name.
        EXPECT_EQ(error.rfind("tie_demo", 0), 0u) << error;
        EXPECT_NE(error.find(d.problem), std::string::npos) << error;
        EXPECT_TRUE(scene.objects.empty());
        EXPECT_EQ(scene.program, "");
    }
}

// bake's exit status and message for what it cannot do.
class BakeTool : public FileTest {
protected:
    // Runs the tool through the shell and waits for it. The arguments go in as written, so callers
    // quote their own paths. Each run truncates the log, so output holds that run's text alone.
    int run(const std::string& arguments, std::string* output)
    {
#if defined(HALVANE_EMULATOR)
        const std::string emulator = HALVANE_EMULATOR " ";
#else
        const std::string emulator;
#endif
        const std::string log = (dir / "log").string();
        // The log redirection comes before 2>&1, so that error messages land in the file too.
        const std::string command = emulator + "\"" + HALVANE_BAKE + "\" " + arguments + " >\"" + log + "\" 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
        // A command that did not exit normally gives -1, which matches none of the statuses
        // expected below.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(BakeTool, RefusesWhatItCannotBake)
{
    const std::string out = (dir / "scene.cpp").string();
    std::string output;
    EXPECT_EQ(run("tie_demo", &output), 2);
    EXPECT_NE(output.find("no output named"), std::string::npos) << output;
    // The symbol 3d starts with a digit, which no C++ identifier may do. Like the missing output,
    // this is a command-line mistake and expects status 2; the scenes that fail to bake below
    // expect 1.
    EXPECT_EQ(run("tie_demo -o \"" + out + "\" --symbol 3d", &output), 2);
    EXPECT_NE(output.find("C++ identifier"), std::string::npos) << output;
    // A scene folder whose mesh the reader refuses: the reader's message.
    writeFile("broken.scene", "halvane-scene 1\ntitle broken\nkeyframes broken.vue\nkeys 1\nclear 1\n"
                              "object thing broken.3d broken.bmp\n");
    writeFile("broken.vue", "thing\" 1 0 0 0 1 0 0 0 1 0 0 0\ncamera 0 0 0 0 1 0 0 0\n");
    // Three vertices and one face, whose third index is 7 where only 0 to 2 exist.
    writeFile("broken.3d", "3 1\n0 0 0\n1 0 0\n0 1 0\n0 0\n1 0\n0 1\n0 1 7 0\n");
    EXPECT_EQ(run("\"" + dir.string() + "\" -o \"" + out + "\"", &output), 1);
    EXPECT_NE(output.find("broken.3d: face 0 names vertex 7 of 3"), std::string::npos) << output;
    // A failed bake must leave no output file behind for a build to pick up.
    EXPECT_FALSE(std::filesystem::exists(out));
    // The folder holds none of the demo's own files, so the bake must fail naming one it needs.
    EXPECT_EQ(run("tie_demo --data \"" + dir.string() + "\" -o \"" + out + "\"", &output), 1);
    EXPECT_NE(output.find("vornik.vue"), std::string::npos) << output;
}

}  // namespace

#endif  // HALVANE_BAKED_TIE_DEMO
