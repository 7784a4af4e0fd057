#include "clip.h"

#include <cmath>

#include "object3d.h"

Vec3 g_planeLeft, g_planeRight, g_planeTop, g_planeBottom, g_planeNear;
float g_nearDistance;
float g_halfWidth;
float g_halfHeight;
float g_focal;

ClipVertex g_clipBufferA[kClipBufferSize];
ClipVertex g_clipBufferB[kClipBufferSize];
ScreenTriangle g_screenTriangle;

void setupFrustum(float focal, int32_t width, int32_t height)
{
    g_halfWidth = static_cast<float>(width) * 0.5f;
    g_halfHeight = static_cast<float>(height) * 0.5f;
    g_focal = focal;

    // Half field-of-view angles, narrowed by a ten-thousandth of a radian so
    // that every vertex inside the side planes projects strictly inside the
    // screen. The arc tangent and the angle are carried in double; the
    // cosines and sines are stored as floats.
    const double narrow = static_cast<double>(-0.0001f);
    const double aw = std::atan2(static_cast<double>(g_halfWidth), static_cast<double>(focal)) + narrow;
    const double ah = std::atan2(static_cast<double>(g_halfHeight), static_cast<double>(focal)) + narrow;
    const float cw = static_cast<float>(std::cos(aw));
    const float sw = static_cast<float>(std::sin(aw));
    const float ch = static_cast<float>(std::cos(ah));
    const float sh = static_cast<float>(std::sin(ah));

    g_planeLeft = {cw, 0.0f, sw};
    g_planeRight = {-cw, 0.0f, sw};
    g_planeTop = {0.0f, ch, sh};
    g_planeBottom = {0.0f, -ch, sh};
    g_planeNear = {0.0f, 0.0f, 1.0f};
    g_nearDistance = 1.0f;
}

static void lerpVertex(const ClipVertex& a, const ClipVertex& b, float t, ClipVertex* out)
{
    out->x = a.x + t * (b.x - a.x);
    out->y = a.y + t * (b.y - a.y);
    out->z = a.z + t * (b.z - a.z);
    out->u = a.u + t * (b.u - a.u);
    out->v = a.v + t * (b.v - a.v);
    out->light = a.light + t * (b.light - a.light);
}

// One Sutherland-Hodgman pass. Every pass emits at most the vertices whose
// distance has a clear sign bit plus one crossing per sign change around the
// loop, at most 3/2 of its input whatever the values (NaN and infinities
// included): 3, 4, 6, 9, 13, 19 over five passes, within the 20-entry buffers.
void clipPolygon(Vec3 normal, float planeDistance, ClipVertex* in, int inCount, ClipVertex* out, int* outCount)
{
    for (int i = 0; i < inCount; ++i) {
        const Vec3 p = {in[i].x, in[i].y, in[i].z};
        in[i].distance = vecDot(&normal, &p);
    }

    int n = 0;
    for (int i = 0; i < inCount; ++i) {
        const bool closing = i == inCount - 1;
        const ClipVertex& a = in[i];
        const ClipVertex& b = closing ? in[0] : in[i + 1];
        const float da = a.distance;
        const float db = b.distance;

        if (da >= planeDistance)
            out[n++] = a;

        const float ea = da - planeDistance;
        const float eb = db - planeDistance;
        if (std::signbit(ea) != std::signbit(eb)) {
            ClipVertex& x = out[n++];
            if (!closing) {
                lerpVertex(a, b, ea / (da - db), &x);
            } else {
                // The closing edge is interpolated from in[0] toward the last vertex.
                lerpVertex(b, a, eb / (db - da), &x);
            }
            x.distance = 0.0f;
        }
    }
    *outCount = n;
}

// Float to 16.16 by truncation toward zero, saturated to the 32-bit range; NaN
// gives 0. Hostile meshes can bring texture coordinates and, through rounding
// in the crossing points of distant vertices, positions far outside the range.
static Fixed toFixed(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<Fixed>(value);
}

static Fixed clampFixed(Fixed value, Fixed lo, Fixed hi)
{
    return value < lo ? lo : (value > hi ? hi : value);
}

// Screen position of a projected vertex. A vertex inside all four side planes
// lies strictly inside the screen; only a crossing point of vertices far apart
// in magnitude can land outside through rounding (or be NaN), and the
// rasteriser does not clip, so the position is confined to the screen.
static void setPosition(const ClipVertex& p, Fixed* x, Fixed* y)
{
    *x = clampFixed(toFixed(p.x), 0, kScreenWidth * 65536);
    *y = clampFixed(toFixed(p.y), 0, kScreenHeight * 65536);
}

// u, v, light and depth of a projected vertex. The depth 2^32 / z exceeds the
// 16.16 range for z <= 2 (the near plane admits z down to 1): it is held at
// the largest value, whose integer part 32767 is the nearest depth the buffer
// keeps. A crossing point made by rounding can lie behind the eye; its depth
// is held at 0, the far end. Light factors of 0.1 to 1 give 3.1 to 31.0; the
// level is kept below 32 so that it always names a row of the shade table.
static void setAttributes(const ClipVertex& p, Fixed* u, Fixed* v, Fixed* light, Fixed* depth)
{
    *u = toFixed(p.u * 65536.0f);
    *v = toFixed(p.v * 65536.0f);
    *light = clampFixed(toFixed(p.light * 31.0f * 65536.0f), 0, 32 * 65536 - 1);
    *depth = clampFixed(toFixed(p.z * 65536.0f), 0, INT32_MAX);
}

void drawFace(Face* face, Object3D* object, uint16_t* frameBuffer)
{
    for (int k = 0; k < 3; ++k) {
        const int32_t i = face->indices[k];
        ClipVertex& c = g_clipBufferA[k];
        c.x = object->cameraVertices[i].x;
        c.y = object->cameraVertices[i].y;
        c.z = object->cameraVertices[i].z;
        c.u = object->texCoords[i].u;
        c.v = object->texCoords[i].v;
        c.light = face->cornerLight[k];
        c.distance = 0.0f;
    }

    int n = 0;
    clipPolygon(g_planeNear, g_nearDistance, g_clipBufferA, 3, g_clipBufferB, &n);
    if (n < 3)
        return;
    clipPolygon(g_planeRight, 0.0f, g_clipBufferB, n, g_clipBufferA, &n);
    if (n < 3)
        return;
    clipPolygon(g_planeTop, 0.0f, g_clipBufferA, n, g_clipBufferB, &n);
    if (n < 3)
        return;
    clipPolygon(g_planeBottom, 0.0f, g_clipBufferB, n, g_clipBufferA, &n);
    if (n < 3)
        return;
    clipPolygon(g_planeLeft, 0.0f, g_clipBufferA, n, g_clipBufferB, &n);
    if (n < 3)
        return;

    const float offsetX = g_halfWidth * 65536.0f;
    const float offsetY = g_halfHeight * 65536.0f;
    for (int i = 0; i < n; ++i) {
        ClipVertex& p = g_clipBufferB[i];
        const float zr = 65536.0f / p.z;
        p.x = g_focal * p.x * zr + offsetX;
        p.y = g_focal * p.y * zr + offsetY;
        p.z = zr;
    }

    // Fan around vertex 0, each triangle against the polygon's order: the
    // polygon runs clockwise on the screen and the rasteriser fills
    // counter-clockwise triangles.
    ScreenTriangle& t = g_screenTriangle;
    const ClipVertex& p0 = g_clipBufferB[0];
    for (int i = 2; i < n; ++i) {
        const ClipVertex& pi = g_clipBufferB[i];
        const ClipVertex& pj = g_clipBufferB[i - 1];
        setPosition(p0, &t.x0, &t.y0);
        setPosition(pi, &t.x1, &t.y1);
        setPosition(pj, &t.x2, &t.y2);
        setAttributes(p0, &t.u0, &t.v0, &t.light0, &t.depth0);
        setAttributes(pi, &t.u1, &t.v1, &t.light1, &t.depth1);
        setAttributes(pj, &t.u2, &t.v2, &t.light2, &t.depth2);
        drawTexturedTriangle(&t, frameBuffer, object->texture.pixels, object->shades.entries);
    }
}
