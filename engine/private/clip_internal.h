// The clipper's internals: the frustum as the clip paths read it, vertex
// classification, the float-to-fixed conversions of projected corners and
// the clip paths shared by the library and its test support. The clip
// buffers of a face live on the stack of the call that clips it.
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
#include "3dengine/mesh.h"
#include "3dengine/raster.h"
#include "raster_setup.h"
#include "scan_state.h"
#include "surface.h"
#include "vertex_clip.h"

namespace halvane {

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

// Screen position of a projected vertex in a frame whose sides are maxX and
// maxY (width and height times 65536). A vertex inside all four side planes
// lies strictly inside the frame; only a crossing point of vertices far apart
// in magnitude can land outside through rounding (or be NaN), and the
// rasteriser does not clip, so the position is confined to the frame.
inline void clipScreenPosition(float x, float y, float maxX, float maxY, Fixed* sx, Fixed* sy)
{
    *sx = clipToFixedWithin(x, maxX);
    *sy = clipToFixedWithin(y, maxY);
}

// What the conversion of a projected vertex to screen values reads: the
// frame's sides in 16.16 (width and height times 65536) and the shade level
// of full light (31: a light factor of 1 gives level 31.0).
struct ScreenLimits {
    float maxX, maxY;
    float lightScale;
};

// u, v, light and depth of a projected vertex. The depth 2^32 / z exceeds the
// 16.16 range for z <= 2 (the near plane admits z down to 1): it is held at
// the largest value, whose integer part 32767 is the nearest depth the buffer
// keeps. A crossing point made by rounding can lie behind the eye; its depth
// is held at 0, the far end. Light factors of 0.1 to 1 give 3.1 to 31.0 (at
// the full level 31); the level is kept below 32 so that it always names a
// row of the shade table.
inline void clipScreenAttributes(float u, float v, float light, float zr, float lightScale, Fixed* fu, Fixed* fv,
                                 Fixed* fl, Fixed* fd)
{
    *fu = clipToFixed(u * 65536.0f);
    *fv = clipToFixed(v * 65536.0f);
    *fl = clipToFixedWithin(light * lightScale * 65536.0f, 32 * 65536 - 1);
    *fd = clipDepth(zr);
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
inline void clipScreenCornerPlain(float x, float y, float u, float v, float light, float zr, const ScreenLimits& limits,
                                  Corner* out)
{
    clipScreenPosition(x, y, limits.maxX, limits.maxY, &out->x, &out->y);
    clipScreenAttributes(u, v, light, zr, limits.lightScale, &out->u, &out->v, &out->light, &out->depth);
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
inline void clipScreenCorner(float x, float y, float u, float v, float light, float zr, const ScreenLimits& limits,
                             Corner* out)
{
#if defined(__SSE2__)
    static_assert(kCornerLayout<Corner>);
    const float inf = INFINITY;
    const __m128 attributes = _mm_mul_ps(_mm_setr_ps(u, v, light * limits.lightScale, zr), _mm_set1_ps(65536.0f));
    const __m128i a = clipLanesToFixed(attributes, _mm_setr_ps(-inf, -inf, 0.0f, 0.0f),
                                       _mm_setr_ps(inf, inf, 2097151.0f, inf));
    const __m128i p = clipLanesToFixed(_mm_setr_ps(x, y, 0.0f, 0.0f), _mm_setzero_ps(),
                                       _mm_setr_ps(limits.maxX, limits.maxY, 0.0f, 0.0f));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out->x), p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out->u), a);
#else
    clipScreenCornerPlain(x, y, u, v, light, zr, limits, out);
#endif
}

// The four side planes in pass order (right, top, bottom, left), one per lane,
// for classifying a vertex against all of them at once.
using ClipLanes = float __attribute__((vector_size(16)));
using ClipLaneMask = int32_t __attribute__((vector_size(16)));
struct SidePlaneLanes {
    ClipLanes x, y, z;
};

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

// The frustum as the clip paths read it, taken from a camera's frustum once
// for a run of vertices or faces (stores to the vertex arrays could otherwise
// alias it and make every vertex load it again): the planes in pass order
// (near, right, top, bottom, left), the side planes in lanes, the projection
// and the limits of the screen values.
struct ClipFrustum {
    Vec3 planes[5];
    float nearDistance;
    SidePlaneLanes side;
    float focal, offsetX, offsetY;
    ScreenLimits limits;
};

// lightScale: the shade level of full light (31.0 for the demos).
inline ClipFrustum clipFrustum(const Frustum& f, float lightScale = 31.0f)
{
    ClipFrustum c;
    c.planes[0] = f.planeNear;
    c.planes[1] = f.planeRight;
    c.planes[2] = f.planeTop;
    c.planes[3] = f.planeBottom;
    c.planes[4] = f.planeLeft;
    c.nearDistance = f.nearDistance;
    c.side.x = ClipLanes{f.planeRight.x, f.planeTop.x, f.planeBottom.x, f.planeLeft.x};
    c.side.y = ClipLanes{f.planeRight.y, f.planeTop.y, f.planeBottom.y, f.planeLeft.y};
    c.side.z = ClipLanes{f.planeRight.z, f.planeTop.z, f.planeBottom.z, f.planeLeft.z};
    c.focal = f.focal;
    c.offsetX = f.halfWidth * 65536.0f;
    c.offsetY = f.halfHeight * 65536.0f;
    c.limits.maxX = static_cast<float>(f.width) * 65536.0f;
    c.limits.maxY = static_cast<float>(f.height) * 65536.0f;
    c.limits.lightScale = lightScale;
    return c;
}

// What the clip path hands on for an object's faces beyond the default: the
// projection's q = 65536 / z in place of each corner's depth (a perspective
// surface, see SurfaceDraw), and a mip level for each face, chosen from its
// clipped polygon before its triangles (emit(triangle, level) in place of
// emit(triangle)).
template <bool kPerspective_, bool kLevels_>
struct FaceKind {
    static constexpr bool kPerspective = kPerspective_;
    static constexpr bool kLevels = kLevels_;
};
using DefaultFaces = FaceKind<false, false>;

// Classifies the camera-space vertex p against the five planes and, when it is
// inside all of them, projects it: the values the clip path would give the
// vertex as a corner of a face that no plane cuts. Against a side plane (distance 0)
// the pass computes d - 0, which is d itself, so the vertex is inside when
// d >= 0 with a clear sign bit and outside when not d >= 0. Each lane
// computes the distance as vecDot does, term by term in the same order.
template <class Faces = DefaultFaces>
inline void classifyVertex(const ClipFrustum& f, const Vec3& p, float u, float v, float light, VertexClip* out)
{
    const float dn = vecDot(&f.planes[0], &p);
    const bool nearKept = dn >= f.nearDistance;
    const bool nearClear = !std::signbit(dn - f.nearDistance);
    unsigned inside = static_cast<unsigned>(nearKept & nearClear);
    unsigned outside = static_cast<unsigned>(!nearKept);

#if defined(__SSE__)
    const SidePlaneLanes& s = f.side;
    const ClipLanes d = s.y * p.y + s.x * p.x + s.z * p.z;
    const ClipLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const ClipLaneMask clearSign = clipBitCast<ClipLaneMask>(d) >= 0;
    const ClipLaneMask kept = d >= zero;
    const ClipLaneMask sideInside = kept & clearSign;
    const ClipLaneMask sideOutside = ~kept;
    inside |= clipLaneBits(sideInside) << 1;
    outside |= clipLaneBits(sideOutside) << 1;
#else
    // Without vector lanes, plane after plane: the same distances (vecDot's
    // order is the lanes'), the same tests.
#pragma GCC unroll 4
    for (int k = 1; k < 5; ++k) {
        const float d = vecDot(&f.planes[k], &p);
        const bool kept = d >= 0.0f;
        inside |= static_cast<unsigned>(kept & !std::signbit(d)) << k;
        outside |= static_cast<unsigned>(!kept) << k;
    }
#endif

    if (inside == kInsideAll) {
        const float zr = 65536.0f / p.z;
        const float x = f.focal * p.x * zr + f.offsetX;
        const float y = f.focal * p.y * zr + f.offsetY;
        clipScreenCorner(x, y, u, v, light, zr, f.limits, out);
        if constexpr (Faces::kPerspective)
            out->depth = perspectiveBits(zr);
    }
    out->inside = static_cast<uint8_t>(inside);
    out->outside = static_cast<uint8_t>(outside);
}


namespace clip_detail {

// Hands each triangle to the textured rasteriser with the object's texture.
struct Rasterise {
    raster_internal::RasterTarget target;
    const uint8_t* texels;
    const uint16_t* shades;
    RasterStats* stats;             // null: nothing is counted (into `unused`)
    mutable RasterStats unused{};

    // Built once for all the triangles of an object.
    Rasterise(const raster_internal::RasterTarget& target_, const uint8_t* texels_, const uint16_t* shades_,
              RasterStats* counts)
        : target(target_), texels(texels_), shades(shades_), stats(counts)
    {
    }
    void operator()(const ScreenTriangle& t) const
    {
        RasterStats& counts = stats ? *stats : unused;
        ++counts.trianglesSetUp;
        raster_internal::drawTexturedTriangleIn(&t, target, texels, shades, counts);
    }
};

// The plane distance of pass p: the near plane's, then 0 for the side planes.
inline float passDistance(const ClipFrustum& f, int pass)
{
    return pass == 0 ? f.nearDistance : 0.0f;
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
[[gnu::always_inline]] inline int clipPass(const Vec3& normal, float planeDistance, ClipVertex* in, int inCount,
                                           ClipVertex* out)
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

// The mip level of a face from its n >= 3 corners in polygon order: twice
// its texel and pixel areas, summed over the fan around corner 0.
template <typename Corner>
inline int32_t faceLevel(const Corner* const* c, int n)
{
    using raster_internal::wrapSub;
    double pixels = 0.0, texels = 0.0;
    for (int i = 1; i + 1 < n; ++i) {
        const auto cross = [](int32_t ax, int32_t ay, int32_t bx, int32_t by) {
            return static_cast<double>(ax) * static_cast<double>(by) - static_cast<double>(ay) * static_cast<double>(bx);
        };
        pixels += cross(wrapSub(c[i]->x, c[0]->x), wrapSub(c[i]->y, c[0]->y), wrapSub(c[i + 1]->x, c[0]->x),
                        wrapSub(c[i + 1]->y, c[0]->y));
        texels += cross(wrapSub(c[i]->u, c[0]->u), wrapSub(c[i]->v, c[0]->v), wrapSub(c[i + 1]->u, c[0]->u),
                        wrapSub(c[i + 1]->v, c[0]->v));
    }
    return mipLevelOf(std::fabs(texels), std::fabs(pixels));
}

// Projects the n >= 3 vertices of the clipped polygon in place, converts each
// once to its screen values, and emits the fan around vertex 0, each triangle
// against the polygon's order: the polygon runs clockwise on the screen and
// the rasteriser fills counter-clockwise triangles.
template <class Faces = DefaultFaces, typename Emit>
void projectAndFan(const ClipFrustum& f, ClipVertex* polygon, int n, Emit& emit)
{
    ScreenCorner corners[kClipBufferSize];
    for (int i = 0; i < n; ++i) {
        ClipVertex& p = polygon[i];
        const float zr = 65536.0f / p.z;
        p.x = f.focal * p.x * zr + f.offsetX;
        p.y = f.focal * p.y * zr + f.offsetY;
        p.z = zr;
        clipScreenCorner(p.x, p.y, p.u, p.v, p.light, p.z, f.limits, &corners[i]);
        if constexpr (Faces::kPerspective)
            corners[i].depth = perspectiveBits(zr);
    }
    int32_t level = 0;
    if constexpr (Faces::kLevels) {
        const ScreenCorner* c[kClipBufferSize];
        for (int i = 0; i < n; ++i)
            c[i] = &corners[i];
        level = faceLevel(c, n);
    }
    ScreenTriangle t;
    for (int i = 2; i < n; ++i) {
        setTriangle(t, corners[0], corners[i], corners[i - 1]);
        if constexpr (Faces::kLevels)
            emit(t, level);
        else
            emit(t);
    }
}

// Where a face's corners come from: camera-space positions and texture
// coordinates indexed by vertex, and each corner's light.
struct CornerSource {
    const Vec3* cameraVertices;
    const TexCoord* texCoords;
};

// Corners indices[0 .. 2] into polygon[0 .. 2].
inline void loadCorners(const int32_t* indices, const float* cornerLight, const CornerSource& source,
                        ClipVertex* polygon)
{
    for (int k = 0; k < 3; ++k) {
        const int32_t i = indices[k];
        ClipVertex& c = polygon[k];
        c.x = source.cameraVertices[i].x;
        c.y = source.cameraVertices[i].y;
        c.z = source.cameraVertices[i].z;
        c.u = source.texCoords[i].u;
        c.v = source.texCoords[i].v;
        c.light = cornerLight[k];
        c.distance = 0.0f;
    }
}

// Clips the triangle in buffers[0][0 .. 2] against the planes from pass
// first on and draws what is left. A pass that changes nothing leaves the
// polygon in its buffer; the others alternate between the two buffers.
template <class Faces = DefaultFaces, typename Emit>
void clipFromPass(const ClipFrustum& f, int first, ClipVertex (&buffers)[2][kClipBufferSize], Emit& emit)
{
    ClipVertex* polygon = buffers[0];
    int n = 3;
    for (int pass = first; pass < 5; ++pass) {
        ClipVertex* other = polygon == buffers[0] ? buffers[1] : buffers[0];
        const int m = clipPass(f.planes[pass], passDistance(f, pass), polygon, n, other);
        if (m < 0)
            continue;
        if (m < 3)
            return;
        polygon = other;
        n = m;
    }
    projectAndFan<Faces>(f, polygon, n, emit);
}

// The clip path of a face's three corners (camera-space positions, texture
// coordinates and light), from the first plane on.
template <typename Emit>
void clipCorners(const ClipFrustum& f, const ClipVertex* corners, Emit& emit)
{
    ClipVertex buffers[2][kClipBufferSize];
    for (int k = 0; k < 3; ++k)
        buffers[0][k] = corners[k];
    clipFromPass(f, 0, buffers, emit);
}

// The corners of a face that some plane cuts, clipped from pass first on.
// Out of line: most faces are inside every plane or dropped at once.
template <class Faces = DefaultFaces, typename Emit>
[[gnu::noinline]] void clipCornersFromPass(const ClipFrustum& f, int first, const int32_t* indices,
                                           const float* cornerLight, const CornerSource& source, Emit& emit)
{
    ClipVertex buffers[2][kClipBufferSize];
    loadCorners(indices, cornerLight, source, buffers[0]);
    clipFromPass<Faces>(f, first, buffers, emit);
}

// The clip path from the corners' classification. Let p be the first pass that not
// all three corners are inside: every pass before it changes nothing, so pass p
// sees the original corners with the classification made for them. With all
// three inside every pass changes nothing; with all three outside p, p keeps
// no vertex and, their sign bits being equal, adds no crossing, so the face is
// dropped. Otherwise the triangle is clipped from p on as the clip path does.
//
// drawWhenInside draws a face whose corners are all inside and returns -1,
// returns -1 for one dropped, and otherwise the pass its clipping starts
// from.
template <class Faces = DefaultFaces, typename Emit>
inline int drawWhenInside(const VertexClip& c0, const VertexClip& c1, const VertexClip& c2, Emit& emit)
{
    const unsigned inside = c0.inside & c1.inside & c2.inside;
    if (inside == kInsideAll) {
        ScreenTriangle t;
        setTriangle(t, c0, c2, c1);
        if constexpr (Faces::kLevels) {
            const VertexClip* const corners[3] = {&c0, &c1, &c2};
            emit(t, faceLevel(corners, 3));
        } else {
            emit(t);
        }
        return -1;
    }
    const int first = std::countr_zero(~inside);
    if ((c0.outside & c1.outside & c2.outside) & (1u << first))
        return -1;
    return first;
}

template <class Faces = DefaultFaces, typename Emit>
inline void drawClassifiedWith(const ClipFrustum& f, const int32_t* indices, const float* cornerLight,
                               const CornerSource& source, const VertexClip* vertices, Emit& emit)
{
    const int first =
        drawWhenInside<Faces>(vertices[indices[0]], vertices[indices[1]], vertices[indices[2]], emit);
    if (first >= 0)
        clipCornersFromPass<Faces>(f, first, indices, cornerLight, source, emit);
}

// drawClassifiedWith for a face of a chunk, its corners places (16-bit) in
// the chunk's vertex arrays: the indices and the corners' light are gathered
// for the clip path alone.
template <class Faces = DefaultFaces, typename Emit>
inline void drawChunkFaceWith(const ClipFrustum& f, const uint16_t* corners, const float* vertexLight,
                              const CornerSource& source, const VertexClip* vertices, Emit& emit)
{
    const int first =
        drawWhenInside<Faces>(vertices[corners[0]], vertices[corners[1]], vertices[corners[2]], emit);
    if (first < 0)
        return;
    const int32_t indices[3] = {corners[0], corners[1], corners[2]};
    const float cornerLight[3] = {vertexLight[indices[0]], vertexLight[indices[1]], vertexLight[indices[2]]};
    clipCornersFromPass<Faces>(f, first, indices, cornerLight, source, emit);
}

}  // namespace clip_detail

}  // namespace halvane
