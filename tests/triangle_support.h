// Screen triangles for the rasteriser tests: their signed area and winding.
#pragma once

#include <cstdint>
#include <utility>

#include <3dengine/raster.h>

namespace triangle_support {

// The sign of 2 x the signed area in raw units squared: negative for the
// winding that is filled. Exact in 64 bits for vertices within 2^30 of 0
// (every frame's), in double beyond, where the products would overflow.
inline double signedArea(const halvane::ScreenTriangle& t)
{
    const int32_t v[6] = {t.x0, t.y0, t.x1, t.y1, t.x2, t.y2};
    bool small = true;
    for (int32_t c : v)
        small = small && c > -(1 << 30) && c < (1 << 30);
    if (small)
        return static_cast<double>((static_cast<int64_t>(t.x0) - t.x2) * (static_cast<int64_t>(t.y1) - t.y2) -
                                   (static_cast<int64_t>(t.x1) - t.x2) * (static_cast<int64_t>(t.y0) - t.y2));
    return (static_cast<double>(t.x0) - t.x2) * (static_cast<double>(t.y1) - t.y2) -
           (static_cast<double>(t.x1) - t.x2) * (static_cast<double>(t.y0) - t.y2);
}

// The same triangle wound the other way: vertices 1 and 2 exchanged.
inline halvane::ScreenTriangle swappedWinding(const halvane::ScreenTriangle& t)
{
    halvane::ScreenTriangle s = t;
    std::swap(s.x1, s.x2);
    std::swap(s.y1, s.y2);
    std::swap(s.u1, s.u2);
    std::swap(s.v1, s.v2);
    std::swap(s.light1, s.light2);
    std::swap(s.depth1, s.depth2);
    return s;
}

}  // namespace triangle_support
