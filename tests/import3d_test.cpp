// The model importer end to end: real models of many formats in, scene folders
// out, read back with the engine's own readers.
#ifdef HALVANE_IMPORT3D

#include <gtest/gtest.h>

#include "file_test.h"
#include "png_decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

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
        ASSERT_TRUE(object->mesh) << object->error;
        ASSERT_EQ(object->attachTexture(o.texture.c_str()), 1) << object->error;
        for (int32_t f = 0; f < object->mesh->faceCount; ++f)
            ASSERT_TRUE(std::isfinite(object->mesh->faces[f].normal.x)) << o.mesh << " face " << f << " has zero area";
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
            faces += o->mesh->faceCount;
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
    ASSERT_EQ(cube.mesh->faceCount, 12);
    ASSERT_EQ(cube.mesh->vertexCount, 24);
    const Vec3 eyes[6] = {{1000, 0, 0}, {-1000, 0, 0}, {0, 1000, 0}, {0, -1000, 0}, {0, 0, 1000}, {0, 0, -1000}};
    for (const Vec3& eye : eyes) {
        int drawn = 0;
        for (int32_t f = 0; f < cube.mesh->faceCount; ++f) {
            const Face& face = cube.mesh->faces[f];
            const bool visible = vecDot(&face.normal, &eye) < face.planeDistance;
            Vec3 centre = {0, 0, 0};
            for (int32_t i : face.indices) {
                centre.x += cube.mesh->vertices[i].x / 3;
                centre.y += cube.mesh->vertices[i].y / 3;
                centre.z += cube.mesh->vertices[i].z / 3;
            }
            const bool facesEye = vecDot(&centre, &eye) > 0 &&
                                  std::fabs(vecDot(&centre, &eye)) > 0.9f * 1000 * std::sqrt(vecDot(&centre, &centre));
            EXPECT_EQ(visible, facesEye) << "face " << f << " eye " << eye.x << " " << eye.y << " " << eye.z;
            drawn += visible;
        }
        EXPECT_EQ(drawn, 2);
    }
    for (int32_t f = 0; f < cube.mesh->faceCount; ++f)
        for (int32_t i : cube.mesh->faces[f].indices)
            EXPECT_GT(vecDot(&cube.mesh->normals[i], &cube.mesh->faces[f].normal), 0.999f) << "face " << f << " vertex " << i;

    // With no crease angle left, the corners are shared and their normals averaged.
    ASSERT_EQ(run(kModels + "/OBJ/box.obj " + (dir / "round").string() + " --quiet --smooth --crease 180"), 0);
    Loaded round;
    loadScene(sceneFile(dir / "round"), &round);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(round.objects[0]->mesh->vertexCount, 8);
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
        wholeFaces += o->mesh->faceCount;
    for (const auto& o : split.objects) {
        EXPECT_LE(o->mesh->vertexCount, 1000);
        EXPECT_LE(o->mesh->faceCount, 1000);
        splitFaces += o->mesh->faceCount;
    }
    EXPECT_EQ(splitFaces, wholeFaces);
    EXPECT_GT(split.objects.size(), whole.objects.size() + 50);
}

// An OBJ sphere of `rings` x 2 * `rings` quads around z (an OBJ is y up:
// the sphere's poles lie on its y), and a material file giving it `mtl`.
std::string sphereObj(int rings, const std::string& material)
{
    const double pi = 3.14159265358979323846;
    std::string obj = "mtllib sphere.mtl\nusemtl " + material + "\n";
    for (int r = 0; r <= rings; ++r)
        for (int a = 0; a < 2 * rings; ++a) {
            const double t = pi * r / rings, p = pi * a / rings;
            obj += "v " + std::to_string(std::sin(t) * std::cos(p)) + " " + std::to_string(std::cos(t)) + " " +
                   std::to_string(std::sin(t) * std::sin(p)) + "\n";
        }
    for (int r = 0; r < rings; ++r)
        for (int a = 0; a < 2 * rings; ++a) {
            const int b = (a + 1) % (2 * rings);
            const int v00 = r * 2 * rings + a + 1, v01 = r * 2 * rings + b + 1;
            obj += "f " + std::to_string(v00) + " " + std::to_string(v01) + " " + std::to_string(v01 + 2 * rings) +
                   " " + std::to_string(v00 + 2 * rings) + "\n";
        }
    return obj;
}

#if defined(HALVANE_SNAPSHOT) && defined(HALVANE_HAVE_LIBPNG)

// What a frame of an imported scene shows of its model.
struct Frame {
    int64_t model = 0;         // pixels the model covers
    int64_t white = 0;         // of those, every channel 250 or more
    int64_t black = 0;         // of those, every channel below 24
    int left = 0, right = -1;  // the columns and rows the model spans
    int top = 0, bottom = -1;
};

// Renders key k of the scene folder through snapshot, and a twin of the
// scene whose textures are white under full light everywhere, whose lit
// pixels are the model's.
Frame renderKey(const fs::path& folder, int key, const fs::path& work)
{
    const fs::path twin = work / (folder.filename().string() + "_covered");
    if (!fs::exists(twin)) {
        fs::copy(folder, twin);
        for (const auto& e : fs::directory_iterator(twin)) {
            if (e.path().extension() == ".bmp") {
                std::string bytes = slurp(e.path());
                for (int i = 0; i < 256; ++i)  // the colour table follows the 54 header bytes
                    bytes.replace(54 + 4 * i, 3, "\xFF\xFF\xFF");
                std::ofstream(e.path(), std::ios::binary) << bytes;
            } else if (e.path().extension() == ".scene") {
                std::string text, line;
                std::ifstream in(e.path());
                while (std::getline(in, line))
                    if (!line.starts_with("lightrange"))
                        text += line + "\n";
                in.close();
                std::ofstream(e.path()) << text << "lightrange 31 1\n";
            }
        }
    }
    std::vector<uint8_t> rgb[2];
    int width = 0, height = 0;
    const fs::path folders[2] = {folder, twin};
    for (int i = 0; i < 2; ++i) {
        const fs::path png = work / "frame.png";
        const std::string command = std::string(HALVANE_SNAPSHOT) + " " + folders[i].string() + " --key " +
                                    std::to_string(key) + " -o " + png.string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string error;
        EXPECT_TRUE(decodePng(png.string(), &width, &height, &rgb[i], &error)) << error;
    }
    Frame f;
    f.left = width;
    f.top = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width && rgb[0].size() == rgb[1].size(); ++x) {
            const uint8_t* seen = &rgb[0][3 * (y * width + x)];
            const uint8_t* covered = &rgb[1][3 * (y * width + x)];
            if (!covered[0] && !covered[1] && !covered[2])
                continue;
            ++f.model;
            f.white += std::min({seen[0], seen[1], seen[2]}) >= 250;
            f.black += std::max({seen[0], seen[1], seen[2]}) < 24;
            f.left = std::min(f.left, x);
            f.right = std::max(f.right, x);
            f.top = std::min(f.top, y);
            f.bottom = std::max(f.bottom, y);
        }
    return f;
}

// Imported with no options, a model shows its colours from every side of
// its orbit: at keys 0, 90, 180 and 270 of 360, at most 2 % of its pixels
// are near white and at most 10 % near black. The models: a bright
// saturated texture, a white and a dark material without texture, dark
// textures of several materials, and a z-up Blender file.
TEST_F(Import, ImportedScenesShowEverySideWithoutBurnOrBlack)
{
    std::ofstream(dir / "sphere.mtl") << "newmtl White\nKd 0.95 0.95 0.95\nnewmtl Dark\nKd 0.2 0.17 0.15\n";
    const std::string white = writeFile("white.obj", sphereObj(16, "White"));
    const std::string dark = writeFile("dark.obj", sphereObj(16, "Dark"));
    const std::string models[] = {kModels + "/Collada/duck.dae", white, dark, kModels + "/OBJ/spider.obj",
                                  kModels + "/BLEND/HUMAN.blend"};
    for (const std::string& model : models) {
        SCOPED_TRACE(model);
        const fs::path out = dir / fs::path(model).stem();
        ASSERT_EQ(run(model + " " + out.string() + " --quiet"), 0);
        for (int key : {0, 90, 180, 270}) {
            const Frame f = renderKey(out, key, dir);
            ASSERT_GT(f.model, 1000) << "key " << key;
            EXPECT_LE(f.white, f.model / 50) << "key " << key << ": " << f.white << " of " << f.model
                                             << " pixels near white";
            EXPECT_LE(f.black, f.model / 10) << "key " << key << ": " << f.black << " of " << f.model
                                             << " pixels near black";
        }
    }
}

// The camera's orbit fits the model's box at every key, so a long model
// spans most of the frame where the orbit sees it from the side, and no
// key cuts it off; the manifest names the box.
TEST_F(Import, LongModelsFillTheFrameAtEveryKey)
{
    // A bar 10 long, 1 wide and 1 high (OBJ: y up).
    std::string bar;
    for (int i = 0; i < 8; ++i)
        bar += "v " + std::to_string(i & 1 ? 5 : -5) + " " + std::to_string(i & 2 ? 0.5 : -0.5) + " " +
               std::to_string(i & 4 ? 0.5 : -0.5) + "\n";
    bar += "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
    const fs::path out = dir / "bar";
    ASSERT_EQ(run(writeFile("bar.obj", bar) + " " + out.string() + " --quiet --keys 8"), 0);
    Loaded loaded;
    loadScene(sceneFile(out), &loaded);
    ASSERT_FALSE(HasFatalFailure());
    const SceneManifest& m = loaded.manifest;
    ASSERT_TRUE(m.hasBounds);
    EXPECT_NEAR(m.boundsMax.x - m.boundsMin.x, 10 * (m.boundsMax.z - m.boundsMin.z), 0.01);
    EXPECT_NEAR(m.boundsMax.y - m.boundsMin.y, m.boundsMax.z - m.boundsMin.z, 0.01);
    double widest = 0;
    for (int key = 0; key < 8; ++key) {
        const Frame f = renderKey(out, key, dir);
        ASSERT_GT(f.model, 0) << "key " << key;
        EXPECT_TRUE(f.left > 0 && f.top > 0 && f.right < 319 && f.bottom < 239)
            << "key " << key << " cuts the model off: columns " << f.left << ".." << f.right << ", rows " << f.top
            << ".." << f.bottom;
        widest = std::max(widest, (f.right - f.left + 1) / 320.0);
    }
    EXPECT_GT(widest, 0.85) << "the bar spans at most " << widest << " of the frame's width";
}

#endif

// --brightness sets the texture colour factor instead of the fitted one.
TEST_F(Import, BrightnessOptionScalesTheTexture)
{
    auto mean = [&](const char* folder, const char* extra) {
        EXPECT_EQ(run(kModels + "/Collada/duck.dae " + (dir / folder).string() + " --quiet " + extra), 0);
        Loaded loaded;
        loadScene(sceneFile(dir / folder), &loaded);
        const Material& t = *loaded.objects.at(0)->material;
        double sum = 0;
        for (int i = 0; i < 256 * 256; ++i) {
            const uint8_t* c = t.palette + 4 * t.texels[i];
            sum += 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        }
        return sum / (256 * 256);
    };
    const double one = mean("one", "--brightness 1");
    EXPECT_GT(one, 150);  // the duck's own texture
    EXPECT_NEAR(mean("half", "--brightness 0.5"), 0.5 * one, 2);
}

// The up axis: the one the file records, else its format's (z for STL and
// Blender, y for OBJ and glTF); --up overrides. A bar standing 4 high in
// its own axes stands 4 high in the scene's z, and the summary says which
// axis was taken and why.
TEST_F(Import, UpAxisFromTheFileOrItsFormat)
{
    // A 1 x 1 x 4 box as OBJ files, long along z and along y.
    auto facets = [](int longAxis) {
        std::string obj;
        for (int i = 0; i < 8; ++i) {
            double p[3] = {i & 1 ? 0.5 : -0.5, i & 2 ? 0.5 : -0.5, i & 4 ? 0.5 : -0.5};
            p[longAxis] *= 4;
            obj += "v " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
        }
        obj += "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
        return obj;
    };
    const std::string zBar = writeFile("zbar.obj", facets(2)), yBar = writeFile("ybar.obj", facets(1));
    // The z-long bar as a binary STL.
    std::string stl(80, '\0');
    {
        std::vector<std::array<float, 3>> v;
        std::ifstream in(zBar);
        std::string word;
        std::vector<std::array<int, 3>> tris;
        while (in >> word) {
            if (word == "v") {
                std::array<float, 3> p;
                in >> p[0] >> p[1] >> p[2];
                v.push_back(p);
            } else if (word == "f") {
                int q[4];
                in >> q[0] >> q[1] >> q[2] >> q[3];
                tris.push_back({q[0] - 1, q[1] - 1, q[2] - 1});
                tris.push_back({q[0] - 1, q[2] - 1, q[3] - 1});
            }
        }
        const uint32_t n = static_cast<uint32_t>(tris.size());
        stl.append(reinterpret_cast<const char*>(&n), 4);
        for (const auto& t : tris) {
            stl.append(12, '\0');  // the normal: left to the reader
            for (int k : t)
                stl.append(reinterpret_cast<const char*>(v[k].data()), 12);
            stl.append(2, '\0');
        }
    }
    const std::string stlBar = writeFile("bar.stl", stl);
    struct Case {
        std::string model, options;
        const char* summary;  // in the summary line
        bool tall;            // stands higher than it is wide
    };
    const Case cases[] = {
        {stlBar, "", "up z (the STL convention)", true},
        {yBar, "", "up y (assimp's convention)", true},
        {zBar, "--up z", "up z (--up)", true},
        {kModels + "/FBX/spider.fbx", "", "up y (the file's up axis)", false},
        {kModels + "/BLEND/HUMAN.blend", "", "up z (the Blender convention)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " " + c.options);
        const fs::path out = dir / "out";
        fs::remove_all(out);
        std::string messages;
        ASSERT_EQ(run(c.model + " " + out.string() + " " + c.options, &messages), 0) << messages;
        EXPECT_NE(messages.find(c.summary), std::string::npos) << messages;
        SceneManifest m;
        std::string error;
        ASSERT_TRUE(readManifest(sceneFile(out).string().c_str(), &m, &error)) << error;
        const double x = m.boundsMax.x - m.boundsMin.x, y = m.boundsMax.y - m.boundsMin.y,
                     z = m.boundsMax.z - m.boundsMin.z;
        if (c.tall) {
            EXPECT_GT(z, 1.5 * std::max(x, y)) << "lies down: " << x << " x " << y << " x " << z;
        }
    }
}

// A 4 x 4 texture with alpha as a TGA file (32 bits, top row first).
std::string tga(const std::function<uint8_t(int x, int y)>& alpha)
{
    std::string out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 32, 0x28};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            out += {static_cast<char>(40 + 40 * y), static_cast<char>(200 - 30 * x), static_cast<char>(90),
                    static_cast<char>(alpha(x, y))};
    return out;
}

// Texels transparent in the source (alpha below one half) take one palette
// index, kept from every other colour and named by the manifest's cutout;
// a texture most of whose texels are partly transparent is drawn blended,
// with a warning; an opaque twin has neither.
TEST_F(Import, TransparentTexelsAreCutOutAndTranslucentOnesBlended)
{
    struct Case {
        const char* what;
        std::function<uint8_t(int, int)> alpha;
        bool cut, blended;
    };
    const Case cases[] = {
        {"left half transparent", [](int x, int) { return static_cast<uint8_t>(x < 2 ? 0 : 255); }, true, false},
        {"opaque", [](int, int) { return static_cast<uint8_t>(255); }, false, false},
        {"translucent", [](int, int) { return static_cast<uint8_t>(128); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("leaf.tga", tga(c.alpha));
        std::ofstream(dir / "leaf.mtl") << "newmtl Leaf\nmap_Kd leaf.tga\n";
        const std::string model =
            writeFile("leaf.obj", "mtllib leaf.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                                  "vt 0 1\nusemtl Leaf\nf 1/1 2/2 3/3 4/4\n");
        const fs::path out = dir / "out";
        fs::remove_all(out);
        std::string messages;
        ASSERT_EQ(run(model + " " + out.string(), &messages), 0) << messages;
        Loaded loaded;
        loadScene(sceneFile(out), &loaded);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(loaded.objects.size(), 1u);
        EXPECT_EQ(loaded.manifest.cutout, c.cut ? 255 : -1);
        EXPECT_EQ(loaded.manifest.objects[0].blend, c.blended ? BlendMode::blend : BlendMode::opaque);
        EXPECT_EQ(messages.find("material Leaf: its texture is translucent") != std::string::npos, c.blended)
            << messages;
        // The image's left half is the texture's left half (it wraps, so the
        // columns at its seams mix both halves).
        const Material& t = *loaded.objects[0]->material;
        for (int y = 0; y < 256; y += 5)
            for (int x : {20, 100, 150, 230}) {
                const bool cut = t.texels[y * 256 + x] == 255;
                ASSERT_EQ(cut, c.cut && x < 128) << "texel " << x << ", " << y;
            }
    }
}

// Materials that share an image share its bitmap, and materials of one
// colour theirs; a material file that is missing is named with the
// materials that needed it.
TEST_F(Import, MaterialsShareTheirBitmaps)
{
    fs::copy_file(kModels + "/glTF2/BoxTextured-glTF/CesiumLogoFlat.png", dir / "logo.png");
    std::string mtl, obj = "mtllib many.mtl\n";
    for (int i = 0; i < 6; ++i)
        mtl += "newmtl Logo" + std::to_string(i) + "\nmap_Kd logo.png\n";
    mtl += "newmtl RedA\nKd 1 0 0\nnewmtl RedB\nKd 1 0 0\n";
    std::ofstream(dir / "many.mtl") << mtl;
    const char* names[] = {"Logo0", "Logo1", "Logo2", "Logo3", "Logo4", "Logo5", "RedA", "RedB"};
    for (int i = 0; i < 8; ++i) {
        obj += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i + 1) + " 0 0\nv " + std::to_string(i) +
               " 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl " + names[i] + "\n";
        obj += "f " + std::to_string(3 * i + 1) + "/" + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) +
               "/" + std::to_string(3 * i + 2) + " " + std::to_string(3 * i + 3) + "/" + std::to_string(3 * i + 3) +
               "\n";
    }
    const fs::path out = dir / "out";
    std::string messages;
    ASSERT_EQ(run(writeFile("many.obj", obj) + " " + out.string(), &messages), 0) << messages;
    Loaded loaded;
    loadScene(sceneFile(out), &loaded);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(loaded.objects.size(), 8u);
    std::set<std::string> named;
    for (const ManifestObject& o : loaded.manifest.objects)
        named.insert(fs::path(o.texture).filename().string());
    EXPECT_EQ(named.size(), 2u) << "one bitmap for the image, one for the red";
    size_t bitmaps = 0;
    for (const auto& e : fs::directory_iterator(out))
        bitmaps += e.path().extension() == ".bmp";
    EXPECT_EQ(bitmaps, 2u);

    // Without its material file.
    fs::remove(dir / "many.mtl");
    fs::remove_all(out);
    ASSERT_EQ(run(dir.string() + "/many.obj " + out.string(), &messages), 0) << messages;
    EXPECT_NE(messages.find("material Logo3: not defined, its material file many.mtl is missing"), std::string::npos)
        << messages;
}

// A re-import under the same name replaces the scene's own files and
// removes those the old manifest named that the new one does not; other
// files in the folder stay. A refused import leaves the folder as it was.
TEST_F(Import, ReimportReplacesOnlyTheScenesOwnFiles)
{
    const std::string model = kModels + "/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb ";
    const fs::path out = dir / "out";
    ASSERT_EQ(run(model + out.string() + " --name engine --quiet --max-count 1000"), 0);
    std::ofstream(out / "notes.txt") << "mine";
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(out))
        before[e.path().filename().string()] = slurp(e.path());
    // Refused: only degenerate faces.
    std::string messages;
    EXPECT_EQ(run(writeFile("flat.obj", "v 0 0 0\nv 1 1 1\nv 2 2 2\nf 1 2 3\n") + " " + out.string() + " --name engine",
                  &messages),
              1);
    EXPECT_NE(messages.find("flat.obj: the model has no triangles of non-zero area"), std::string::npos) << messages;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(out))
        after[e.path().filename().string()] = slurp(e.path());
    EXPECT_TRUE(after == before) << "a refused import changed the folder";

    ASSERT_EQ(run(model + out.string() + " --name engine --quiet"), 0);
    Loaded loaded;
    loadScene(out / "engine.scene", &loaded);
    ASSERT_FALSE(HasFatalFailure());
    std::set<std::string> named = {"engine.scene", "engine.vue", "notes.txt"}, present;
    for (const ManifestObject& o : loaded.manifest.objects) {
        named.insert(fs::path(o.mesh).filename().string());
        named.insert(fs::path(o.texture).filename().string());
    }
    for (const auto& e : fs::directory_iterator(out))
        present.insert(e.path().filename().string());
    EXPECT_TRUE(present == named) << present.size() << " files for the " << named.size() << " named";
    EXPECT_LT(loaded.objects.size(), before.size() - 10) << "the re-import has fewer parts";
    EXPECT_EQ(slurp(out / "notes.txt"), "mine");
}

// A file the importer cannot use exits 1, a command-line error 2; either
// names what is wrong and writes nothing.
TEST_F(Import, BadInputIsRefusedNamingTheFileAndTheProblem)
{
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::string out = std::string(" ").append((dir / "out").string());
    const std::string box = kModels + "/OBJ/box.obj" + out;
    // Files that are not what their names say.
    const std::string png = writeFile("picture.obj", slurp(kModels + "/glTF2/BoxTextured-glTF/CesiumLogoFlat.png"));
    const std::string stlText = writeFile("text.3ds", "solid x\nendsolid x\n");
    const Case cases[] = {
        {kModels + "/OBJ/nothing_here.obj" + out, 1, "nothing_here.obj: cannot be opened"},
        {kModels + "/3DS/IMAGE1.jpg" + out, 1, "IMAGE1.jpg: not a model assimp can read"},
        {kModels + "/invalid/empty.obj" + out, 1, "empty.obj: not a model assimp can read"},
        {kModels + "/OBJ/point_cloud.obj" + out, 1, "point_cloud.obj: the model has no triangles"},
        {png + out, 1, "picture.obj: not an OBJ file (it holds a PNG image); "},
        {stlText + out, 1, "text.3ds: not a 3DS file (it does not begin as one does); "},
        {kModels + "/PLY/pond.0.ply" + out, 1, "pond.0.ply: the model has no triangles"},
        {kModels + "/OBJ/box.obj", 2, "needs MODEL and OUTDIR"},
        {box + " --keys 0", 2, "--keys takes"},
        {box + " --up w", 2, "--up w"},
        {box + " --bogus", 2, "unknown option --bogus"},
        {box + " --timeout 0", 2, "--timeout takes"},
        {box + " --test-child-fault sometimes", 2, "--test-child-fault needs crash, hang, memory or flood"},
        // The manifest holds the title on a line of its own.
        {box + " --title \"Two\nlines\"", 2, "--title: a title is one line of printable text"},
        {box + " --title \"Tab\tbed\"", 2, "--title: a title is one line of printable text"},
    };
    for (const Case& c : cases) {
        std::string messages;
        EXPECT_EQ(run(c.args, &messages), c.status) << c.args;
        EXPECT_NE(messages.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in: " << messages;
        EXPECT_FALSE(fs::exists(dir / "out")) << c.args;
    }
    // A folder holding another scene is not overwritten.
    ASSERT_EQ(run(box + " --quiet"), 0);
    std::string messages;
    EXPECT_EQ(run(kModels + "/Collada/duck.dae" + out, &messages), 1);
    EXPECT_NE(messages.find("already holds the scene box.scene"), std::string::npos) << messages;
}

// Models that crash, abort, hang or exhaust the reader, and models it reads
// into something unusable: each is refused with exit status 1 and a message
// naming the file and what happened, and no output folder appears. The test
// hook stands in for the reader faults no shipped model shows.
TEST_F(Import, HostileModelsAreRefusedAndNothingIsWritten)
{
    const std::string collinear = writeFile("collinear.obj", "v 0 0 0\nv 1 1 1\nv 3 3 3\nf 1 2 3\n");
    // Two headers on which assimp's PLY reader crashes and runs without end.
    // What becomes of its reader is assimp's business: only that the file is
    // refused by name is this test's.
    const std::string crashes = writeFile("crashes.ply", std::string("ply\nformat binary_\0\0", 20));
    const std::string endless = writeFile("endless.ply", "ply\nformat ascii");
    const std::string box = kModels + "/OBJ/box.obj";
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {crashes, "crashes.ply: "},
        {endless + " --timeout 1", "endless.ply: "},
        // A null child node in the scene assimp builds.
        {kModels + "/RAW/WithColor.raw", "WithColor.raw: not a valid model"},
        {kModels + "/RAW/WithTexture.raw", "WithTexture.raw: not a valid model"},
        // A face count that no memory holds.
        {kModels + "/invalid/OutOfMemory.off", "OutOfMemory.off: the reader ran out of memory on it (more than 4096 MB"},
        {kModels + "/glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb",
         "BoxWithInfinites.glb: a vertex position that is not a finite number (mesh 0, vertex "},
        {collinear, "collinear.obj: the model has no triangles of non-zero area"},
        {box + " --test-child-fault crash", "box.obj: the reader crashed on it ("},
        {box + " --test-child-fault hang --timeout 1", "box.obj: reading took longer than 1 s"},
        {box + " --test-child-fault memory --memory 64", "box.obj: the reader ran out of memory on it (more than 64 MB"},
        {box + " --test-child-fault flood --memory 64", "box.obj: the reader handed back more than 64 MB"},
    };
    const fs::path out = dir / "out";
    for (const Case& c : cases) {
        std::string messages;
        EXPECT_EQ(run(c.args + " " + out.string(), &messages), 1) << c.args;
        const size_t at = messages.find(c.message);
        ASSERT_NE(at, std::string::npos) << "expected \"" << c.message << "\" in: " << messages;
        if (c.message.ends_with(": ")) {
            EXPECT_GT(messages.find('\n', at), at + c.message.size()) << "no reason given: " << messages;
        }
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
}

// A zero-area face whose corners no other face uses goes, and the rest stays.
TEST_F(Import, ZeroAreaFacesAreDroppedFromTheMesh)
{
    const std::string model =
        writeFile("mixed.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nv 6 6 6\nv 7 7 7\nf 1 2 3\nf 4 5 6\n");
    ASSERT_EQ(run(model + " " + (dir / "mixed").string() + " --quiet"), 0);
    Loaded loaded;
    loadScene(sceneFile(dir / "mixed"), &loaded);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(loaded.objects.size(), 1u);
    EXPECT_EQ(loaded.objects[0]->mesh->faceCount, 1);
    EXPECT_EQ(loaded.objects[0]->mesh->vertexCount, 3);
}

// The distinct palette indices of the scene's one texture: 1 for a flat colour.
size_t textureIndices(const fs::path& folder)
{
    Loaded loaded;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".scene")
            loadScene(e.path(), &loaded);
    if (loaded.objects.size() != 1)
        return 0;
    const Material& t = *loaded.objects[0]->material;
    bool seen[256] = {};
    size_t distinct = 0;
    for (int i = 0; i < 256 * 256; ++i) {
        bool& s = seen[t.texels[i]];
        distinct += !s;
        s = true;
    }
    return distinct;
}

// A texture file is read only where it resolves inside the model's folder,
// unless --allow-outside-textures says otherwise: an outside one is skipped
// with a warning and the material keeps its colour.
TEST_F(Import, TexturePathsStayInsideTheModelsFolder)
{
    const fs::path model = dir / "model", outside = dir / "outside";
    fs::create_directories(model);
    fs::create_directories(outside);
    const fs::path image = kModels + "/glTF2/BoxTextured-glTF/CesiumLogoFlat.png";
    fs::copy_file(image, outside / "logo.png");
    fs::copy_file(image, model / "inside.png");
    fs::create_directory_symlink(outside, model / "linked");
    fs::create_symlink(outside / "logo.png", model / "link.png");
    struct Case {
        std::string texture;  // as the material names it
        bool inside;
    };
    const Case cases[] = {
        {"inside.png", true},
        {"../outside/logo.png", false},
        {"link.png", false},           // a link to a file outside
        {"linked/logo.png", false},    // a file in a linked folder outside
        {(outside / "logo.png").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texture);
        std::ofstream(model / "quad.mtl") << "newmtl Skin\nKd 0.2 0.4 0.6\nmap_Kd " << c.texture << "\n";
        std::ofstream(model / "quad.obj") << "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                             "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl Skin\nf 1/1 2/2 3/3 4/4\n";
        for (const bool allow : {false, true}) {
            const fs::path out = dir / (allow ? "allowed" : "kept");
            fs::remove_all(out);
            std::string messages;
            ASSERT_EQ(run((model / "quad.obj").string() + " " + out.string() + (allow ? " --allow-outside-textures" : ""),
                          &messages),
                      0)
                << messages;
            const bool skipped = !c.inside && !allow;
            const std::string warning = "quad.obj: texture " + c.texture +
                                        " of material Skin: outside the model's folder (--allow-outside-textures "
                                        "reads it); using its colour";
            EXPECT_EQ(messages.find(warning) != std::string::npos, skipped) << messages;
            const size_t indices = textureIndices(out);
            if (skipped) {
                EXPECT_EQ(indices, 1u) << "a skipped texture leaves the material's flat colour";
            } else {
                EXPECT_GT(indices, 16u) << "the texture is used";
            }
        }
    }
}

// The rasteriser holds texel coordinates in 16.16 fixed point, so a
// repeating texture's coordinates must stay within 128 copies of it: triangles
// far apart are moved into range one by one, and a triangle that spans more
// copies by itself is held at the limit, with a warning.
TEST_F(Import, FarTextureCoordinatesAreBroughtIntoTheEnginesRange)
{
    const fs::path model = dir / "far";
    fs::create_directories(model);
    fs::copy_file(kModels + "/glTF2/BoxTextured-glTF/CesiumLogoFlat.png", model / "logo.png");
    std::ofstream(model / "far.mtl") << "newmtl Skin\nmap_Kd logo.png\n";
    struct Case {
        const char* what;
        std::string uvs;  // six texture coordinate lines, one per corner
        bool held;
    };
    const Case cases[] = {
        {"two triangles 500 copies apart", "vt 0 0\nvt 1 0\nvt 0 1\nvt 500 0\nvt 501 0\nvt 500 1\n", false},
        {"a triangle spanning 1e30 copies", "vt 0 0\nvt 1e30 0\nvt 0 1\nvt 0 0\nvt 1 0\nvt 0 1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(model / "far.obj") << "mtllib far.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 2 0 0\nv 3 0 0\nv 2 1 0\n"
                                         << c.uvs << "usemtl Skin\nf 1/1 2/2 3/3\nf 4/4 5/5 6/6\n";
        const fs::path out = dir / "out";
        fs::remove_all(out);
        std::string messages;
        ASSERT_EQ(run((model / "far.obj").string() + " " + out.string(), &messages), 0) << messages;
        EXPECT_EQ(messages.find("material Skin: 1 triangles span more than 127 copies of their texture") !=
                      std::string::npos,
                  c.held)
            << messages;
        Loaded loaded;
        loadScene(sceneFile(out), &loaded);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(loaded.objects.size(), 1u);
        const Object3D& o = *loaded.objects[0];
        for (int32_t i = 0; i < o.mesh->vertexCount; ++i) {
            EXPECT_GE(o.mesh->texCoords[i].u, 0.0f);
            EXPECT_LE(o.mesh->texCoords[i].u, 127.0f * 256) << "vertex " << i;
        }
    }
}

std::string base64(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// A glTF whose embedded image does not decode: the material keeps its colour,
// with a warning naming the texture, the material and the decoder's reason.
TEST_F(Import, BrokenEmbeddedTextureLeavesTheMaterialsColour)
{
    // One triangle with texture coordinates: positions, uvs, indices.
    std::string buffer;
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f})
        buffer.append(reinterpret_cast<const char*>(&f), 4);
    for (uint16_t i : {0, 1, 2, 0})
        buffer.append(reinterpret_cast<const char*>(&i), 2);
    const std::string signature = "\x89PNG\r\n\x1a\n";
    auto header = [&](uint32_t width, uint32_t height) {
        std::string ihdr = std::string("\0\0\0\x0dIHDR", 8);
        for (uint32_t v : {width, height})
            for (int shift = 24; shift >= 0; shift -= 8)
                ihdr += static_cast<char>((v >> shift) & 255);
        return ihdr + std::string("\x08\x02\0\0\0", 5) + "CRC!";
    };
    struct Case {
        const char* what;
        std::string image;
        std::string reason;  // "" : the decoder's own words
    };
    const Case cases[] = {
        {"a header and no image data", signature + header(4, 4) + "garbage", ""},
        {"not an image at all", "this is no picture", ""},
        {"a size past the limit", signature + header(10000, 10000), "10000 x 10000 texels is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string gltf = writeFile("broken.gltf", R"({"asset": {"version": "2.0"}, "scene": 0,
            "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2, "material": 0}]}],
            "materials": [{"name": "Skin", "pbrMetallicRoughness": {"baseColorFactor": [0.2, 0.4, 0.6, 1],
                           "baseColorTexture": {"index": 0}}}],
            "textures": [{"source": 0}],
            "images": [{"uri": "data:image/png;base64,)" + base64(c.image) + R"("}],
            "buffers": [{"byteLength": 68, "uri": "data:application/octet-stream;base64,)" + base64(buffer) + R"("}],
            "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 24},
                            {"buffer": 0, "byteOffset": 60, "byteLength": 6}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
                          {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"},
                          {"bufferView": 2, "componentType": 5123, "count": 3, "type": "SCALAR"}]})");
        const fs::path out = dir / "out";
        fs::remove_all(out);
        std::string messages;
        ASSERT_EQ(run(gltf + " " + out.string(), &messages), 0) << messages;
        const std::string prefix = "broken.gltf: texture *0 of material Skin: ", suffix = "; using its colour\n";
        const size_t at = messages.find(prefix), end = messages.find(suffix);
        ASSERT_NE(at, std::string::npos) << messages;
        ASSERT_NE(end, std::string::npos) << messages;
        const std::string reason = messages.substr(at + prefix.size(), end - at - prefix.size());
        EXPECT_FALSE(reason.empty());
        if (!c.reason.empty()) {
            EXPECT_EQ(reason, c.reason);
        }
        EXPECT_EQ(textureIndices(out), 1u);
    }
}

}  // namespace

#endif  // HALVANE_IMPORT3D
