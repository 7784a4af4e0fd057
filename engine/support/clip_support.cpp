/*
 * Produces the screen triangles of one face by three routes and hands each to a caller's function.
 * The plain route, written out here, clips the face against five planes in turn, projects what is
 * left and cuts it into a fan. The other two pass the corners to clipCorners, or classify each
 * corner and then call drawClassifiedWith. All three emit through ToSink.
 */
#include "clip_support.h"

#include <cstdint>

namespace halvane {

using namespace clip_detail;

namespace {

// The plain path's conversions, as written first: truncate, then saturate
// and clamp the integer.
Fixed plainToFixed(float value)
{
    // NaN, the only value unequal to itself, is caught first, since converting it to an integer is
    // undefined.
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

void plainPosition(const ScreenLimits& limits, const ClipVertex& p, Fixed* x, Fixed* y)
{
    *x = plainClamp(plainToFixed(p.x), 0, static_cast<Fixed>(limits.maxX));
    *y = plainClamp(plainToFixed(p.y), 0, static_cast<Fixed>(limits.maxY));
}

// Runs after projection, when p.z holds 65536 / z: a camera z of 4 gives depth 16384 * 65536 =
// 1073741824, while a z of 2 already saturates. The light's ceiling keeps its integer part at 31
// or less.
void plainAttributes(const ScreenLimits& limits, const ClipVertex& p, Fixed* u, Fixed* v, Fixed* light, Fixed* depth)
{
    *u = plainToFixed(p.u * 65536.0f);
    *v = plainToFixed(p.v * 65536.0f);
    *light = plainClamp(plainToFixed(p.light * limits.lightScale * 65536.0f), 0, 32 * 65536 - 1);
    *depth = plainClamp(plainToFixed(p.z * 65536.0f), 0, INT32_MAX);
}

// Five full passes with clipPolygon, alternating between the buffers, then
// projection and the fan with every corner converted afresh.
template <typename Emit>
void drawFacePlainWith(const ClipFrustum& f, const ClipVertex* corners, Emit& emit)
{
    ClipVertex a[kClipBufferSize], b[kClipBufferSize];
    for (int k = 0; k < 3; ++k)
        a[k] = corners[k];
    int n = 0;
    clipPolygon(f.planes[0], f.nearDistance, a, 3, b, &n);
    if (n < 3)
        return;
    clipPolygon(f.planes[1], 0.0f, b, n, a, &n);
    if (n < 3)
        return;
    clipPolygon(f.planes[2], 0.0f, a, n, b, &n);
    if (n < 3)
        return;
    clipPolygon(f.planes[3], 0.0f, b, n, a, &n);
    if (n < 3)
        return;
    // The passes swap source and target, so the fifth leaves the final polygon in b.
    clipPolygon(f.planes[4], 0.0f, a, n, b, &n);
    if (n < 3)
        return;

    for (int i = 0; i < n; ++i) {
        ClipVertex& p = b[i];
        // The factor 65536 makes x and y 16.16 fixed point: with focal 200, x 1 and z 4 the
        // product is 3276800, or 50 pixels, before the offset is added.
        const float zr = 65536.0f / p.z;
        p.x = f.focal * p.x * zr + f.offsetX;
        p.y = f.focal * p.y * zr + f.offsetY;
        p.z = zr;
    }
    ScreenTriangle t;
    const ClipVertex& p0 = b[0];
    // n corners give n - 2 triangles sharing corner 0: five corners give 0 2 1, 0 3 2 and 0 4 3.
    for (int i = 2; i < n; ++i) {
        const ClipVertex& pi = b[i];
        const ClipVertex& pj = b[i - 1];
        plainPosition(f.limits, p0, &t.x0, &t.y0);
        plainPosition(f.limits, pi, &t.x1, &t.y1);
        plainPosition(f.limits, pj, &t.x2, &t.y2);
        plainAttributes(f.limits, p0, &t.u0, &t.v0, &t.light0, &t.depth0);
        plainAttributes(f.limits, pi, &t.u1, &t.v1, &t.light1, &t.depth1);
        plainAttributes(f.limits, pj, &t.u2, &t.v2, &t.light2, &t.depth2);
        // t is overwritten on the next turn, so a sink that keeps a triangle must copy it.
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

void faceTriangles(const ClipFrustum& frustum, const ClipVertex* corners, TriangleSink sink, void* context)
{
    ToSink emit{sink, context};
    clipCorners(frustum, corners, emit);
}

void faceTrianglesPlain(const ClipFrustum& frustum, const ClipVertex* corners, TriangleSink sink, void* context)
{
    ToSink emit{sink, context};
    drawFacePlainWith(frustum, corners, emit);
}

void classifiedFaceTriangles(const ClipFrustum& frustum, const ClipVertex* corners, TriangleSink sink,
                             void* context)
{
    Vec3 camera[3];
    TexCoord texCoords[3];
    VertexClip clips[3];
    float light[3];
    for (int k = 0; k < 3; ++k) {
        camera[k] = Vec3{corners[k].x, corners[k].y, corners[k].z};
        texCoords[k] = TexCoord{corners[k].u, corners[k].v};
        light[k] = corners[k].light;
        classifyVertex(frustum, camera[k], texCoords[k].u, texCoords[k].v, light[k], &clips[k]);
    }
    // The arrays hold just this face's corners, in order, so each index is its own position.
    const int32_t indices[3] = {0, 1, 2};
    ToSink emit{sink, context};
    drawClassifiedWith(frustum, indices, light, CornerSource{camera, texCoords}, clips, emit);
}

}  // namespace halvane
