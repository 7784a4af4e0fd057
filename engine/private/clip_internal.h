// The clipper's internals: the frustum and the clip scratch, vertex
// classification, the float-to-fixed conversions of projected corners and
// the clip paths shared by the library and its test support.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "private/clip.h"
#include "3dengine/math3d.h"
#include "3dengine/object3d.h"
#include "3dengine/raster.h"
#include "raster_setup.h"
#include "scan_state.h"
#include "vertex_clip.h"

namespace halvane {

extern Vec3 g_planeLeft, g_planeRight, g_planeTop, g_planeBottom, g_planeNear;
extern float g_nearDistance;
extern float g_halfWidth;
extern float g_halfHeight;
extern float g_focal;

extern thread_local constinit ClipVertex g_clipBufferA[kClipBufferSize];
extern thread_local constinit ClipVertex g_clipBufferB[kClipBufferSize];
extern thread_local constinit ScreenTriangle g_screenTriangle;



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

// A corner record keeps x, y and then u, v, light, depth side by side, as a
// ScreenTriangle does.
template <typename Corner>
constexpr bool kCornerLayout = offsetof(Corner, y) == offsetof(Corner, x) + sizeof(Fixed) &&
                               offsetof(Corner, v) == offsetof(Corner, u) + sizeof(Fixed) &&
                               offsetof(Corner, light) == offsetof(Corner, u) + 2 * sizeof(Fixed) &&
                               offsetof(Corner, depth) == offsetof(Corner, u) + 3 * sizeof(Fixed);

// All six screen values of a projected vertex (x, y from its projected
// position, u, v, light and depth as clipScreenAttributes): the plain form.
template <typename Corner>
inline void clipScreenCornerPlain(float x, float y, float u, float v, float light, float zr, Corner* out)
{
    clipScreenPosition(x, y, &out->x, &out->y);
    clipScreenAttributes(u, v, light, zr, &out->u, &out->v, &out->light, &out->depth);
}

#if defined(__SSE2__)
// Each lane clamped to lo .. hi and truncated as the scalar conversions do:
// maxps(value, lo) and minps(c, hi) are exactly the comparisons `value > lo ?
// value : lo` and `c < hi ? c : hi`; a lane at or above 2^31 (cvttps gives
// 0x80000000) becomes INT32_MAX, a NaN lane 0 (every conversion gives NaN 0).
// A lane at or below -2^31 keeps cvttps' INT32_MIN, which is clipToFixed's.
inline __m128i clipLanesToFixed(__m128 value, __m128 lo, __m128 hi)
{
    const __m128 c = _mm_min_ps(_mm_max_ps(value, lo), hi);
    const __m128i big = _mm_castps_si128(_mm_cmpge_ps(c, _mm_set1_ps(2147483648.0f)));
    const __m128i number = _mm_castps_si128(_mm_cmpord_ps(value, value));
    return _mm_and_si128(_mm_xor_si128(_mm_cvttps_epi32(c), big), number);
}
#endif

// clipScreenCornerPlain, four values at a time where SSE2 is there: the same
// float operations (each lane multiplies by 65536 as the scalar form does,
// the light after its product with 31) and the same clamps.
template <typename Corner>
inline void clipScreenCorner(float x, float y, float u, float v, float light, float zr, Corner* out)
{
#if defined(__SSE2__)
    static_assert(kCornerLayout<Corner>);
    const float inf = INFINITY;
    const __m128 attributes = _mm_mul_ps(_mm_setr_ps(u, v, light * 31.0f, zr), _mm_set1_ps(65536.0f));
    const __m128i a = clipLanesToFixed(attributes, _mm_setr_ps(-inf, -inf, 0.0f, 0.0f),
                                       _mm_setr_ps(inf, inf, 2097151.0f, inf));
    const __m128i p = clipLanesToFixed(_mm_setr_ps(x, y, 0.0f, 0.0f), _mm_setzero_ps(),
                                       _mm_setr_ps(kScreenWidth * 65536.0f, kScreenHeight * 65536.0f, 0.0f, 0.0f));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out->x), p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out->u), a);
#else
    clipScreenCornerPlain(x, y, u, v, light, zr, out);
#endif
}

// The four side planes in pass order (right, top, bottom, left), one per lane,
// for classifying a vertex against all of them at once; set by setupFrustum.
using ClipLanes = float __attribute__((vector_size(16)));
using ClipLaneMask = int32_t __attribute__((vector_size(16)));
struct SidePlaneLanes {
    ClipLanes x, y, z;
};
extern SidePlaneLanes g_sidePlaneLanes;

// The bits of f as a To; std::bit_cast where the library has it (libc++ 13,
// Emscripten's, has not).
template <class To, class From>
inline To clipBitCast(const From& f)
{
    static_assert(sizeof(To) == sizeof(From));
#if defined(__cpp_lib_bit_cast)
    return std::bit_cast<To>(f);
#else
    To t;
    std::memcpy(&t, &f, sizeof t);
    return t;
#endif
}

// Bit k set when lane k of m (all ones or all zeros) is set.
inline unsigned clipLaneBits(ClipLaneMask m)
{
#if defined(__SSE__)
    return static_cast<unsigned>(_mm_movemask_ps(clipBitCast<__m128>(m)));
#else
    return static_cast<unsigned>((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8));
#endif
}

// The frustum values that classifying and projecting a vertex read, taken
// from the globals once for a run of vertices (stores to the vertex arrays
// could otherwise alias them and make every vertex load them again).
struct ClipFrustum {
    Vec3 near;
    float nearDistance;
    SidePlaneLanes side;
    float focal, offsetX, offsetY;
};

inline ClipFrustum clipFrustum()
{
    return ClipFrustum{g_planeNear, g_nearDistance, g_sidePlaneLanes, g_focal, g_halfWidth * 65536.0f,
                       g_halfHeight * 65536.0f};
}

// Classifies the camera-space vertex p against the five planes and, when it is
// inside all of them, projects it: the values drawFace would give the vertex
// as a corner of a face that no plane cuts. Against a side plane (distance 0)
// the pass computes d - 0, which is d itself, so the vertex is inside when
// d >= 0 with a clear sign bit and outside when not d >= 0. Each lane
// computes the distance as vecDot does, term by term in the same order.
inline void classifyVertex(const ClipFrustum& f, const Vec3& p, float u, float v, float light, VertexClip* out)
{
    const float dn = vecDot(&f.near, &p);
    const bool nearKept = dn >= f.nearDistance;
    const bool nearClear = !std::signbit(dn - f.nearDistance);
    unsigned inside = static_cast<unsigned>(nearKept & nearClear);
    unsigned outside = static_cast<unsigned>(!nearKept);

    const SidePlaneLanes& s = f.side;
    const ClipLanes d = s.y * p.y + s.x * p.x + s.z * p.z;
    const ClipLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const ClipLaneMask clearSign = clipBitCast<ClipLaneMask>(d) >= 0;
    const ClipLaneMask kept = d >= zero;
    const ClipLaneMask sideInside = kept & clearSign;
    const ClipLaneMask sideOutside = ~kept;
    inside |= clipLaneBits(sideInside) << 1;
    outside |= clipLaneBits(sideOutside) << 1;

    if (inside == kInsideAll) {
        const float zr = 65536.0f / p.z;
        const float x = f.focal * p.x * zr + f.offsetX;
        const float y = f.focal * p.y * zr + f.offsetY;
        clipScreenCorner(x, y, u, v, light, zr, out);
    }
    out->inside = static_cast<uint8_t>(inside);
    out->outside = static_cast<uint8_t>(outside);
}

inline void classifyVertex(const Vec3& p, float u, float v, float light, VertexClip* out)
{
    classifyVertex(clipFrustum(), p, u, v, light, out);
}

// drawFace for a face of an object whose vertices in use Object3D::render has
// classified with classifyVertex into vertices (indexed like the object's
// vertex arrays): a face inside every plane is drawn from the corners' screen
// values, one wholly outside the first plane that cuts it is dropped, and any
// other is clipped from that plane on. The triangles are those of drawFace.
void drawClassifiedFace(Face* face, Object3D* object, const VertexClip* vertices, uint16_t* frameBuffer,
                        RasterStats* stats = nullptr);


namespace clip_detail {

// Hands each triangle to the textured rasteriser with the object's texture.
struct Rasterise {
    raster_internal::RasterTarget target;
    const uint8_t* texels;
    const uint16_t* shades;
    RasterStats* stats;             // null: nothing is counted (into `unused`)
    mutable RasterStats unused{};

    // The whole screen into frameBuffer and g_depthBuffer, built once for
    // all the triangles of a face or an object.
    Rasterise(uint16_t* frameBuffer, const uint8_t* texels_, const uint16_t* shades_, RasterStats* counts)
        : target(raster_internal::screenTarget(frameBuffer)), texels(texels_), shades(shades_), stats(counts)
    {
    }
    void operator()(const ScreenTriangle& t) const
    {
        RasterStats& counts = stats ? *stats : unused;
        ++counts.trianglesSetUp;
        raster_internal::drawTexturedTriangleIn(&t, target, texels, shades, counts);
    }
};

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
        clipScreenCorner(p.x, p.y, p.u, p.v, p.light, p.z, &corners[i]);
    }
    ScreenTriangle& t = g_screenTriangle;
    for (int i = 2; i < n; ++i) {
        setTriangle(t, corners[0], corners[i], corners[i - 1]);
        emit(t);
    }
}

// Where a face's corners come from: camera-space positions and texture
// coordinates indexed by vertex, and each corner's light.
struct CornerSource {
    const Vec3* cameraVertices;
    const TexCoord* texCoords;
};

// Corners indices[0 .. 2] into g_clipBufferA[0 .. 2].
inline void loadCorners(const int32_t* indices, const float* cornerLight, const CornerSource& source)
{
    for (int k = 0; k < 3; ++k) {
        const int32_t i = indices[k];
        ClipVertex& c = g_clipBufferA[k];
        c.x = source.cameraVertices[i].x;
        c.y = source.cameraVertices[i].y;
        c.z = source.cameraVertices[i].z;
        c.u = source.texCoords[i].u;
        c.v = source.texCoords[i].v;
        c.light = cornerLight[k];
        c.distance = 0.0f;
    }
}

// The face's corners into g_clipBufferA[0 .. 2].
inline void loadCorners(const Face* face, const Object3D* object)
{
    loadCorners(face->indices, face->cornerLight, CornerSource{object->cameraVertices, object->texCoords});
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

// The corners of a face that some plane cuts, clipped from pass first on.
// Out of line: most faces are inside every plane or dropped at once.
template <typename Emit>
[[gnu::noinline]] void clipCornersFromPass(int first, const int32_t* indices, const float* cornerLight,
                                           const CornerSource& source, Emit& emit)
{
    loadCorners(indices, cornerLight, source);
    clipFromPass(first, emit);
}

// drawFace from the corners' classification. Let p be the first pass that not
// all three corners are inside: every pass before it changes nothing, so pass p
// sees the original corners with the classification made for them. With all
// three inside every pass changes nothing; with all three outside p, p keeps
// no vertex and, their sign bits being equal, adds no crossing, so the face is
// dropped. Otherwise the triangle is clipped from p on as drawFace does.
template <typename Emit>
inline void drawClassifiedWith(const int32_t* indices, const float* cornerLight, const CornerSource& source,
                               const VertexClip* vertices, Emit& emit)
{
    const VertexClip& c0 = vertices[indices[0]];
    const VertexClip& c1 = vertices[indices[1]];
    const VertexClip& c2 = vertices[indices[2]];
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
    clipCornersFromPass(first, indices, cornerLight, source, emit);
}

template <typename Emit>
void drawClassifiedWith(Face* face, Object3D* object, const VertexClip* vertices, Emit& emit)
{
    drawClassifiedWith(face->indices, face->cornerLight, CornerSource{object->cameraVertices, object->texCoords},
                       vertices, emit);
}

}  // namespace clip_detail

}  // namespace halvane
