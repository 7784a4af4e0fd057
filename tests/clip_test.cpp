#include "private/clip.h"
#include "private/clip_internal.h"
#include "clip_support.h"
#include <3dengine/object3d.h>
#include <3dengine/raster.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "geometry_support.h"

using namespace halvane;

using geometry_support::View;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Half-angles of a frustum from their definition.
double halfAngle(double halfSide, double focal)
{
    return std::atan2(halfSide, focal) + static_cast<double>(-0.0001f);
}

// Half-angles of the focal-256 frustum on the 320 x 240 frame.
const double kAlphaW = halfAngle(160.0, 256.0);
const double kAlphaH = halfAngle(120.0, 256.0);

Frustum makeFrustum(float focal, int32_t width, int32_t height)
{
    Frustum f;
    setupFrustum(f, focal, width, height);
    return f;
}

// The demos' frustum: focal 256 on 320 x 240.
const Frustum kFrustum = makeFrustum(256.0f, 320, 240);

ClipVertex cv(float x, float y, float z, float u = 0, float v = 0, float light = 0)
{
    return ClipVertex{x, y, z, u, v, light, 0.0f};
}

bool sameVertex(const ClipVertex& a, const ClipVertex& b)
{
    return std::memcmp(&a, &b, 6 * sizeof(float)) == 0;  // all but the scratch distance
}

std::vector<ClipVertex> clip(Vec3 n, float d, std::vector<ClipVertex> in)
{
    std::vector<ClipVertex> out(kClipBufferSize);
    int count = -1;
    clipPolygon(n, d, in.data(), static_cast<int>(in.size()), out.data(), &count);
    out.resize(static_cast<size_t>(count));
    return out;
}

}  // namespace

namespace {

// Frames of several sizes and shapes, with the focal length that fills them
// and with focal lengths far from it (a wide and a narrow view).
const struct FrameCase {
    int32_t width, height;
    float focal;
} kFrames[] = {
    {320, 240, 256.0f},
    {16, 16, frameFocal(16, 16)},
    {317, 203, frameFocal(317, 203)},
    {640, 480, frameFocal(640, 480)},
    {4096, 4096, frameFocal(4096, 4096)},
    {4096, 16, frameFocal(4096, 16)},
    {640, 240, 60.0f},
    {320, 240, 2000.0f},
};

}  // namespace

TEST(Frustum, PlanesFollowTheNarrowedHalfAnglesOfTheFrame)
{
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " focal " << c.focal);
        const Frustum f = makeFrustum(c.focal, c.width, c.height);
        EXPECT_EQ(f.halfWidth, static_cast<float>(c.width) / 2);
        EXPECT_EQ(f.halfHeight, static_cast<float>(c.height) / 2);
        EXPECT_EQ(f.focal, c.focal);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.nearDistance, 1.0f);
        const double aw = halfAngle(c.width / 2.0, c.focal), ah = halfAngle(c.height / 2.0, c.focal);
        const struct {
            const char* name;
            Vec3 plane;
            double x, y, z;
        } planes[] = {
            {"left", f.planeLeft, std::cos(aw), 0, std::sin(aw)},
            {"right", f.planeRight, -std::cos(aw), 0, std::sin(aw)},
            {"top", f.planeTop, 0, std::cos(ah), std::sin(ah)},
            {"bottom", f.planeBottom, 0, -std::cos(ah), std::sin(ah)},
            {"near", f.planeNear, 0, 0, 1},
        };
        for (const auto& p : planes) {
            SCOPED_TRACE(p.name);
            EXPECT_NEAR(p.plane.x, p.x, 1e-7);
            EXPECT_NEAR(p.plane.y, p.y, 1e-7);
            EXPECT_NEAR(p.plane.z, p.z, 1e-7);
        }
        // The side planes meet the frame inside its edges, where the
        // narrowed angles put them.
        const double right = f.halfWidth + f.focal * f.planeRight.z / -f.planeRight.x;
        const double bottom = f.halfHeight + f.focal * f.planeBottom.z / -f.planeBottom.y;
        const double left = f.halfWidth - f.focal * f.planeLeft.z / f.planeLeft.x;
        const double top = f.halfHeight - f.focal * f.planeTop.z / f.planeTop.y;
        const double inX = c.width / 2.0 - c.focal * std::tan(aw), inY = c.height / 2.0 - c.focal * std::tan(ah);
        EXPECT_GT(inX, 0.0);
        EXPECT_GT(inY, 0.0);
        EXPECT_NEAR(c.width - right, inX, 1e-3);
        EXPECT_NEAR(left, inX, 1e-3);
        EXPECT_NEAR(c.height - bottom, inY, 1e-3);
        EXPECT_NEAR(top, inY, 1e-3);
    }
    // The demos' frame: a few hundredths of a pixel.
    const double right = 160 + 256 * kFrustum.planeRight.z / -kFrustum.planeRight.x;
    const double bottom = 120 + 256 * kFrustum.planeBottom.z / -kFrustum.planeBottom.y;
    EXPECT_GT(right, 319.95);
    EXPECT_LT(right, 319.97);
    EXPECT_GT(bottom, 239.96);
    EXPECT_LT(bottom, 239.98);
}

TEST(Frustum, EveryVertexInsideTheSidePlanesProjectsStrictlyInsideTheFrame)
{
    // Points on each side plane and on both sides of it, from a thousandth
    // of the plane's slope to a billionth, at depths from the near plane to
    // far away: each one the planes keep lands strictly inside the frame,
    // never on its edge (where the conversion would have clamped it).
    std::mt19937 random(8128);
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " focal " << c.focal);
        const ClipFrustum f = clipFrustum(makeFrustum(c.focal, c.width, c.height));
        const double slopeX = std::tan(halfAngle(c.width / 2.0, c.focal));
        const double slopeY = std::tan(halfAngle(c.height / 2.0, c.focal));
        const float depths[] = {1.0f, 1.5f, 3.0f, 10.0f, 777.0f, 1e6f};
        std::uniform_real_distribution<double> exponent(3.0, 9.0), across(-1.0, 1.0);
        auto jitter = [&](std::mt19937& r) {
            const uint32_t pick = r();
            return pick % 8 == 0 ? 0.0 : (pick % 2 ? 1 : -1) * std::pow(10.0, -exponent(r));
        };
        int kept = 0;
        for (int i = 0; i < 20000; ++i) {
            const float z = depths[random() % std::size(depths)];
            const double sideX = random() % 2 ? 1.0 : -1.0, sideY = random() % 2 ? 1.0 : -1.0;
            // Near an edge in x, in y, or near a corner.
            const int edge = static_cast<int>(random() % 3);
            const double fx = edge != 1 ? sideX * (1 + jitter(random)) : across(random);
            const double fy = edge != 0 ? sideY * (1 + jitter(random)) : across(random);
            const Vec3 p = {static_cast<float>(fx * slopeX * z), static_cast<float>(fy * slopeY * z), z};
            VertexClip v;
            classifyVertex(f, p, 0, 0, 1, &v);
            if (v.inside != kInsideAll)
                continue;
            ++kept;
            ASSERT_GT(v.x, 0) << p.x << ", " << p.y << ", " << p.z;
            ASSERT_LT(v.x, c.width << 16) << p.x << ", " << p.y << ", " << p.z;
            ASSERT_GT(v.y, 0) << p.x << ", " << p.y << ", " << p.z;
            ASSERT_LT(v.y, c.height << 16) << p.x << ", " << p.y << ", " << p.z;
        }
        EXPECT_GT(kept, 4000);
    }
}

TEST(ClipPolygon, InsideTriangleComesOutUnchangedForEveryPlane)
{
    const Frustum& f = kFrustum;
    const std::vector<ClipVertex> tri = {cv(-1, -1, 4, 1, 2, 0.5f), cv(1, -1, 4, 3, 4, 0.25f), cv(1, 1, 4, 5, 6, 1)};
    const struct {
        Vec3 n;
        float d;
    } planes[] = {{f.planeNear, 1}, {f.planeRight, 0}, {f.planeTop, 0}, {f.planeBottom, 0}, {f.planeLeft, 0}};
    for (const auto& p : planes) {
        std::vector<ClipVertex> in = tri;
        std::vector<ClipVertex> out(kClipBufferSize);
        int count = 0;
        clipPolygon(p.n, p.d, in.data(), 3, out.data(), &count);
        ASSERT_EQ(count, 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(sameVertex(out[i], tri[i])) << "vertex " << i;
            // The input's scratch distance is overwritten with n . p.
            EXPECT_FLOAT_EQ(in[i].distance, p.n.x * tri[i].x + p.n.y * tri[i].y + p.n.z * tri[i].z);
        }
    }
}

TEST(ClipPolygon, NearPlaneCrossingsInterpolateEveryAttribute)
{
    // B -> C and the closing edge C -> A cross z = 1 halfway.
    const auto out = clip({0, 0, 1}, 1.0f,
                          {cv(0, 0, 3, 0, 0, 0.2f), cv(2, 0, 3, 8, 4, 0.4f), cv(0, 2, -1, 16, 12, 1.0f)});
    ASSERT_EQ(out.size(), 4u);
    const float expected[4][6] = {
        {0, 0, 3, 0, 0, 0.2f},
        {2, 0, 3, 8, 4, 0.4f},
        {1, 1, 1, 12, 8, 0.7f},  // halfway from B to C
        {0, 1, 1, 8, 6, 0.6f},   // halfway from A to C
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(out[i].x, expected[i][0]);
        EXPECT_FLOAT_EQ(out[i].y, expected[i][1]);
        EXPECT_FLOAT_EQ(out[i].z, expected[i][2]);
        EXPECT_FLOAT_EQ(out[i].u, expected[i][3]);
        EXPECT_FLOAT_EQ(out[i].v, expected[i][4]);
        EXPECT_FLOAT_EQ(out[i].light, expected[i][5]);
    }
}

TEST(ClipPolygon, ClosingEdgeIsInterpolatedFromTheFirstVertex)
{
    // F inside the left plane, L outside. These values round differently when
    // the crossing is interpolated from L instead of from F.
    const ClipVertex f = cv(2.64f, -0.92f, 5.28f), m = cv(0, 0, 4), l = cv(-5.15f, 0.14f, 2.69f);
    const auto closing = clip(kFrustum.planeLeft, 0, {f, m, l});  // edge {F, L} closes the loop
    const auto first = clip(kFrustum.planeLeft, 0, {f, l, m});    // edge {F, L} comes first
    ASSERT_EQ(closing.size(), 4u);
    ASSERT_EQ(first.size(), 4u);
    // [F, M, crossing M-L, crossing F-L] and [F, crossing F-L, crossing L-M, M].
    EXPECT_TRUE(sameVertex(closing[3], first[1]));

    const Vec3 n = kFrustum.planeLeft;
    const float df = n.y * f.y + n.x * f.x + n.z * f.z;
    const float dl = n.y * l.y + n.x * l.x + n.z * l.z;
    const float t = dl / (dl - df);
    EXPECT_NE(closing[3].x, l.x + t * (f.x - l.x));  // the case tells the directions apart
}

TEST(ClipPolygon, CornerOnThePlaneIsKeptAndRepeatedAtItsOutsideEdge)
{
    // A lies on z = 1, B is in front of it, C well inside.
    const ClipVertex a = cv(0, 0, 1), b = cv(1, 0, 0.5f), c = cv(0, 1, 3);
    const auto out = clip({0, 0, 1}, 1.0f, {a, b, c});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(sameVertex(out[0], a));
    EXPECT_TRUE(sameVertex(out[1], a));  // the crossing of A -> B is A itself
    // B -> C crosses at t = 0.2.
    EXPECT_FLOAT_EQ(out[2].x, 0.8f);
    EXPECT_FLOAT_EQ(out[2].y, 0.2f);
    EXPECT_FLOAT_EQ(out[2].z, 1.0f);
    EXPECT_TRUE(sameVertex(out[3], c));

    // Every corner on the plane: all kept, nothing added.
    const auto flat = clip({0, 0, 1}, 1.0f, {cv(0, 0, 1), cv(1, 0, 1), cv(0, 1, 1)});
    EXPECT_EQ(flat.size(), 3u);

    // A corner at distance -0 from a side plane is kept, but its sign bit
    // differs from its inside neighbours': each of its two edges adds a copy.
    const auto signed0 = clip(kFrustum.planeLeft, 0, {cv(-0.0f, -1, -0.0f), cv(0, 0, 4), cv(0, 1, 4)});
    ASSERT_EQ(signed0.size(), 5u);
    for (size_t i : {0u, 1u, 4u}) {
        EXPECT_EQ(signed0[i].x, 0.0f) << i;
        EXPECT_EQ(signed0[i].y, -1.0f) << i;
        EXPECT_EQ(signed0[i].z, 0.0f) << i;
    }
}

TEST(ClipPolygon, NaNCornersAreNeverKept)
{
    EXPECT_EQ(clip({0, 0, 1}, 1.0f, {cv(kNaN, 0, 2), cv(0, kNaN, 2), cv(0, 0, kNaN)}).size(), 0u);

    // One NaN corner between two good ones, with either sign of NaN: a NaN
    // distance counts as below the plane whatever its sign bit, so each of
    // its edges to a good corner adds a crossing, which is not a number.
    for (float nan : {kNaN, -kNaN}) {
        const ClipVertex a = cv(0, 0, 4), c = cv(0, 1, 4);
        const auto out = clip({0, 0, 1}, 1.0f, {a, cv(nan, 1, 2), c});
        ASSERT_EQ(out.size(), 4u);
        EXPECT_TRUE(sameVertex(out[0], a));
        EXPECT_TRUE(std::isnan(out[1].x));
        EXPECT_TRUE(std::isnan(out[2].x));
        EXPECT_TRUE(sameVertex(out[3], c));
    }
    // A NaN corner between two outside ones adds nothing.
    for (float nan : {kNaN, -kNaN})
        EXPECT_EQ(clip({0, 0, 1}, 1.0f, {cv(0, 0, 0.5f), cv(nan, 1, 2), cv(0, 1, 0.25f)}).size(), 0u);
}

// One face's corners in camera space through the clip path the geometry stage
// takes (classifiedFaceTriangles), each triangle it makes kept and drawn into
// the view's frame with a white texture.
class DrawFace : public ::testing::Test {
protected:
    void SetUp() override
    {
        material = geometry_support::whiteMaterial();
        ASSERT_TRUE(material);
        useFrame(320, 240);
    }

    // A frame of another size, its camera's frustum for the clip path.
    void useFrame(int32_t width, int32_t height)
    {
        ASSERT_TRUE(view.renderer.setSize(width, height)) << view.renderer.error();
        frustum = clipFrustum(view.renderer.camera().frustum);
    }

    // Clips, projects and draws the face with these camera-space corners,
    // texture coordinates and lights.
    void draw(const Vec3 (&corners)[3], const TexCoord (&uv)[3] = {{0, 0}, {0, 0}, {0, 0}},
              const float (&light)[3] = {1, 1, 1})
    {
        triangles.clear();
        ClipVertex c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = ClipVertex{corners[k].x, corners[k].y, corners[k].z, uv[k].u, uv[k].v, light[k], 0.0f};
        classifiedFaceTriangles(frustum, c, &DrawFace::drawTriangle, this);
    }

    static void drawTriangle(const ScreenTriangle& t, void* context)
    {
        DrawFace& self = *static_cast<DrawFace*>(context);
        self.triangles.push_back(t);
        self.view.renderer.drawTexturedTriangle(t, self.material->texels, self.material->shades);
    }

    // The last fan triangle of the face.
    const ScreenTriangle& last() const { return triangles.back(); }

    View view;
    std::shared_ptr<const Material> material;
    ClipFrustum frustum;
    std::vector<ScreenTriangle> triangles;
};

TEST_F(DrawFace, InsideFaceIsOneTriangleInReversedOrder)
{
    // Screen corners (96, 56), (224, 56), (224, 184): clockwise on the screen.
    draw({{-1, -1, 4}, {1, -1, 4}, {1, 1, 4}}, {{10.25f, 20.5f}, {30, 40}, {50.75f, 60}}, {0.5f, 0.25f, 1.0f});
    ASSERT_EQ(triangles.size(), 1u);
    const ScreenTriangle t = last();
    // Vertex 0 is corner 0, vertex 1 corner 2, vertex 2 corner 1. At z = 4 the
    // depth is 65536 / 4 = 16384.0 and the light factor times 31 is the level.
    const Fixed expected[18] = {
        96 << 16, 56 << 16, 224 << 16, 184 << 16, 224 << 16, 56 << 16,
        static_cast<Fixed>(10.25 * 65536), static_cast<Fixed>(20.5 * 65536), static_cast<Fixed>(15.5 * 65536), 16384 << 16,
        static_cast<Fixed>(50.75 * 65536), 60 << 16, 31 << 16, 16384 << 16,
        30 << 16, 40 << 16, static_cast<Fixed>(7.75 * 65536), 16384 << 16,
    };
    Fixed actual[18];
    std::memcpy(actual, &t, sizeof actual);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(actual[i], expected[i]) << "field " << i;
    EXPECT_NE(view.at(200, 80), 0) << "inside the triangle";
    EXPECT_EQ(view.at(120, 150), 0) << "outside the triangle";
}

TEST_F(DrawFace, CornerBeyondTheLeftPlaneGivesTwoTrianglesSharingVertexZero)
{
    // Screen corners (224, 56), (224, 184) and (-352, 184): the last one is cut
    // off at the left plane, leaving [P0, P1, X12, X20].
    draw({{1, -1, 4}, {1, 1, 4}, {-8, 1, 4}});
    const double edgeX = 160 - 256 * std::tan(kAlphaW);  // screen x of the left plane
    const double x = -4 * std::tan(kAlphaW);             // camera x on it at z = 4
    const double t20 = (1 - x) / 9;                       // from P0 toward P2
    const double y20 = 120 + 64 * (-1 + 2 * t20);

    // The last fan triangle is (P0, X20, X12).
    ASSERT_EQ(triangles.size(), 2u);
    const ScreenTriangle t = last();
    const double tolerance = 0.002 * 65536;
    EXPECT_EQ(t.x0, 224 << 16);
    EXPECT_EQ(t.y0, 56 << 16);
    EXPECT_NEAR(t.x1, edgeX * 65536, tolerance);
    EXPECT_NEAR(t.y1, y20 * 65536, tolerance);
    EXPECT_NEAR(t.x2, edgeX * 65536, tolerance);
    EXPECT_NEAR(t.y2, 184.0 * 65536, tolerance);
    EXPECT_GT(t.x1, 0);

    // Both triangles were drawn: (P0, X12, P1) covers the lower right, (P0, X20, X12) the upper left.
    EXPECT_NE(view.at(200, 170), 0);
    EXPECT_NE(view.at(50, 140), 0);
    EXPECT_EQ(view.at(10, 60), 0);
    EXPECT_EQ(view.at(0, 150), 0);
}

TEST_F(DrawFace, FaceBehindTheNearPlaneDrawsNothing)
{
    draw({{-1, -1, 0.5f}, {1, -1, 0.9f}, {1, 1, 0.99f}});
    EXPECT_TRUE(triangles.empty());
    EXPECT_EQ(view.drawnCount(), 0);
    draw({{kNaN, kNaN, kNaN}, {kNaN, 0, 4}, {0, 0, kNaN}});
    EXPECT_TRUE(triangles.empty());
    EXPECT_EQ(view.drawnCount(), 0);
}

TEST_F(DrawFace, DepthIsTheInverseOfZHeldAtTheLargestValueBelowZTwo)
{
    const struct {
        float z;
        double depth;
    } cases[] = {
        {100.0f, 4294967296.0 / 100}, {8.0f, 536870912.0}, {4.0f, 1073741824.0},
        {2.5f, 4294967296.0 / 2.5},   {2.0f, INT32_MAX},    {1.5f, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.z);
        // The same screen triangle at every depth.
        const float z = c.z, s = 0.2f * c.z;
        draw({{-s, -s, z}, {s, -s, z}, {s, s, z}});
        ASSERT_EQ(triangles.size(), 1u);
        EXPECT_NEAR(last().depth0, c.depth, 64);
        EXPECT_NEAR(last().depth1, c.depth, 64);
        EXPECT_NEAR(last().depth2, c.depth, 64);
    }
}

TEST_F(DrawFace, NearCrossingsProjectWithTheLargestDepth)
{
    // [A, B, X_BC, X_CA] after the near plane; the crossings lie at z = 1.
    draw({{0, 0, 3}, {0.5f, 0, 3}, {0, 0.5f, -1}});
    ASSERT_EQ(triangles.size(), 2u);
    const ScreenTriangle t = last();  // (A, X_CA, X_BC)
    EXPECT_EQ(t.x0, 160 << 16);
    EXPECT_EQ(t.y0, 120 << 16);
    EXPECT_NEAR(t.depth0, 4294967296.0 / 3, 256);
    EXPECT_EQ(t.x1, 160 << 16);  // X_CA = (0, 0.25, 1)
    EXPECT_EQ(t.y1, 184 << 16);
    EXPECT_EQ(t.depth1, INT32_MAX);
    EXPECT_EQ(t.x2, 224 << 16);  // X_BC = (0.25, 0.25, 1)
    EXPECT_EQ(t.y2, 184 << 16);
    EXPECT_EQ(t.depth2, INT32_MAX);
    EXPECT_GT(view.drawnCount(), 0);
}

TEST_F(DrawFace, PointOnTheRightPlaneProjectsJustLeftOfTheScreenEdge)
{
    // P1 lies far right at z = 100: [P0, X01, X12, P2], last triangle (P0, P2, X12).
    draw({{0, 0, 100}, {200, 0, 100}, {0, 40, 100}});
    ASSERT_EQ(triangles.size(), 2u);
    const double expected = 160 + 256 * std::tan(kAlphaW);
    EXPECT_NEAR(last().x2 / 65536.0, expected, 0.002);
    EXPECT_LT(last().x2, 320 << 16);
    EXPECT_GT(last().x2, static_cast<Fixed>(319.9 * 65536));
    // X12 on the line from (200, 0) to (0, 40): y = (200 - x) / 5.
    const double y = (200 - 100 * std::tan(kAlphaW)) / 5;
    EXPECT_NEAR(last().y2 / 65536.0, 120 + 256 * y / 100, 0.002);
}

TEST_F(DrawFace, HugeTextureCoordinatesSaturateAndNaNBecomesZero)
{
    draw({{-1, -1, 4}, {1, -1, 4}, {1, 1, 4}}, {{1e20f, -1e20f}, {kNaN, 3e9f}, {-kInf, 0.5f}});
    ASSERT_EQ(triangles.size(), 1u);
    const ScreenTriangle t = last();  // (corner 0, corner 2, corner 1)
    EXPECT_EQ(t.u0, INT32_MAX);
    EXPECT_EQ(t.v0, INT32_MIN);
    EXPECT_EQ(t.u1, INT32_MIN);
    EXPECT_EQ(t.v1, 32768);
    EXPECT_EQ(t.u2, 0);
    EXPECT_EQ(t.v2, INT32_MAX);
}

TEST_F(DrawFace, HostileCornersNeverLeaveTheFrame)
{
    // Corners that pass the plane tests but whose crossings go wrong in float
    // arithmetic: a distant corner whose crossing cancels to z = 0, an
    // infinitely distant corner whose crossing is NaN, huge mixed magnitudes.
    const Vec3 cases[][3] = {
        {{0, 0, 1e30f}, {-10, 0, 1}, {0, 0.5f, 1}},
        {{0, 0, kInf}, {0, 0.2f, 1}, {-10, 0.5f, 1}},
        {{0, 0, kInf}, {10, 0, 1}, {0, 0.2f, 1}},
        {{1e30f, 1e30f, 3e30f}, {-1e-30f, 5, 1}, {-3e20f, -1e20f, 1e21f}},
        {{0, 0, 3e38f}, {3e38f, 3e38f, 3e38f}, {-3e38f, 0, 2e38f}},
    };
    const int32_t sizes[][2] = {{320, 240}, {16, 16}, {317, 203}, {4096, 4096}};
    for (const auto& size : sizes) {
        ASSERT_NO_FATAL_FAILURE(useFrame(size[0], size[1]));
        for (const auto& corners : cases) {
            SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " case " << &corners - cases);
            draw(corners, {{0, 0}, {0, 0}, {0, 0}}, {0.5f, 0.5f, 0.5f});
            for (const ScreenTriangle& t : triangles) {
                for (Fixed x : {t.x0, t.x1, t.x2}) {
                    EXPECT_GE(x, 0);
                    EXPECT_LE(x, size[0] << 16);
                }
                for (Fixed y : {t.y0, t.y1, t.y2}) {
                    EXPECT_GE(y, 0);
                    EXPECT_LE(y, size[1] << 16);
                }
                for (Fixed d : {t.depth0, t.depth1, t.depth2})
                    EXPECT_GE(d, 0);
                for (Fixed l : {t.light0, t.light1, t.light2}) {
                    EXPECT_GE(l, 0);
                    EXPECT_LT(l, 32 << 16);
                }
            }
        }
    }
}

namespace {

void collectTriangle(const ScreenTriangle& t, void* context)
{
    static_cast<std::vector<ScreenTriangle>*>(context)->push_back(t);
}

bool sameTriangles(const std::vector<ScreenTriangle>& a, const std::vector<ScreenTriangle>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Corner values that the plane tests and the projection treat specially,
// mixed with ordinary ones around and beyond the frustum.
class CornerSource {
public:
    explicit CornerSource(uint32_t seed) : random_(seed) {}

    float coordinate(float lo, float hi)
    {
        static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, kNaN, -kNaN, kInf, -kInf, 1e30f, -1e30f,
                                         3e38f, 1e-40f, -1e-40f, 2.0f, 1e-7f};
        if (pick(8) == 0)
            return kSpecial[pick(std::size(kSpecial))];
        return std::uniform_real_distribution<float>(lo, hi)(random_);
    }

    // Mostly near the edges of a frustum whose side planes have the slopes
    // x / z and y / z: up to 1.5 times the half-width at that depth.
    Vec3 corner(float slopeX, float slopeY)
    {
        const float z = coordinate(-3.0f, 40.0f);
        const float reach = std::isfinite(z) && z > 0 ? z : 4.0f;
        const float rx = 1.5f * slopeX * reach, ry = 1.5f * slopeY * reach;
        return {coordinate(-rx, rx), coordinate(-ry, ry), z};
    }

    uint32_t pick(size_t n) { return static_cast<uint32_t>(random_() % n); }

private:
    std::mt19937 random_;
};

}  // namespace

// The clip path skips the passes that change nothing, and the geometry stage
// goes on from per-vertex plane tests; both must give the same triangles, in
// the same order, as five full clipPolygon passes with every corner converted
// afresh, in frames of every size.
TEST(ClipPaths, FastPathsGiveThePlainPathsTriangles)
{
    CornerSource source(20240611);
    int kinds[3] = {0, 0, 0};  // wholly inside, dropped at once, clipped
    int drawn = 0;
    for (int trial = 0; trial < 80000; ++trial) {
        const FrameCase& frame = kFrames[trial % std::size(kFrames)];
        const Frustum frustum = makeFrustum(frame.focal, frame.width, frame.height);
        const ClipFrustum f = clipFrustum(frustum);
        const float slopeX = frustum.halfWidth / frustum.focal, slopeY = frustum.halfHeight / frustum.focal;
        ClipVertex corners[3];
        for (int k = 0; k < 3; ++k) {
            const Vec3 p = source.corner(slopeX, slopeY);
            corners[k] = cv(p.x, p.y, p.z, source.coordinate(0, 256), source.coordinate(0, 256),
                            source.pick(10) == 0 ? source.coordinate(0, 1) : 0.1f + 0.9f * source.pick(1000) / 999.0f);
            // Shared coordinates: edges along an axis and repeated corners.
            if (k > 0 && source.pick(6) == 0)
                corners[k].z = corners[k - 1].z;
            if (k > 0 && source.pick(20) == 0) {
                corners[k].x = corners[0].x;
                corners[k].y = corners[0].y;
                corners[k].z = corners[0].z;
            }
        }

        std::vector<ScreenTriangle> plain, fast, classified;
        faceTrianglesPlain(f, corners, collectTriangle, &plain);
        faceTriangles(f, corners, collectTriangle, &fast);
        classifiedFaceTriangles(f, corners, collectTriangle, &classified);

        VertexClip clips[3];
        for (int k = 0; k < 3; ++k)
            classifyVertex(f, Vec3{corners[k].x, corners[k].y, corners[k].z}, corners[k].u, corners[k].v,
                           corners[k].light, &clips[k]);
        const unsigned inside = clips[0].inside & clips[1].inside & clips[2].inside;
        const unsigned outside = clips[0].outside & clips[1].outside & clips[2].outside;
        const int kind = inside == kInsideAll ? 0 : (outside & ~inside & (inside + 1)) ? 1 : 2;
        ++kinds[kind];
        drawn += !plain.empty();

        ASSERT_TRUE(sameTriangles(plain, fast)) << "trial " << trial;
        ASSERT_TRUE(sameTriangles(plain, classified)) << "trial " << trial;
    }
    // Every branch of the geometry stage's path was taken many times, and faces were drawn.
    for (int kind : kinds)
        EXPECT_GT(kind, 1000);
    EXPECT_GT(drawn, 10000);
}

TEST(ClipClassification, PlaneTestsMatchWhatEachPassDoes)
{
    const ClipFrustum f = clipFrustum(kFrustum);
    // Inside: kept with a clear sign bit. Outside: dropped with the sign bit set.
    const struct {
        const char* name;
        Vec3 p;
        unsigned inside, outside;
    } cases[] = {
        {"well inside", {0.5f, 0.5f, 10}, 0x1F, 0x00},
        {"on the near plane", {0, 0.25f, 1}, 0x1F, 0x00},
        {"just before the near plane", {0, 0, 0.999f}, 0x1E, 0x01},
        {"far right", {100, 0, 10}, 0x1D, 0x02},
        {"far left", {-100, 0, 10}, 0x0F, 0x10},
        {"above", {0, -100, 10}, 0x1B, 0x04},
        {"below", {0, 100, 10}, 0x17, 0x08},
        // At the eye the side distances are +0 or -0: +0 is inside; -0 is kept
        // with a set sign bit, so it is neither.
        {"the eye", {0, 0, 0}, 0x1E, 0x01},
        {"the eye at -0", {-0.0f, -0.0f, -0.0f}, 0x0A, 0x01},  // left and top distances are -0
        {"behind the eye", {0, 0, -5}, 0x00, 0x1F},
        {"not a number", {kNaN, 0, 5}, 0x00, 0x1F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VertexClip v;
        classifyVertex(f, c.p, 0, 0, 1, &v);
        EXPECT_EQ(v.inside, c.inside);
        EXPECT_EQ(v.outside, c.outside);
        // The same test made on clipPolygon's scratch distances.
        const Vec3 planes[5] = {kFrustum.planeNear, kFrustum.planeRight, kFrustum.planeTop, kFrustum.planeBottom,
                                kFrustum.planeLeft};
        for (int k = 0; k < 5; ++k) {
            const float d = k == 0 ? 1.0f : 0.0f;
            std::vector<ClipVertex> in = {cv(c.p.x, c.p.y, c.p.z)};
            std::vector<ClipVertex> out(kClipBufferSize);
            int count = 0;
            clipPolygon(planes[k], d, in.data(), 1, out.data(), &count);
            const float e = in[0].distance - d;
            EXPECT_EQ((v.inside >> k) & 1u, in[0].distance >= d && !std::signbit(e) ? 1u : 0u) << k;
            EXPECT_EQ((v.outside >> k) & 1u, !(in[0].distance >= d) && (e < 0 || std::isnan(e)) ? 1u : 0u) << k;
        }
    }
}

// The screen values of a corner, converted four lanes at a time, against the
// scalar conversions: every clamp edge, NaN, infinities and random bit
// patterns (which bring all of them, and numbers of every size).
TEST(ClipClassification, CornerConversionMatchesTheScalarOneOnEveryValue)
{
    // The limits of frames of several sizes, and full light at 31 (the demos)
    // or at other levels.
    const ScreenLimits limits[] = {
        {320 * 65536.0f, 240 * 65536.0f, 31.0f},   {16 * 65536.0f, 16 * 65536.0f, 31.0f},
        {317 * 65536.0f, 203 * 65536.0f, 31.0f},   {4096 * 65536.0f, 4096 * 65536.0f, 31.0f},
        {640 * 65536.0f, 480 * 65536.0f, 7.5f},    {320 * 65536.0f, 240 * 65536.0f, 200.0f},
    };
    const float edges[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2097151.0f, 2097152.0f, 20971520.0f,
                           15728640.0f, 1048576.0f, 20774912.0f, 13303808.0f, 268435456.0f, 2147483648.0f,
                           -2147483648.0f, std::nextafter(2147483648.0f, 0.0f), std::nextafter(-2147483648.0f, 0.0f),
                           std::nextafter(20971520.0f, 0.0f), std::nextafter(268435456.0f, 0.0f), kInf, -kInf,
                           kNaN, -kNaN, 1e-40f, 3e38f, -3e38f};
    std::mt19937 random(7331);
    auto pick = [&](int k, const ScreenLimits& l) {
        const uint32_t r = random();
        if (r % 3 == 0)
            return edges[(r >> 8) % std::size(edges)];
        if (r % 3 == 1) {
            // Near the ranges the values take: positions around the frame,
            // the others scaled by what the conversion scales them by.
            if (k < 2) {
                const float side = k == 0 ? l.maxX : l.maxY;
                return std::uniform_real_distribution<float>(-0.25f * side, 1.25f * side)(random);
            }
            const float scale = k == 4 ? 1.0f / (l.lightScale * 65536.0f) : 1.0f / 65536.0f;
            return std::uniform_real_distribution<float>(-4e7f, 4e7f)(random) * scale;
        }
        uint32_t bits = random();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    };
    for (int trial = 0; trial < 240000; ++trial) {
        const ScreenLimits& l = limits[trial % std::size(limits)];
        float in[6];
        for (int k = 0; k < 6; ++k)
            in[k] = pick(k, l);
        VertexClip fast{}, plain{};
        clipScreenCorner(in[0], in[1], in[2], in[3], in[4], in[5], l, &fast);
        clipScreenCornerPlain(in[0], in[1], in[2], in[3], in[4], in[5], l, &plain);
        const Fixed got[6] = {fast.x, fast.y, fast.u, fast.v, fast.light, fast.depth};
        const Fixed want[6] = {plain.x, plain.y, plain.u, plain.v, plain.light, plain.depth};
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ(got[k], want[k]) << "trial " << trial << " value " << k << " from " << in[k] << " (zr "
                                       << in[5] << ", frame " << l.maxX / 65536 << "x" << l.maxY / 65536 << ")";
    }
}
