// Sine and cosine: the argument is reduced exactly, x = q * pi/2 + r with
// |r| <= pi/4, by multiplying its 53-bit mantissa with 256 bits of 2/pi taken
// at the argument's exponent (the bits above give whole multiples of four
// quarter turns and are left out); r comes out as a double-double. Taylor
// polynomials evaluated with a correction for r's tail finish the job.
// Arc tangent: reduced to [0, 1], then by a table of atan(k/8) to [0, 1/8).
// Everything here is +, -, *, / on doubles and integer arithmetic, so the
// results are the same bits on every IEEE machine (the engine is built without
// fused multiply-add).
#include "3dengine/detmath.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace halvane {

namespace {

// 2/pi in 32-bit words, most significant first: word j holds the bits of
// weight 2^-(32j+1) .. 2^-(32j+32). 40 words reach past the largest exponent.
constexpr uint32_t kTwoOverPi[40] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041,
    0xfe5163ab, 0xdebbc561, 0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c,
    0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484, 0xe99c7026, 0xb45f7e41,
    0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d,
    0x7527bac7, 0xebe5f17b, 0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08,
    0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d,
};
// floor(pi/2 * 2^127), least significant word first.
constexpr uint32_t kHalfPiBits[4] = {0x80dc1cd1, 0xc4c6628b, 0x2168c234, 0xc90fdaa2};

constexpr double kQuarterPi = 0x1.921fb54442d18p-1;  // just below pi/4
constexpr double kHalfPiHi = 0x1.921fb54442d18p+0, kHalfPiLo = 0x1.1a62633145c07p-54;
constexpr double kPiHi = 0x1.921fb54442d18p+1, kPiLo = 0x1.1a62633145c07p-53;

// 2^k for -1022 <= k <= 1023, built from its bits.
double powerOfTwo(int k)
{
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Bits first .. first+count-1 (count <= 64) of a little-endian number of n
// 32-bit words; bits outside the number read as 0.
uint64_t extractBits(const uint32_t* words, int n, int first, int count)
{
    auto word = [&](int i) -> uint64_t { return i >= 0 && i < n ? words[i] : 0u; };
    const int w = first >= 0 ? first / 32 : -((31 - first) / 32);
    const int shift = first - 32 * w;
    const uint64_t low = word(w) | (word(w + 1) << 32);
    uint64_t bits = shift == 0 ? low : (low >> shift) | (word(w + 2) << (64 - shift));
    if (count < 64)
        bits &= (uint64_t{1} << count) - 1;
    return bits;
}

int highestBit(const uint32_t* words, int n)
{
    for (int w = n - 1; w >= 0; --w)
        if (words[w] != 0)
            return 32 * w + 31 - std::countl_zero(words[w]);
    return -1;
}

// out (na + nb words) = a * b.
void multiply(const uint32_t* a, int na, const uint32_t* b, int nb, uint32_t* out)
{
    for (int i = 0; i < na + nb; ++i)
        out[i] = 0;
    for (int i = 0; i < na; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < nb; ++j) {
            const uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + out[i + j] + carry;
            out[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        out[i + nb] = static_cast<uint32_t>(carry);
    }
}

struct Reduced {
    int quadrant;   // x = quadrant * pi/2 + hi + lo, modulo 2 pi
    double hi, lo;  // |hi + lo| <= pi/4, |lo| below an ulp of hi
};

// x finite with |x| > kQuarterPi.
Reduced reduce(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1075;  // |x| = m * 2^exponent
    const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);

    // Window of 2/pi: words j0 .. j0+7, starting at or above weight 2^-(exponent-1);
    // bits of greater weight contribute multiples of 4 to x * 2/pi.
    const int j0 = exponent - 2 < 0 ? 0 : (exponent - 2) / 32;
    uint32_t window[8];
    for (int w = 0; w < 8; ++w)
        window[7 - w] = kTwoOverPi[j0 + w];
    const uint32_t mantissa[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
    uint32_t product[10];
    multiply(mantissa, 2, window, 8, product);
    // x * 2/pi = product * 2^-fractionBits (modulo 4).
    const int fractionBits = 32 * (j0 + 8) - exponent;

    int quadrant = static_cast<int>(extractBits(product, 10, fractionBits, 2));
    // Fraction in [-1/2, 1/2): its magnitude into product, the sign apart.
    const bool upperHalf = extractBits(product, 10, fractionBits - 1, 1) != 0;
    if (upperHalf) {
        ++quadrant;
        uint64_t carry = 1;
        for (uint32_t& word : product) {
            const uint64_t t = static_cast<uint64_t>(~word) + carry;
            word = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
    }
    for (int w = fractionBits / 32; w < 10; ++w)
        product[w] = w == fractionBits / 32 ? product[w] & ((1u << (fractionBits % 32)) - 1) : 0u;
    const int top = highestBit(product, 10);
    if (top < 0)
        return {negative ? -quadrant & 3 : quadrant & 3, 0.0, 0.0};

    // The leading 128 bits of the fraction times pi/2.
    uint32_t lead[4];
    for (int w = 0; w < 4; ++w)
        lead[w] = static_cast<uint32_t>(extractBits(product, 10, top - 127 + 32 * w, 32));
    uint32_t r[8];
    multiply(lead, 4, kHalfPiBits, 4, r);
    // |r| = r * 2^scale
    const int scale = top - 127 - fractionBits - 127;
    const int rTop = highestBit(r, 8);
    const double hiBits = static_cast<double>(extractBits(r, 8, rTop - 52, 53));
    const double loBits = static_cast<double>(extractBits(r, 8, rTop - 105, 53));
    double hi = hiBits * powerOfTwo(rTop - 52 + scale);
    double lo = loBits * powerOfTwo(rTop - 105 + scale);
    if (upperHalf) {
        hi = -hi;
        lo = -lo;
    }
    if (negative)
        return {-quadrant & 3, -hi, -lo};
    return {quadrant & 3, hi, lo};
}

// sin(x + y) for |x| <= pi/4, y a tail below an ulp of x:
// x + x^3 * (-1/6 + x^2 * s(x^2)) + y * (1 - x^2/2).
double sinKernel(double x, double y)
{
    const double z = x * x;
    const double v = z * x;
    const double s = 1.0 / 120.0 +
                     z * (-1.0 / 5040.0 +
                          z * (1.0 / 362880.0 +
                               z * (-1.0 / 39916800.0 +
                                    z * (1.0 / 6227020800.0 +
                                         z * (-1.0 / 1307674368000.0 + z * (1.0 / 355687428096000.0))))));
    return x - ((z * (0.5 * y - v * s) - y) - v * (-1.0 / 6.0));
}

// cos(x + y) for |x| <= pi/4: 1 - x^2/2 + x^4 * c(x^2) - x * y, with the
// rounding error of 1 - x^2/2 carried into the small part.
double cosKernel(double x, double y)
{
    const double z = x * x;
    const double c =
        1.0 / 24.0 +
        z * (-1.0 / 720.0 +
             z * (1.0 / 40320.0 +
                  z * (-1.0 / 3628800.0 +
                       z * (1.0 / 479001600.0 +
                            z * (-1.0 / 87178291200.0 +
                                 z * (1.0 / 20922789888000.0 + z * (-1.0 / 6402373705728000.0)))))));
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * (z * c) - x * y));
}

// atan(u) for 0 <= u < 1/8.
double atanKernel(double u)
{
    const double z = u * u;
    double p = 1.0 / 21.0;
    for (int n = 9; n >= 1; --n)
        p = p * z + ((n & 1) ? -1.0 : 1.0) / (2 * n + 1);
    return u + u * z * p;
}

// atan(k/8) for k = 0 .. 8 as double-doubles.
constexpr double kAtanHi[9] = {0.0,
                               0x1.fd5ba9aac2f6ep-4,
                               0x1.f5b75f92c80ddp-3,
                               0x1.6f61941e4def1p-2,
                               0x1.dac670561bb4fp-2,
                               0x1.1e00babdefeb4p-1,
                               0x1.4978fa3269ee1p-1,
                               0x1.700a7c5784634p-1,
                               0x1.921fb54442d18p-1};
constexpr double kAtanLo[9] = {0.0,
                               -0x1.cd37686760c17p-59,
                               0x1.8ab6e3cf7afbdp-57,
                               -0x1.c63aae6f6e918p-56,
                               0x1.a2b7f222f65e2p-56,
                               -0x1.928df287a668fp-58,
                               0x1.2419a87f2a458p-56,
                               -0x1.8c34d25aadef6p-56,
                               0x1.1a62633145c07p-55};

// atan(t) for 0 <= t <= 1: atan(c) + atan((t - c) / (1 + t c)) with c = k/8
// at or below t, so that nothing cancels.
double atanUnit(double t)
{
    const int k = static_cast<int>(t * 8.0);
    const double c = k / 8.0;
    const double u = (t - c) / (1.0 + t * c);
    return kAtanHi[k] + (kAtanLo[k] + atanKernel(u));
}

// atan(t) for t >= 0 (t may be +infinity).
double atanPositive(double t)
{
    if (t <= 1.0)
        return atanUnit(t);
    return kHalfPiHi - (atanUnit(1.0 / t) - kHalfPiLo);
}

}  // namespace

double detSin(double x)
{
    if (!std::isfinite(x))
        return x - x;
    if (std::fabs(x) <= kQuarterPi)
        return std::fabs(x) < 0x1p-27 ? x : sinKernel(x, 0.0);
    const Reduced r = reduce(x);
    switch (r.quadrant) {
    case 0: return sinKernel(r.hi, r.lo);
    case 1: return cosKernel(r.hi, r.lo);
    case 2: return -sinKernel(r.hi, r.lo);
    default: return -cosKernel(r.hi, r.lo);
    }
}

double detCos(double x)
{
    if (!std::isfinite(x))
        return x - x;
    if (std::fabs(x) <= kQuarterPi)
        return cosKernel(x, 0.0);
    const Reduced r = reduce(x);
    switch (r.quadrant) {
    case 0: return cosKernel(r.hi, r.lo);
    case 1: return -sinKernel(r.hi, r.lo);
    case 2: return -cosKernel(r.hi, r.lo);
    default: return sinKernel(r.hi, r.lo);
    }
}

double detAtan2(double y, double x)
{
    if (std::isnan(x) || std::isnan(y))
        return x + y;
    const bool xNegative = std::signbit(x);
    double angle;  // for |y|, then given y's sign
    if (y == 0.0)
        angle = xNegative ? kPiHi : 0.0;
    else if (x == 0.0)
        angle = kHalfPiHi;
    else if (std::isinf(x) && std::isinf(y))
        angle = xNegative ? 3.0 * kQuarterPi : kQuarterPi;
    else if (std::isinf(x))
        angle = xNegative ? kPiHi : 0.0;
    else if (std::isinf(y))
        angle = kHalfPiHi;
    else {
        const double a = atanPositive(std::fabs(y) / std::fabs(x));
        angle = xNegative ? kPiHi - (a - kPiLo) : a;
    }
    return std::copysign(angle, y);
}

}  // namespace halvane
