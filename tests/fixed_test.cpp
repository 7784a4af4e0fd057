#include <3dengine/fixed.h>

#include <gtest/gtest.h>

#include <climits>

using namespace halvane;

namespace {

struct Case {
    Fixed a, b, expected;
};

TEST(FixedTest, CeilIsFirstWholeNumberAtOrAfter)
{
    const Case cases[] = {
        {10 << 16, 0, 10},
        {(10 << 16) + 1, 0, 11},
        {(10 << 16) - 1, 0, 10},
        {0, 0, 0},
        {-1, 0, 0},
        {-65536, 0, -1},
        {-65537, 0, -1},
        {-65536 - 65535, 0, -1},
        {INT32_MAX, 0, 32768},  // no overflow near the top of the range
        {INT32_MIN, 0, -32768},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixedCeil(c.a), c.expected) << c.a;
}

TEST(FixedTest, MulRoundsTowardMinusInfinity)
{
    const Case cases[] = {
        {65536, 65536, 65536},             // 1 * 1
        {3 << 16, -(1 << 15), -(3 << 15)},  // 3 * -0.5, exact
        {1, 1, 0},                          // 2^-32 -> 0
        {-1, 1, -1},                        // -2^-32 -> -2^-16, not 0
        {3, 32768, 1},                      // 1.5 raw -> 1
        {-3, 32768, -2},                    // -1.5 raw -> -2
        {1 << 30, 1 << 18, 0},              // 2^32 raw: the low 32 bits are kept
        {INT32_MIN, INT32_MIN, 0},          // 2^62 >> 16 = 2^46, low 32 bits 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixedMul(c.a, c.b), c.expected) << c.a << " * " << c.b;
}

TEST(FixedTest, DivTruncatesTowardZero)
{
    const Case cases[] = {
        {1, 2, 32768},
        {-1, 2, -32768},
        {1, 3, 21845},                 // 21845.33
        {-1, 3, -21845},               // -21845.33, toward zero
        {-65536, 3, -1431655765},      // -1431655765.33
        {10 << 16, 49152, 873813},     // 10.0 / 0.75 = 13.3333
        {-(10 << 16), 49152, -873813},
        {320 << 16, 1 << 16, 320 << 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixedDiv(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(FixedTest, MulRecipApproximatesDivFromBelow)
{
    // r = 2^30 / 0.75 (raw 49152) = 21845 (truncated); 10.0 * r >> 14 =
    // 655360 * 21845 / 16384 = 873800, 13 raw below fixedDiv's 873813.
    EXPECT_EQ((1 << 30) / 49152, 21845);
    EXPECT_EQ(fixedMulRecip(10 << 16, 21845), 873800);
    // The shift rounds toward minus infinity as well.
    EXPECT_EQ(fixedMulRecip(-1, 1), -1);
    EXPECT_EQ(fixedMulRecip(16383, 1), 0);
    EXPECT_EQ(fixedMulRecip(-16384, 1), -1);
    // With dy = 1.0 the reciprocal is 2^14, and the result is a itself.
    EXPECT_EQ(fixedMulRecip(-123456, 1 << 14), -123456);
}

}  // namespace
