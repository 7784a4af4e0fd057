#include <3dengine/camera.h>
#include <3dengine/renderer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace halvane;

namespace {

void expectRow(const Mat4* m, int row, double x, double y, double z, double tolerance)
{
    EXPECT_NEAR(m->m[4 * row + 0], x, tolerance) << "row " << row;
    EXPECT_NEAR(m->m[4 * row + 1], y, tolerance) << "row " << row;
    EXPECT_NEAR(m->m[4 * row + 2], z, tolerance) << "row " << row;
}

// The frustum's projection: the frame, its centre and the focal length.
void expectProjection(const Frustum& f, float focal, int32_t width, int32_t height)
{
    EXPECT_EQ(f.focal, focal);
    EXPECT_EQ(f.width, width);
    EXPECT_EQ(f.height, height);
    EXPECT_EQ(f.halfWidth, static_cast<float>(width) / 2);
    EXPECT_EQ(f.halfHeight, static_cast<float>(height) / 2);
}

void expectTranslationFreeBottomRow(const Mat4* m)
{
    EXPECT_EQ(m->m[3], 0.0f);
    EXPECT_EQ(m->m[7], 0.0f);
    EXPECT_EQ(m->m[11], 0.0f);
    EXPECT_EQ(m->m[12], 0.0f);
    EXPECT_EQ(m->m[13], 0.0f);
    EXPECT_EQ(m->m[14], 0.0f);
    EXPECT_EQ(m->m[15], 1.0f);
}

}  // namespace

TEST(Camera, ConstructionSetsTheDocumentedStateAndTheFrustum)
{
    Camera c;
    EXPECT_EQ(c.position.x, 0.0f);
    EXPECT_EQ(c.position.y, 0.0f);
    EXPECT_EQ(c.position.z, 0.0f);
    EXPECT_EQ(c.target.x, 0.0f);
    EXPECT_EQ(c.target.y, 0.0f);
    EXPECT_EQ(c.target.z, 1.0f);
    EXPECT_EQ(c.roll, 0.0f);
    EXPECT_EQ(c.focal, 256.0f);
    EXPECT_EQ(c.dirty, 1);
    EXPECT_NE(c.view, nullptr);
    // The constructor's setFocal(256) set the camera's frustum up for 320 x 240.
    EXPECT_EQ(c.screenWidth, 320);
    EXPECT_EQ(c.screenHeight, 240);
    expectProjection(c.frustum, 256.0f, 320, 240);
    EXPECT_EQ(c.frustum.nearDistance, 1.0f);
}

TEST(Camera, ViewIsCachedUntilASetterMarksItDirty)
{
    Camera c;
    c.setPosition(0, 0, 0);
    c.setTarget(0, 10, 0);
    Mat4* first = c.viewMatrix();
    EXPECT_EQ(c.dirty, 0);
    EXPECT_EQ(first, c.view);

    // A second call without a setter must not recompute: a planted value survives.
    first->m[0] = 42.0f;
    EXPECT_EQ(c.viewMatrix(), first);
    EXPECT_EQ(first->m[0], 42.0f);
    // computeView on a clean camera does nothing either.
    c.computeView();
    EXPECT_EQ(first->m[0], 42.0f);

    // Each setter, even with the stored value, makes the next call recompute
    // into the same storage.
    void (*const setters[])(Camera&) = {
        [](Camera& cam) { cam.setPosition(0, 0, 0); },
        [](Camera& cam) { cam.setTarget(0, 10, 0); },
        [](Camera& cam) { cam.setRoll(0); },
    };
    for (auto set : setters) {
        first->m[0] = 42.0f;
        set(c);
        EXPECT_EQ(c.dirty, 1);
        EXPECT_EQ(c.viewMatrix(), first);
        EXPECT_EQ(first->m[0], 1.0f);
        EXPECT_EQ(c.dirty, 0);
    }
}

TEST(Camera, SetFocalRecomputesTheFrustumOnlyForANewValue)
{
    Camera c;
    c.viewMatrix();

    // Same value: the frustum is left alone (a planted plane survives).
    c.frustum.planeLeft = {9.0f, 9.0f, 9.0f};
    c.setFocal(256.0f);
    EXPECT_EQ(c.frustum.planeLeft.x, 9.0f);
    EXPECT_EQ(c.focal, 256.0f);

    // New value: the frustum follows it; the view is not marked dirty.
    c.setFocal(128.0f);
    EXPECT_EQ(c.focal, 128.0f);
    EXPECT_EQ(c.frustum.focal, 128.0f);
    const double aw = std::atan2(160.0, 128.0) - 0.0001;
    EXPECT_NEAR(c.frustum.planeLeft.x, std::cos(aw), 1e-6);
    EXPECT_NEAR(c.frustum.planeLeft.z, std::sin(aw), 1e-6);
    EXPECT_EQ(c.dirty, 0);
}

TEST(Camera, ScreenSizeSetsTheFrustumUpForTheFrameAndTheFocalHeld)
{
    Camera c;
    c.setFocal(300.0f);
    c.setScreenSize(640, 200);
    EXPECT_EQ(c.screenWidth, 640);
    EXPECT_EQ(c.screenHeight, 200);
    EXPECT_EQ(c.focal, 300.0f);
    expectProjection(c.frustum, 300.0f, 640, 200);
    const double aw = std::atan2(320.0, 300.0) - 0.0001, ah = std::atan2(100.0, 300.0) - 0.0001;
    EXPECT_NEAR(c.frustum.planeRight.x, -std::cos(aw), 1e-6);
    EXPECT_NEAR(c.frustum.planeRight.z, std::sin(aw), 1e-6);
    EXPECT_NEAR(c.frustum.planeBottom.y, -std::cos(ah), 1e-6);
    EXPECT_NEAR(c.frustum.planeBottom.z, std::sin(ah), 1e-6);
    // A focal length set afterwards keeps the size.
    c.setFocal(150.0f);
    EXPECT_EQ(c.frustum.width, 640);
    EXPECT_EQ(c.frustum.halfHeight, 100.0f);
    EXPECT_NEAR(c.frustum.planeBottom.y, -std::cos(std::atan2(100.0, 150.0) - 0.0001), 1e-6);
}

TEST(Camera, EachCameraKeepsItsOwnFrustum)
{
    Camera a, b;
    a.setScreenSize(640, 480);
    a.setFocal(512.0f);
    b.setScreenSize(317, 203);
    b.setFocal(100.0f);
    const Frustum keptA = a.frustum;
    const Frustum keptB = b.frustum;
    // Setting either again, to anything, leaves the other as it was.
    b.setFocal(700.0f);
    b.setScreenSize(16, 4096);
    EXPECT_EQ(std::memcmp(&a.frustum, &keptA, sizeof keptA), 0);
    a.setFocal(12.5f);
    a.setScreenSize(4096, 16);
    b.setFocal(100.0f);
    b.setScreenSize(317, 203);
    EXPECT_EQ(std::memcmp(&b.frustum, &keptB, sizeof keptB), 0);
    EXPECT_EQ(a.frustum.width, 4096);
    EXPECT_EQ(a.frustum.focal, 12.5f);

    // The same for the cameras of two renderers of different sizes.
    Renderer small(RendererOptions{320, 240, 1}), large(RendererOptions{640, 480, 1});
    ASSERT_EQ(small.error(), "");
    ASSERT_EQ(large.error(), "");
    const Frustum smallFrustum = small.camera().frustum;
    large.camera().setFocal(1000.0f);
    ASSERT_TRUE(large.setSize(4096, 4096));
    EXPECT_EQ(std::memcmp(&small.camera().frustum, &smallFrustum, sizeof smallFrustum), 0);
    EXPECT_EQ(small.camera().focal, 256.0f);
}

TEST(Camera, FrameFocalFillsTheFrameAs256Fills320By240)
{
    struct Case {
        int32_t width, height;
        float focal;
    } const cases[] = {
        {320, 240, 256.0f},
        {640, 480, 512.0f},
        {160, 120, 128.0f},
        {4096, 4096, 256.0f * (4096.0f / 320.0f)},  // wider than 4:3: the width decides
        {640, 240, 256.0f},                         // the height decides
        {320, 480, 256.0f},                         // the width decides
        {16, 16, 256.0f * (16.0f / 320.0f)},
        {317, 203, 256.0f * (203.0f / 240.0f)},
        {330, 203, 256.0f * (203.0f / 240.0f)},
        {317, 300, 256.0f * (317.0f / 320.0f)},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(frameFocal(c.width, c.height), c.focal) << c.width << "x" << c.height;
        // A renderer of that size gives its camera that focal length and
        // its frustum that frame.
        Renderer r(RendererOptions{c.width, c.height, 1});
        ASSERT_EQ(r.error(), "") << c.width << "x" << c.height;
        EXPECT_EQ(r.camera().focal, frameFocal(c.width, c.height)) << c.width << "x" << c.height;
        expectProjection(r.camera().frustum, r.camera().focal, c.width, c.height);
    }
    // The 4:3 sizes are exact.
    EXPECT_EQ(frameFocal(320, 240), 256.0f);
    EXPECT_EQ(frameFocal(640, 480), 512.0f);
}

TEST(Camera, ViewRowsAreRightDownForwardAndRolled)
{
    struct Case {
        const char* name;
        Vec3 position, target;
        float roll;
        double rows[3][3];
    };
    // Derived by hand: forward F = unit(target - position), right S = F x (0,0,1),
    // down U = F x S; roll by theta = -roll * 3.14 / 180 turns rows 0 and 1 to
    // cos(theta) S + sin(theta) U and -sin(theta) S + cos(theta) U.
    const double c90 = std::cos(-1.57), s90 = std::sin(-1.57);
    const double r2 = std::sqrt(0.5);
    const Case cases[] = {
        {"looking along +y", {0, 0, 0}, {0, 10, 0}, 0, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
        {"the eye position is not part of the view", {5, -7, 3}, {5, 3, 3}, 0, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
        {"looking along +x", {0, 0, 0}, {4, 0, 0}, 0, {{0, -1, 0}, {0, 0, -1}, {1, 0, 0}}},
        {"looking down at 45 degrees", {0, 0, 0}, {0, 1, -1}, 0, {{1, 0, 0}, {0, -r2, -r2}, {0, r2, -r2}}},
        // theta = -1.57, not -pi/2: row 0 keeps a little of S.
        {"roll 90", {0, 0, 0}, {0, 10, 0}, 90, {{c90, 0, -s90}, {-s90, 0, -c90}, {0, 1, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Camera c;
        c.setPosition(k.position.x, k.position.y, k.position.z);
        c.setTarget(k.target.x, k.target.y, k.target.z);
        c.setRoll(k.roll);
        const Mat4* v = c.viewMatrix();
        for (int r = 0; r < 3; ++r)
            expectRow(v, r, k.rows[r][0], k.rows[r][1], k.rows[r][2], 1e-6);
        expectTranslationFreeBottomRow(v);
    }
}

TEST(Camera, WorkedExampleIsExact)
{
    Camera c;
    c.setTarget(0, 10, 0);
    const Mat4* v = c.viewMatrix();
    const float expected[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(v->m[i], expected[i]) << "element " << i;
    // A point above the line of sight gets a negative camera y (upper half of the screen).
    Vec3 p = {0, 10, 3}, out;
    transformPoint(&p, v, &out);
    EXPECT_LT(out.y, 0.0f);
}

TEST(Camera, DegeneratePosesGiveNaNRotationColumns)
{
    struct Case {
        const char* name;
        Vec3 position, target;
    };
    const Case cases[] = {
        {"constructed pose: straight up the z axis", {0, 0, 0}, {0, 0, 1}},
        {"straight down", {1, 2, 3}, {1, 2, -5}},
        {"target at the eye", {4, 4, 4}, {4, 4, 4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Camera c;
        c.setPosition(k.position.x, k.position.y, k.position.z);
        c.setTarget(k.target.x, k.target.y, k.target.z);
        const Mat4* v = c.viewMatrix();
        // Columns 0 to 2 of every row, the bottom row included, are NaN.
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 3; ++col)
                EXPECT_TRUE(std::isnan(v->m[4 * r + col])) << "element " << 4 * r + col;
        EXPECT_EQ(v->m[3], 0.0f);
        EXPECT_EQ(v->m[7], 0.0f);
        EXPECT_EQ(v->m[11], 0.0f);
        EXPECT_EQ(v->m[15], 1.0f);
    }
}
