// One object drawn by a renderer: which faces are drawn and in what order,
// the light and camera-space position of the vertices the visible faces
// use, placement, and the geometry stage's fast clip path against the plain
// one.
#include <3dengine/camera.h>
#include <3dengine/keyframes.h>
#include <3dengine/object3d.h>
#include <3dengine/raster.h>
#include <3dengine/renderer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "clip_support.h"
#include "geometry/chunks.h"
#include "geometry/object_frame.h"
#include "private/clip.h"
#include "private/clip_internal.h"
#include "frame/renderer_state.h"

#include "geometry_support.h"

using namespace halvane;

using geometry_support::MeshData;
using geometry_support::Scratch;
using geometry_support::View;

namespace {

const Vec3 kSentinel = {123.0f, 456.0f, 789.0f};
constexpr float kSentinelLight = -7.0f;

ObjectKey keyAt(float x, float y, float z, const float (&rows)[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1})
{
    ObjectKey key;
    std::memcpy(key.rotationRows, rows, sizeof rows);
    key.position = {x, y, z};
    return key;
}

// What the renderer's geometry stage holds for a vertex of the object's
// mesh after a render: whether a visible face uses it (only those are lit
// and transformed), its light and its camera-space position.
struct VertexFrame {
    bool used;
    float light;
    Vec3 camera;
};

bool isSentinel(const VertexFrame& v)
{
    return v.light == kSentinelLight && v.camera.x == kSentinel.x && v.camera.y == kSentinel.y &&
           v.camera.z == kSentinel.z;
}

// The camera at the origin looks along +y with z up: camera x is world x,
// camera y is -world z, camera z is world y. Objects stand at y = 5, so an
// object-space corner (x, 0, z) lands at screen (160 + 51.2 x, 120 - 51.2 z).
class Render : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera().setPosition(0, 0, 0);
        camera().setTarget(0, 10, 0);
        camera().setRoll(0);
        light = {0, -1, 0};
    }

    Camera& camera() { return view.renderer.camera(); }

    void load(const MeshData& mesh) { ASSERT_NO_FATAL_FAILURE(scratch.load(object, "mesh.3d", mesh)); }

    // A black frame and a clear depth buffer.
    void clearView()
    {
        view.renderer.clearFrame();
        view.renderer.clearDepthBuffer();
    }

    // Places the object at (x, y, z) and renders it. The renderer's scratch
    // is made room for the mesh and filled with sentinels first, so that the
    // vertices the frame did not light and transform show.
    void placeAndRender(float x = 0, float y = 5, float z = 0)
    {
        const ObjectKey key = keyAt(x, y, z);
        object.place(key, key.position);
        if (object.mesh) {
            ChunkScratch& s = view.renderer.state().scratch;
            ChunkTable table;
            const Mesh* mesh = object.mesh.get();
            ASSERT_TRUE(buildChunks(&mesh, 1, ChunkTable::kMaxChunkFaces, &table));
            ASSERT_TRUE(reserveScratch(table, &s));
            std::fill(s.light.get(), s.light.get() + s.vertices, kSentinelLight);
            std::fill(s.camera.get(), s.camera.get() + s.vertices, kSentinel);
        }
        view.renderer.render(object, light);
    }

    // Per vertex of the object's mesh (a mesh of one chunk), what the last
    // render left.
    std::vector<VertexFrame> vertexFrames()
    {
        const RendererState& s = view.renderer.state();
        for (const RendererState::MeshChunks& m : s.objectChunks) {
            if (m.mesh != object.mesh)
                continue;
            EXPECT_EQ(m.table.chunks.size(), 1u);
            const ChunkTable::Chunk& c = m.table.chunks[0];
            std::vector<VertexFrame> out(static_cast<size_t>(object.mesh->vertexCount),
                                         VertexFrame{false, kSentinelLight, kSentinel});
            for (int32_t i = 0; i < c.vertexCount; ++i)
                out[static_cast<size_t>(m.table.vertices[static_cast<size_t>(c.vertexStart + i)])] =
                    VertexFrame{s.scratch.marks[i] != 0, s.scratch.light[i], s.scratch.camera[i]};
            return out;
        }
        ADD_FAILURE() << "the renderer holds no chunks of the object's mesh";
        return std::vector<VertexFrame>(object.mesh ? static_cast<size_t>(object.mesh->vertexCount) : 0u,
                                        VertexFrame{false, kSentinelLight, kSentinel});
    }

    // The screen triangles the renderer's geometry stage makes of the object
    // (placed, seen by the fixture's camera) in drawing order, its mesh cut
    // into chunks of chunkFaces faces.
    std::vector<ScreenTriangle> stageTriangles(int32_t chunkFaces)
    {
        const Mesh* mesh = object.mesh.get();
        ChunkTable table;
        ChunkScratch scratch;
        EXPECT_TRUE(buildChunks(&mesh, 1, chunkFaces, &table));
        EXPECT_TRUE(reserveScratch(table, &scratch));
        object.computeToCamera(camera());
        ObjectFrame frame;
        beginObjectFrame(object, camera().frustum, light, LightLevels{}, &frame);
        struct Record {
            std::vector<ScreenTriangle>* out;
            void operator()(const ScreenTriangle& t) const { out->push_back(t); }
        };
        std::vector<ScreenTriangle> triangles;
        Record record{&triangles};
        int32_t faces = 0;
        for (const ChunkTable::Chunk& c : table.chunks) {
            prepareChunk(table, c, *mesh, frame, scratch);
            clipFaces(table, c, c.end, frame, scratch, record, [] { return false; }, &faces);
        }
        return triangles;
    }

    Scratch scratch{"render"};
    View view;
    Vec3 light = {0, -1, 0};
    Object3D object;
};

// Upper left, upper right, lower right of a square facing the camera: clockwise on the screen.
const Vec3 kUL = {-1, 0, 1}, kUR = {1, 0, 1}, kLR = {1, 0, -1};

}  // namespace

TEST_F(Render, OnlyFacesTurnedAwayFromTheEyeAreDrawn)
{
    const struct {
        const char* name;
        std::vector<Vec3> corners;
        bool drawn;
    } cases[] = {
        {"clockwise on the screen", {kUL, kUR, kLR}, true},
        {"corners 1 and 2 exchanged", {kUL, kLR, kUR}, false},
        {"plane through the eye", {{0, 0, 1}, {0, 2, 0}, {0, 0, -1}}, false},
        {"plane through the eye, reversed", {{0, 0, 1}, {0, 0, -1}, {0, 2, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearView();
        MeshData mesh;
        mesh.vertices = c.corners;
        mesh.faces = {{0, 1, 2}};
        load(mesh);
        placeAndRender();
        EXPECT_EQ(view.drawnCount() > 0, c.drawn);
        // Lit and transformed exactly when the face is visible.
        for (const VertexFrame& v : vertexFrames()) {
            EXPECT_EQ(v.used, c.drawn);
            EXPECT_EQ(isSentinel(v), !c.drawn);
        }
    }
}

TEST_F(Render, VertexLightIsTheCosineToTheLightFlooredAtATenth)
{
    MeshData mesh;
    mesh.vertices = {kUL, kUR, kLR};  // every vertex normal is (0, 1, 0)
    mesh.faces = {{0, 1, 2}};
    load(mesh);
    const struct {
        Vec3 light;
        float expected;
    } cases[] = {
        {{0, 1, 0}, 1.0f},
        {{0, 3, 0}, 1.0f},  // the light is normalised in object space
        {{0, 0.5f, std::sqrt(0.75f)}, 0.5f},
        {{0, 0.2f, -std::sqrt(0.96f)}, 0.2f},
        {{0, 0.05f, std::sqrt(0.9975f)}, 0.1f},
        {{1, 0, 0}, 0.1f},
        {{0, -1, 0}, 0.1f},
        {{0, 0, 0}, 0.1f},  // not a number: the comparison fails
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.light.x << " " << c.light.y << " " << c.light.z);
        light = c.light;
        placeAndRender();
        for (const VertexFrame& v : vertexFrames()) {
            EXPECT_TRUE(v.used);
            EXPECT_NEAR(v.light, c.expected, 1e-6);
        }
    }
}

TEST_F(Render, LightIsCarriedIntoObjectSpaceByTheInverseRotation)
{
    // A face in the object's plane x = 1, its normal +x, turned a quarter
    // about the world y axis (the line of sight): object +x turns to world
    // -z, so the face lies below the eye, facing away from it, and a light
    // travelling along world -z is object +x: full light. Carried by the
    // rotation itself instead of its inverse it would be object -x.
    MeshData mesh;
    mesh.vertices = {{1, 0, -1}, {1, 2, -1}, {1, 0, 1}};
    mesh.faces = {{0, 1, 2}};
    load(mesh);
    const float rows[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    const ObjectKey key = keyAt(0, 5, 0, rows);
    light = {0, 0, -1};
    object.place(key, key.position);
    view.renderer.render(object, light);
    EXPECT_GT(view.drawnCount(), 0);
    for (const VertexFrame& v : vertexFrames())
        EXPECT_NEAR(v.light, 1.0f, 1e-6);
}

TEST_F(Render, VisibleFacesAreDrawnFromTheHighestIndexDown)
{
    MeshData mesh;
    mesh.vertices = {
        {-2, 0, 0.5f},   {-1, 0, 0.5f}, {-1, 0, -0.5f},  // face 0, left of the centre
        {-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0, -0.5f},  // face 1, turned toward the eye
        {1, 0, 0.5f},    {2, 0, 0.5f},  {2, 0, -0.5f},   // face 2, right of the centre
    };
    mesh.faces = {{0, 1, 2}, {3, 5, 4}, {6, 7, 8}};
    load(mesh);
    placeAndRender();
    EXPECT_NE(view.at(100, 100), 0);
    EXPECT_NE(view.at(250, 100), 0);
    EXPECT_EQ(view.at(160, 115), 0);

    // Face 2 first, then face 0 (its corner 0 at x = 160 - 102.4), whether
    // the mesh is one chunk or a chunk per face.
    for (int32_t chunkFaces : {ChunkTable::kMaxChunkFaces, 2, 1}) {
        SCOPED_TRACE(chunkFaces);
        const std::vector<ScreenTriangle> triangles = stageTriangles(chunkFaces);
        ASSERT_EQ(triangles.size(), 2u);
        EXPECT_NEAR(triangles[0].x0 / 65536.0, 211.2, 1e-3);
        EXPECT_NEAR(triangles[1].x0 / 65536.0, 57.6, 1e-3);
    }

    // The vertices of the culled face only keep what was there before.
    const std::vector<VertexFrame> vertices = vertexFrames();
    for (int i = 3; i < 6; ++i) {
        EXPECT_FALSE(vertices[i].used) << i;
        EXPECT_TRUE(isSentinel(vertices[i])) << i;
    }
    for (int i : {0, 1, 2, 6, 7, 8}) {
        EXPECT_TRUE(vertices[i].used) << i;
        EXPECT_EQ(vertices[i].camera.z, 5.0f) << i;
    }
}

TEST_F(Render, ZeroAreaFaceIsNeverDrawn)
{
    // Corners on one line: the face has no normal, and from any eye it is
    // culled; its vertices are neither lit nor transformed.
    MeshData mesh;
    mesh.vertices = {kUL, kUR, kLR, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    mesh.faces = {{0, 1, 2}, {3, 4, 5}};
    load(mesh);
    light = {0, 1, 0};
    for (float y : {5.0f, -5.0f}) {
        placeAndRender(0, y, 0);
        const std::vector<VertexFrame> vertices = vertexFrames();
        for (int i = 3; i < 6; ++i) {
            EXPECT_FALSE(vertices[i].used) << i;
            EXPECT_TRUE(isSentinel(vertices[i])) << i;
        }
    }
    // The frame is the frame of the mesh without it.
    const auto drawn = [&](const std::vector<std::array<int, 3>>& faces) {
        clearView();
        mesh.faces = faces;
        load(mesh);
        placeAndRender(0, 5, 0);
        return std::vector<uint16_t>(view.renderer.pixels(),
                                     view.renderer.pixels() + view.renderer.stride() * view.renderer.height());
    };
    const std::vector<uint16_t> without = drawn({{0, 1, 2}});
    EXPECT_GT(view.drawnCount(), 0);
    EXPECT_EQ(drawn({{0, 1, 2}, {3, 4, 5}}), without);
}

TEST_F(Render, VertexLandsAtItsPositionRelativeToTheEyeInCameraSpace)
{
    MeshData mesh;
    mesh.vertices = {{1, 0, 2}, {2, 0, 2}, {2, 0, 1}};
    mesh.faces = {{0, 1, 2}};
    load(mesh);
    // The object 5 units ahead of the eye, with either of them moved.
    const struct {
        Vec3 eye, object;
    } cases[] = {{{0, 0, 0}, {0, 5, 0}}, {{3, -5, 2}, {3, 0, 2}}};
    for (const auto& c : cases) {
        camera().setPosition(c.eye.x, c.eye.y, c.eye.z);
        camera().setTarget(c.eye.x, c.eye.y + 10, c.eye.z);
        placeAndRender(c.object.x, c.object.y, c.object.z);
        // 5 ahead, 1 to the right, 2 above the line of sight.
        const VertexFrame v = vertexFrames()[0];
        EXPECT_FLOAT_EQ(v.camera.x, 1.0f);
        EXPECT_FLOAT_EQ(v.camera.y, -2.0f);
        EXPECT_FLOAT_EQ(v.camera.z, 5.0f);
        EXPECT_FLOAT_EQ(object.toCameraInverse.m[7], -5.0f);  // the eye, 5 behind the object
    }
}

TEST_F(Render, PlacingTakesTheKeyRowsAndIsIdempotent)
{
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    const float rows[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    const ObjectKey key = keyAt(1, 2, 3, rows);

    Object3D once;
    once.place(key, key.position);
    const float rotation[16] = {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float translation[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float inverse[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(once.rotation.m[i], rotation[i]) << i;
        EXPECT_EQ(once.translation.m[i], translation[i]) << i;
        EXPECT_EQ(once.scale.m[i], identity[i]) << i;
        EXPECT_NEAR(once.rotationInverse.m[i], inverse[i], 1e-6) << i;
    }

    Object3D twice;
    twice.setScale(3, 3, 3);
    twice.setRotation(1, 2, 3);
    twice.setTranslation(9, 9, 9);
    twice.place(key, key.position);
    twice.place(key, key.position);
    EXPECT_EQ(std::memcmp(&once.rotation, &twice.rotation, sizeof(Mat4)), 0);
    EXPECT_EQ(std::memcmp(&once.translation, &twice.translation, sizeof(Mat4)), 0);
    EXPECT_EQ(std::memcmp(&once.scale, &twice.scale, sizeof(Mat4)), 0);
    EXPECT_EQ(std::memcmp(&once.rotationInverse, &twice.rotationInverse, sizeof(Mat4)), 0);
}

TEST_F(Render, ObjectThatIsNotDrawableDrawsNothing)
{
    MeshData mesh;
    mesh.vertices = {kUL, kUR, kLR};
    mesh.faces = {{0, 1, 2}};

    // Mesh without a usable texture: nothing drawn, nothing of it kept.
    object.load(scratch.writeMesh("untextured.3d", mesh).c_str());
    ASSERT_TRUE(object.mesh) << object.error;
    EXPECT_EQ(object.attachTexture((std::string(scratch.writeMesh("not-a-bitmap.bmp", mesh))).c_str()), 0);
    placeAndRender();
    EXPECT_EQ(view.drawnCount(), 0);
    EXPECT_TRUE(view.renderer.state().objectChunks.empty());

    // Mesh that failed to load: no arrays at all.
    Object3D missing;
    missing.load(scratch.writeMesh("broken.3d", MeshData{{kUL}, {}, {{0, 1, 2}}}).c_str());
    ASSERT_FALSE(missing.mesh);
    view.renderer.render(missing, light);
    EXPECT_EQ(view.drawnCount(), 0);
}

namespace {

struct PlainDraw {
    Renderer* renderer;
    const Material* material;
    int triangles = 0;
};

void drawPlainTriangle(const ScreenTriangle& t, void* context)
{
    PlainDraw* d = static_cast<PlainDraw*>(context);
    d->renderer->drawTexturedTriangle(t, d->material->texels, d->material->shades);
    ++d->triangles;
}

}  // namespace

// The geometry stage classifies each vertex in use once and draws most faces
// from that; the frame and the depth buffer must be those of the plain path
// (five full clip passes per face) over the same visible faces, drawn in the
// same order.
TEST_F(Render, ClassifiedFacesDrawWhatThePlainPathDraws)
{
    std::mt19937 random(7);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    MeshData mesh;
    for (int i = 0; i < 500; ++i) {
        // Around and beyond the view of an object 5 ahead, some behind the eye.
        mesh.vertices.push_back({uniform(-9, 9), uniform(-7, 6), uniform(-7, 7)});
        mesh.uvs.push_back({uniform(0, 1), uniform(0, 1)});
    }
    for (int f = 0; f < 900; ++f) {
        const int a = static_cast<int>(random() % 500);
        // Small faces mostly, so that many lie wholly inside or outside a plane.
        const int b = (a + 1 + static_cast<int>(random() % 6)) % 500;
        const int c = f % 7 == 0 ? static_cast<int>(random() % 500) : (b + 1 + static_cast<int>(random() % 6)) % 500;
        mesh.faces.push_back({a, b, c});
    }
    // Faces near one another at the same places: let neighbours share corners.
    for (size_t i = 3; i < mesh.vertices.size(); i += 3)
        mesh.vertices[i] = {mesh.vertices[i - 1].x + 0.5f, mesh.vertices[i - 1].y, mesh.vertices[i - 1].z + 0.3f};
    load(mesh);
    const Mesh& m = *object.mesh;

    const struct {
        Vec3 eye, target;
        float roll;
    } views[] = {
        {{0, 0, 0}, {0, 10, 0}, 0},
        {{1, -2, 0.5f}, {0, 5, 0}, 30},
        {{-3, 1, -1}, {2, 6, 1}, -75},
        {{0.5f, -1, 8}, {0, 5, 0}, 10},
    };
    const size_t depthEntries = static_cast<size_t>(kDefaultWidth) * kDefaultHeight + kDepthTail;
    int total = 0;
    for (const auto& v : views) {
        SCOPED_TRACE(v.roll);
        camera().setPosition(v.eye.x, v.eye.y, v.eye.z);
        camera().setTarget(v.target.x, v.target.y, v.target.z);
        camera().setRoll(v.roll);
        light = {0.3f, -0.8f, 0.52f};

        clearView();
        placeAndRender();
        const std::vector<VertexFrame> vertices = vertexFrames();
        Vec3 eye;
        transformPoint(&g_eye, &object.toCameraInverse, &eye);
        // The corners of the visible faces in camera space are transformPoint's, bit for bit.
        for (int32_t f = 0; f < m.faceCount; ++f) {
            if (!(vecDot(&m.faces[f].normal, &eye) < m.faces[f].planeDistance))
                continue;
            for (int k = 0; k < 3; ++k) {
                const int32_t i = m.faces[f].indices[k];
                Vec3 expected;
                transformPoint(&m.vertices[i], &object.toCamera, &expected);
                ASSERT_TRUE(vertices[i].used) << i;
                ASSERT_EQ(std::memcmp(&expected, &vertices[i].camera, sizeof expected), 0) << i;
            }
        }

        // The same faces, highest index first, from the positions and light
        // the render gave their corners.
        View plain;
        plain.renderer.clearDepthBuffer();
        PlainDraw draw{&plain.renderer, object.material.get()};
        const ClipFrustum frustum = clipFrustum(camera().frustum);
        for (int32_t f = m.faceCount - 1; f >= 0; --f) {
            const Face& face = m.faces[f];
            if (!(vecDot(&face.normal, &eye) < face.planeDistance))
                continue;
            ClipVertex corners[3];
            for (int k = 0; k < 3; ++k) {
                const int32_t i = face.indices[k];
                const VertexFrame& c = vertices[i];
                corners[k] = ClipVertex{c.camera.x, c.camera.y, c.camera.z, m.texCoords[i].u, m.texCoords[i].v,
                                        c.light, 0.0f};
            }
            faceTrianglesPlain(frustum, corners, drawPlainTriangle, &draw);
        }
        total += draw.triangles;
        EXPECT_GT(draw.triangles, 20);
        EXPECT_TRUE(std::equal(view.renderer.pixels(), view.renderer.pixels() + kDefaultWidth * kDefaultHeight,
                               plain.renderer.pixels()));
        const int16_t* const depth = view.renderer.state().depth.entries;
        EXPECT_TRUE(std::equal(depth, depth + depthEntries, plain.renderer.state().depth.entries));
    }
    EXPECT_GT(total, 400);
}
