#include "clip_support.h"

#include <cstdint>

namespace halvane {

using namespace clip_detail;

namespace {

// The plain path's conversions, as written first: truncate, then saturate
// and clamp the integer.
Fixed plainToFixed(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<Fixed>(value);
}

Fixed plainClamp(Fixed value, Fixed lo, Fixed hi)
{
    return value < lo ? lo : (value > hi ? hi : value);
}

void plainPosition(const ClipVertex& p, Fixed* x, Fixed* y)
{
    *x = plainClamp(plainToFixed(p.x), 0, kScreenWidth * 65536);
    *y = plainClamp(plainToFixed(p.y), 0, kScreenHeight * 65536);
}

void plainAttributes(const ClipVertex& p, Fixed* u, Fixed* v, Fixed* light, Fixed* depth)
{
    *u = plainToFixed(p.u * 65536.0f);
    *v = plainToFixed(p.v * 65536.0f);
    *light = plainClamp(plainToFixed(p.light * 31.0f * 65536.0f), 0, 32 * 65536 - 1);
    *depth = plainClamp(plainToFixed(p.z * 65536.0f), 0, INT32_MAX);
}

// Five full passes with clipPolygon, alternating between the buffers, then
// projection and the fan with every corner converted afresh.
template <typename Emit>
void drawFacePlainWith(Face* face, Object3D* object, Emit& emit)
{
    loadCorners(face, object);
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
    ScreenTriangle& t = g_screenTriangle;
    const ClipVertex& p0 = g_clipBufferB[0];
    for (int i = 2; i < n; ++i) {
        const ClipVertex& pi = g_clipBufferB[i];
        const ClipVertex& pj = g_clipBufferB[i - 1];
        plainPosition(p0, &t.x0, &t.y0);
        plainPosition(pi, &t.x1, &t.y1);
        plainPosition(pj, &t.x2, &t.y2);
        plainAttributes(p0, &t.u0, &t.v0, &t.light0, &t.depth0);
        plainAttributes(pi, &t.u1, &t.v1, &t.light1, &t.depth1);
        plainAttributes(pj, &t.u2, &t.v2, &t.light2, &t.depth2);
        emit(t);
    }
}

// While every pass before plane p left the triangle unchanged, the pass
struct ToSink {
    TriangleSink sink;
    void* context;
    void operator()(const ScreenTriangle& t) const { sink(t, context); }
};

}  // namespace

void faceTriangles(Face* face, Object3D* object, TriangleSink sink, void* context)
{
    ToSink emit{sink, context};
    drawFaceWith(face, object, emit);
}

void faceTrianglesPlain(Face* face, Object3D* object, TriangleSink sink, void* context)
{
    ToSink emit{sink, context};
    drawFacePlainWith(face, object, emit);
}

void classifiedFaceTriangles(Face* face, Object3D* object, const VertexClip* vertices, TriangleSink sink,
                             void* context)
{
    ToSink emit{sink, context};
    drawClassifiedWith(face, object, vertices, emit);
}

}  // namespace halvane
