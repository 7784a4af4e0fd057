#include <3dengine/detmath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

using namespace halvane;

namespace {

// Distance in units in the last place, over the ordered doubles (+0 and -0 are
// one apart here; zeros with a sign are checked apart).
int64_t ulpsApart(double a, double b)
{
    auto ordered = [](double d) {
        int64_t i;
        std::memcpy(&i, &d, sizeof i);
        return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

struct SinCosCase {
    double x, sine, cosine;  // the true values rounded to nearest
};

// Reference values from 3000-bit arithmetic. Multiples of pi/2 in double are
// the hard cases of the reduction: the remainder is tiny and must keep its
// digits. 0x1.6ac5b262ca1ffp+849 is the double nearest an odd multiple of
// pi/2 (cosine about 2^-61).
const SinCosCase kSinCosCases[] = {
    {0x0p+0, 0x0p+0, 0x1p+0},
    {0x0.0000000000001p-1022, 0x0.0000000000001p-1022, 0x1p+0},
    {0x1p-30, 0x1p-30, 0x1p+0},
    {-0x1.8p-20, -0x1.7fffffffff700p-20, 0x1.fffffffffdc00p-1},
    {0x1p-1, 0x1.eaee8744b05f0p-2, 0x1.c1528065b7d50p-1},
    {0x1p+0, 0x1.aed548f090ceep-1, 0x1.14a280fb5068cp-1},
    {-0x1.4p+1, -0x1.326af0dcfcab1p-1, -0x1.9a2f7ef858b7dp-1},
    {0x1.921fb54442d18p-1, 0x1.6a09e667f3bccp-1, 0x1.6a09e667f3bcdp-1},
    {0x1.921fb54442d18p+0, 0x1p+0, 0x1.1a62633145c07p-54},
    {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -0x1p+0},
    {-0x1.921fb54442d18p+1, -0x1.1a62633145c07p-53, -0x1p+0},
    {0x1.2d97c7f3321d2p+2, -0x1p+0, -0x1.a79394c9e8a0ap-53},
    {0x1.921fb54442d18p+2, -0x1.1a62633145c07p-52, 0x1p+0},
    {0x1.7f7ec53a8d491p+20, -0x1.eacd7c60e9693p-34, 0x1p+0},
    {0x1.7f7ec53a8d491p+21, -0x1.eacd7c60e9693p-33, 0x1p+0},
    {0x1.62e42fefa39efp+9, -0x1.b963d50b6322ap-3, 0x1.f3f7a97bc6780p-1},
    {355.0, -0x1.f9bd0307d1de3p-16, -0x1.fffffffc18e4cp-1},
    {103993.0, -0x1.40efdf1eb8de7p-16, 0x1.fffffffe6da77p-1},
    {1e22, -0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},
    {-1e22, 0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},
    {1e300, -0x1.a2c16b010e385p-1, -0x1.2699022adc4c1p-1},
    {0x1p+1023, 0x1.205248cbdb760p-1, -0x1.a719f26c232bfp-1},
    {0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8, -0x1.fffe62ecfab75p-1},
    {0x1.6ac5b262ca1ffp+849, 0x1p+0, -0x1.14ae72e6ba22fp-61},
};

TEST(DetMath, SineAndCosineOfKnownValuesWithinOneUlp)
{
    for (const SinCosCase& c : kSinCosCases) {
        SCOPED_TRACE(c.x);
        EXPECT_LE(ulpsApart(detSin(c.x), c.sine), 1);
        EXPECT_LE(ulpsApart(detCos(c.x), c.cosine), 1);
    }
}

TEST(DetMath, ZerosAndNonFiniteArguments)
{
    EXPECT_TRUE(std::signbit(detSin(-0.0)));
    EXPECT_EQ(detSin(-0.0), 0.0);
    EXPECT_FALSE(std::signbit(detSin(0.0)));
    EXPECT_EQ(detCos(-0.0), 1.0);
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(detSin(x)));
        EXPECT_TRUE(std::isnan(detCos(x)));
    }
}

// Random arguments over every range the reduction treats differently, against
// the C library's long double functions (rounded to double, so a result
// within 1 ulp of the truth is within 1 of theirs).
TEST(DetMath, SineAndCosineAgainstLongDouble)
{
    std::mt19937_64 random(7);
    int64_t worst = 0;
    for (int i = 0; i < 200000; ++i) {
        double x;
        switch (i % 4) {
        case 0: x = std::uniform_real_distribution<double>(-8.0, 8.0)(random); break;
        case 1: x = std::uniform_real_distribution<double>(-1e6, 1e6)(random); break;
        case 2: x = std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(random),
                               static_cast<int>(random() % 120) - 60);
            break;
        default: {  // any finite double
            const uint64_t bits = random() & 0xffefffffffffffffull;
            std::memcpy(&x, &bits, sizeof x);
        }
        }
        const long double lx = x;
        worst = std::max(worst, ulpsApart(detSin(x), static_cast<double>(std::sin(lx))));
        worst = std::max(worst, ulpsApart(detCos(x), static_cast<double>(std::cos(lx))));
        ASSERT_LE(worst, 1) << "x = " << std::hexfloat << x;
    }
}

// Around the points where the evaluation changes path (no reduction below
// pi/4, quadrant changes at odd multiples of pi/4): sine rises through
// consecutive doubles on [-pi/2, pi/2], cosine falls on [0, pi], and neither
// leaves [-1, 1].
TEST(DetMath, SineRisesAndCosineFallsAcrossTheSeams)
{
    const double quarter = 0x1.921fb54442d18p-1;
    for (double centre : {-quarter, quarter, 0.0, 1e-9}) {
        double x = centre;
        for (int i = 0; i < 1000; ++i)
            x = std::nextafter(x, -1.0);
        double previous = detSin(x);
        for (int i = 0; i < 2000; ++i) {
            x = std::nextafter(x, 2.0);
            const double s = detSin(x);
            ASSERT_GE(s, previous) << std::hexfloat << x;
            previous = s;
        }
    }
    for (double centre : {quarter, 2 * quarter, 3 * quarter}) {
        double x = centre;
        for (int i = 0; i < 1000; ++i)
            x = std::nextafter(x, 0.0);
        double previous = detCos(x);
        for (int i = 0; i < 2000; ++i) {
            x = std::nextafter(x, 4.0);
            const double c = detCos(x);
            ASSERT_LE(c, previous) << std::hexfloat << x;
            ASSERT_GE(c, -1.0);
            ASSERT_LE(c, 1.0);
            previous = c;
        }
    }
    // Coarse sweeps over the whole monotonic ranges.
    double previousSin = -1.0, previousCos = 1.0;
    for (int i = 0; i <= 100000; ++i) {
        const double s = detSin(-2 * quarter + 4 * quarter * i / 100000.0);
        const double c = detCos(4 * quarter * i / 100000.0);
        ASSERT_GE(s, previousSin);
        ASSERT_LE(c, previousCos);
        ASSERT_LE(std::fabs(s), 1.0);
        ASSERT_LE(std::fabs(c), 1.0);
        previousSin = s;
        previousCos = c;
    }
}

struct Atan2Case {
    double y, x, expected;
};

TEST(DetMath, Atan2OfSpecialAndKnownValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double pi = 0x1.921fb54442d18p+1, halfPi = 0x1.921fb54442d18p+0;
    const double quarterPi = 0x1.921fb54442d18p-1, threeQuarterPi = 0x1.2d97c7f3321d2p+1;
    const Atan2Case cases[] = {
        {0.0, 0.0, 0.0},           {-0.0, 0.0, -0.0},        {0.0, -0.0, pi},
        {-0.0, -0.0, -pi},         {0.0, -5.0, pi},          {-0.0, -5.0, -pi},
        {0.0, 5.0, 0.0},           {-0.0, 5.0, -0.0},        {3.0, 0.0, halfPi},
        {-3.0, -0.0, -halfPi},     {inf, inf, quarterPi},    {-inf, inf, -quarterPi},
        {inf, -inf, threeQuarterPi}, {-inf, -inf, -threeQuarterPi}, {2.0, -inf, pi},
        {-2.0, inf, -0.0},         {inf, 7.0, halfPi},       {-inf, -7.0, -halfPi},
        {1.0, 1.0, quarterPi},     {1.0, -1.0, threeQuarterPi},
        // The camera's half field-of-view angles, from 3000-bit arithmetic.
        {160.0, 256.0, 0x1.1e00babdefeb4p-1}, {120.0, 256.0, 0x1.c0db4c94ec9f0p-2},
        {1.0, 0x1p+60, 0x1p-60},  {-1e-300, 1e300, -0.0},
    };
    for (const Atan2Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << ", " << c.x);
        const double a = detAtan2(c.y, c.x);
        EXPECT_LE(ulpsApart(a, c.expected), 1);
        EXPECT_EQ(std::signbit(a), std::signbit(c.expected));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(detAtan2(nan, 1.0)));
    EXPECT_TRUE(std::isnan(detAtan2(1.0, nan)));
}

TEST(DetMath, Atan2AgainstLongDoubleAndRisingInY)
{
    std::mt19937_64 random(11);
    for (int i = 0; i < 200000; ++i) {
        const double y = std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(random),
                                    static_cast<int>(random() % 40) - 20);
        const double x = std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(random),
                                    static_cast<int>(random() % 40) - 20);
        const double expected = static_cast<double>(std::atan2(static_cast<long double>(y),
                                                               static_cast<long double>(x)));
        ASSERT_LE(ulpsApart(detAtan2(y, x), expected), 2) << std::hexfloat << y << ", " << x;
    }
    // Through the table's seams at y = k/8 and past y = x, the angle never falls.
    for (int k = 1; k <= 16; ++k) {
        double y = k / 8.0;
        for (int i = 0; i < 500; ++i)
            y = std::nextafter(y, 0.0);
        double previous = detAtan2(y, 1.0);
        for (int i = 0; i < 1000; ++i) {
            y = std::nextafter(y, 4.0);
            const double a = detAtan2(y, 1.0);
            ASSERT_GE(a, previous) << std::hexfloat << y;
            previous = a;
        }
    }
}

}  // namespace
