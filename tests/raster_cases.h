// Triangles for the rasterisers' tests: made from vertices, and drawn at
// random in the shapes that take the rasterisers apart (inside the frame,
// hostile, at its edges, slivers). Shared by the desktop tests and the
// bare-metal check that runs them on the emulated cores.
#pragma once

#include <3dengine/raster.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "private/raster_setup.h"
#include "splitmix.h"
#include "triangle_support.h"

namespace halvane::raster_cases {

// Exact for the binary fractions used below; otherwise truncated, as 99.99.
inline Fixed fx(double v)
{
    return static_cast<Fixed>(v * 65536.0);
}

inline constexpr double kRaw = 1.0 / 65536.0;  // one raw unit

struct Vertex {
    double x, y;
    double u = 0, v = 0, light = 0, depth = 100;
};

inline ScreenTriangle makeTriangle(const Vertex& a, const Vertex& b, const Vertex& c)
{
    return {fx(a.x),     fx(a.y),     fx(b.x),     fx(b.y),     fx(c.x),     fx(c.y),
            fx(a.u),     fx(a.v),     fx(a.light), fx(a.depth), fx(b.u),     fx(b.v),
            fx(b.light), fx(b.depth), fx(c.u),     fx(c.v),     fx(c.light), fx(c.depth)};
}

using triangle_support::signedArea;
using triangle_support::swappedWinding;

// A triangle inside a frame of width x height, wound to be filled, with depth
// 1.0 .. 32767 and mostly light inside 0 .. 32.0 - 1 raw; some lights stray a
// little outside, so that spans leave the shade table near their ends.
inline ScreenTriangle randomScreenTriangle(Rng& rng, int32_t width = 320, int32_t height = 240)
{
    const int32_t kW = width << 16, kH = height << 16;
    ScreenTriangle t;
    const int kind = static_cast<int>(rng.range(0, 3));
    const int32_t cx = static_cast<int32_t>(rng.range(0, kW));
    const int32_t cy = static_cast<int32_t>(rng.range(0, kH));
    const int32_t extent = kind == 0 ? kW : kind == 1 ? (40 << 16) : kind == 2 ? (6 << 16) : (2 << 16);
    Fixed* xs[3] = {&t.x0, &t.x1, &t.x2};
    Fixed* ys[3] = {&t.y0, &t.y1, &t.y2};
    for (int i = 0; i < 3; ++i) {
        *xs[i] = static_cast<Fixed>(std::clamp<int64_t>(cx + rng.range(-extent, extent), 0, kW));
        *ys[i] = static_cast<Fixed>(std::clamp<int64_t>(cy + rng.range(-extent, extent), 0, kH));
    }
    if (kind == 3) {  // a sliver: one long edge, the third vertex close to it
        t.x1 = static_cast<Fixed>(rng.range(0, kW));
        t.y1 = static_cast<Fixed>(rng.range(0, kH));
    }
    if (rng.chance(20))
        t.y1 = t.y0;  // flat top or bottom
    Fixed* attrs[3][4] = {{&t.u0, &t.v0, &t.light0, &t.depth0},
                          {&t.u1, &t.v1, &t.light1, &t.depth1},
                          {&t.u2, &t.v2, &t.light2, &t.depth2}};
    const bool wideUV = rng.chance(30);
    const bool strayLight = rng.chance(15);
    for (auto& a : attrs) {
        *a[0] = static_cast<Fixed>(wideUV ? rng.raw() / 2 : rng.range(-(300 << 16), 600 << 16));
        *a[1] = static_cast<Fixed>(wideUV ? rng.raw() / 2 : rng.range(-(300 << 16), 600 << 16));
        *a[2] = static_cast<Fixed>(strayLight ? rng.range(-(2 << 16), 34 << 16) : rng.range(0, (32 << 16) - 1));
        *a[3] = static_cast<Fixed>(rng.range(1 << 16, 32767 << 16));
    }
    if (signedArea(t) > 0)
        t = swappedWinding(t);
    return t;
}

// Anything at all: vertices inside, near, far outside the frame or at the
// ends of the 32-bit range, either winding, attributes unconstrained.
inline ScreenTriangle randomHostileTriangle(Rng& rng, int32_t width = 320, int32_t height = 240)
{
    const int32_t kSpecial[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 65535, -1, 0, 1,
                                65535, 65536, width << 16, height << 16, -(1 << 30), 1 << 30};
    auto coordinate = [&rng, &kSpecial](int32_t side) -> int32_t {
        switch (rng.range(0, 4)) {
        case 0: return static_cast<int32_t>(rng.range(0, side));
        case 1: return static_cast<int32_t>(rng.range(-(60 << 16), side + (60 << 16)));
        case 2: return static_cast<int32_t>(rng.range(-(40000ll << 16), 40000ll << 16));
        case 3: return kSpecial[rng.range(0, std::size(kSpecial) - 1)];
        default: return rng.raw();
        }
    };
    auto attribute = [&rng, &kSpecial]() -> int32_t {
        switch (rng.range(0, 3)) {
        case 0: return static_cast<int32_t>(rng.range(0, (32 << 16) - 1));
        case 1: return static_cast<int32_t>(rng.range(-(64 << 16), 64 << 16));
        case 2: return kSpecial[rng.range(0, std::size(kSpecial) - 1)];
        default: return rng.raw();
        }
    };
    ScreenTriangle t;
    Fixed* xs[3] = {&t.x0, &t.x1, &t.x2};
    Fixed* ys[3] = {&t.y0, &t.y1, &t.y2};
    for (int i = 0; i < 3; ++i) {
        *xs[i] = coordinate(width << 16);
        *ys[i] = coordinate(height << 16);
    }
    if (rng.chance(15))
        t.y2 = raster_internal::wrapAdd(t.y0, static_cast<int32_t>(rng.range(-2, 2)));  // nearly horizontal edges
    Fixed* attrs[] = {&t.u0, &t.v0, &t.light0, &t.depth0, &t.u1, &t.v1,
                      &t.light1, &t.depth1, &t.u2, &t.v2, &t.light2, &t.depth2};
    for (Fixed* a : attrs)
        *a = attribute();
    return t;
}

// Attributes anywhere in the 32-bit range, the extremes often; depths either
// close to one of 100..103 (ties with the entries of fillTieProne) or
// anywhere in the buffer's range.
inline ScreenTriangle withEdgeCaseAttributes(Rng& rng, ScreenTriangle t)
{
    static const int32_t kExtreme[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 65535, -1, 0, 1, 65535, 65536};
    auto attribute = [&](int64_t lo, int64_t hi) -> Fixed {
        switch (rng.range(0, 5)) {
        case 0: return kExtreme[rng.range(0, std::size(kExtreme) - 1)];
        case 1: return rng.raw();
        default: return static_cast<Fixed>(rng.range(lo, hi));
        }
    };
    const bool tieProne = rng.chance(40);
    const auto tieDepth = static_cast<Fixed>((rng.range(100, 103) << 16) + rng.range(0, 300));
    Fixed* attrs[3][4] = {{&t.u0, &t.v0, &t.light0, &t.depth0},
                          {&t.u1, &t.v1, &t.light1, &t.depth1},
                          {&t.u2, &t.v2, &t.light2, &t.depth2}};
    for (auto& a : attrs) {
        *a[0] = attribute(-(300 << 16), 600 << 16);
        *a[1] = attribute(-(300 << 16), 600 << 16);
        *a[2] = rng.chance(70) ? static_cast<Fixed>(rng.range(0, (32 << 16) - 1)) : attribute(-(4 << 16), 36 << 16);
        *a[3] = tieProne ? tieDepth + static_cast<Fixed>(rng.range(-2, 2)) : attribute(1 << 16, 32767 << 16);
    }
    return t;
}

// Triangles of the shapes the fast rasterisers take apart: vertices on the
// frame's borders, nearly horizontal one-row edges, one or two rows with
// spans of every length around the block of eight, slivers, and vertices a
// few raw units beyond the frame (which must take the plain rasteriser's
// way). Attributes anywhere in the 32-bit range; either winding.
inline ScreenTriangle randomEdgeCaseTriangle(Rng& rng, int32_t width = 320, int32_t height = 240)
{
    const int32_t kW = width << 16, kH = height << 16;
    auto anywhere = [&](int32_t limit) { return static_cast<Fixed>(rng.range(0, limit)); };
    auto border = [&](int32_t limit) -> Fixed {
        switch (rng.range(0, 3)) {
        case 0: return 0;
        case 1: return limit;
        default: return static_cast<Fixed>(rng.chance(50) ? rng.range(0, 3) : limit - rng.range(0, 3));
        }
    };
    ScreenTriangle t;
    Fixed* xs[3] = {&t.x0, &t.x1, &t.x2};
    Fixed* ys[3] = {&t.y0, &t.y1, &t.y2};
    switch (rng.range(0, 4)) {
    case 0:  // on the borders
        for (int i = 0; i < 3; ++i) {
            *xs[i] = rng.chance(60) ? border(kW) : anywhere(kW);
            *ys[i] = rng.chance(60) ? border(kH) : anywhere(kH);
        }
        break;
    case 1: {  // an edge within a few raw units of horizontal, crossing a row
        const int32_t row = static_cast<int32_t>(rng.range(1, height - 1)) << 16;
        t.y0 = row - static_cast<int32_t>(rng.range(0, 2));
        t.y1 = row + static_cast<int32_t>(rng.range(0, 2));
        t.x0 = anywhere(kW);
        t.x1 = anywhere(kW);
        t.x2 = anywhere(kW);
        t.y2 = std::clamp<int32_t>(row + static_cast<int32_t>(rng.range(-(8 << 16), 8 << 16)), 0, kH);
        break;
    }
    case 2: {  // one or two rows, spans of 1 .. 40 pixels
        const int32_t left = static_cast<int32_t>(rng.range(0, std::max<int32_t>(width - 40, 0) << 16));
        const int32_t span = static_cast<int32_t>(rng.range(1, 40)) << 16;
        const int32_t top = static_cast<int32_t>(rng.range(0, (height - 4) << 16));
        t.x0 = left;
        t.y0 = top;
        t.x1 = left + static_cast<int32_t>(rng.range(0, 65535));
        t.y1 = top + static_cast<int32_t>(rng.range(1 << 16, 3 << 16));
        t.x2 = std::min(left + span + static_cast<int32_t>(rng.range(0, 65535)), kW);
        t.y2 = top + static_cast<int32_t>(rng.range(0, 3 << 16));
        break;
    }
    case 3: {  // a sliver
        for (int i = 0; i < 2; ++i) {
            *xs[i] = anywhere(kW);
            *ys[i] = anywhere(kH);
        }
        const auto f = static_cast<double>(rng.range(0, 1000)) / 1000.0;
        t.x2 = std::clamp<Fixed>(static_cast<Fixed>(t.x0 + f * (t.x1 - t.x0)) + static_cast<Fixed>(rng.range(-40000, 40000)), 0, kW);
        t.y2 = std::clamp<Fixed>(static_cast<Fixed>(t.y0 + f * (t.y1 - t.y0)) + static_cast<Fixed>(rng.range(-40000, 40000)), 0, kH);
        break;
    }
    default: {  // a vertex a few raw units beyond the frame, often on a pixel centre's row or column
        for (int i = 0; i < 3; ++i) {
            *xs[i] = anywhere(kW);
            *ys[i] = anywhere(kH);
        }
        const auto i = rng.range(0, 2);
        const auto beyond = static_cast<Fixed>(rng.range(1, 3));
        if (rng.chance(50)) {
            *xs[i] = rng.chance(50) ? -beyond : kW + beyond;
            if (rng.chance(50))
                *ys[i] = static_cast<Fixed>(rng.range(0, height)) << 16;
        } else {
            *ys[i] = rng.chance(50) ? -beyond : kH + beyond;
            if (rng.chance(50))
                *xs[i] = static_cast<Fixed>(rng.range(0, width)) << 16;
        }
        break;
    }
    }
    t = withEdgeCaseAttributes(rng, t);
    if (rng.chance(50))
        t = swappedWinding(t);
    return t;
}

// Triangles that touch every edge and corner of the frame, and triangles
// against its right edge down to the last row, whose every span, the last
// row's among them, ends in the last column after 1 .. 24 pixels: the block
// depth test of such a span reads past the frame's last entry into the tail.
inline std::vector<ScreenTriangle> frameEdgeTriangles(Rng& rng, int32_t width, int32_t height)
{
    const double w = width, h = height;
    std::vector<ScreenTriangle> out;
    for (const ScreenTriangle& t : {makeTriangle({0, 0}, {0, h}, {w, 0}), makeTriangle({w, 0}, {0, h}, {w, h}),
                                    makeTriangle({0, 0}, {0, h}, {w, h}), makeTriangle({0, 0}, {w, h}, {w, 0})})
        out.push_back(withEdgeCaseAttributes(rng, t));
    for (int i = 0; i < 8; ++i) {
        const double reach = std::min(w, 1 + static_cast<double>(rng.range(0, 23)) + rng.range(0, 65535) * kRaw);
        const double rows = std::min(h, 1 + static_cast<double>(rng.range(1, 3)) + rng.range(1, 65535) * kRaw);
        out.push_back(withEdgeCaseAttributes(rng, makeTriangle({w, h - rows}, {w - reach, h}, {w, h})));
    }
    return out;
}

// The cases one after the other, for holding the fast rasterisers to the
// plain ones: every 50th triangle a batch of frameEdgeTriangles, between them
// random triangles inside the frame (three in ten of them at a tie-prone
// depth), hostile ones and edge cases in turn.
class MixedTriangles {
public:
    MixedTriangles(int32_t width, int32_t height) : width_(width), height_(height) {}

    // Triangle i of the run.
    ScreenTriangle next(Rng& rng, int i)
    {
        if (edges_.empty() && i % 50 == 0)
            edges_ = frameEdgeTriangles(rng, width_, height_);
        if (!edges_.empty()) {
            const ScreenTriangle t = edges_.back();
            edges_.pop_back();
            return t;
        }
        switch (i % 3) {
        case 0: {
            ScreenTriangle t = randomScreenTriangle(rng, width_, height_);
            if (rng.chance(30)) {
                const auto d = static_cast<Fixed>((rng.range(100, 103) << 16) + rng.range(0, 300));
                t.depth0 = t.depth1 = t.depth2 = d;
            }
            return t;
        }
        case 1: return randomHostileTriangle(rng, width_, height_);
        default: return randomEdgeCaseTriangle(rng, width_, height_);
        }
    }

private:
    int32_t width_, height_;
    std::vector<ScreenTriangle> edges_;
};

}  // namespace halvane::raster_cases
