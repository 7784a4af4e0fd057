// The plain rasterisers: the scan state and its edge walkers, one set-up and
// row loop for the textured and the flat attribute sets, and their span
// loops, as the algorithm reads.
#include <algorithm>

#include "private/depth_block.h"
#include "private/raster_setup.h"
#include "private/scan_state.h"
#include "private/surface.h"
#include "3dengine/raster.h"

namespace halvane {

using namespace raster_internal;

namespace {

// The left edge's attributes in the scan state, in vertexAttribute's order
// (u, v, light, depth), their row steps and their gradients across x.
constexpr Fixed ScanState::*kLeftValue[4] = {&ScanState::leftU, &ScanState::leftV, &ScanState::leftLight,
                                             &ScanState::leftDepth};
constexpr Fixed ScanState::*kLeftStep[4] = {&ScanState::leftUStep, &ScanState::leftVStep,
                                            &ScanState::leftLightStep, &ScanState::leftDepthStep};
constexpr Fixed ScanState::*kPerPixel[4] = {&ScanState::uPerPixel, &ScanState::vPerPixel,
                                            &ScanState::lightPerPixel, &ScanState::depthPerPixel};

// A walker: the scan state's fields of its edge, the attributes it carries
// (kFirst .. kFirst + kAttributes - 1) and its way round the vertex ring.
struct RightSide {
    static constexpr int32_t ScanState::*vertex = &ScanState::rightVertex;
    static constexpr int32_t ScanState::*rows = &ScanState::rightRows;
    static constexpr Fixed ScanState::*x = &ScanState::rightX;
    static constexpr Fixed ScanState::*xStep = &ScanState::rightXStep;
    static constexpr int kFirst = 0, kAttributes = 0;
    static int32_t next(int32_t c) { return c == 0 ? 2 : c - 1; }  // 0 -> 2 -> 1 -> 0
};

template <int kFirstAttribute, int kAttributeCount>
struct LeftSide {
    static constexpr int32_t ScanState::*vertex = &ScanState::leftVertex;
    static constexpr int32_t ScanState::*rows = &ScanState::leftRows;
    static constexpr Fixed ScanState::*x = &ScanState::leftX;
    static constexpr Fixed ScanState::*xStep = &ScanState::leftXStep;
    static constexpr int kFirst = kFirstAttribute, kAttributes = kAttributeCount;
    static int32_t next(int32_t c) { return c == 2 ? 0 : c + 1; }  // 0 -> 1 -> 2 -> 0
};

using TexturedLeft = LeftSide<0, 4>;  // u, v, light, depth
using FlatLeft = LeftSide<3, 1>;      // depth

template <class Side>
void advanceEdge(ScanState& s)
{
    const ScreenTriangle& t = *s.triangle;
    const int32_t c = s.*Side::vertex;
    const int32_t n = Side::next(c);
    const int32_t rows = fixedCeil(vertexY(t, n)) - fixedCeil(vertexY(t, c));
    s.*Side::rows = rows;
    if (rows > 0) {  // a segment that reaches no new row is skipped
        EdgeValues<Side::kAttributes> edge, step;
        startEdge<Side::kFirst, Side::kAttributes, Quotient::Integer>(t, c, n, rows, &edge, &step);
        s.*Side::x = edge.x;
        s.*Side::xStep = step.x;
        for (int i = 0; i < Side::kAttributes; ++i) {
            s.*kLeftValue[Side::kFirst + i] = static_cast<Fixed>(edge.a[i]);
            s.*kLeftStep[Side::kFirst + i] = static_cast<Fixed>(step.a[i]);
        }
    }
    s.*Side::vertex = n;
}

// Brings a walker whose rows are used up onto its next segment that reaches a
// row. Returns false when it stands on the bottom vertex: the triangle is done.
template <class Side>
bool nextSegment(ScanState& s)
{
    do {
        if (s.*Side::vertex == s.bottomIndex)
            return false;
        advanceEdge<Side>(s);
    } while (s.*Side::rows <= 0);
    return true;
}

// The set-up and row loop of both plain rasterisers, the left edge carrying
// Left's attributes. drawSpan(scan, row, frameRow, depthRow, start, end, first,
// last) draws the pixels first .. last - 1 of the span from column start to
// end - 1 on row `row`: those on the frame (pixels left of it are stepped
// over, pixels right of it are not reached); it returns the number written. The scan state lives on the stack
// for the one call: nothing carries over from one triangle to the next.
template <class Left, class DrawSpan>
void drawPlain(const ScreenTriangle* triangle, const RasterTarget& target, RasterStats& stats, DrawSpan&& drawSpan)
{
    ScanState s;
    TrianglePlane plane;
    if (!beginTriangle(s, triangle, target.height, &plane))
        return;
    const ScreenTriangle& t = *triangle;
    for (int a = Left::kFirst; a < Left::kFirst + Left::kAttributes; ++a)
        s.*kPerPixel[a] =
            planeGradient(plane, vertexAttribute(t, 0, a), vertexAttribute(t, 1, a), vertexAttribute(t, 2, a));

    if (!nextSegment<RightSide>(s) || !nextSegment<Left>(s))
        return;
    stats.trianglesDrawn += target.countsDrawn;

    for (int32_t row = fixedCeil(plane.minY);; ++row) {
        // Last guard for a triangle that reaches beyond the frame (or the
        // window): a row below it ends the triangle, rows above it are
        // stepped over.
        if (row >= target.endRow)
            return;
        if (row >= target.firstRow) {
            const int32_t start = fixedCeil(s.leftX);
            const int32_t end = fixedCeil(s.rightX);
            const int32_t first = std::max<int32_t>(start, 0);
            const int32_t last = std::min<int32_t>(end, target.width);
            if (first < last) {
                if (first == 0 && target.firstColumn && row == target.firstRow)
                    target.firstColumn(target.context, nullptr);
                ++stats.spans;
                stats.pixelsTested += static_cast<uint32_t>(last - first);
                const int32_t fromOrigin = row - target.originRow;
                stats.pixelsWritten += drawSpan(s, row, target.frame + fromOrigin * target.stride,
                                                target.depth + fromOrigin * target.width, start, end, first, last);
            }
        }

        if (--s.rightRows > 0)
            s.rightX = wrapAdd(s.rightX, s.rightXStep);
        else if (!nextSegment<RightSide>(s))
            return;

        if (--s.leftRows > 0) {
            s.leftX = wrapAdd(s.leftX, s.leftXStep);
            for (int a = Left::kFirst; a < Left::kFirst + Left::kAttributes; ++a)
                s.*kLeftValue[a] = wrapAdd(s.*kLeftValue[a], s.*kLeftStep[a]);
        } else if (!nextSegment<Left>(s)) {
            return;
        }
    }
}

// Pixels first .. last - 1 of a row, the depth test with the 32-bit load:
// colour() gives a passing pixel's colour, step() moves the attributes other
// than depth on by one pixel. Returns the number of pixels written.
template <class Colour, class Step>
uint32_t drawPixelsPlain(uint16_t* frameRow, int16_t* depthRow, int32_t first, int32_t last, Fixed depth,
                         Fixed depthStep, Colour&& colour, Step&& step)
{
    uint32_t written = 0;
    for (int32_t x = first; x < last; ++x) {
        if (depth > loadDepthPair(&depthRow[x])) {
            frameRow[x] = colour();
            depthRow[x] = static_cast<int16_t>(depth >> 16);
            ++written;
        }
        step();
        depth = wrapAdd(depth, depthStep);
    }
    return written;
}

// The textured attributes of a span's pixel first, from its left edge and
// its first column start.
struct SpanValues {
    Fixed u, v, light, depth;
};

SpanValues spanValues(const ScanState& s, int32_t start, int32_t first)
{
    // Distance from the left edge to the first pixel's centre, 0 <= p < 65536.
    const int32_t p = static_cast<int32_t>(static_cast<int64_t>(start) * 65536 - s.leftX);
    SpanValues a{wrapAdd(s.leftU, fixedMul(p, s.uPerPixel)), wrapAdd(s.leftV, fixedMul(p, s.vPerPixel)),
                 wrapAdd(s.leftLight, fixedMul(p, s.lightPerPixel)), wrapAdd(s.leftDepth, fixedMul(p, s.depthPerPixel))};
    // Pixels left of the screen, stepped over as if drawn: every attribute
    // advances by one step per pixel in wrapping arithmetic, so n steps are
    // one multiplication.
    if (const int32_t skipped = first - start) {
        a.u = wrapAdd(a.u, wrapMul(skipped, s.uPerPixel));
        a.v = wrapAdd(a.v, wrapMul(skipped, s.vPerPixel));
        a.light = wrapAdd(a.light, wrapMul(skipped, s.lightPerPixel));
        a.depth = wrapAdd(a.depth, wrapMul(skipped, s.depthPerPixel));
    }
    return a;
}

// Integer parts of u and v, wrapped as one index into the 256 x 256 block.
uint32_t texelIndex(Fixed u, Fixed v)
{
    return (static_cast<uint32_t>(u >> 16) + (static_cast<uint32_t>(v >> 16) << 8)) & 0xFFFFu;
}

uint32_t drawTexturedSpanPlain(const ScanState& s, uint16_t* frameRow, int16_t* depthRow, int32_t start, int32_t first,
                               int32_t last, const uint8_t* texels, const uint16_t* shades)
{
    SpanValues a = spanValues(s, start, first);
    return drawPixelsPlain(
        frameRow, depthRow, first, last, a.depth, s.depthPerPixel,
        [&] { return shades[shadeRow(a.light) * 256 + texels[texelIndex(a.u, a.v)]]; },
        [&] {
            a.u = wrapAdd(a.u, s.uPerPixel);
            a.v = wrapAdd(a.v, s.vPerPixel);
            a.light = wrapAdd(a.light, s.lightPerPixel);
        });
}

// The texture coordinates of pixel i of a span of `count` pixels from column
// start on row y of a perspective surface: the division at i itself, or
// (every run) the value stepped from the division that starts i's run toward
// the one that ends it.
void perspectiveTexel(const PerspectivePlanes& planes, int32_t y, int32_t start, int32_t count, int32_t i,
                      PerspectiveDivision division, Fixed* u, Fixed* v)
{
    const PerspectiveRow row = perspectiveRow(planes, y);
    if (division == PerspectiveDivision::everyPixel) {
        perspectiveDivide(planes, row, start + i, u, v);
        return;
    }
    const int32_t a = i - i % kPerspectiveRun;
    const int32_t b = perspectiveRunEnd(a, count);
    Fixed ua, va, ub, vb;
    perspectiveDivide(planes, row, start + a, &ua, &va);
    if (b == a) {
        *u = ua;
        *v = va;
        return;
    }
    perspectiveDivide(planes, row, start + b, &ub, &vb);
    *u = wrapAdd(ua, wrapMul(i - a, perspectiveStep(ua, ub, b - a)));
    *v = wrapAdd(va, wrapMul(i - a, perspectiveStep(va, vb, b - a)));
}

// A span of a surface: the textured span with each option in turn. A pixel
// that passes the depth test reads its texel (at perspective coordinates on
// a perspective surface); a cut-out texel leaves the pixel and its entry as
// they are. Otherwise the colour is the shade (or fog table) entry of the
// texel, on the pixel's fog level, laid over the pixel by the blend mode, and
// an opaque surface stores the depth's integer part.
uint32_t drawSurfaceSpanPlain(const ScanState& s, const SurfaceTriangle& st, const SurfaceDraw& surface,
                              const PerspectivePlanes& planes, PerspectiveDivision division, int32_t y,
                              uint16_t* frameRow, int16_t* depthRow, int32_t start, int32_t end, int32_t first,
                              int32_t last)
{
    SpanValues a = spanValues(s, start, first);
    uint32_t written = 0;
    for (int32_t x = first; x < last; ++x) {
        if (a.depth > loadDepthPair(&depthRow[x])) {
            Fixed u = a.u, v = a.v;
            if (surface.perspective)
                perspectiveTexel(planes, y, start, end - start, x - start, division, &u, &v);
            const uint8_t texel = st.texels[texelIndex(u, v)];
            if (!surface.cutout || texel != surface.cutoutIndex) {
                const auto entry = static_cast<uint16_t>(a.depth >> 16);
                const uint32_t fog = surface.fog ? surface.fogOffsets[entry] : 0;
                const uint16_t colour = surface.shades[fog + shadeRow(a.light) * 256 + texel];
                switch (surface.blend) {
                case BlendMode::opaque: frameRow[x] = colour; break;
                case BlendMode::blend: frameRow[x] = blendHalf(colour, frameRow[x]); break;
                case BlendMode::add: frameRow[x] = blendAdd(colour, frameRow[x]); break;
                }
                if (surface.blend == BlendMode::opaque)
                    depthRow[x] = static_cast<int16_t>(entry);
                ++written;
            }
        }
        a.u = wrapAdd(a.u, s.uPerPixel);
        a.v = wrapAdd(a.v, s.vPerPixel);
        a.light = wrapAdd(a.light, s.lightPerPixel);
        a.depth = wrapAdd(a.depth, s.depthPerPixel);
    }
    return written;
}

uint32_t drawFlatSpanPlain(const ScanState& s, uint16_t* frameRow, int16_t* depthRow, int32_t start, int32_t first,
                           int32_t last, uint16_t colour)
{
    // The first pixel takes the left edge's depth itself, with no correction
    // for the distance from the edge to the pixel's centre.
    const Fixed depthStep = s.depthPerPixel;
    const Fixed depth = wrapAdd(s.leftDepth, wrapMul(first - start, depthStep));
    return drawPixelsPlain(
        frameRow, depthRow, first, last, depth, depthStep, [colour] { return colour; }, [] {});
}

}  // namespace

void advanceRightEdge(ScanState& scan)
{
    advanceEdge<RightSide>(scan);
}

void advanceLeftEdge(ScanState& scan)
{
    advanceEdge<TexturedLeft>(scan);
}

void advanceFlatLeftEdge(ScanState& scan)
{
    advanceEdge<FlatLeft>(scan);
}

PerspectivePlanes perspectivePlanes(const SurfaceTriangle& s, double dAk, double dBk, double reciprocal)
{
    const ScreenTriangle& t = s.t;
    const double k = 1.0 / 65536.0;
    const float ak = static_cast<float>(dAk), bk = static_cast<float>(dBk), r = static_cast<float>(reciprocal);
    const auto ck = static_cast<float>(static_cast<double>(wrapSub(t.x0, t.x2)) * k);
    const auto dk = static_cast<float>(static_cast<double>(wrapSub(t.x1, t.x2)) * k);
    const Fixed u[3] = {t.u0, t.u1, t.u2}, v[3] = {t.v0, t.v1, t.v2};
    float values[3][3];  // [plane][vertex]
    for (int i = 0; i < 3; ++i) {
        values[0][i] = 1.0f * s.q[i];
        values[1][i] = static_cast<float>(u[i]) * s.q[i];
        values[2][i] = static_cast<float>(v[i]) * s.q[i];
    }
    PerspectivePlanes p;
    for (int a = 0; a < 3; ++a) {
        const float d02 = values[a][0] - values[a][2], d12 = values[a][1] - values[a][2];
        p.at2[a] = values[a][2];
        p.perX[a] = (d02 * ak - d12 * bk) * r;
        p.perY[a] = (d12 * ck - d02 * dk) * r;
    }
    p.x2 = static_cast<float>(static_cast<double>(t.x2) * k);
    p.y2 = static_cast<float>(static_cast<double>(t.y2) * k);
    return p;
}

namespace raster_internal {

bool beginTriangle(ScanState& s, const ScreenTriangle* triangle, int32_t height, TrianglePlane* plane)
{
    s.triangle = triangle;
    const ScreenTriangle& t = *triangle;

    // Top and bottom vertex: strict comparisons, so the lowest index wins a
    // tie. Both indices start at 0 so that a triangle lying wholly below the
    // frame (no y under its height) or above it (no y over 0) still leaves
    // them defined; such a triangle reaches no row of the frame.
    s.topIndex = 0;
    s.bottomIndex = 0;
    Fixed minY = height << 16;
    Fixed maxY = 0;
    for (int i = 0; i < 3; ++i) {
        const Fixed y = vertexY(t, i);
        if (y < minY) {
            s.topIndex = i;
            minY = y;
        }
        if (y > maxY) {
            s.bottomIndex = i;
            maxY = y;
        }
    }
    s.leftVertex = s.topIndex;
    s.rightVertex = s.topIndex;

    plane->dA = wrapSub(t.y1, t.y2);
    plane->dB = wrapSub(t.y0, t.y2);
    const double det = determinant(t, plane->dA, plane->dB);
    if (det == 0.0)
        return false;
    plane->reciprocal = 1.0 / det;
    plane->minY = minY;
    return true;
}

void drawTexturedTrianglePlain(const ScreenTriangle* triangle, const RasterTarget& target, const uint8_t* texels,
                               const uint16_t* shades, RasterStats& stats)
{
    drawPlain<TexturedLeft>(triangle, target, stats,
                            [texels, shades](const ScanState& s, int32_t, uint16_t* frameRow, int16_t* depthRow,
                                             int32_t start, int32_t, int32_t first, int32_t last) {
                                return drawTexturedSpanPlain(s, frameRow, depthRow, start, first, last, texels, shades);
                            });
}

void drawSurfaceTrianglePlain(const ScreenTriangle* triangle, int32_t level, const RasterTarget& target,
                              const SurfaceDraw& surface, RasterStats& stats, PerspectiveDivision division)
{
    const SurfaceTriangle st = surfaceTriangle(*triangle, level, surface);
    PerspectivePlanes planes{};
    if (surface.perspective) {
        const ScreenTriangle& t = st.t;
        const double k = 1.0 / 65536.0;
        const int32_t dA = wrapSub(t.y1, t.y2), dB = wrapSub(t.y0, t.y2);
        planes = perspectivePlanes(st, static_cast<double>(dA) * k, static_cast<double>(dB) * k,
                                   1.0 / determinant(t, dA, dB));
    }
    drawPlain<TexturedLeft>(&st.t, target, stats,
                            [&](const ScanState& s, int32_t y, uint16_t* frameRow, int16_t* depthRow, int32_t start,
                                int32_t end, int32_t first, int32_t last) {
                                return drawSurfaceSpanPlain(s, st, surface, planes, division, y, frameRow, depthRow,
                                                            start, end, first, last);
                            });
}

void drawFlatTrianglePlain(const ScreenTriangle* triangle, const RasterTarget& target, uint32_t colour,
                           RasterStats& stats)
{
    const auto pixel = static_cast<uint16_t>(colour);  // the low 16 bits
    drawPlain<FlatLeft>(triangle, target, stats,
                        [pixel](const ScanState& s, int32_t, uint16_t* frameRow, int16_t* depthRow, int32_t start,
                                int32_t, int32_t first, int32_t last) {
                            return drawFlatSpanPlain(s, frameRow, depthRow, start, first, last, pixel);
                        });
}

}  // namespace raster_internal

}  // namespace halvane
