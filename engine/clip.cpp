#include "clip.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "detmath.h"
#include "object3d.h"

Vec3 g_planeLeft, g_planeRight, g_planeTop, g_planeBottom, g_planeNear;
float g_nearDistance;
float g_halfWidth;
float g_halfHeight;
float g_focal;

ClipVertex g_clipBufferA[kClipBufferSize];
ClipVertex g_clipBufferB[kClipBufferSize];
ScreenTriangle g_screenTriangle;
const Object3D* g_classifiedObject = nullptr;
const VertexClip* g_classifiedVertices = nullptr;
SidePlaneLanes g_sidePlaneLanes;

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
    const double aw = detAtan2(static_cast<double>(g_halfWidth), static_cast<double>(focal)) + narrow;
    const double ah = detAtan2(static_cast<double>(g_halfHeight), static_cast<double>(focal)) + narrow;
    const float cw = static_cast<float>(detCos(aw));
    const float sw = static_cast<float>(detSin(aw));
    const float ch = static_cast<float>(detCos(ah));
    const float sh = static_cast<float>(detSin(ah));

    g_planeLeft = {cw, 0.0f, sw};
    g_planeRight = {-cw, 0.0f, sw};
    g_planeTop = {0.0f, ch, sh};
    g_planeBottom = {0.0f, -ch, sh};
    g_planeNear = {0.0f, 0.0f, 1.0f};
    g_nearDistance = 1.0f;
    g_sidePlaneLanes.x = ClipLanes{g_planeRight.x, g_planeTop.x, g_planeBottom.x, g_planeLeft.x};
    g_sidePlaneLanes.y = ClipLanes{g_planeRight.y, g_planeTop.y, g_planeBottom.y, g_planeLeft.y};
    g_sidePlaneLanes.z = ClipLanes{g_planeRight.z, g_planeTop.z, g_planeBottom.z, g_planeLeft.z};
}

namespace {

// The planes in pass order: near, right, top, bottom, left.
const Vec3* const kPassPlanes[5] = {&g_planeNear, &g_planeRight, &g_planeTop, &g_planeBottom, &g_planeLeft};

inline float passDistance(int pass)
{
    return pass == 0 ? g_nearDistance : 0.0f;
}

inline void lerpVertex(const ClipVertex& a, const ClipVertex& b, float t, ClipVertex* out)
{
    out->x = a.x + t * (b.x - a.x);
    out->y = a.y + t * (b.y - a.y);
    out->z = a.z + t * (b.z - a.z);
    out->u = a.u + t * (b.u - a.u);
    out->v = a.v + t * (b.v - a.v);
    out->light = a.light + t * (b.light - a.light);
}

// Whether a vertex lies below the plane for the crossing test: the sign bit of
// its distance minus the plane distance. The sign of a NaN is not fixed by
// the arithmetic that made it (it follows whichever operand a compiler puts
// first), so a NaN counts as below, like the failed inside test: the same
// polygon comes out of every build.
inline bool below(float e)
{
    return std::signbit(e) || e != e;
}

// The edge walk of a pass over vertices whose distances are set.
inline int walkPolygon(float planeDistance, const ClipVertex* in, int inCount, ClipVertex* out)
{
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
        if (below(ea) != below(eb)) {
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
    return n;
}

// One pass of drawFace's path. When every vertex is kept and has a clear sign
// bit there is no crossing and the pass would copy the polygon unchanged: it
// returns -1 and the polygon stays where it is.
inline int clipPass(const Vec3& normal, float planeDistance, ClipVertex* in, int inCount, ClipVertex* out)
{
    bool unchanged = true;
    for (int i = 0; i < inCount; ++i) {
        const Vec3 p = {in[i].x, in[i].y, in[i].z};
        const float d = vecDot(&normal, &p);
        in[i].distance = d;
        unchanged = unchanged && d >= planeDistance && !std::signbit(d - planeDistance);
    }
    if (unchanged)
        return -1;
    return walkPolygon(planeDistance, in, inCount, out);
}

struct ScreenCorner {
    Fixed x, y, u, v, light, depth;
};

template <typename Corner>
constexpr bool kCornerLayout = offsetof(Corner, y) == offsetof(Corner, x) + sizeof(Fixed) &&
                               offsetof(Corner, v) == offsetof(Corner, u) + sizeof(Fixed) &&
                               offsetof(Corner, light) == offsetof(Corner, u) + 2 * sizeof(Fixed) &&
                               offsetof(Corner, depth) == offsetof(Corner, u) + 3 * sizeof(Fixed);
static_assert(kCornerLayout<ScreenCorner> && kCornerLayout<VertexClip>);
static_assert(offsetof(ScreenTriangle, y0) == offsetof(ScreenTriangle, x0) + sizeof(Fixed) &&
              offsetof(ScreenTriangle, x1) == offsetof(ScreenTriangle, x0) + 2 * sizeof(Fixed) &&
              offsetof(ScreenTriangle, x2) == offsetof(ScreenTriangle, x0) + 4 * sizeof(Fixed) &&
              offsetof(ScreenTriangle, u1) == offsetof(ScreenTriangle, u0) + 4 * sizeof(Fixed) &&
              offsetof(ScreenTriangle, u2) == offsetof(ScreenTriangle, u0) + 8 * sizeof(Fixed) &&
              offsetof(ScreenTriangle, depth0) == offsetof(ScreenTriangle, u0) + 3 * sizeof(Fixed));

// Fan triangle (a, b, c): positions, then u, v, light and depth of each. Both
// corner records keep x, y and then u, v, light, depth side by side, as the
// triangle does, so each corner is two block copies.
template <typename A, typename B, typename C>
inline void setTriangle(ScreenTriangle& t, const A& a, const B& b, const C& c)
{
    std::memcpy(&t.x0, &a.x, 2 * sizeof(Fixed));
    std::memcpy(&t.x1, &b.x, 2 * sizeof(Fixed));
    std::memcpy(&t.x2, &c.x, 2 * sizeof(Fixed));
    std::memcpy(&t.u0, &a.u, 4 * sizeof(Fixed));
    std::memcpy(&t.u1, &b.u, 4 * sizeof(Fixed));
    std::memcpy(&t.u2, &c.u, 4 * sizeof(Fixed));
}

// Projects the n >= 3 vertices of the clipped polygon in place, converts each
// once to its screen values, and emits the fan around vertex 0, each triangle
// against the polygon's order: the polygon runs clockwise on the screen and
// the rasteriser fills counter-clockwise triangles.
template <typename Emit>
void projectAndFan(ClipVertex* polygon, int n, Emit& emit)
{
    const float offsetX = g_halfWidth * 65536.0f;
    const float offsetY = g_halfHeight * 65536.0f;
    ScreenCorner corners[kClipBufferSize];
    for (int i = 0; i < n; ++i) {
        ClipVertex& p = polygon[i];
        const float zr = 65536.0f / p.z;
        p.x = g_focal * p.x * zr + offsetX;
        p.y = g_focal * p.y * zr + offsetY;
        p.z = zr;
        ScreenCorner& c = corners[i];
        clipScreenPosition(p.x, p.y, &c.x, &c.y);
        clipScreenAttributes(p.u, p.v, p.light, p.z, &c.u, &c.v, &c.light, &c.depth);
    }
    ScreenTriangle& t = g_screenTriangle;
    for (int i = 2; i < n; ++i) {
        setTriangle(t, corners[0], corners[i], corners[i - 1]);
        emit(t);
    }
}

// The face's corners into g_clipBufferA[0 .. 2].
inline void loadCorners(const Face* face, const Object3D* object)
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
}

// Clips the triangle in g_clipBufferA against the planes from pass first on
// and draws what is left. A pass that changes nothing leaves the polygon in
// its buffer; the others alternate between the two buffers.
template <typename Emit>
void clipFromPass(int first, Emit& emit)
{
    ClipVertex* polygon = g_clipBufferA;
    int n = 3;
    for (int pass = first; pass < 5; ++pass) {
        ClipVertex* other = polygon == g_clipBufferA ? g_clipBufferB : g_clipBufferA;
        const int m = clipPass(*kPassPlanes[pass], passDistance(pass), polygon, n, other);
        if (m < 0)
            continue;
        if (m < 3)
            return;
        polygon = other;
        n = m;
    }
    projectAndFan(polygon, n, emit);
}

template <typename Emit>
void drawFaceWith(Face* face, Object3D* object, Emit& emit)
{
    loadCorners(face, object);
    clipFromPass(0, emit);
}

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
// against p sees the original corners with the classification made for them:
// with all three inside it changes nothing; with all three outside it keeps no
// vertex and, their sign bits being equal, adds no crossing, so the face is
// dropped. Otherwise the triangle is clipped from p on as drawFace does.
template <typename Emit>
void drawClassifiedWith(Face* face, Object3D* object, const VertexClip* vertices, Emit& emit)
{
    const VertexClip& c0 = vertices[face->indices[0]];
    const VertexClip& c1 = vertices[face->indices[1]];
    const VertexClip& c2 = vertices[face->indices[2]];
    const unsigned inside = c0.inside & c1.inside & c2.inside;
    if (inside == kInsideAll) {
        ScreenTriangle& t = g_screenTriangle;
        setTriangle(t, c0, c2, c1);
        emit(t);
        return;
    }
    const int first = std::countr_zero(~inside);
    if ((c0.outside & c1.outside & c2.outside) & (1u << first))
        return;
    loadCorners(face, object);
    clipFromPass(first, emit);
}

struct Rasterise {
    uint16_t* frameBuffer;
    const uint8_t* texels;
    const uint16_t* shades;
    void operator()(const ScreenTriangle& t) const { drawTexturedTriangle(&t, frameBuffer, texels, shades); }
};

struct ToSink {
    TriangleSink sink;
    void* context;
    void operator()(const ScreenTriangle& t) const { sink(t, context); }
};

VertexClip* g_vertexClips = nullptr;
int32_t g_vertexClipCapacity = 0;

}  // namespace

// One Sutherland-Hodgman pass. Every pass emits at most the vertices whose
// distance has a clear sign bit plus one crossing per sign change around the
// loop, at most 3/2 of its input whatever the values (NaN and infinities
// included): 3, 4, 6, 9, 13, 19 over five passes, within the 20-entry buffers.
// Passes skipped because they change nothing only lower these counts.
void clipPolygon(Vec3 normal, float planeDistance, ClipVertex* in, int inCount, ClipVertex* out, int* outCount)
{
    for (int i = 0; i < inCount; ++i) {
        const Vec3 p = {in[i].x, in[i].y, in[i].z};
        in[i].distance = vecDot(&normal, &p);
    }
    *outCount = walkPolygon(planeDistance, in, inCount, out);
}

void drawFace(Face* face, Object3D* object, uint16_t* frameBuffer)
{
    Rasterise emit{frameBuffer, object->texture.pixels, object->shades.entries};
    if (object == g_classifiedObject)
        drawClassifiedWith(face, object, g_classifiedVertices, emit);
    else
        drawFaceWith(face, object, emit);
}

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

VertexClip* reserveVertexClips(int32_t count)
{
    if (count > g_vertexClipCapacity) {
        VertexClip* grown = new (std::nothrow) VertexClip[static_cast<size_t>(count)];
        if (!grown)
            return nullptr;
        delete[] g_vertexClips;
        g_vertexClips = grown;
        g_vertexClipCapacity = count;
    }
    return g_vertexClips;
}

VertexClip* vertexClips(int32_t count)
{
    return count <= g_vertexClipCapacity ? g_vertexClips : nullptr;
}
