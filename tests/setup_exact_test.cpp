// The triangle set-up's forms for cores whose double precision is software:
// each gives what the form it stands for gives, on every input it is used
// for.
#include <gtest/gtest.h>

#include <cstdint>

#include <3dengine/fixed.h>

#include "private/raster_setup.h"
#include "splitmix.h"

using namespace halvane;
using namespace halvane::raster_internal;

namespace {

// An edge's step of two rows or more, both ways (the double quotient
// converted to 32 bits, and 32-bit divisions), is fixedDiv for
// 65536 < b <= 2^28: the ends of both ranges, divisors just past 1.0 (the
// largest quotients), powers of two, and random pairs of every magnitude.
TEST(SetupExact, EdgeQuotientsAreFixedDiv)
{
    auto check = [](int32_t a, int32_t b) {
        const Fixed expected = fixedDiv(a, b);
        ASSERT_EQ(fixedDivNarrow(a, b), expected) << a << " / " << b;
        ASSERT_EQ(fixedDivExactOverOne(a, static_cast<double>(b)), expected) << a << " / " << b;
    };
    const int32_t dividends[] = {0, 1, -1, 65535, -65536, 0x7fffffff, INT32_MIN, INT32_MIN + 1, 123456789, -987654321};
    const int32_t divisors[] = {65537, 65538, 131071, 131072, 1 << 20, (1 << 28) - 1, 1 << 28, 0x0123457};
    for (int32_t a : dividends)
        for (int32_t b : divisors)
            check(a, b);
    Rng rng{20260105};
    for (int i = 0; i < 2000000; ++i) {
        const int shift = static_cast<int>(rng.range(0, 31));
        check(static_cast<int32_t>(rng.raw() >> shift),
              static_cast<int32_t>(rng.range(65537, int64_t{1} << rng.range(17, 28))));
    }
}

}  // namespace
