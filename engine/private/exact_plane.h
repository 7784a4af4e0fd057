// The plane of a triangle inside the frame (its determinant, the reciprocal
// of it and the gradients across x) computed in integers, bit for bit as the
// double-precision form computes it: for processors whose double precision
// is software (Cortex-M4, M33, M3), where each double operation is a library
// call of tens to hundreds of instructions. Private to the engine.
//
// Why the integers give the doubles' results. Every double the set-up forms
// is an integer times a power of two: the differences of 16.16 values are
// 32-bit integers, k = 1/65536 is a power of two, and multiplying by it is
// exact (no value comes near the range's ends). So each IEEE operation of
// the double form is, here, an exact integer operation followed by the
// rounding of its result to 53 significant bits, to nearest with ties to
// even: roundTo53 below. The products of two 32-bit integers, the
// differences of two such rounded products and the products of two 53-bit
// significands are formed exactly (64 and 128 bits), then rounded as IEEE
// rounds them. The reciprocal 1 / det is the correctly rounded quotient,
// formed from an estimate and the exact remainder. Truncation toward zero
// and the saturation of a gradient beyond 32 bits are those of
// saturateToInt32. Exactness is by construction; the tests hold every
// function to the double form on random and edge inputs at every frame size.
#pragma once

#include <bit>
#include <cstdint>

#include "3dengine/raster.h"

namespace halvane {

namespace raster_internal {

// An unsigned 128-bit integer, from 64-bit halves (32-bit Arm has no
// 128-bit type).
struct Wide {
    uint64_t hi, lo;
};

inline Wide multiplyWide(uint64_t a, uint64_t b)
{
    const uint64_t a0 = static_cast<uint32_t>(a), a1 = a >> 32;
    const uint64_t b0 = static_cast<uint32_t>(b), b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
    return Wide{p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | static_cast<uint32_t>(p00)};
}

inline int bitWidth(const Wide& w)
{
    return w.hi ? 128 - std::countl_zero(w.hi) : 64 - std::countl_zero(w.lo);
}

// v rounded to 53 significant bits, to nearest, ties to even: the double
// nearest v, as an integer. |v| < 2^62 (the result then fits too).
inline int64_t roundTo53(int64_t v)
{
    // Up to 2^53 in magnitude every integer is a double.
    if (static_cast<uint64_t>(v) + (uint64_t{1} << 53) <= (uint64_t{1} << 54))
        return v;
    const uint64_t m = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const int width = 64 - std::countl_zero(m);
    if (width <= 53)
        return v;
    const int drop = width - 53;
    const uint64_t half = uint64_t{1} << (drop - 1);
    const uint64_t low = m & ((half << 1) - 1);
    uint64_t kept = m - low;
    if (low > half || (low == half && ((kept >> drop) & 1)))
        kept += half << 1;
    return v < 0 ? -static_cast<int64_t>(kept) : static_cast<int64_t>(kept);
}

// The double nearest a * b - c * d, where the products are first rounded to
// doubles (the double form's RN(RN(a * b) - RN(c * d))): for 32-bit a, c and
// b, d of at most 2^29 in magnitude.
inline int64_t roundedDifference(int32_t a, int32_t b, int32_t c, int32_t d)
{
    return roundTo53(roundTo53(static_cast<int64_t>(a) * b) - roundTo53(static_cast<int64_t>(c) * d));
}

// A double's significand and exponent: value = significand * 2^exponent, with
// 2^52 <= |significand| < 2^53.
struct Significand {
    int64_t significand;
    int32_t exponent;
};

// The 128-bit two's-complement 2^105 - q * d (q, d below 2^54).
inline Wide remainderOf105(uint64_t q, uint64_t d)
{
    const Wide p = multiplyWide(q, d);
    return Wide{(uint64_t{1} << 41) - p.hi - (p.lo != 0), 0u - p.lo};
}

// The 128-bit two's-complement w shifted right arithmetically by s (1 .. 63),
// where the result fits in 64 bits.
inline int64_t shiftedDown(const Wide& w, int s)
{
    return static_cast<int64_t>((w.lo >> s) | (w.hi << (64 - s)));
}

inline bool isNegative(const Wide& w)
{
    return static_cast<int64_t>(w.hi) < 0;
}

// The correctly rounded reciprocal of the double v (an integer, 0 < |v|,
// with at most 53 significant bits), as a significand and exponent.
inline Significand reciprocalOf(int64_t v)
{
    const uint64_t m = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // m = d * 2^e with 2^52 <= d < 2^53, exactly (v has 53 significant bits
    // at most): 1 / v = (2^105 / d) * 2^(-105 - e), and 2^105 / d lies in
    // (2^52, 2^53].
    const int e = 64 - std::countl_zero(m) - 53;
    const uint64_t d = e >= 0 ? m >> e : m << -e;
    // q = floor(2^105 / d) from a 16-bit estimate (t <= d / 2^37 < t + 1,
    // so y * 2^36 is within a 2^-14 part of it) and two Newton steps on the
    // exact remainder r = 2^105 - q * d: each step adds r / d, formed from
    // the estimate of 1 / d and the remainder's top bits, to well within
    // the square of the error before (2^-14, then below 2^-26 of q, then a
    // few units).
    const auto t = static_cast<uint32_t>(d >> 37);
    const uint64_t y = 0xFFFFFFFFu / t;  // about 2^32 / t: q is about y * 2^36
    uint64_t q = y << 36;
    // r / d is about r * y / 2^69; |r| < 2^92 here.
    q += static_cast<uint64_t>((static_cast<int64_t>(y) * shiftedDown(remainderOf105(q, d), 46)) >> 23);
    // r / d is about r * q / 2^105 = (r >> 25) * q / 2^80; |r| < 2^80 here,
    // so r >> 25 fits in 55 bits and the product in 108.
    {
        const int64_t top = shiftedDown(remainderOf105(q, d), 25);
        const uint64_t magnitude = top < 0 ? 0u - static_cast<uint64_t>(top) : static_cast<uint64_t>(top);
        const uint64_t step = multiplyWide(magnitude, q).hi >> 16;
        q = top < 0 ? q - step : q + step;
    }
    // Now within a few units: the exact remainder settles floor(2^105 / d).
    Wide r = remainderOf105(q, d);
    while (isNegative(r)) {
        --q;
        r = remainderOf105(q, d);
    }
    while (r.hi != 0 || r.lo >= d) {
        ++q;
        r = remainderOf105(q, d);
    }
    // Rounded to nearest: up when the remainder exceeds half of d (a tie
    // would need d to divide 2^106, and only d = 2^52 does: exactly).
    if (r.lo > d - r.lo)
        ++q;
    int32_t exponent = -105 - e;
    if (q == uint64_t{1} << 53) {
        q >>= 1;
        ++exponent;
    }
    const auto s = static_cast<int64_t>(q);
    return Significand{v < 0 ? -s : s, exponent};
}

// saturateToInt32 of the double nearest (n * 2^-16) * (r.significand *
// 2^r.exponent): the product of two doubles, rounded, then truncated toward
// zero and held to the 32-bit range. n is a double's value as an integer
// (at most 53 significant bits). The rounding to 53 bits, then the shift
// and the saturation, one after the other: see truncatedProduct for the
// common case without them.
inline int32_t truncatedRoundedProduct(int64_t n, const Significand& r)
{
    if (n == 0)
        return 0;
    const bool negative = (n < 0) != (r.significand < 0);
    uint64_t nm = n < 0 ? 0u - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    // At most 53 significant bits: the bits below them are zeros.
    const int above53 = 64 - std::countl_zero(nm) - 53;
    const int nz = above53 > 0 ? above53 : 0;
    nm >>= nz;
    const uint64_t rm = r.significand < 0 ? 0u - static_cast<uint64_t>(r.significand)
                                          : static_cast<uint64_t>(r.significand);
    // The exact product (below 2^106), then rounded to 53 bits (ties to even).
    const Wide p = multiplyWide(nm, rm);
    int32_t exponent = nz + r.exponent - 16;
    const int width = bitWidth(p);
    uint64_t kept;
    if (width <= 53) {
        kept = p.lo;
    } else {
        // At most 106 bits: the dropped bits (1 to 53) all lie in the low half.
        const int drop = width - 53;
        kept = (p.lo >> drop) | (p.hi << (64 - drop));
        const uint64_t half = uint64_t{1} << (drop - 1);
        const uint64_t low = p.lo & ((half << 1) - 1);
        if (low > half || (low == half && (kept & 1)))
            ++kept;
        exponent += drop;
    }
    // The magnitude kept * 2^exponent, truncated, against 2^31.
    uint64_t magnitude;
    if (exponent >= 0) {
        if (exponent > 30 || kept >= (uint64_t{1} << (31 - exponent)))
            return negative ? INT32_MIN : INT32_MAX;
        magnitude = kept << exponent;
    } else {
        magnitude = -exponent >= 64 ? 0 : kept >> -exponent;
        if (magnitude >= (uint64_t{1} << 31))
            return negative ? INT32_MIN : INT32_MAX;
    }
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

// A reciprocal as truncatedProduct takes it, unpacked once for all the
// gradients of a triangle.
struct Factor {
    Significand value;
    uint64_t magnitude;  // |value.significand|
    int32_t shift;       // 16 - value.exponent
    bool negative;
};

inline Factor factorOf(const Significand& r)
{
    const uint64_t m = r.significand < 0 ? 0u - static_cast<uint64_t>(r.significand)
                                         : static_cast<uint64_t>(r.significand);
    return Factor{r, m, 16 - r.exponent, r.significand < 0};
}

[[gnu::noinline]] inline int32_t truncatedRoundedProductOf(int64_t n, const Factor& f)
{
    return truncatedRoundedProduct(n, f.value);
}

// truncatedRoundedProduct, mostly without the rounding. The exact product
// |n| * |significand| (below 2^115) times 2^-shift is the value before it is
// rounded; call it G, its integer part I and its fraction f. Where
// I <= 2^31 - 2 and f < 1 - 2^-23, rounding cannot change the integer part:
// below 2^31 doubles lie at most 2^-22 apart, so only a value within 2^-23
// of I + 1 could round up to it, and none rounds below I (a double). Then
// the result is I, read from the product's bits; otherwise (one value in
// millions, and the saturated ones) the rounding is done.
inline int32_t truncatedProduct(int64_t n, const Factor& f)
{
    if (n == 0)
        return 0;
    const int32_t shift = f.shift;
    if (shift < 23)
        return truncatedRoundedProductOf(n, f);
    if (shift > 140)
        return 0;  // G < 2^115 * 2^-141: it rounds below 1
    const uint64_t nm = n < 0 ? 0u - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const Wide p = multiplyWide(nm, f.magnitude);
    if (bitWidth(p) > shift + 31)
        return truncatedRoundedProductOf(n, f);  // I >= 2^31
    // Bits shift - 23 .. shift + 30 of the product: f's top 23 bits, then I.
    const uint32_t words[6] = {static_cast<uint32_t>(p.lo), static_cast<uint32_t>(p.lo >> 32),
                               static_cast<uint32_t>(p.hi), static_cast<uint32_t>(p.hi >> 32), 0, 0};
    const int32_t from = shift - 23;
    const uint32_t* const w = words + (from >> 5);
    const int32_t b = from & 31;
    // (x << 1) << (31 - b): x << (32 - b), and 0 for b = 0.
    const uint32_t low = (w[0] >> b) | ((w[1] << 1) << (31 - b));
    const uint32_t high = (w[1] >> b) | ((w[2] << 1) << (31 - b));
    const uint32_t integer = (low >> 23) | (high << 9);
    if ((low & 0x7FFFFFu) == 0x7FFFFFu || integer == 0x7FFFFFFFu)
        return truncatedRoundedProductOf(n, f);
    return (n < 0) != f.negative ? static_cast<int32_t>(0u - integer) : static_cast<int32_t>(integer);
}

inline int32_t truncatedProduct(int64_t n, const Significand& r)
{
    return truncatedProduct(n, factorOf(r));
}

// The plane's values in integers: dA = y1 - y2, dB = y0 - y2, and the
// reciprocal of the determinant.
struct ExactPlane {
    int32_t dA, dB;
    Factor reciprocal;
};

inline ExactPlane exactPlane(int32_t dA, int32_t dB, const Significand& reciprocal)
{
    return ExactPlane{dA, dB, factorOf(reciprocal)};
}

// The determinant as the double form rounds it, in units of 2^-32 square
// pixels: RN(RN(x02 * dA) - RN(x12 * dB)).
inline int64_t exactDeterminant(int32_t x02, int32_t x12, int32_t dA, int32_t dB)
{
    return roundedDifference(x02, dA, x12, dB);
}

// The gradient across x of an attribute with differences d02 = a0 - a2 and
// d12 = a1 - a2, as gradientAcross gives it.
inline int32_t exactGradient(const ExactPlane& plane, int32_t d02, int32_t d12)
{
    return truncatedProduct(roundedDifference(d02, plane.dA, d12, plane.dB), plane.reciprocal);
}

}  // namespace raster_internal

}  // namespace halvane
