// 16.16 fixed-point numbers: the integer part sits in the high 16 bits.
#pragma once

#include <cstdint>

namespace halvane {

using Fixed = int32_t;

// Smallest integer n with n * 65536 >= a: the first pixel row or column at or
// after a position. Formed in 64 bits so that values near the top of the range
// do not overflow.
inline int32_t fixedCeil(Fixed a)
{
    return static_cast<int32_t>((static_cast<int64_t>(a) + 65535) >> 16);
}

// Exact 64-bit product shifted right by 16 (rounds toward minus infinity), low 32 bits.
inline Fixed fixedMul(Fixed a, Fixed b)
{
    return static_cast<Fixed>((static_cast<int64_t>(a) * b) >> 16);
}

// a * r >> 14 where r = 2^30 / d is a 14-bit-fraction reciprocal of d: about a / d.
inline Fixed fixedMulRecip(Fixed a, int32_t r)
{
    return static_cast<Fixed>((static_cast<int64_t>(a) * r) >> 14);
}

// (a * 65536) / b in 64 bits, truncated toward zero. b must not be 0.
inline Fixed fixedDiv(Fixed a, Fixed b)
{
    return static_cast<Fixed>((static_cast<int64_t>(a) * 65536) / b);
}

}  // namespace halvane
