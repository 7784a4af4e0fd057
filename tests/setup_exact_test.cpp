// The triangle set-up's forms for cores whose double precision is software:
// each gives what the form it stands for gives, on every input it is used
// for.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include <3dengine/fixed.h>

#include "private/exact_plane.h"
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

// The double of a significand and exponent.
double valueOf(const Significand& s)
{
    return std::ldexp(static_cast<double>(s.significand), s.exponent);
}

// A random value of up to `bits` bits in magnitude, of either sign, small ones
// as likely as large.
int32_t anyUpTo(Rng& rng, int bits)
{
    const int64_t limit = int64_t{1} << rng.range(0, bits);
    return static_cast<int32_t>(rng.range(-limit, limit));
}

// roundTo53 is the conversion of an integer to the nearest double: below
// 2^53, at the powers of two and every tie pattern above, and at random.
TEST(SetupExact, RoundingToFiftyThreeBitsIsTheConversionToDouble)
{
    auto check = [](int64_t v) {
        ASSERT_EQ(roundTo53(v), static_cast<int64_t>(static_cast<double>(v))) << v;
        ASSERT_EQ(roundTo53(-v), static_cast<int64_t>(static_cast<double>(-v))) << -v;
    };
    for (int width = 50; width < 62; ++width) {
        const int64_t top = int64_t{1} << width;
        const int64_t half = width > 53 ? int64_t{1} << (width - 54) : 0;
        for (int64_t v : {top - 1, top, top + 1, top + half, top + 2 * half, top + 3 * half, top + half - 1,
                          top + half + 1, 2 * top - 1})
            check(v);
    }
    Rng rng{53};
    for (int i = 0; i < 1000000; ++i)
        check(static_cast<int64_t>(rng.next() >> rng.range(2, 63)));
}

// The determinant, its reciprocal and the gradients across x, each held to
// the double form it stands for, for triangles inside frames of every size
// from 16 to 4096 pixels a side (16.16 positions up to 2^28) and attribute
// differences of every magnitude, the 32-bit ends among them.
TEST(SetupExact, PlaneInIntegersIsTheDoubleForm)
{
    Rng rng{20260106};
    int checked = 0, saturated = 0;
    for (int i = 0; i < 1500000; ++i) {
        const int positionBits = static_cast<int>(rng.range(4, 28));
        ScreenTriangle t{};
        t.x0 = anyUpTo(rng, positionBits);
        t.y0 = anyUpTo(rng, positionBits);
        t.x1 = anyUpTo(rng, positionBits);
        t.y1 = anyUpTo(rng, positionBits);
        t.x2 = anyUpTo(rng, positionBits);
        t.y2 = anyUpTo(rng, positionBits);
        // Now and then a sliver: the third corner on or beside the line.
        if (rng.chance(10)) {
            t.x2 = t.x0 + (t.x1 - t.x0) / 2 + static_cast<int32_t>(rng.range(-2, 2));
            t.y2 = t.y0 + (t.y1 - t.y0) / 2 + static_cast<int32_t>(rng.range(-2, 2));
        }
        const int32_t dA = wrapSub(t.y1, t.y2), dB = wrapSub(t.y0, t.y2);
        const int32_t x02 = wrapSub(t.x0, t.x2), x12 = wrapSub(t.x1, t.x2);
        const double det = determinant(t, dA, dB);
        const int64_t exact = exactDeterminant(x02, x12, dA, dB);
        ASSERT_EQ(std::ldexp(static_cast<double>(exact), -32), det) << i;
        if (det == 0.0)
            continue;
        Significand r = reciprocalOf(exact);
        r.exponent += 32;
        const double reciprocal = 1.0 / det;
        ASSERT_EQ(valueOf(r), reciprocal) << i;
        const ExactPlane plane = exactPlane(dA, dB, r);
        const double dAk = static_cast<double>(dA) / 65536.0, dBk = static_cast<double>(dB) / 65536.0;
        for (int a = 0; a < 4; ++a) {
            const int bits = static_cast<int>(rng.range(0, 32));
            const int32_t d02 = bits == 32 ? rng.raw() : anyUpTo(rng, bits);
            const int32_t d12 = rng.chance(20) ? d02 : bits == 32 ? rng.raw() : anyUpTo(rng, bits);
            const int32_t expected = gradientAcross(d02, d12, dAk, dBk, reciprocal);
            ASSERT_EQ(exactGradient(plane, d02, d12), expected) << i << " " << d02 << " " << d12;
            saturated += expected == INT32_MAX || expected == INT32_MIN;
            ++checked;
        }
    }
    EXPECT_GT(saturated, 1000) << "too few gradients beyond 32 bits";
    EXPECT_GT(checked, 4000000);
}

// Every small triangle (corners within 3 pixels of the origin in steps of a
// quarter pixel, and a sixteenth of a pixel apart) with the attribute
// differences of a grid: gradients that are whole numbers or lie within a
// rounding of one are common here, which is where a truncation could differ.
TEST(SetupExact, SmallTrianglesWithWholeGradientsAreTheDoubleForm)
{
    const int32_t steps[] = {-196608, -49152, -16384, -4096, -1, 0, 1, 4096, 16384, 65536, 196608};
    const int32_t differences[] = {-1 << 20, -65536, -3, -1, 0, 1, 2, 65536, 98304, 131072, 1 << 24, INT32_MAX};
    int checked = 0;
    for (int32_t x1 : steps)
        for (int32_t y1 : steps)
            for (int32_t x2 : steps)
                for (int32_t y2 : steps) {
                    const ScreenTriangle t{0, 0, x1, y1, x2, y2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
                    const int32_t dA = y1 - y2, dB = -y2;
                    const double det = determinant(t, dA, dB);
                    const int64_t exact = exactDeterminant(-x2, x1 - x2, dA, dB);
                    ASSERT_EQ(std::ldexp(static_cast<double>(exact), -32), det);
                    if (det == 0.0)
                        continue;
                    Significand r = reciprocalOf(exact);
                    r.exponent += 32;
                    const double reciprocal = 1.0 / det;
                    ASSERT_EQ(valueOf(r), reciprocal);
                    const ExactPlane plane = exactPlane(dA, dB, r);
                    for (int32_t d02 : differences)
                        for (int32_t d12 : differences) {
                            ASSERT_EQ(exactGradient(plane, d02, d12),
                                      gradientAcross(d02, d12, dA / 65536.0, dB / 65536.0, reciprocal))
                                << x1 << " " << y1 << " " << x2 << " " << y2 << ": " << d02 << " " << d12;
                            ++checked;
                        }
                }
    EXPECT_GT(checked, 1000000);
}

// The product of the gradient's numerator and the reciprocal, truncated, is
// the double form's where the value lies within a few units of its last
// bit of a whole number (where rounding decides the integer part), at the
// ends of the 32-bit range and of the exponents, and for values far below 1.
TEST(SetupExact, ProductsNextToWholeNumbersTruncateAsTheDoubleForm)
{
    auto check = [](int64_t n, const Significand& r) {
        for (const int64_t m : {n, -n})
            ASSERT_EQ(truncatedProduct(m, r), saturateToInt32(std::ldexp(static_cast<double>(m), -16) * valueOf(r)))
                << m << " * " << r.significand << " * 2^" << r.exponent;
    };
    Rng rng{20260107};
    int checked = 0;
    for (int i = 0; i < 400000; ++i) {
        const Significand r{static_cast<int64_t>((uint64_t{1} << 52) | (rng.next() >> 12)),
                            static_cast<int32_t>(rng.range(-134, 8))};
        // A whole number of any size up to the top of the range, and the
        // numerator that brings the value next to it.
        const int64_t whole = i % 7 == 0 ? INT32_MAX - rng.range(0, 2) : rng.range(0, int64_t{1} << rng.range(0, 31));
        const double n0 = std::ldexp(static_cast<double>(whole), 16) / valueOf(r);
        if (!(n0 >= 1.0 && n0 < 0x1p61))
            continue;
        const auto base = static_cast<int64_t>(n0);
        // n must be a double's value: steps of its last bit.
        const int width = 64 - std::countl_zero(static_cast<uint64_t>(base));
        const int64_t unit = width > 53 ? int64_t{1} << (width - 53) : 1;
        for (int64_t k = -3; k <= 3; ++k) {
            const int64_t n = (base / unit + k) * unit;
            if (n > 0) {
                check(n, r);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 1000000);
    // Values far below 1, and the smallest numerators with the largest
    // exponents.
    for (int32_t exponent = -160; exponent <= 40; ++exponent)
        for (int64_t n : {int64_t{1}, int64_t{65535}, int64_t{65536}, (int64_t{1} << 53) - 1, int64_t{1} << 60})
            check(n, Significand{(int64_t{1} << 53) - 1, exponent});
}

// The reciprocal is the correctly rounded one for significands at both ends
// of their range and next to the powers of two, and at random.
TEST(SetupExact, ReciprocalIsCorrectlyRounded)
{
    auto check = [](int64_t v) {
        ASSERT_EQ(valueOf(reciprocalOf(v)), 1.0 / static_cast<double>(v)) << v;
        ASSERT_EQ(valueOf(reciprocalOf(-v)), -1.0 / static_cast<double>(v)) << v;
    };
    for (int64_t v = 1; v < 5000; ++v)
        check(v);
    // (At most 53 significant bits, as every determinant has.)
    for (int width = 7; width <= 52; ++width)
        for (int64_t offset = -70; offset <= 70; ++offset)
            check((int64_t{1} << width) + offset);
    for (int64_t offset = 1; offset <= 70; ++offset)
        check((int64_t{1} << 53) - offset);
    Rng rng{1105};
    for (int i = 0; i < 2000000; ++i)
        check(static_cast<int64_t>(rng.next() >> rng.range(11, 63)) | 1);
}

}  // namespace
