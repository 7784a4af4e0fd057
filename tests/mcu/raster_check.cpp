// The fast rasterisers against the plain ones on the core itself: the same
// random, hostile and edge-case triangles as the desktop tests, drawn both
// ways over depth buffers full of ties, whole frames and strips (a window of
// rows in a buffer that begins at its first row), at several frame sizes.
// On a core without double-precision hardware the fast set-up takes its
// integer forms, which no desktop build compiles: here they meet the plain
// rasteriser's double arithmetic on the same inputs. Prints one line per
// size and exits 1 at the first difference, naming the triangle.
#include <bit>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <3dengine/raster.h>

#include "baremetal/mcu.h"
#include "private/depth_buffer.h"
#include "private/raster_setup.h"
#include "private/scan_state.h"
#include "raster_cases.h"
#include "splitmix.h"

using namespace halvane;
using namespace halvane::raster_cases;
using halvane::mcu::Line;
using halvane::raster_internal::RasterTarget;

namespace {

// A frame and its depth buffer (a 0 in front, kDepthTail entries after),
// rows of stride pixels, sentinels past the width.
struct Surface {
    int32_t width, height, stride;
    std::vector<uint16_t> frame;
    std::vector<int16_t> depthStorage;

    Surface(int32_t w, int32_t h, int32_t s)
        : width(w), height(h), stride(s), frame(static_cast<size_t>(s) * static_cast<size_t>(h), 0x5A5A),
          depthStorage(static_cast<size_t>(w) * static_cast<size_t>(h) + 1 + kDepthTail, 0)
    {
    }
    int16_t* depth() { return depthStorage.data() + 1; }
    RasterTarget target(int32_t firstRow, int32_t endRow, int32_t originRow)
    {
        return RasterTarget{frame.data(), stride, depth(), width, height, firstRow, endRow, true, nullptr, nullptr,
                            originRow};
    }
    bool operator==(const Surface& o) const { return frame == o.frame && depthStorage == o.depthStorage; }
};

// Entries that tie with the depths the cases favour (100..103), neighbours
// of any fraction, and the rest anywhere; the guard in front stays 0.
void fillTieProne(Rng& rng, Surface& a, Surface& b)
{
    const size_t entries = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
    for (size_t i = 0; i < entries; ++i)
        a.depth()[i] = b.depth()[i] = static_cast<int16_t>(rng.chance(50)   ? rng.range(100, 103)
                                                           : rng.chance(50) ? rng.range(0, 300)
                                                                            : rng.range(-32768, 32767));
}

struct Size {
    int32_t width, height, stride;
    int triangles;
    int32_t stripRows;  // 0: whole frames; else windows of this many rows in a strip-sized buffer
};

const Size kSizes[] = {
    {16, 16, 19, 1500, 0},   {317, 203, 320, 1500, 0}, {320, 240, 320, 3000, 0}, {640, 480, 643, 400, 0},
    {4096, 16, 4100, 300, 0}, {16, 4096, 16, 300, 0},  {320, 240, 320, 1500, 40}, {333, 111, 333, 1500, 7},
};

// saturateToInt32 (an instruction where the core converts doubles itself)
// against the conversion it stands for, at the ends of the range, beside
// them and for the values that are not numbers.
bool conversionSaturates()
{
    const double values[] = {0.0, -0.0, 0.75, -0.75, 2147483647.0, 2147483647.75, 2147483648.0, 1e300,
                             -2147483648.0, -2147483648.75, -2147483649.0, -1e300, 1.0 / 0.0, -1.0 / 0.0,
                             std::bit_cast<double>(0x7FF8000000000000ull), std::bit_cast<double>(0xFFF0000000000001ull)};
    const int32_t expected[] = {0, 0, 0, 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                                INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, 0, 0};
    for (size_t i = 0; i < std::size(values); ++i)
        if (raster_internal::saturateToInt32(values[i]) != expected[i]) {
            Line() << "raster_check: saturateToInt32 of value " << uint64_t(i) << " is not the saturated one";
            return false;
        }
    return true;
}

}  // namespace

int main()
{
    if (!conversionSaturates())
        return 1;
    Rng rng{20260108};
    std::vector<uint8_t> texels(256 * 256);
    std::vector<uint16_t> shades(32 * 256);
    for (uint8_t& t : texels)
        t = static_cast<uint8_t>(rng.next());
    for (uint16_t& s : shades)
        s = static_cast<uint16_t>(rng.next());
    long total = 0;
    for (const Size& size : kSizes) {
        // A strip-sized buffer holds stripRows rows; the triangles are those
        // of the whole frame, each drawn into the window of a strip.
        const int32_t rows = size.stripRows ? size.stripRows : size.height;
        auto fast = std::make_unique<Surface>(size.width, rows, size.stride);
        auto plain = std::make_unique<Surface>(size.width, rows, size.stride);
        MixedTriangles cases(size.width, size.height);
        RasterStats fastStats{}, plainStats{};
        for (int i = 0; i < size.triangles; ++i) {
            if (i % 300 == 0)
                fillTieProne(rng, *fast, *plain);
            const ScreenTriangle t = cases.next(rng, i);
            int32_t firstRow = 0, endRow = size.height;
            if (size.stripRows) {
                firstRow = static_cast<int32_t>(rng.range(0, (size.height - 1) / size.stripRows)) * size.stripRows;
                endRow = firstRow + size.stripRows < size.height ? firstRow + size.stripRows : size.height;
            }
            const RasterTarget fastTarget = fast->target(firstRow, endRow, size.stripRows ? firstRow : 0);
            const RasterTarget plainTarget = plain->target(firstRow, endRow, size.stripRows ? firstRow : 0);
            // The fast target says it is the full frame where it is.
            RasterTarget f = fastTarget, p = plainTarget;
            f.height = p.height = size.height;
            const auto colour = static_cast<uint32_t>(rng.next());
            if (i % 4 != 0) {
                raster_internal::drawTexturedTriangleIn(&t, f, texels.data(), shades.data(), fastStats);
                raster_internal::drawTexturedTrianglePlain(&t, p, texels.data(), shades.data(), plainStats);
            } else {
                raster_internal::drawFlatTriangleIn(&t, f, colour, fastStats);
                raster_internal::drawFlatTrianglePlain(&t, p, colour, plainStats);
            }
            if (!(*fast == *plain)) {
                Line() << "raster_check: " << uint64_t(size.width) << "x" << uint64_t(size.height) << " rows "
                       << uint64_t(firstRow) << ".." << uint64_t(endRow) << ": triangle " << uint64_t(i)
                       << " differs from the plain rasteriser's";
                return 1;
            }
        }
        if (fastStats.pixelsWritten != plainStats.pixelsWritten || fastStats.spans != plainStats.spans) {
            Line() << "raster_check: " << uint64_t(size.width) << "x" << uint64_t(size.height)
                   << ": the statistics differ";
            return 1;
        }
        total += size.triangles;
        Line line;
        line << "raster_check: " << uint64_t(size.width) << "x" << uint64_t(size.height) << " stride "
             << uint64_t(size.stride);
        if (size.stripRows)
            line << " in strips of " << uint64_t(size.stripRows) << " rows";
        line << ": " << uint64_t(size.triangles) << " triangles, " << uint64_t(fastStats.pixelsWritten)
             << " pixels written, identical";
    }
    Line() << "raster_check: " << uint64_t(total) << " triangles identical on " << mcu::coreName();
    return 0;
}
