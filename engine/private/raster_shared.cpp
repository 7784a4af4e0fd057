// The out-of-line pieces shared by the two rasterisers: the plane gradient,
// the confinement of a one-row edge too steep for 32 bits, and the depth test
// of a block of eight with a tie.
#include "3dengine/raster.h"

#include <algorithm>

#include "depth_block.h"
#include "raster_setup.h"

namespace halvane {

namespace raster_internal {

int32_t planeGradient(const TrianglePlane& plane, Fixed a0, Fixed a1, Fixed a2)
{
    const double k = 1.0 / 65536.0;
    return gradientAcross(wrapSub(a0, a2), wrapSub(a1, a2), static_cast<double>(plane.dA) * k,
                          static_cast<double>(plane.dB) * k, plane.reciprocal);
}

Fixed EdgeSegment::confinedX(Fixed xc, Fixed xn, int64_t wideStep) const
{
    const int64_t x = xc + ((static_cast<int64_t>(p) * wideStep) >> 16);
    return static_cast<Fixed>(std::clamp<int64_t>(x, std::min(xc, xn), std::max(xc, xn)));
}

namespace {

template <bool kAllKeep>
uint32_t blockPassesWithTies(const int16_t* entries, const uint32_t* depths, uint32_t valid, uint32_t keeps)
{
    DepthPair pair(entries);
    uint32_t pass = 0;
    for (int j = 0; j < 8 && (valid >> j & 1); ++j) {
        if (pair.passes(entries[j], depths[j])) {
            pass |= 1u << j;
            if (kAllKeep || (keeps >> j & 1))
                pair.store(depths[j]);
        }
    }
    return pass;
}

}  // namespace

uint32_t spanBlockPassesWithTies(const int16_t* entries, const uint32_t* depths, uint32_t valid)
{
    return blockPassesWithTies<true>(entries, depths, valid, 0xFFu);
}

uint32_t spanBlockPassesKeeping(const int16_t* entries, const uint32_t* depths, uint32_t valid, uint32_t keeps)
{
    return blockPassesWithTies<false>(entries, depths, valid, keeps);
}

}  // namespace raster_internal

}  // namespace halvane
