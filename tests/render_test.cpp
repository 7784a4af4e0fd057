#include <3dengine/camera.h>
#include "private/clip.h"
#include "private/clip_internal.h"
#include "clip_support.h"
#include <3dengine/keyframes.h>
#include <3dengine/object3d.h>
#include <3dengine/raster.h>
#include <3dengine/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geometry_support.h"

using namespace halvane;

using geometry_support::Frame;
using geometry_support::MeshData;
using geometry_support::Scratch;

namespace {

const Vec3 kSentinel = {123.0f, 456.0f, 789.0f};

ObjectKey keyAt(float x, float y, float z, const float (&rows)[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1})
{
    ObjectKey key;
    std::memcpy(key.rotationRows, rows, sizeof rows);
    key.position = {x, y, z};
    return key;
}

// The camera at the origin looks along +y with z up: camera x is world x,
// camera y is -world z, camera z is world y. Objects stand at y = 5, so an
// object-space corner (x, 0, z) lands at screen (160 + 51.2 x, 120 - 51.2 z).
class Render : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(geometry_support::freshDepthBuffer());
        camera.setPosition(0, 0, 0);
        camera.setTarget(0, 10, 0);
        camera.setRoll(0);
        light = {0, -1, 0};
    }

    void load(const MeshData& mesh)
    {
        ASSERT_NO_FATAL_FAILURE(scratch.load(object, "mesh.3d", mesh));
        for (int32_t i = 0; i < object.vertexCount; ++i) {
            object.cameraVertices[i] = kSentinel;
            object.vertexLight[i] = -7.0f;
        }
    }

    void placeAndRender(float x = 0, float y = 5, float z = 0)
    {
        const ObjectKey key = keyAt(x, y, z);
        object.place(key, key.position);
        object.render(frame.pixels.data(), camera, light);
    }

    bool marksClear() const
    {
        for (int32_t i = 0; i < object.vertexCount; ++i)
            if (object.vertexMarks[i] != 0)
                return false;
        return true;
    }

    Scratch scratch{"render"};
    Camera camera;
    Vec3 light = {0, -1, 0};
    Object3D object;
    Frame frame;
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
        frame = Frame{};
        geometry_support::freshDepthBuffer();
        MeshData mesh;
        mesh.vertices = c.corners;
        mesh.faces = {{0, 1, 2}};
        load(mesh);
        placeAndRender();
        EXPECT_EQ(frame.drawnCount() > 0, c.drawn);
        // Lit and transformed exactly when the face is visible.
        EXPECT_EQ(object.cameraVertices[0].x != kSentinel.x, c.drawn);
        EXPECT_TRUE(marksClear());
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
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(object.vertexLight[k], c.expected, 1e-6);
            EXPECT_EQ(object.faces[0].cornerLight[k], object.vertexLight[object.faces[0].indices[k]]);
        }
    }
}

TEST_F(Render, LightIsCarriedIntoObjectSpaceByTheInverseRotation)
{
    MeshData mesh;
    mesh.vertices = {kUL, kUR, kLR};
    mesh.faces = {{0, 1, 2}};
    load(mesh);
    for (int i = 0; i < 3; ++i)
        object.normals[i] = {1, 0, 0};
    // A quarter turn about the world y axis (the line of sight): object +x
    // turns to world -z, and the face still looks away from the eye.
    const float rows[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    const ObjectKey key = keyAt(0, 5, 0, rows);
    light = {0, 0, -1};
    object.place(key, key.position);
    object.render(frame.pixels.data(), camera, light);
    EXPECT_GT(frame.drawnCount(), 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(object.vertexLight[k], 1.0f, 1e-6);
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
    Face* const unlinked = reinterpret_cast<Face*>(&object);
    object.faces[1].nextVisible = unlinked;
    placeAndRender();

    EXPECT_EQ(object.faces[2].nextVisible, &object.faces[0]);
    EXPECT_EQ(object.faces[0].nextVisible, nullptr);
    EXPECT_EQ(object.faces[1].nextVisible, unlinked);
    // Face 0 went last: the screen triangle still holds its corner 0, at x = 160 - 102.4.
    EXPECT_NEAR(g_screenTriangle.x0 / 65536.0, 57.6, 1e-3);
    EXPECT_NE(frame.at(100, 100), 0);
    EXPECT_NE(frame.at(250, 100), 0);
    EXPECT_EQ(frame.at(160, 115), 0);

    EXPECT_TRUE(marksClear());
    // Vertices of the culled face only keep what an earlier frame left.
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(object.cameraVertices[i].x, kSentinel.x) << i;
        EXPECT_EQ(object.cameraVertices[i].y, kSentinel.y) << i;
        EXPECT_EQ(object.cameraVertices[i].z, kSentinel.z) << i;
        EXPECT_EQ(object.vertexLight[i], -7.0f) << i;
    }
    for (int i : {0, 1, 2, 6, 7, 8})
        EXPECT_EQ(object.cameraVertices[i].z, 5.0f) << i;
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
        for (int i = 3; i < 6; ++i) {
            EXPECT_EQ(object.vertexLight[i], -7.0f) << i;
            EXPECT_EQ(object.cameraVertices[i].x, kSentinel.x) << i;
        }
        EXPECT_TRUE(marksClear());
    }
    // The frame is the frame of the mesh without it.
    const auto drawn = [&](const std::vector<std::array<int, 3>>& faces) {
        frame = Frame{};
        geometry_support::freshDepthBuffer();
        mesh.faces = faces;
        load(mesh);
        placeAndRender(0, 5, 0);
        return frame.pixels;
    };
    const std::vector<uint16_t> without = drawn({{0, 1, 2}});
    EXPECT_GT(frame.drawnCount(), 0);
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
        camera.setPosition(c.eye.x, c.eye.y, c.eye.z);
        camera.setTarget(c.eye.x, c.eye.y + 10, c.eye.z);
        placeAndRender(c.object.x, c.object.y, c.object.z);
        // 5 ahead, 1 to the right, 2 above the line of sight.
        EXPECT_FLOAT_EQ(object.cameraVertices[0].x, 1.0f);
        EXPECT_FLOAT_EQ(object.cameraVertices[0].y, -2.0f);
        EXPECT_FLOAT_EQ(object.cameraVertices[0].z, 5.0f);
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

    // Mesh without a usable texture.
    object.load(scratch.writeMesh("untextured.3d", mesh).c_str());
    ASSERT_TRUE(object.meshLoaded) << object.error;
    EXPECT_EQ(object.attachTexture((std::string(scratch.writeMesh("not-a-bitmap.bmp", mesh))).c_str()), 0);
    object.cameraVertices[0] = kSentinel;
    placeAndRender();
    EXPECT_EQ(frame.drawnCount(), 0);
    EXPECT_EQ(object.cameraVertices[0].x, kSentinel.x);
    EXPECT_TRUE(marksClear());

    // Mesh that failed to load: no arrays at all.
    Object3D missing;
    missing.load(scratch.writeMesh("broken.3d", MeshData{{kUL}, {}, {{0, 1, 2}}}).c_str());
    ASSERT_FALSE(missing.meshLoaded);
    missing.render(frame.pixels.data(), camera, light);
    EXPECT_EQ(frame.drawnCount(), 0);
}

namespace {

struct PlainDraw {
    Object3D* object;
    uint16_t* frame;
    int triangles = 0;
};

void drawPlainTriangle(const ScreenTriangle& t, void* context)
{
    PlainDraw* d = static_cast<PlainDraw*>(context);
    drawTexturedTriangle(&t, d->frame, d->object->texture.pixels, d->object->shades.entries);
    ++d->triangles;
}

}  // namespace

// The render path classifies each vertex in use once and draws most faces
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
    load(mesh);
    // Faces near one another at the same places: let neighbours share corners.
    for (int32_t i = 1; i < object.vertexCount; ++i) {
        if (i % 3 == 0)
            object.vertices[i] = {object.vertices[i - 1].x + 0.5f, object.vertices[i - 1].y, object.vertices[i - 1].z + 0.3f};
    }

    const struct {
        Vec3 eye, target;
        float roll;
    } views[] = {
        {{0, 0, 0}, {0, 10, 0}, 0},
        {{1, -2, 0.5f}, {0, 5, 0}, 30},
        {{-3, 1, -1}, {2, 6, 1}, -75},
        {{0.5f, -1, 8}, {0, 5, 0}, 10},
    };
    int total = 0;
    for (const auto& view : views) {
        SCOPED_TRACE(view.roll);
        camera.setPosition(view.eye.x, view.eye.y, view.eye.z);
        camera.setTarget(view.target.x, view.target.y, view.target.z);
        camera.setRoll(view.roll);
        light = {0.3f, -0.8f, 0.52f};

        frame = Frame{};
        geometry_support::freshDepthBuffer();
        placeAndRender();
        const std::vector<int16_t> renderedDepth(g_depthBuffer, g_depthBuffer + kScreenPixels + kDepthTail);
        Vec3 eye;
        transformPoint(&g_eye, &object.toCameraInverse, &eye);
        // The corners of the visible faces in camera space are transformPoint's, bit for bit.
        for (int32_t f = 0; f < object.faceCount; ++f) {
            if (!(vecDot(&object.faces[f].normal, &eye) < object.faces[f].planeDistance))
                continue;
            for (int k = 0; k < 3; ++k) {
                const int32_t i = object.faces[f].indices[k];
                Vec3 expected;
                transformPoint(&object.vertices[i], &object.toCamera, &expected);
                ASSERT_EQ(std::memcmp(&expected, &object.cameraVertices[i], sizeof expected), 0) << i;
            }
        }

        // The same faces, highest index first, with what render left in
        // cameraVertices and cornerLight.
        Frame plain;
        clearDepthBuffer();
        PlainDraw draw{&object, plain.pixels.data()};
        for (int32_t f = object.faceCount - 1; f >= 0; --f) {
            Face* face = &object.faces[f];
            if (vecDot(&face->normal, &eye) < face->planeDistance)
                faceTrianglesPlain(face, &object, drawPlainTriangle, &draw);
        }
        total += draw.triangles;
        EXPECT_GT(draw.triangles, 20);
        EXPECT_TRUE(frame.pixels == plain.pixels);
        EXPECT_TRUE(std::equal(renderedDepth.begin(), renderedDepth.end(), g_depthBuffer));
        EXPECT_TRUE(marksClear());
    }
    EXPECT_GT(total, 400);
}
