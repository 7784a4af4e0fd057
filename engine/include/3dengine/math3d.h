// Vectors, 4x4 matrices, rigid inverses and face normals.
//
// Mat4 is row-major: element m[4r + c] is row r, column c. Points are column
// vectors, so the translation sits in elements 3, 7 and 11. All operands are
// passed by address; nothing here allocates, keeps state or checks its input.
// The per-vertex and per-face operations are inline: they run in the render
// loops.
#pragma once

namespace halvane {

struct Vec3 {
    float x, y, z;
};

struct Mat4 {
    float m[16];
};

// Scales v to unit length in place and returns v. A zero vector becomes NaN.
Vec3* vecNormalize(Vec3* v);
inline float vecDot(const Vec3* a, const Vec3* b)
{
    return a->y * b->y + a->x * b->x + a->z * b->z;
}
// out = a x b; out must not alias a or b.
void vecCross(const Vec3* a, const Vec3* b, Vec3* out);
// out = m applied to the point p (bottom row ignored); out must not alias p.
inline void transformPoint(const Vec3* p, const Mat4* m, Vec3* out)
{
    const float* e = m->m;
    out->x = p->y * e[1] + p->x * e[0] + p->z * e[2] + e[3];
    out->y = p->y * e[5] + p->x * e[4] + p->z * e[6] + e[7];
    out->z = p->y * e[9] + p->x * e[8] + p->z * e[10] + e[11];
}
// Rz(a) * Rx(c) * Ry(b).
void matRotationXYZ(Mat4* m, float a, float b, float c);
void matRotationZ(Mat4* m, float t);
void matTranslation(Mat4* m, float tx, float ty, float tz);
void matScale(Mat4* m, float sx, float sy, float sz);
// Unit normal along (p1 - p0) x (p2 - p0).
void faceNormal(const Vec3* p0, const Vec3* p1, const Vec3* p2, Vec3* out);
// out = b * a (apply a first, then b); out may alias a or b.
void matMultiply(Mat4* out, const Mat4* a, const Mat4* b);
// m = b * m.
void matPreMultiply(Mat4* m, const Mat4* b);
// Inverse of a uniformly scaled rotation plus translation; out must not alias m.
void matRigidInverse(const Mat4* m, Mat4* out);

}  // namespace halvane
