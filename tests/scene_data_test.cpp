// The generated scene data of both programs: every file loads with the
// engine's own readers and keeps the rules the renderer relies on, the temple
// scene leaves no pixel undrawn and no vertex too near, the ship fills a fair
// part of the frame, and the generator writes the same bytes every time.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <3dengine/camera.h>
#include <3dengine/fileio.h>
#include <3dengine/keyframes.h>
#include <3dengine/math3d.h>
#include <3dengine/object3d.h>
#include <3dengine/raster.h>
#include <3dengine/renderer.h>
#include <3dengine/scene.h>

#include "demo_scenes.h"
#include "private/clip.h"
#include "private/clip_internal.h"
#include "frame/renderer_state.h"

using namespace halvane;

namespace {

namespace fs = std::filesystem;

// Read only by the generator tests.
[[maybe_unused]] const char* const kSceneFiles[] = {"halvane.vue", "Boden.3d",  "Ding.3d",    "Kuppel.3d",
                                   "Tempel.3d",   "sand.bmp",  "metal7.bmp", "sky.bmp",
                                   "travine.bmp", "vornik.vue", "vornik.3d"};

// "data\Boden.3d" -> <data dir>/Boden.3d
std::string inData(const char* programPath, const std::string& dir = HALVANE_DATA_DIR)
{
    return dir + "/" + (std::string(programPath).substr(5));
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SceneDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(inData(g_templeScene.keyframePath)) || !fs::exists(inData(g_tieScene.keyframePath)))
            GTEST_SKIP() << "no generated scene data in " << HALVANE_DATA_DIR;
    }
};

double det3(const float* r)
{
    return r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
           r[2] * (r[3] * r[7] - r[4] * r[6]);
}

// Meshes: every face has an area and indices in range, every vertex is used
// (so its normal is a number), and every texture coordinate stays half a
// texel inside the texture, so no face reads across the texture's edge.
TEST_F(SceneDataTest, MeshesAndTexturesLoadWithTheEngineReaders)
{
    int templeTriangles = 0;
    for (const SceneTable* scene : {&g_templeScene, &g_tieScene})
        for (int j = 0; j < scene->objectCount; ++j) {
            const SceneObject& entry = scene->objects[j];
            SCOPED_TRACE(entry.meshPath);
            Object3D object;
            object.load(inData(entry.meshPath).c_str());
            ASSERT_TRUE(object.mesh) << object.error;
            const Mesh& mesh = *object.mesh;
            ASSERT_GT(mesh.faceCount, 0);
            std::vector<int> uses(mesh.vertexCount, 0);
            int degenerate = 0, outOfRange = 0;
            for (int f = 0; f < mesh.faceCount; ++f) {
                const Face& face = mesh.faces[f];
                for (int k = 0; k < 3; ++k) {
                    if (face.indices[k] < 0 || face.indices[k] >= mesh.vertexCount)
                        ++outOfRange;
                    else
                        ++uses[face.indices[k]];
                }
                degenerate += !std::isfinite(face.normal.x) || !std::isfinite(face.planeDistance);
            }
            EXPECT_EQ(outOfRange, 0);
            EXPECT_EQ(degenerate, 0) << "faces without an area";
            EXPECT_EQ(std::count(uses.begin(), uses.end(), 0), 0) << "vertices no face uses";
            int badUv = 0;
            for (int v = 0; v < mesh.vertexCount; ++v) {
                const TexCoord& t = mesh.texCoords[v];
                badUv += !(t.u >= 0.49f && t.u <= 255.51f && t.v >= 0.49f && t.v <= 255.51f);
            }
            EXPECT_EQ(badUv, 0) << "texture coordinates outside the texture (less a half-texel margin)";

            // The reader takes 256 x 256 bitmaps at 8 bits with a colour table alone.
            ASSERT_EQ(object.attachTexture(inData(entry.texturePath).c_str()), 1) << object.error;
            EXPECT_TRUE(object.material->texels && object.material->shades && object.material->palette);
            std::printf("[ scene    ] %-9s %-6s %5d triangles, %5d vertices\n", scene->program, entry.name,
                        static_cast<int>(mesh.faceCount), static_cast<int>(mesh.vertexCount));
            if (scene == &g_templeScene)
                templeTriangles += mesh.faceCount;
        }
    std::printf("[ scene    ] temple_demo: %d triangles in all\n", templeTriangles);
}

// The bitmaps: 54 header bytes, bottom-up 256 x 256 at 8 bits, uncompressed,
// a full colour table, pixels right after it. Every colour an image uses
// keeps its channels below 128, so that light levels up to 24 (twice the
// stored colour) never clip to white.
TEST_F(SceneDataTest, BitmapsAreUncompressedBottomUpWithDarkPalettes)
{
    for (const char* name : {"sand.bmp", "metal7.bmp", "sky.bmp", "travine.bmp"}) {
        SCOPED_TRACE(name);
        const std::string file = readBytes(std::string(HALVANE_DATA_DIR) + "/" + name);
        ASSERT_EQ(file.size(), 1078u + 65536u);
        auto u16 = [&](size_t at) { return static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8; };
        auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16; };
        EXPECT_EQ(file.substr(0, 2), "BM");
        EXPECT_EQ(u32(2), file.size());  // bfSize
        EXPECT_EQ(u32(10), 1078u);       // bfOffBits
        EXPECT_EQ(u32(14), 40u);         // biSize
        EXPECT_EQ(u32(18), 256u);        // biWidth
        EXPECT_EQ(u32(22), 256u);        // biHeight: positive, bottom-up
        EXPECT_EQ(u16(26), 1);           // biPlanes
        EXPECT_EQ(u16(28), 8);           // biBitCount
        EXPECT_EQ(u32(30), 0u);          // biCompression
        EXPECT_TRUE(u32(46) == 256u || u32(46) == 0u);  // biClrUsed
        std::set<int> used;
        for (size_t i = 1078; i < file.size(); ++i)
            used.insert(static_cast<uint8_t>(file[i]));
        int brightest = 0;
        for (int index : used)
            for (int c = 0; c < 3; ++c)
                brightest = std::max(brightest, static_cast<int>(static_cast<uint8_t>(file[54 + 4 * index + c])));
        EXPECT_LT(brightest, 128);
        EXPECT_GT(used.size(), 32u) << "too few shades to read as a texture";
    }
}

// Keyframe files: each line is of exactly one track (one object name with
// its quote, or the word camera), shorter than the readers' 255 characters;
// each track has exactly the program's key count; rotations are orthonormal
// and do not mirror; the camera never looks straight up or down; and no
// track jumps where the loop closes.
TEST_F(SceneDataTest, KeyframeFilesHoldExactlyOneLoopPerTrack)
{
    for (const SceneTable* scene : {&g_templeScene, &g_tieScene}) {
        SCOPED_TRACE(scene->program);
        const std::string path = inData(scene->keyframePath);
        std::ifstream in(path);
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) {
            ++lines;
            ASSERT_LT(line.size(), 255u) << "line " << lines;
            int kinds = line.find("camera") != std::string::npos;
            for (int j = 0; j < scene->objectCount; ++j)
                kinds += line.find(scene->objects[j].name) != std::string::npos;
            ASSERT_EQ(kinds, 1) << "line " << lines << ": " << line;
            const size_t quote = line.rfind('"');
            if (line.compare(0, 6, "camera") == 0) {
                EXPECT_EQ(quote, std::string::npos) << "line " << lines;
            } else {
                ASSERT_NE(quote, std::string::npos) << "line " << lines;
                std::istringstream numbers(line.substr(quote + 1));
                int count = 0;
                for (float v; numbers >> v;)
                    ++count;
                EXPECT_EQ(count, 12) << "line " << lines;
            }
        }
        EXPECT_EQ(lines, scene->keyCount * (scene->objectCount + 1));

        auto maxStepRatio = [](const std::vector<Vec3>& p) {
            // The largest step between consecutive keys, the wrap included,
            // against the mean step: a jump at the wrap stands out.
            double sum = 0, largest = 0;
            for (size_t k = 0; k < p.size(); ++k) {
                const Vec3& a = p[k];
                const Vec3& b = p[(k + 1) % p.size()];
                const double d = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
                sum += d;
                largest = std::max(largest, d);
            }
            return sum > 0 ? largest / (sum / p.size()) : 0.0;
        };

        for (int j = 0; j < scene->objectCount; ++j) {
            const char* name = scene->objects[j].name;
            SCOPED_TRACE(name);
            ObjectKey* track = loadObjectTrack(path.c_str(), name, scene->keyCount);
            ASSERT_NE(track, nullptr);
            ObjectKey* longer = loadObjectTrack(path.c_str(), name, scene->keyCount + 1);
            EXPECT_EQ(longer, nullptr) << "more keys than the program plays";
            delete[] longer;
            std::vector<Vec3> positions;
            for (int k = 0; k < scene->keyCount; ++k) {
                const float* r = track[k].rotationRows;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) {
                        const double d = r[3 * a] * r[3 * b] + r[3 * a + 1] * r[3 * b + 1] + r[3 * a + 2] * r[3 * b + 2];
                        ASSERT_NEAR(d, a == b ? 1.0 : 0.0, 1e-5) << "key " << k << " rows " << a << ", " << b;
                    }
                ASSERT_NEAR(det3(r), 1.0, 1e-5) << "key " << k;
                positions.push_back(track[k].position);
            }
            EXPECT_LT(maxStepRatio(positions), 3.0);
            delete[] track;
        }

        CameraKey* cameras = loadCameraTrack(path.c_str(), scene->keyCount);
        ASSERT_NE(cameras, nullptr);
        CameraKey* longer = loadCameraTrack(path.c_str(), scene->keyCount + 1);
        EXPECT_EQ(longer, nullptr) << "more camera keys than the program plays";
        delete[] longer;
        std::vector<Vec3> eyes;
        double steepest = 0;
        for (int k = 0; k < scene->keyCount; ++k) {
            const CameraKey& c = cameras[k];
            const double dx = c.target.x - c.position.x, dy = c.target.y - c.position.y, dz = c.target.z - c.position.z;
            const double sight = std::sqrt(dx * dx + dy * dy + dz * dz);
            ASSERT_GT(sight, 1.0) << "key " << k << ": target on the eye";
            steepest = std::max(steepest, std::fabs(dz) / sight);
            EXPECT_LT(std::fabs(c.roll), 20.0f) << "key " << k;
            eyes.push_back(c.position);
        }
        EXPECT_LT(steepest, 0.9) << "line of sight nearly vertical";
        EXPECT_LT(maxStepRatio(eyes), 3.0);
        delete[] cameras;
    }
}

constexpr uint16_t kUndrawn = 0xF81F;  // pure magenta: no shade of these palettes

bool shadesUse(const Material& material, uint16_t colour)
{
    return std::find(material.shades, material.shades + 32 * 256, colour) != material.shades + 32 * 256;
}

// The smallest camera-space z of any vertex that survives the five clip
// passes of the frustum, over the faces the renderer finds visible (its own
// test: the eye on the back side of the face's plane), for the object as
// placed for the last frame.
float nearestClippedZ(const Object3D& object, const Frustum& frustum)
{
    Vec3 eye;
    const Vec3 origin = {0, 0, 0};
    transformPoint(&origin, &object.toCameraInverse, &eye);
    float nearest = 1e30f;
    const Mesh& mesh = *object.mesh;
    for (int f = 0; f < mesh.faceCount; ++f) {
        const Face& face = mesh.faces[f];
        if (!(vecDot(&face.normal, &eye) < face.planeDistance))
            continue;
        ClipVertex a[kClipBufferSize], b[kClipBufferSize];
        for (int k = 0; k < 3; ++k) {
            Vec3 p;
            transformPoint(&mesh.vertices[face.indices[k]], &object.toCamera, &p);
            a[k] = {p.x, p.y, p.z, 0, 0, 0, 0};
        }
        int n = 3;
        clipPolygon(frustum.planeNear, frustum.nearDistance, a, n, b, &n);
        if (n < 3) continue;
        clipPolygon(frustum.planeRight, 0, b, n, a, &n);
        if (n < 3) continue;
        clipPolygon(frustum.planeTop, 0, a, n, b, &n);
        if (n < 3) continue;
        clipPolygon(frustum.planeBottom, 0, b, n, a, &n);
        if (n < 3) continue;
        clipPolygon(frustum.planeLeft, 0, a, n, b, &n);
        if (n < 3) continue;
        for (int i = 0; i < n; ++i)
            nearest = std::min(nearest, b[i].z);
    }
    return nearest;
}

class SceneRenderTest : public SceneDataTest {
protected:
    void load(const SceneTable* scene)
    {
        std::string error;
        ASSERT_TRUE(loadScene(loaded, *scene, &error, SceneFiles{HALVANE_DATA_DIR})) << error;
        for (int j = 0; j < scene->objectCount; ++j)
            ASSERT_FALSE(shadesUse(*loaded.objects[j].material, kUndrawn)) << scene->objects[j].name;
        Vec3 light = {0.3f, 0.4f, -0.8f};
        renderer.lightDir = *vecNormalize(&light);
    }

    // The objects as the renderer placed them for the last frame.
    const Object3D& placed(int j) const { return renderer.state().instances.at(static_cast<size_t>(j)); }

    // Renders key k over a frame filled with kUndrawn; returns the undrawn
    // pixels outside row 0 and column 0 (which the pipeline never reaches).
    int drawOverUndrawn(int k, int* drawn)
    {
        const int32_t width = renderer.width(), height = renderer.height(), stride = renderer.stride();
        std::fill(renderer.pixels(), renderer.pixels() + stride * height, kUndrawn);
        renderer.clearDepthBuffer();
        renderSceneFrame(renderer, loaded, k);
        EXPECT_EQ(renderer.error(), "");
        int undrawn = 0;
        *drawn = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const bool untouched = renderer.pixels()[y * stride + x] == kUndrawn;
                *drawn += !untouched;
                undrawn += untouched && x > 0 && y > 0;
            }
        return undrawn;
    }

    Scene loaded;
    Renderer renderer;
};

// Every 25th key of the temple loop: floor and dome leave no pixel uncovered,
// and nothing drawn comes nearer than z = 2, where the 16-bit depth of
// 65536 / z still fits.
TEST_F(SceneRenderTest, TempleSceneCoversEveryPixelAndKeepsItsDistance)
{
    load(&g_templeScene);
    float nearestOverall = 1e30f;
    for (int k = 0; k < g_templeScene.keyCount; k += 25) {
        int drawn = 0;
        EXPECT_EQ(drawOverUndrawn(k, &drawn), 0) << "key " << k;
        float nearest = 1e30f;
        for (int j = 0; j < g_templeScene.objectCount; ++j)
            nearest = std::min(nearest, nearestClippedZ(placed(j), renderer.camera().frustum));
        EXPECT_GT(nearest, 2.0f) << "key " << k;
        nearestOverall = std::min(nearestOverall, nearest);
    }
    std::printf("[ scene    ] temple_demo: every 25th key fully covered; nearest clipped vertex z = %.2f\n",
                nearestOverall);
}

// Every 25th key of the ship's loop: the ship fills 3% to 60% of the frame.
TEST_F(SceneRenderTest, ShipFillsAFairPartOfTheFrame)
{
    load(&g_tieScene);
    double least = 100, most = 0;
    for (int k = 0; k < g_tieScene.keyCount; k += 25) {
        int drawn = 0;
        drawOverUndrawn(k, &drawn);
        const double percent = 100.0 * drawn / (renderer.width() * renderer.height());
        EXPECT_GE(percent, 3.0) << "key " << k;
        EXPECT_LE(percent, 60.0) << "key " << k;
        least = std::min(least, percent);
        most = std::max(most, percent);
    }
    std::printf("[ scene    ] tie_demo: the ship covers %.1f%% to %.1f%% of the frame\n", least, most);
}

#ifdef HALVANE_SCENEGEN

class SceneGeneratorTest : public SceneDataTest {
protected:
    void SetUp() override
    {
        SceneDataTest::SetUp();
        scratch_ = fs::temp_directory_path() / ("halvane-scenegen-" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    int run(const std::string& arguments)
    {
#ifdef HALVANE_EMULATOR
        const std::string emulator = HALVANE_EMULATOR " ";
#else
        const std::string emulator;
#endif
        const std::string command = emulator + "\"" + HALVANE_SCENEGEN + "\" " + arguments + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path scratch_;
};

// Two runs write the same bytes, and the same as the build's data directory.
TEST_F(SceneGeneratorTest, WritesTheSameBytesEveryTime)
{
    const fs::path first = scratch_ / "first", second = scratch_ / "second";
    ASSERT_EQ(run(first.string()), 0);
    ASSERT_EQ(run(second.string()), 0);
    for (const char* name : kSceneFiles) {
        SCOPED_TRACE(name);
        const std::string a = readBytes((first / name).string());
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == readBytes((second / name).string()));
        EXPECT_TRUE(a == readBytes(std::string(HALVANE_DATA_DIR) + "/" + name)) << "the build's data is stale";
    }
}

// --detail 2 tessellates the same shapes finer: more faces, the same extent;
// the textures and keyframes do not change. A detail outside 1, 2, 4, 8 is
// refused.
TEST_F(SceneGeneratorTest, DetailRefinesTheSameShapes)
{
    const fs::path fine = scratch_ / "fine";
    ASSERT_EQ(run(fine.string() + " --detail 2"), 0);
    for (const char* name : {"Boden.3d", "Ding.3d", "Kuppel.3d", "Tempel.3d", "vornik.3d"}) {
        SCOPED_TRACE(name);
        const auto coarse = loadMesh((std::string(HALVANE_DATA_DIR) + "/" + name).c_str());
        const auto finer = loadMesh((fine / name).string().c_str());
        ASSERT_TRUE(coarse && finer);
        EXPECT_GE(finer->faceCount, 3 * coarse->faceCount);
        auto extent = [](const std::shared_ptr<const Mesh>& o, int axis, bool top) {
            float best = top ? -1e30f : 1e30f;
            for (int v = 0; v < o->vertexCount; ++v) {
                const float c = axis == 0 ? o->vertices[v].x : axis == 1 ? o->vertices[v].y : o->vertices[v].z;
                best = top ? std::max(best, c) : std::min(best, c);
            }
            return best;
        };
        // Curved surfaces sampled more finely reach a little further out.
        float size = 0;
        for (int axis = 0; axis < 3; ++axis)
            size = std::max(size, extent(coarse, axis, true) - extent(coarse, axis, false));
        for (int axis = 0; axis < 3; ++axis)
            for (bool top : {false, true})
                EXPECT_NEAR(extent(finer, axis, top), extent(coarse, axis, top), 0.01f * size) << "axis " << axis;
    }
    for (const char* name : {"halvane.vue", "vornik.vue", "sand.bmp", "metal7.bmp", "sky.bmp", "travine.bmp"})
        EXPECT_TRUE(readBytes((fine / name).string()) == readBytes(std::string(HALVANE_DATA_DIR) + "/" + name))
            << name;
    EXPECT_EQ(run((scratch_ / "bad").string() + " --detail 3"), 2);
    EXPECT_FALSE(fs::exists(scratch_ / "bad" / "Boden.3d"));
}

#endif

}  // namespace
