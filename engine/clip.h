// Frustum clipping, perspective projection and the fan into screen triangles.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "math3d.h"
#include "raster.h"

class Object3D;
struct Face;
struct TexCoord;

struct ClipVertex {
    float x, y, z;   // camera space; after projection screen x, y times 65536 and 65536 / z
    float u, v;      // texels
    float light;     // light factor
    float distance;  // scratch: distance to the plane being clipped against
};

constexpr int kClipBufferSize = 20;

extern Vec3 g_planeLeft, g_planeRight, g_planeTop, g_planeBottom, g_planeNear;
extern float g_nearDistance;
extern float g_halfWidth;
extern float g_halfHeight;
extern float g_focal;

extern ClipVertex g_clipBufferA[kClipBufferSize];
extern ClipVertex g_clipBufferB[kClipBufferSize];
extern ScreenTriangle g_screenTriangle;

void setupFrustum(float focal, int32_t width, int32_t height);
void clipPolygon(Vec3 normal, float planeDistance, ClipVertex* in, int inCount, ClipVertex* out, int* outCount);
void drawFace(Face* face, Object3D* object, uint16_t* frameBuffer);

// A vertex of the frame's visible faces, classified against the five planes
// once and, when it lies inside all of them, already converted to the screen
// values of a fan triangle's corner. Bit p of inside (planes in pass order:
// near, right, top, bottom, left) says that the pass against plane p keeps the
// vertex and sees no crossing at it: distance >= plane distance with a clear
// sign bit of distance - plane distance. Bit p of outside says the pass drops
// it and sees no crossing between it and another outside vertex: distance <
// plane distance (so the difference is negative) or NaN (which counts as
// below every plane). A distance of -0 from a side plane has neither bit.
struct VertexClip {
    uint8_t inside;
    uint8_t outside;
    Fixed x, y, u, v, light, depth;  // valid when all five inside bits are set
};

constexpr uint8_t kInsideAll = 0x1F;

// Float to 16.16 by truncation toward zero, saturated to the 32-bit range; NaN
// gives 0. Hostile meshes can bring texture coordinates and, through rounding
// in the crossing points of distant vertices, positions far outside the range.
inline Fixed clipToFixed(float value)
{
    if (value > -2147483648.0f && value < 2147483648.0f)
        return static_cast<Fixed>(value);
    if (!(value == value))
        return 0;
    return value > 0.0f ? INT32_MAX : INT32_MIN;
}

// Truncation of value held to 0 .. hi (hi a whole number below 2^31): the
// same as truncating first and clamping the integer, NaN giving 0.
inline Fixed clipToFixedWithin(float value, float hi)
{
    const float low = value > 0.0f ? value : 0.0f;
    return static_cast<Fixed>(low < hi ? low : hi);
}

// Screen position of a projected vertex. A vertex inside all four side planes
// lies strictly inside the screen; only a crossing point of vertices far apart
// in magnitude can land outside through rounding (or be NaN), and the
// rasteriser does not clip, so the position is confined to the screen.
inline void clipScreenPosition(float x, float y, Fixed* sx, Fixed* sy)
{
    *sx = clipToFixedWithin(x, kScreenWidth * 65536.0f);
    *sy = clipToFixedWithin(y, kScreenHeight * 65536.0f);
}

// u, v, light and depth of a projected vertex. The depth 2^32 / z exceeds the
// 16.16 range for z <= 2 (the near plane admits z down to 1): it is held at
// the largest value, whose integer part 32767 is the nearest depth the buffer
// keeps. A crossing point made by rounding can lie behind the eye; its depth
// is held at 0, the far end. Light factors of 0.1 to 1 give 3.1 to 31.0; the
// level is kept below 32 so that it always names a row of the shade table.
inline void clipScreenAttributes(float u, float v, float light, float zr, Fixed* fu, Fixed* fv, Fixed* fl,
                                 Fixed* fd)
{
    *fu = clipToFixed(u * 65536.0f);
    *fv = clipToFixed(v * 65536.0f);
    *fl = clipToFixedWithin(light * 31.0f * 65536.0f, 32 * 65536 - 1);
    const float depth = zr * 65536.0f;
    const float nearest = depth > 0.0f ? depth : 0.0f;
    *fd = nearest < 2147483648.0f ? static_cast<Fixed>(nearest) : INT32_MAX;
}

// The four side planes in pass order (right, top, bottom, left), one per lane,
// for classifying a vertex against all of them at once; set by setupFrustum.
using ClipLanes = float __attribute__((vector_size(16)));
using ClipLaneMask = int32_t __attribute__((vector_size(16)));
struct SidePlaneLanes {
    ClipLanes x, y, z;
};
extern SidePlaneLanes g_sidePlaneLanes;

// Bit k set when lane k of m (all ones or all zeros) is set.
inline unsigned clipLaneBits(ClipLaneMask m)
{
#if defined(__SSE__)
    return static_cast<unsigned>(_mm_movemask_ps(std::bit_cast<__m128>(m)));
#else
    return static_cast<unsigned>((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8));
#endif
}

// Classifies the camera-space vertex p against the five planes and, when it is
// inside all of them, projects it: the values drawFace would give the vertex
// as a corner of a face that no plane cuts. Against a side plane (distance 0)
// the pass computes d - 0, which is d itself, so the vertex is inside when
// d >= 0 with a clear sign bit and outside when not d >= 0. Each lane
// computes the distance as vecDot does, term by term in the same order.
inline void classifyVertex(const Vec3& p, float u, float v, float light, VertexClip* out)
{
    const float dn = vecDot(&g_planeNear, &p);
    unsigned inside = dn >= g_nearDistance && !std::signbit(dn - g_nearDistance) ? 1u : 0u;
    unsigned outside = dn >= g_nearDistance ? 0u : 1u;

    const SidePlaneLanes& s = g_sidePlaneLanes;
    const ClipLanes d = s.y * p.y + s.x * p.x + s.z * p.z;
    const ClipLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const ClipLaneMask clearSign = std::bit_cast<ClipLaneMask>(d) >= 0;
    const ClipLaneMask kept = d >= zero;
    const ClipLaneMask sideInside = kept & clearSign;
    const ClipLaneMask sideOutside = ~kept;
    inside |= clipLaneBits(sideInside) << 1;
    outside |= clipLaneBits(sideOutside) << 1;

    if (inside == kInsideAll) {
        const float zr = 65536.0f / p.z;
        const float x = g_focal * p.x * zr + g_halfWidth * 65536.0f;
        const float y = g_focal * p.y * zr + g_halfHeight * 65536.0f;
        clipScreenPosition(x, y, &out->x, &out->y);
        clipScreenAttributes(u, v, light, zr, &out->u, &out->v, &out->light, &out->depth);
    }
    out->inside = static_cast<uint8_t>(inside);
    out->outside = static_cast<uint8_t>(outside);
}

// While Object3D::render draws the faces of an object whose vertices in use it
// has classified with classifyVertex into vertices (indexed like the object's
// vertex arrays), these name the object and the classification, and drawFace
// uses it: a face inside every plane is drawn from the corners' screen values,
// one wholly outside the first plane that cuts it is dropped, and any other is
// clipped from that plane on. The triangles are the same either way. Null
// outside the face loop.
extern const Object3D* g_classifiedObject;
extern const VertexClip* g_classifiedVertices;

// Room for the classified vertices of a mesh of count vertices, taken when a
// mesh is loaded (the frame loop allocates nothing); returns the scratch, or
// null when it holds fewer than count entries and cannot grow.
VertexClip* reserveVertexClips(int32_t count);
// The scratch when it holds at least count entries, otherwise null.
VertexClip* vertexClips(int32_t count);

// The screen triangles of a face in drawing order, handed to sink instead of
// the rasteriser: drawFace's path for unclassified corners, the plain path
// (five full passes, the definition the fast paths are held to) and the path
// for corners classified into vertices.
using TriangleSink = void (*)(const ScreenTriangle& triangle, void* context);
void faceTriangles(Face* face, Object3D* object, TriangleSink sink, void* context);
void faceTrianglesPlain(Face* face, Object3D* object, TriangleSink sink, void* context);
void classifiedFaceTriangles(Face* face, Object3D* object, const VertexClip* vertices, TriangleSink sink,
                             void* context);
