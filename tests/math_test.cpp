/*
 * Checks the vector and matrix routines against results worked out by hand, plain reference
 * formulas and each other. Matrices are treated as row-major, element (r, c) at m[4r + c], with
 * points as columns and the translation in the last column. The helpers build the expected
 * matrices in double and compare element by element, either within a tolerance or exactly. Exact
 * comparison is kept for cases where no rounding may differ, such as aliased operands or triangles
 * scaled by a power of two. The face normal tests go from ordinary triangles to sizes and slivers
 * at which a direct float formula fails.
 */
#include <3dengine/math3d.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace halvane;

namespace {

constexpr float kQuarterTurn = 1.57079632679489661923f;

Mat4 identity()
{
    // The empty initialiser zeroes all sixteen elements, so only the diagonal has to be set. Index
    // 4r + c with r equal to c gives 0, 5, 10 and 15.
    Mat4 m = {};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// Reference product a * b of the textbook definition, in double.
Mat4 product(const Mat4& a, const Mat4& b)
{
    Mat4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Summing in double leaves practically one rounding, in the final cast, so a
            // difference from this reference belongs to the float code under test.
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(a.m[4 * r + k]) * b.m[4 * k + c];
            out.m[4 * r + c] = static_cast<float>(sum);
        }
    return out;
}

// Elementary right-handed rotations, written out from their definitions.
Mat4 rotX(double t)
{
    Mat4 m = identity();
    // The minus sign sits in row 1, column 2. For a quarter turn this sends the y axis (0, 1, 0)
    // to (0, cos, sin) = (0, 0, 1).
    m.m[5] = static_cast<float>(std::cos(t));
    m.m[6] = static_cast<float>(-std::sin(t));
    m.m[9] = static_cast<float>(std::sin(t));
    m.m[10] = static_cast<float>(std::cos(t));
    return m;
}

Mat4 rotY(double t)
{
    Mat4 m = identity();
    // Here the minus sign is below the diagonal, unlike in rotX and rotZ: the x axis goes to (cos,
    // 0, -sin), so a quarter turn sends it to (0, 0, -1).
    m.m[0] = static_cast<float>(std::cos(t));
    m.m[2] = static_cast<float>(std::sin(t));
    m.m[8] = static_cast<float>(-std::sin(t));
    m.m[10] = static_cast<float>(std::cos(t));
    return m;
}

Mat4 rotZ(double t)
{
    Mat4 m = identity();
    m.m[0] = static_cast<float>(std::cos(t));
    m.m[1] = static_cast<float>(-std::sin(t));
    m.m[4] = static_cast<float>(std::sin(t));
    m.m[5] = static_cast<float>(std::cos(t));
    return m;
}

// The element checks do not stop at the first failure, so one run lists all the wrong elements. A
// NaN fails too, since its difference from anything is not within the tolerance.
void expectNear(const Mat4& actual, const Mat4& expected, float tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

// Equality is by value, not by bits: -0 passes for 0, which matters for rotations, where a negated
// sine of 0 is -0.
void expectEqual(const Mat4& actual, const Mat4& expected)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(actual.m[i], expected.m[i]) << "element " << i;
}

void expectNear(const Vec3& actual, float x, float y, float z, float tolerance)
{
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
    EXPECT_NEAR(actual.z, z, tolerance);
}

Vec3 apply(const Mat4& m, Vec3 p)
{
    Vec3 out;
    transformPoint(&p, &m, &out);
    return out;
}

}  // namespace

TEST(Vectors, NormalizeScalesToUnitLengthAndReturnsItsArgument)
{
    Vec3 v = {3.0f, 0.0f, 4.0f};
    // The length of (3, 0, 4) is 5, giving 0.6 and 0.8. The returned pointer must be the argument
    // itself, so that calls can be chained.
    EXPECT_EQ(vecNormalize(&v), &v);
    expectNear(v, 0.6f, 0.0f, 0.8f, 1e-7f);

    Vec3 w = {-2.0f, 1.0f, 2.0f};
    vecNormalize(&w);
    expectNear(w, -2.0f / 3, 1.0f / 3, 2.0f / 3, 1e-7f);
}

TEST(Vectors, NormalizeOfZeroGivesNaN)
{
    Vec3 v = {0.0f, 0.0f, 0.0f};
    // A zero vector has no direction. The expected answer is NaN in all three components, not a
    // zero vector, so callers that may pass zero have to test for it themselves.
    vecNormalize(&v);
    EXPECT_TRUE(std::isnan(v.x));
    EXPECT_TRUE(std::isnan(v.y));
    EXPECT_TRUE(std::isnan(v.z));
}

TEST(Vectors, DotAndCross)
{
    Vec3 a = {1.0f, 2.0f, 3.0f};
    Vec3 b = {4.0f, -5.0f, 6.0f};
    // 4 - 10 + 18 = 12; integers this small are exact in float, so no tolerance is needed.
    EXPECT_EQ(vecDot(&a, &b), 12.0f);

    // The first two cases swap the operands and must flip the sign; the last has parallel vectors
    // and must give zero. In between, (1, 2, 3) x (4, 5, 6) = (12 - 15, 12 - 6, 5 - 8) = (-3, 6,
    // -3).
    struct Case {
        Vec3 a, b, expected;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
        {{2, 2, 2}, {3, 3, 3}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Vec3 out;
        vecCross(&c.a, &c.b, &out);
        EXPECT_EQ(out.x, c.expected.x);
        EXPECT_EQ(out.y, c.expected.y);
        EXPECT_EQ(out.z, c.expected.z);
    }
}

TEST(Vectors, FaceNormalFollowsCounterClockwiseCorners)
{
    // The edges from p0 are (2, 0, 0) and (0, 3, 0), whose cross product (0, 0, 6) normalises to
    // +z. Exchanging p1 and p2 reverses it.
    Vec3 p0 = {1, 1, 5}, p1 = {3, 1, 5}, p2 = {1, 4, 5};
    Vec3 n;
    faceNormal(&p0, &p1, &p2, &n);
    expectNear(n, 0, 0, 1, 1e-7f);
    faceNormal(&p0, &p2, &p1, &n);
    expectNear(n, 0, 0, -1, 1e-7f);

    // A slanted triangle: (p1 - p0) x (p2 - p0) = (1, 0, 1) x (0, 1, 0) = (-1, 0, 1).
    Vec3 q0 = {0, 0, 0}, q1 = {1, 0, 1}, q2 = {0, 1, 0};
    faceNormal(&q0, &q1, &q2, &n);
    expectNear(n, -std::sqrt(0.5f), 0, std::sqrt(0.5f), 1e-7f);
}

namespace {

// The plain formula: (p0 - p1) x (p0 - p2), which is (p1 - p0) x (p2 - p0)
// but for the signs of zero components, normalised.
Vec3 plainFaceNormal(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const Vec3 a = {p0.x - p1.x, p0.y - p1.y, p0.z - p1.z};
    const Vec3 b = {p0.x - p2.x, p0.y - p2.y, p0.z - p2.z};
    Vec3 n = {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
    vecNormalize(&n);
    return n;
}

bool sameBits(const Vec3& a, const Vec3& b)
{
    // Stricter than ==: 0 and -0 differ, and NaNs match only if their bits do. The caller
    // therefore accepts a pair of NaN results separately.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(Vectors, FaceNormalOfAnOrdinaryTriangleIsThePlainFormulasBitForBit)
{
    // Edges from a millionth to a million: no scaling changes a bit.
    std::mt19937 random(99);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int i = 0; i < 20000; ++i) {
        // The exponent runs from -20 to 19 and the factor from 2/3 to 4/3, so the scale lies
        // between about 6e-7 and 7e5.
        const float scale = std::ldexp(1.0f, static_cast<int>(random() % 40) - 20) * (1.0f + unit(random) / 3);
        // Near 1000 neighbouring floats are about 6e-5 apart, so the smallest triangles can
        // collapse to a single point here. Their cross product is then zero and both normals are
        // NaN, which the check below allows for.
        const Vec3 offset = {unit(random) * 1000, unit(random) * 1000, unit(random) * 1000};
        Vec3 p[3];
        for (Vec3& c : p)
            c = {offset.x + unit(random) * scale, offset.y + unit(random) * scale, offset.z + unit(random) * scale};
        Vec3 n;
        faceNormal(&p[0], &p[1], &p[2], &n);
        const Vec3 expected = plainFaceNormal(p[0], p[1], p[2]);
        ASSERT_TRUE(sameBits(n, expected) || (std::isnan(n.x) && std::isnan(expected.x)))
            << "triangle " << i << ": " << n.x << ", " << n.y << ", " << n.z;
    }
}

TEST(Vectors, FaceNormalOfAHugeOrTinyTriangleIsThatOfTheTriangleScaledToOne)
{
    // Edges around 1e30 or 1e-12 would overflow or underflow the cross
    // product's squared length. Scaled by a power of two the triangle has
    // exactly the direction of its unit-sized form; scaled by 1e30 or
    // 1e-12 the coordinates round, and the direction with them, a little.
    const Vec3 shapes[][3] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {{0.25f, -0.5f, 0.75f}, {-0.3f, 0.9f, 0.1f}, {0.6f, 0.2f, -0.8f}},
        {{1, 1, 5}, {3, 1, 5}, {1, 4, 5}},
        {{0.001f, 0.002f, 0.003f}, {0.7f, 0.0f, 0.1f}, {0.2f, 0.5f, 0.0f}},
        {{0, 0, 0}, {1, 0, 1e-3f}, {0, 1, 0}},  // a sliver out of its plane
    };
    // A power of two changes only the exponents of the coordinates, so the normal must match bit
    // for bit. 0x1p99f is about 6.3e29: two such edges have a cross product near 4e59, already
    // past the float maximum of about 3.4e38.
    const struct {
        float scale;
        bool exact;
    } scales[] = {{0x1p99f, true}, {0x1p-40f, true}, {0x1p-60f, true}, {1e30f / 3, false},
                  {1e-12f, false}};
    for (const auto& shape : shapes) {
        Vec3 unitNormal;
        faceNormal(&shape[0], &shape[1], &shape[2], &unitNormal);
        // A NaN reference could match a NaN result bit for bit, so it has to be ruled out before
        // the comparisons.
        ASSERT_TRUE(std::isfinite(unitNormal.x));
        for (const auto& s : scales) {
            // The loop variable is a reference into the array, so subtracting the array's start
            // gives the index of the shape.
            SCOPED_TRACE(testing::Message() << "shape " << &shape - shapes << " scale " << s.scale);
            Vec3 p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = {shape[k].x * s.scale, shape[k].y * s.scale, shape[k].z * s.scale};
            Vec3 n;
            faceNormal(&p[0], &p[1], &p[2], &n);
            if (s.exact) {
                EXPECT_TRUE(sameBits(n, unitNormal)) << n.x << ", " << n.y << ", " << n.z;
            } else {
                expectNear(n, unitNormal.x, unitNormal.y, unitNormal.z, 1e-5f);
            }
        }
    }
}

TEST(Vectors, FaceNormalOfANearlyDegenerateSliverIsStillUnit)
{
    // Edges of length 1 almost parallel: the cross product is (0, 0, -3 *
    // 2^-(s + 23)), whose square is subnormal from s = 52 on (a normal of the
    // wrong length) and 0 from s = 62 on (none at all), though the face has
    // an area and a direction.
    for (int s : {40, 50, 52, 56, 60, 70, 80}) {
        SCOPED_TRACE(s);
        // 0x3p-23f is three float steps above 1, so p2.x is exact and differs from x in its last
        // bits only. The z component is x * 1 - 1 * p2.x, which is negative, hence the expected
        // -z.
        const float x = std::ldexp(1.0f, -s);
        const Vec3 p0 = {0, 0, 0}, p1 = {x, 1, 0}, p2 = {x * (1 + 0x3p-23f), 1, 0};
        Vec3 n;
        faceNormal(&p0, &p1, &p2, &n);
        expectNear(n, 0, 0, -1, 1e-6f);
    }
}

TEST(Matrices, TransformPointReadsTheTopThreeRowsOnly)
{
    Mat4 m = {{1, 2, 3, 4,
               5, 6, 7, 8,
               9, 10, 11, 12,
               0, 0, 0, 1}};
    Vec3 out = apply(m, {1, -1, 2});
    // Row r: m[4r]*1 - m[4r+1] + 2*m[4r+2] + m[4r+3].
    EXPECT_EQ(out.x, 1 - 2 + 6 + 4);
    EXPECT_EQ(out.y, 5 - 6 + 14 + 8);
    EXPECT_EQ(out.z, 9 - 10 + 22 + 12);

    Mat4 projective = m;
    // With this bottom row a homogeneous w would be the point's z, 2.25. Equal results show that
    // no division by w takes place.
    projective.m[14] = 1;
    projective.m[15] = 0;
    Vec3 p = {0.3f, -7.5f, 2.25f};
    Vec3 a = apply(m, p), b = apply(projective, p);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}

TEST(Matrices, BuildersOverwriteEveryElement)
{
    // Starting from 99 everywhere exposes an element a builder forgets to write, which a zeroed
    // matrix would hide.
    Mat4 garbage;
    for (float& e : garbage.m)
        e = 99.0f;

    Mat4 m = garbage;
    matTranslation(&m, 1, 2, 3);
    Mat4 expected = identity();
    expected.m[3] = 1;
    expected.m[7] = 2;
    expected.m[11] = 3;
    expectEqual(m, expected);

    m = garbage;
    matScale(&m, 2, 3, 4);
    expected = {};
    expected.m[0] = 2;
    expected.m[5] = 3;
    expected.m[10] = 4;
    expected.m[15] = 1;
    expectEqual(m, expected);

    m = garbage;
    matRotationXYZ(&m, 0, 0, 0);
    expectEqual(m, identity());

    m = garbage;
    matRotationZ(&m, 0.4f);
    expectNear(m, rotZ(0.4f), 1e-7f);
}

TEST(Matrices, RotationXYZIsZThenXThenYProduct)
{
    // With the other two angles 0 the result must equal matRotationZ exactly, so the extra factors
    // may not add any rounding.
    for (float t : {0.3f, -1.2f, 2.5f}) {
        Mat4 xyz, z;
        matRotationXYZ(&xyz, t, 0, 0);
        matRotationZ(&z, t);
        expectEqual(xyz, z);
    }

    const float a = 0.7f, b = -0.4f, c = 1.1f;
    Mat4 m;
    matRotationXYZ(&m, a, b, c);
    // The parameters are the angles about z, y and x in that order, but the product is Z * X * Y:
    // a column vector is turned about y first, then x, then z.
    expectNear(m, product(product(rotZ(a), rotX(c)), rotY(b)), 1e-6f);

    // Each angle alone turns about its own axis.
    matRotationXYZ(&m, 0, kQuarterTurn, 0);
    expectNear(apply(m, {1, 0, 0}), 0, 0, -1, 1e-6f);
    matRotationXYZ(&m, 0, 0, kQuarterTurn);
    expectNear(apply(m, {0, 1, 0}), 0, 0, 1, 1e-6f);
    matRotationXYZ(&m, kQuarterTurn, 0, 0);
    expectNear(apply(m, {1, 0, 0}), 0, 1, 0, 1e-6f);
}

TEST(Matrices, MultiplyAppliesTheFirstOperandFirst)
{
    Mat4 translate, rotate, out;
    matTranslation(&translate, 1, 0, 0);
    matRotationZ(&rotate, kQuarterTurn);

    // Translating first moves the origin to (1, 0, 0), which the turn carries to (0, 1, 0). In the
    // other order the turn leaves the origin in place and it ends at (1, 0, 0).
    matMultiply(&out, &translate, &rotate);
    expectNear(apply(out, {0, 0, 0}), 0, 1, 0, 1e-6f);
    matMultiply(&out, &rotate, &translate);
    expectNear(apply(out, {0, 0, 0}), 1, 0, 0, 1e-6f);
}

TEST(Matrices, MultiplyIsBTimesAAndMayAliasEitherOperand)
{
    Mat4 a, b;
    for (int i = 0; i < 16; ++i) {
        // The patterns are unsymmetric and do not commute, so swapped operands show up: element 0
        // is 6.75 for b * a but 2 for a * b.
        a.m[i] = static_cast<float>(i % 5) - 1.5f;
        b.m[i] = static_cast<float>((i * 7) % 11) * 0.25f;
    }
    Mat4 separate;
    matMultiply(&separate, &a, &b);
    expectNear(separate, product(b, a), 1e-5f);

    Mat4 intoA = a;
    // The destination is also an operand here. A product written straight into it would overwrite
    // elements that later sums still need, so the result must equal the one with a separate
    // destination.
    matMultiply(&intoA, &intoA, &b);
    expectEqual(intoA, separate);

    Mat4 intoB = b;
    matMultiply(&intoB, &a, &intoB);
    expectEqual(intoB, separate);

    Mat4 pre = a;
    matPreMultiply(&pre, &b);
    expectEqual(pre, separate);
}

TEST(Matrices, RigidInverseUndoesScaledRotationAndTranslation)
{
    Mat4 rotation, scale, translation, scaled, m;
    matRotationXYZ(&rotation, 0.3f, -0.8f, 1.4f);
    matScale(&scale, 2, 2, 2);
    matTranslation(&translation, 1, 2, 3);
    // The uniform scale of 2 makes the upper 3x3 part 2R, whose inverse is its transpose divided
    // by 4. A bare transpose, enough for a pure rotation, would fail here.
    matMultiply(&scaled, &rotation, &scale);
    matMultiply(&m, &scaled, &translation);
    // The translation is applied last, so it must arrive unscaled and unrotated in the last
    // column; the rest of the test relies on that.
    ASSERT_EQ(m.m[3], 1);
    ASSERT_EQ(m.m[7], 2);
    ASSERT_EQ(m.m[11], 3);

    Mat4 inverse;
    matRigidInverse(&m, &inverse);
    EXPECT_EQ(inverse.m[12], 0.0f);
    EXPECT_EQ(inverse.m[13], 0.0f);
    EXPECT_EQ(inverse.m[14], 0.0f);
    EXPECT_EQ(inverse.m[15], 1.0f);

    Mat4 both;
    matMultiply(&both, &m, &inverse);
    expectNear(both, identity(), 1e-6f);
    matMultiply(&both, &inverse, &m);
    expectNear(both, identity(), 1e-6f);

    Vec3 p = {-4.0f, 0.5f, 9.0f};
    Vec3 back = apply(inverse, apply(m, p));
    expectNear(back, p.x, p.y, p.z, 1e-5f);
}

TEST(Matrices, RigidInverseOfZeroFirstRowIsNotFinite)
{
    Mat4 m = identity();
    // This clears the only non-zero element of row 0, leaving a matrix with no inverse. The
    // failure must be visible as an infinity or NaN in the top three rows.
    m.m[0] = 0;
    Mat4 inverse;
    matRigidInverse(&m, &inverse);
    bool anyNotFinite = false;
    for (int i = 0; i < 12; ++i)
        anyNotFinite = anyNotFinite || !std::isfinite(inverse.m[i]);
    EXPECT_TRUE(anyNotFinite);
}
