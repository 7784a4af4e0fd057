// The model importer end to end: real models of many formats in, scene folders
// out, read back with the engine's own readers.
#ifdef HALVANE_IMPORT3D

#include <gtest/gtest.h>

#include "file_test.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <3dengine/keyframes.h>
#include <3dengine/manifest.h>
#include <3dengine/object3d.h>
#include <3dengine/texture.h>

using namespace halvane;

namespace {

namespace fs = std::filesystem;

const std::string kModels = HALVANE_ASSIMP_MODELS;

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Import : public FileTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::is_directory(kModels)) << kModels << " missing: install assimp-testmodels (scripts/deps.sh)";
        FileTest::SetUp();
    }

    // Runs import3d; returns its exit code, its stderr in *messages.
    int run(const std::string& args, std::string* messages = nullptr)
    {
        const fs::path log = dir / "stderr.txt";
        const std::string command = std::string(HALVANE_IMPORT3D) + " " + args + " 2> " + log.string();
        const int status = std::system(command.c_str());
        if (messages)
            *messages = slurp(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path sceneFile(const fs::path& folder)
    {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".scene")
                return e.path();
        return {};
    }

};

struct Loaded {
    SceneManifest manifest;
    std::vector<std::unique_ptr<Object3D>> objects;
};

// Everything the scene folder names, through the engine's readers.
void loadScene(const fs::path& scene, Loaded* out)
{
    std::string error;
    ASSERT_TRUE(readManifest(scene.string().c_str(), &out->manifest, &error)) << error;
    const SceneManifest& m = out->manifest;
    std::string reason;
    std::unique_ptr<CameraKey[]> camera(loadCameraTrack(m.keyframes.c_str(), m.keys, &reason));
    ASSERT_TRUE(camera) << reason;
    for (const ManifestObject& o : m.objects) {
        std::unique_ptr<ObjectKey[]> track(loadObjectTrack(m.keyframes.c_str(), o.name.c_str(), m.keys, &reason));
        ASSERT_TRUE(track) << o.name << ": " << reason;
        auto object = std::make_unique<Object3D>();
        object->load(o.mesh.c_str());
        ASSERT_TRUE(object->meshLoaded) << object->error;
        ASSERT_EQ(object->attachTexture(o.texture.c_str()), 1) << object->error;
        for (int32_t f = 0; f < object->faceCount; ++f)
            ASSERT_TRUE(std::isfinite(object->faces[f].normal.x)) << o.mesh << " face " << f << " has zero area";
        out->objects.push_back(std::move(object));
    }
}

TEST_F(Import, ModelsOfEveryFormatGiveScenesTheEngineReadsAndTheSameBytesTwice)
{
    struct Case {
        const char* model;
        size_t objects;  // one per material
        const char* what;
    };
    const Case cases[] = {
        {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", 34, "binary glTF, 34 meshes"},
        {"glTF2/BoxTextured-glTF/BoxTextured.gltf", 1, "glTF with an external PNG"},
        {"glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf", 1, "glTF with a data-URI texture"},
        {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", 1, "texture embedded in the binary buffer"},
        {"OBJ/spider.obj", 4, "OBJ + MTL, several materials and JPEGs"},
        {"FBX/box_orphant_embedded_texture.fbx", 1, "FBX with an embedded texture"},
        {"FBX/spider.fbx", 4, "FBX whose texture paths lead nowhere: flat colours"},
        {"Collada/duck.dae", 1, "Collada with a TGA"},
        {"Collada/teapots.DAE", 3, "Collada, instanced nodes"},
        {"3DS/fels.3ds", 1, "3DS"},
        {"PLY/Wuson.ply", 1, "PLY without texture coordinates"},
        {"STL/Spider_binary.stl", 1, "binary STL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " (" + c.what + ")");
        const fs::path a = dir / "a", b = dir / "b";
        fs::remove_all(a);
        fs::remove_all(b);
        const std::string model = kModels + "/" + c.model;
        std::string messages;
        ASSERT_EQ(run(model + " " + a.string() + " --keys 24", &messages), 0) << messages;
        ASSERT_EQ(run(model + " " + b.string() + " --keys 24 --quiet"), 0);

        std::map<std::string, std::string> first, second;
        for (const auto& e : fs::directory_iterator(a))
            first[e.path().filename().string()] = slurp(e.path());
        for (const auto& e : fs::directory_iterator(b))
            second[e.path().filename().string()] = slurp(e.path());
        EXPECT_TRUE(first == second) << "two imports differ";

        Loaded loaded;
        loadScene(sceneFile(a), &loaded);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(loaded.objects.size(), c.objects);
        EXPECT_EQ(loaded.manifest.keys, 24);
        int64_t faces = 0;
        for (const auto& o : loaded.objects)
            faces += o->faceCount;
        EXPECT_GT(faces, 0);
        // Short lines: every line of every text file fits the keyframe reader's 255.
        for (const auto& [name, bytes] : first)
            if (name.ends_with(".vue") || name.ends_with(".3d") || name.ends_with(".scene"))
                for (size_t start = 0, end; start < bytes.size(); start = end + 1) {
                    end = bytes.find('\n', start);
                    ASSERT_NE(end, std::string::npos) << name << " ends without a line break";
                    ASSERT_LT(end - start, 255u) << name;
                }
    }
}

// A cube seen from outside along each axis: exactly its two faces on that
// side are drawn (the engine draws a face whose normal points away from the
// eye), and every vertex normal is its face's normal (hard edges kept).
TEST_F(Import, CubeFacesOutwardWithHardEdges)
{
    ASSERT_EQ(run(kModels + "/OBJ/box.obj " + (dir / "cube").string() + " --quiet"), 0);
    Loaded loaded;
    loadScene(sceneFile(dir / "cube"), &loaded);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(loaded.objects.size(), 1u);
    const Object3D& cube = *loaded.objects[0];
    ASSERT_EQ(cube.faceCount, 12);
    ASSERT_EQ(cube.vertexCount, 24);
    const Vec3 eyes[6] = {{1000, 0, 0}, {-1000, 0, 0}, {0, 1000, 0}, {0, -1000, 0}, {0, 0, 1000}, {0, 0, -1000}};
    for (const Vec3& eye : eyes) {
        int drawn = 0;
        for (int32_t f = 0; f < cube.faceCount; ++f) {
            const Face& face = cube.faces[f];
            const bool visible = vecDot(&face.normal, &eye) < face.planeDistance;
            Vec3 centre = {0, 0, 0};
            for (int32_t i : face.indices) {
                centre.x += cube.vertices[i].x / 3;
                centre.y += cube.vertices[i].y / 3;
                centre.z += cube.vertices[i].z / 3;
            }
            const bool facesEye = vecDot(&centre, &eye) > 0 &&
                                  std::fabs(vecDot(&centre, &eye)) > 0.9f * 1000 * std::sqrt(vecDot(&centre, &centre));
            EXPECT_EQ(visible, facesEye) << "face " << f << " eye " << eye.x << " " << eye.y << " " << eye.z;
            drawn += visible;
        }
        EXPECT_EQ(drawn, 2);
    }
    for (int32_t f = 0; f < cube.faceCount; ++f)
        for (int32_t i : cube.faces[f].indices)
            EXPECT_GT(vecDot(&cube.normals[i], &cube.faces[f].normal), 0.999f) << "face " << f << " vertex " << i;

    // With no crease angle left, the corners are shared and their normals averaged.
    ASSERT_EQ(run(kModels + "/OBJ/box.obj " + (dir / "round").string() + " --quiet --smooth --crease 180"), 0);
    Loaded round;
    loadScene(sceneFile(dir / "round"), &round);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(round.objects[0]->vertexCount, 8);
}

TEST_F(Import, MeshesOverTheCountLimitSplitIntoObjects)
{
    const std::string model = kModels + "/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb ";
    ASSERT_EQ(run(model + (dir / "whole").string() + " --quiet"), 0);
    ASSERT_EQ(run(model + (dir / "split").string() + " --quiet --max-count 1000"), 0);
    Loaded whole, split;
    loadScene(sceneFile(dir / "whole"), &whole);
    loadScene(sceneFile(dir / "split"), &split);
    ASSERT_FALSE(HasFatalFailure());
    int64_t wholeFaces = 0, splitFaces = 0;
    for (const auto& o : whole.objects)
        wholeFaces += o->faceCount;
    for (const auto& o : split.objects) {
        EXPECT_LE(o->vertexCount, 1000);
        EXPECT_LE(o->faceCount, 1000);
        splitFaces += o->faceCount;
    }
    EXPECT_EQ(splitFaces, wholeFaces);
    EXPECT_GT(split.objects.size(), whole.objects.size() + 50);
}

// A bright texture (the duck's averages about 170) is brought down to where
// the shade tables keep detail; --brightness overrides.
TEST_F(Import, TextureBrightnessFitsTheShadeTables)
{
    auto mean = [&](const char* folder, const char* extra) {
        EXPECT_EQ(run(kModels + "/Collada/duck.dae " + (dir / folder).string() + " --quiet " + extra), 0);
        Loaded loaded;
        loadScene(sceneFile(dir / folder), &loaded);
        const Texture& t = loaded.objects.at(0)->texture;
        double sum = 0;
        for (int i = 0; i < 256 * 256; ++i) {
            const uint8_t* c = t.palette + 4 * t.pixels[i];
            sum += 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        }
        for (auto& o : loaded.objects)
            freeBitmap(&o->texture);
        return sum / (256 * 256);
    };
    const double fitted = mean("fitted", "");
    EXPECT_NEAR(fitted, 75, 6);
    EXPECT_NEAR(mean("half", "--brightness 0.5"), 0.5 * mean("one", "--brightness 1"), 2);
    EXPECT_GT(mean("one", "--brightness 1"), 150);
}

TEST_F(Import, BadInputExitsOneNamingTheFileAndTheProblem)
{
    struct Case {
        std::string args;
        std::string message;
    };
    const std::string out = " " + (dir / "out").string();
    const Case cases[] = {
        {kModels + "/OBJ/nothing_here.obj" + out, "nothing_here.obj: cannot be opened"},
        {kModels + "/3DS/IMAGE1.jpg" + out, "IMAGE1.jpg: not a model assimp can read"},
        {kModels + "/invalid/empty.obj" + out, "empty.obj: not a model assimp can read"},
        {kModels + "/OBJ/point_cloud.obj" + out, "point_cloud.obj: the model has no triangles"},
        {kModels + "/PLY/pond.0.ply" + out, "pond.0.ply: the model has no triangles"},
        {kModels + "/OBJ/box.obj", "needs MODEL and OUTDIR"},
        {kModels + "/OBJ/box.obj" + out + " --keys 0", "--keys takes"},
        {kModels + "/OBJ/box.obj" + out + " --up w", "--up w"},
        {kModels + "/OBJ/box.obj" + out + " --bogus", "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        std::string messages;
        EXPECT_EQ(run(c.args, &messages), 1) << c.args;
        EXPECT_NE(messages.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in: " << messages;
        EXPECT_FALSE(fs::exists(dir / "out" / "box.scene"));
    }
    // A folder holding another scene is not overwritten.
    ASSERT_EQ(run(kModels + "/OBJ/box.obj" + out + " --quiet"), 0);
    std::string messages;
    EXPECT_EQ(run(kModels + "/Collada/duck.dae" + out, &messages), 1);
    EXPECT_NE(messages.find("already holds the scene box.scene"), std::string::npos) << messages;
}

}  // namespace

#endif  // HALVANE_IMPORT3D
