#include "3dengine/math3d.h"

#include <cmath>
#include <initializer_list>

#include "3dengine/detmath.h"

namespace halvane {

Vec3* vecNormalize(Vec3* v)
{
    float s = v->y * v->y + v->x * v->x + v->z * v->z;
    float k = 1.0f / std::sqrt(s);
    v->x *= k;
    v->y *= k;
    v->z *= k;
    return v;
}

void vecCross(const Vec3* a, const Vec3* b, Vec3* out)
{
    out->x = a->y * b->z - b->y * a->z;
    out->y = a->z * b->x - b->z * a->x;
    out->z = a->x * b->y - b->x * a->y;
}

static void matZero(Mat4* m)
{
    for (float& e : m->m)
        e = 0.0f;
}

void matRotationXYZ(Mat4* m, float a, float b, float c)
{
    matZero(m);
    const float sa = static_cast<float>(detSin(a)), ca = static_cast<float>(detCos(a));
    const float sb = static_cast<float>(detSin(b)), cb = static_cast<float>(detCos(b));
    const float sc = static_cast<float>(detSin(c)), cc = static_cast<float>(detCos(c));
    float* e = m->m;
    e[0] = ca * cb - sa * sb * sc;
    e[1] = -sa * cc;
    e[2] = sa * sc * cb + ca * sb;
    e[4] = sa * cb + ca * sb * sc;
    e[5] = ca * cc;
    e[6] = sa * sb - ca * cb * sc;
    e[8] = -sb * cc;
    e[9] = sc;
    e[10] = cb * cc;
    e[15] = 1.0f;
}

void matRotationZ(Mat4* m, float t)
{
    matZero(m);
    const float s = static_cast<float>(detSin(t)), c = static_cast<float>(detCos(t));
    m->m[0] = c;
    m->m[1] = -s;
    m->m[4] = s;
    m->m[5] = c;
    m->m[10] = 1.0f;
    m->m[15] = 1.0f;
}

void matTranslation(Mat4* m, float tx, float ty, float tz)
{
    matZero(m);
    m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1.0f;
    m->m[3] = tx;
    m->m[7] = ty;
    m->m[11] = tz;
}

void matScale(Mat4* m, float sx, float sy, float sz)
{
    matZero(m);
    m->m[0] = sx;
    m->m[5] = sy;
    m->m[10] = sz;
    m->m[15] = 1.0f;
}

void faceNormal(const Vec3* p0, const Vec3* p1, const Vec3* p2, Vec3* out)
{
    Vec3 e1 = {p0->x - p1->x, p0->y - p1->y, p0->z - p1->z};
    Vec3 e2 = {p0->x - p2->x, p0->y - p2->y, p0->z - p2->z};
    // The squared length of the cross product grows as the fourth power of
    // the edges: beyond about 2^32 it overflows float, below 2^-32 it
    // underflows, and the normal would come out NaN. Such edges are scaled by
    // a power of two first, which is exact and leaves the direction exactly as
    // unbounded arithmetic gives it; edges between the two are untouched.
    float largest = 0.0f;
    for (float c : {e1.x, e1.y, e1.z, e2.x, e2.y, e2.z})
        largest = std::fabs(c) > largest ? std::fabs(c) : largest;
    if ((largest > 0x1p32f || largest < 0x1p-32f) && largest > 0.0f && std::isfinite(largest)) {
        int exponent = 0;
        std::frexp(largest, &exponent);
        // Subnormal edges (exponent below -125) would need a factor beyond
        // float's range; such a face has no meaningful direction.
        if (exponent > -120) {
            const float k = std::ldexp(1.0f, -exponent);
            e1 = {e1.x * k, e1.y * k, e1.z * k};
            e2 = {e2.x * k, e2.y * k, e2.z * k};
        }
    }
    vecCross(&e1, &e2, out);
    // Edges nearly parallel can still leave a cross product whose squared
    // length is subnormal or 0 (a component below about 2^-63), which would
    // give a normal of the wrong length or none. Such a product is scaled up
    // by 2^64 (exact, at most twice from the smallest subnormal) before it is
    // normalised, so that every face with a cross product other than 0 gets a
    // unit normal; ordinary faces lie far above the bound and are untouched.
    float c = std::fabs(out->x) > std::fabs(out->y) ? std::fabs(out->x) : std::fabs(out->y);
    c = std::fabs(out->z) > c ? std::fabs(out->z) : c;
    while (c > 0.0f && c < 0x1p-60f) {
        *out = {out->x * 0x1p64f, out->y * 0x1p64f, out->z * 0x1p64f};
        c *= 0x1p64f;
    }
    vecNormalize(out);
}

void matMultiply(Mat4* out, const Mat4* a, const Mat4* b)
{
    Mat4 t;
    matZero(&t);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                t.m[4 * i + j] = t.m[4 * i + j] + a->m[4 * k + j] * b->m[4 * i + k];
    *out = t;
}

void matPreMultiply(Mat4* m, const Mat4* b)
{
    matMultiply(m, m, b);
}

void matRigidInverse(const Mat4* m, Mat4* out)
{
    const float* s = m->m;
    float* o = out->m;
    float len2 = s[1] * s[1] + s[0] * s[0] + s[2] * s[2];
    float k = 1.0f / len2;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            o[4 * r + c] = s[4 * c + r] * k;
    for (int r = 0; r < 3; ++r)
        o[4 * r + 3] = -(o[4 * r] * s[3] + o[4 * r + 1] * s[7] + o[4 * r + 2] * s[11]);
    o[12] = o[13] = o[14] = 0.0f;
    o[15] = 1.0f;
}

}  // namespace halvane
