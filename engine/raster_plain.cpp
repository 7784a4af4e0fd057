// The plain rasterisers: the scan state and its edge walkers, one set-up and
// row loop for the textured and the flat attribute sets, and their span
// loops, as the algorithm reads.
#include <algorithm>

#include "private/depth_block.h"
#include "private/raster_setup.h"
#include "private/scan_state.h"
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
// Left's attributes. drawSpan(scan, frameRow, depthRow, start, first, last) draws
// the pixels first .. last - 1 of a span from column start: those on the
// frame (pixels left of it are stepped over, pixels right of it are not
// reached); it returns the number written. The scan state lives on the stack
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
                stats.pixelsWritten += drawSpan(s, target.frame + fromOrigin * target.stride,
                                                target.depth + fromOrigin * target.width, start, first, last);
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

uint32_t drawTexturedSpanPlain(const ScanState& s, uint16_t* frameRow, int16_t* depthRow, int32_t start, int32_t first,
                               int32_t last, const uint8_t* texels, const uint16_t* shades)
{
    // Distance from the left edge to the first pixel's centre, 0 <= p < 65536.
    const int32_t p = static_cast<int32_t>(static_cast<int64_t>(start) * 65536 - s.leftX);
    Fixed u = wrapAdd(s.leftU, fixedMul(p, s.uPerPixel));
    Fixed v = wrapAdd(s.leftV, fixedMul(p, s.vPerPixel));
    Fixed light = wrapAdd(s.leftLight, fixedMul(p, s.lightPerPixel));
    Fixed depth = wrapAdd(s.leftDepth, fixedMul(p, s.depthPerPixel));
    // Pixels left of the screen, stepped over as if drawn: every attribute
    // advances by one step per pixel in wrapping arithmetic, so n steps are
    // one multiplication.
    if (const int32_t skipped = first - start) {
        u = wrapAdd(u, wrapMul(skipped, s.uPerPixel));
        v = wrapAdd(v, wrapMul(skipped, s.vPerPixel));
        light = wrapAdd(light, wrapMul(skipped, s.lightPerPixel));
        depth = wrapAdd(depth, wrapMul(skipped, s.depthPerPixel));
    }
    return drawPixelsPlain(
        frameRow, depthRow, first, last, depth, s.depthPerPixel,
        [&] {
            // Integer parts of u and v, wrapped as one index into the 256 x 256 block.
            const uint32_t texel = (static_cast<uint32_t>(u >> 16) + (static_cast<uint32_t>(v >> 16) << 8)) & 0xFFFFu;
            return shades[shadeRow(light) * 256 + texels[texel]];
        },
        [&] {
            u = wrapAdd(u, s.uPerPixel);
            v = wrapAdd(v, s.vPerPixel);
            light = wrapAdd(light, s.lightPerPixel);
        });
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
                            [texels, shades](const ScanState& s, uint16_t* frameRow, int16_t* depthRow, int32_t start,
                                             int32_t first, int32_t last) {
                                return drawTexturedSpanPlain(s, frameRow, depthRow, start, first, last, texels, shades);
                            });
}

void drawFlatTrianglePlain(const ScreenTriangle* triangle, const RasterTarget& target, uint32_t colour,
                           RasterStats& stats)
{
    const auto pixel = static_cast<uint16_t>(colour);  // the low 16 bits
    drawPlain<FlatLeft>(triangle, target, stats,
                        [pixel](const ScanState& s, uint16_t* frameRow, int16_t* depthRow, int32_t start, int32_t first,
                                int32_t last) {
                            return drawFlatSpanPlain(s, frameRow, depthRow, start, first, last, pixel);
                        });
}

}  // namespace raster_internal

}  // namespace halvane
