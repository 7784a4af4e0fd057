// What an object's triangles are drawn with beyond the default: the picture
// options as the rasterisers read them (perspective-correct texturing, mip
// levels, fog, translucency, cut-out texels), the tables behind them, and
// the arithmetic that the plain and the fast option paths share. Private to
// the engine.
//
// Perspective. The projection hands a perspective surface's triangles over
// with the float q = 65536 / z (the projection's own reciprocal, z the camera
// depth) in place of each vertex's depth. The rasteriser forms the depth from
// q exactly as the projection does (clipDepth), so coverage, light and depth
// are those of the affine triangle, and takes three planes across the
// screen: W = q, U = u q and V = v q (u, v the raw 16.16 texture
// coordinates), formed in double and kept in single precision. At a pixel
// (X, Y) each plane is (A2 + (Y - y2) * dA/dy) + (X - x2) * dA/dx in float,
// vertex 2 at (x2, y2), and the texture coordinates are U / W and V / W,
// taken as U * r and V * r with r = 1 / W. A W of zero or below (or not a
// number), which only a hostile triangle reaches, is taken as the smallest
// positive normal float, so no division traps; the products saturate to the
// 32-bit range. A span divides
// at its first pixel, at every 16th pixel from it and at its last pixel, and
// steps u and v linearly between (perspectiveStep); the plain rasteriser can
// also divide at every pixel, the reference the 16-pixel steps are measured
// against.
//
// Mip levels. Level k of a 256 x 256 texture has 256 >> k texels a side, each
// the palette entry nearest the mean colour of the 2^k x 2^k texels it
// covers (a cut-out texel where more than half of them are cut out), and is
// stored repeated to fill a 256 x 256 block. A triangle drawn from level k
// has its u and v shifted right by k and reads the block exactly as level 0
// is read: the 16-bit index ((u >> 16) + 256 (v >> 16)) wraps modulo 65,536,
// so the level's texels repeat every 256 >> k texels across and down, and a
// column past 255 carries into the next row as at level 0.
//
// Fog. A pixel's fog level comes from the entry its depth would store (the
// integer part of 2^32 / z, that is 65536 / z): kFogLevels levels linear in
// camera depth from the fog's near to its far distance. A fog table holds,
// for each level f, the texture's 32 shade rows blended toward the fog
// colour by f / (kFogLevels - 1), so a pixel's colour is one lookup at
// fogOffsets[entry] + shade row * 256 + texel.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "3dengine/picture.h"
#include "3dengine/raster.h"
#include "private/raster_setup.h"

namespace halvane {

// Levels 0 (256 x 256) to 8 (1 x 1).
constexpr int32_t kMipLevels = 9;
// Entries of a fog table: kFogLevels levels of 32 shade rows of 256.
constexpr int32_t kFogLevelEntries = 32 * 256;
constexpr int32_t kFogTableEntries = kFogLevels * kFogLevelEntries;
// Entries of the fog offsets: one per value of a 16-bit depth entry.
constexpr int32_t kFogOffsetEntries = 65536;

// How the triangles of one object are drawn on the option path. An object
// drawn with none of these takes the default path instead (a null surface).
struct SurfaceDraw {
    bool perspective = false;  // the triangles' depth fields hold q = 65536 / z (float bits)
    bool levels = false;       // each face picks a mip level
    bool fog = false;          // shades is a fog table, indexed through fogOffsets
    bool cutout = false;       // texels of cutoutIndex are not drawn
    uint8_t cutoutIndex = 0;
    BlendMode blend = BlendMode::opaque;
    // Level k's 256 x 256 block; levels 1 .. 8 only with mip levels.
    const uint8_t* texels[kMipLevels] = {};
    const uint16_t* shades = nullptr;      // the shade table, or the fog table
    const uint32_t* fogOffsets = nullptr;  // per depth entry (as uint16): fog level * kFogLevelEntries

    // Whether the triangles take the option path at all.
    bool any() const { return perspective || levels || fog || cutout || blend != BlendMode::opaque; }
};

// The depth the projection stores for a vertex with q = 65536 / z: q * 65536
// truncated, held at 0 below (a crossing point behind the eye, or not a
// number) and at the largest Fixed above (z <= 2, where 2^32 / z exceeds it).
inline Fixed clipDepth(float q)
{
    const float depth = q * 65536.0f;
    const float nearest = depth > 0.0f ? depth : 0.0f;
    return nearest < 2147483648.0f ? static_cast<Fixed>(nearest) : INT32_MAX;
}

inline float perspectiveQ(Fixed bits)
{
    float q;
    std::memcpy(&q, &bits, sizeof q);
    return q;
}

inline Fixed perspectiveBits(float q)
{
    Fixed bits;
    std::memcpy(&bits, &q, sizeof bits);
    return bits;
}

// A surface's triangle as the rasterisers walk it: the depths formed from q
// (a perspective surface), u and v shifted to the mip level, and that level's
// texels.
struct SurfaceTriangle {
    ScreenTriangle t;
    const uint8_t* texels;
    float q[3];  // a perspective surface's 65536 / z at each vertex
};

inline SurfaceTriangle surfaceTriangle(const ScreenTriangle& in, int32_t level, const SurfaceDraw& surface)
{
    SurfaceTriangle s{in, surface.texels[0], {0.0f, 0.0f, 0.0f}};
    if (surface.levels && level > 0 && level < kMipLevels) {
        s.texels = surface.texels[level];
        Fixed* uv[6] = {&s.t.u0, &s.t.v0, &s.t.u1, &s.t.v1, &s.t.u2, &s.t.v2};
        for (Fixed* a : uv)
            *a >>= level;
    }
    if (surface.perspective) {
        Fixed* depth[3] = {&s.t.depth0, &s.t.depth1, &s.t.depth2};
        for (int i = 0; i < 3; ++i) {
            s.q[i] = perspectiveQ(*depth[i]);
            *depth[i] = clipDepth(s.q[i]);
        }
    }
    return s;
}

// --- Perspective -----------------------------------------------------------

// The W, U and V planes of a perspective triangle (see above), in single
// precision: formed in double from the vertices, each kept as the nearest
// float, and evaluated in float.
struct PerspectivePlanes {
    float at2[3];   // W, U, V at vertex 2
    float perX[3];  // change for one pixel to the right
    float perY[3];  // change for one row down
    float x2, y2;   // vertex 2, in pixels
};

// The planes of a perspective surface's triangle (see surfaceTriangle), from
// its y differences dA / 65536 = (y1 - y2) / 65536, dB / 65536 = (y0 - y2) /
// 65536 and 1 / determinant, as the set-up forms them (see InsidePlane), each
// rounded to float with the x differences: at vertex i, W = q, U = float(u) q
// and V = float(v) q; across x ((A0 - A2) dA - (A1 - A2) dB) / det, down y
// ((A1 - A2) (x0 - x2) - (A0 - A2) (x1 - x2)) / det, all in float.
PerspectivePlanes perspectivePlanes(const SurfaceTriangle& s, double dAk, double dBk, double reciprocal);

// The W of a pixel where the plane gives zero or less.
constexpr float kLeastW = std::numeric_limits<float>::min();

// The planes' W, U, V on row Y at x = x2: the part of each value that a row shares.
struct PerspectiveRow {
    float at[3];
};

inline PerspectiveRow perspectiveRow(const PerspectivePlanes& p, int32_t y)
{
    const float dy = static_cast<float>(y) - p.y2;
    return PerspectiveRow{{p.at2[0] + dy * p.perY[0], p.at2[1] + dy * p.perY[1], p.at2[2] + dy * p.perY[2]}};
}

// u and v (raw 16.16) of pixel column x on the row: the division.
inline void perspectiveDivide(const PerspectivePlanes& p, const PerspectiveRow& row, int32_t x, int32_t* u,
                              int32_t* v)
{
    const float dx = static_cast<float>(x) - p.x2;
    const float w = row.at[0] + dx * p.perX[0];
    const float r = 1.0f / (w >= kLeastW ? w : kLeastW);
    *u = raster_internal::saturateToInt32((row.at[1] + dx * p.perX[1]) * r);
    *v = raster_internal::saturateToInt32((row.at[2] + dx * p.perX[2]) * r);
}

// Pixels between two divisions at most: a span divides at its first pixel
// and every kPerspectiveRun pixels from it, and at its last pixel.
constexpr int32_t kPerspectiveRun = 16;

// The step of a value from a at one division to b at the next, `pixels`
// (1 .. kPerspectiveRun) further on: (b - a) * (65536 / pixels) >> 16, which
// for 16 pixels is (b - a) >> 4. The pixels between take a, a + step, ...
// (wrapping 32-bit additions); the next division's pixel takes b itself.
inline int32_t perspectiveStep(int32_t a, int32_t b, int32_t pixels)
{
    static constexpr int32_t kInverse[kPerspectiveRun + 1] = {0,           65536,      65536 / 2,  65536 / 3,
                                                               65536 / 4,  65536 / 5,  65536 / 6,  65536 / 7,
                                                               65536 / 8,  65536 / 9,  65536 / 10, 65536 / 11,
                                                               65536 / 12, 65536 / 13, 65536 / 14, 65536 / 15,
                                                               65536 / 16};
    return static_cast<int32_t>(((static_cast<int64_t>(b) - a) * kInverse[pixels]) >> 16);
}

// The span offset of the division that ends the run holding offset i (a
// multiple of kPerspectiveRun) in a span of count pixels: the next multiple,
// or the last pixel. Equal to i for a last pixel that is a multiple itself.
inline int32_t perspectiveRunEnd(int32_t runStart, int32_t count)
{
    const int32_t next = runStart + kPerspectiveRun;
    return next < count - 1 ? next : count - 1;
}

// --- The option path ---------------------------------------------------------

// How the plain option path divides a perspective surface's texture
// coordinates: at the runs' ends (the definition the fast path is held to),
// or at every pixel (the reference the runs are measured against).
enum class PerspectiveDivision { everyRun, everyPixel };

namespace raster_internal {

// The plain rasteriser of a surface, for any triangle: the triangle at mip
// level `level` (0 without mip levels), spans, pixels and triangles drawn
// counted in stats.
void drawSurfaceTrianglePlain(const ScreenTriangle* triangle, int32_t level, const RasterTarget& target,
                              const SurfaceDraw& surface, RasterStats& stats,
                              PerspectiveDivision division = PerspectiveDivision::everyRun);
// The rasteriser of a surface into target: the fast one for a triangle inside
// the frame, the plain one otherwise (trianglesSetUp is the caller's to count).
void drawSurfaceTriangleIn(const ScreenTriangle* triangle, int32_t level, const RasterTarget& target,
                           const SurfaceDraw& surface, RasterStats& stats);

}  // namespace raster_internal

// --- Translucency ------------------------------------------------------------

// Half of each channel of s plus half of each of d, rounded down: (s + d) >> 1
// per channel.
inline uint16_t blendHalf(uint32_t s, uint32_t d)
{
    return static_cast<uint16_t>(((s & 0xF7DEu) >> 1) + ((d & 0xF7DEu) >> 1) + (s & d & 0x0821u));
}

// Each channel of s added to d's, held at the channel's largest value. The
// channels are spread apart (green to bits 21..26) so that each sum carries
// into a free bit above it, and a carry fills its channel.
inline uint16_t blendAdd(uint32_t s, uint32_t d)
{
    const uint32_t spread = 0x07E0F81Fu;
    const uint32_t sum = ((s | s << 16) & spread) + ((d | d << 16) & spread);
    const uint32_t redBlue = sum & 0x00010020u, green = sum & 0x08000000u;
    const uint32_t full = (redBlue - (redBlue >> 5)) | (green - (green >> 6));
    const uint32_t out = (sum | full) & spread;
    return static_cast<uint16_t>(out | out >> 16);
}

template <BlendMode kMode>
inline uint16_t blendOver(uint16_t colour, uint16_t under)
{
    if constexpr (kMode == BlendMode::blend)
        return blendHalf(colour, under);
    else if constexpr (kMode == BlendMode::add)
        return blendAdd(colour, under);
    else
        return colour;
}

// --- Tables ----------------------------------------------------------------

// The fog level of a depth entry: 65536 / z for the entry's value d (z taken
// at the middle of the depths that store d), level (kFogLevels - 1) *
// (z - near) / (far - near) rounded to the nearest and held to the levels;
// an entry of 0 (infinitely far) or below is the last level. Each offset is
// the level times kFogLevelEntries.
void buildFogOffsets(const FogSettings& fog, uint32_t* offsets);
// The fog table of a shade table (32 rows of 256 RGB565): level f's entry is
// each channel c of the shade entry (widened to 8 bits) moved toward the fog
// colour's F by (F - c) * f / (kFogLevels - 1), truncated toward zero, and
// packed again, so that level 0 is the shade table and the last level the
// fog colour.
void buildFogShades(const uint16_t* shades, const uint8_t (&colour)[3], uint16_t* table);
// Mip levels 1 .. 8 of a 256 x 256 texture (palette indices, its colour table
// of red, green, blue, 0), each repeated into a block of 65,536 texels, one
// after the other (levels[(k - 1) * 65536 ...]). cutout: a palette index (or
// -1): a level texel covering more of it than not is cut out, and no other
// texel is given it.
void buildMipLevels(const uint8_t* texels, const uint8_t* palette, int32_t cutout, uint8_t* levels);

// The level a face is drawn from: the largest k in 0 .. 8 with texel area >=
// 4^k * pixel area (twice the areas, in raw units squared; a face of no
// pixel area takes 0). Exactly twice as many texels as pixels across (four
// times the area) is level 1.
inline int32_t mipLevelOf(double texelArea, double pixelArea)
{
    int32_t level = 0;
    if (!(pixelArea > 0.0))
        return 0;
    double bound = 4.0 * pixelArea;
    while (level < kMipLevels - 1 && texelArea >= bound) {
        ++level;
        bound *= 4.0;
    }
    return level;
}

}  // namespace halvane
