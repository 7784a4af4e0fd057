#include "text_scan.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <cstdlib>
#include <cerrno>
#include <limits>
#include <system_error>

namespace halvane {

namespace text_scan {

namespace {

// Exact powers of ten in double.
constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The float nearest to m * 10^q, for m < 2^53 and |q| <= 22, or false when
// the short way cannot tell it. m and 10^|q| are exact doubles, so d is the
// product or quotient rounded once. Every point halfway between two adjacent
// normal floats is a double, and rounding to the nearest double keeps a value
// on its side of such a point or lands on it; so unless d is one of them (or
// outside the normal float range), d rounds to the same float as the exact
// value.
bool shortDecimal(uint64_t m, int q, float* out)
{
    if (m == 0) {
        *out = 0.0f;
        return true;
    }
    const double scaled = static_cast<double>(m);
    const double d = q < 0 ? scaled / kPowersOfTen[-q] : scaled * kPowersOfTen[q];
    if (!(d >= 0x1p-126 && d <= 0x1.fffffep+127))
        return false;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    if ((bits & 0x1FFFFFFFu) == 0x10000000u)
        return false;
    *out = static_cast<float>(d);
    return true;
}

// The exponent written after the exponent letter, clamped far beyond any
// float's range so that it cannot overflow.
long long writtenExponent(const char* exponent, const char* end)
{
    bool negative = false;
    if (exponent < end && (*exponent == '-' || *exponent == '+'))
        negative = *exponent++ == '-';
    long long value = 0;
    for (; exponent < end; ++exponent)
        if (value < 100000000)
            value = value * 10 + (*exponent - '0');
    return negative ? -value : value;
}

// The power of the base (10, or 2 for hexadecimal) of the mantissa's first
// non-zero digit, roughly: only its sign is used, to tell a value too large
// for a float from one too small.
long long leadingPower(const char* mantissa, size_t length, int digitPower)
{
    long long beforePoint = 0;
    long long leadingZerosAfterPoint = 0;
    bool point = false, nonZero = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = mantissa[i];
        if (c == '.') {
            point = true;
        } else if (!nonZero && c == '0') {
            leadingZerosAfterPoint += point;
        } else {
            nonZero = true;
            if (!point)
                ++beforePoint;
            else
                break;
        }
    }
    return digitPower * (beforePoint > 0 ? beforePoint : -leadingZerosAfterPoint);
}

}  // namespace

bool finishFloat(const FloatText& t, float* out)
{
    const float sign = t.negative ? -1.0f : 1.0f;
    if (t.kind == FloatText::NotANumber) {
        *out = std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);
        return true;
    }
    if (t.kind == FloatText::Infinity) {
        *out = sign * std::numeric_limits<float>::infinity();
        return true;
    }
    // A hexadecimal float without a digit ("0x." and what follows) reads as
    // the 0 before the x.
    if (t.mantissaDigits == 0) {
        *out = sign * 0.0f;
        return true;
    }
    const char* chars = t.chars();
    // The formatted reader converts the longest number at the start of what
    // it collected: an exponent letter without digits ("1e", "1e+") is
    // consumed but not part of the value.
    const char* const exponent = chars + t.mantissaEnd + 1;
    const char* const end = t.exponentDigits > 0 ? chars + t.length : chars + t.mantissaEnd;
    float value = 0.0f;
    if (t.kind == FloatText::Decimal && t.significant <= 19 && t.m < (uint64_t{1} << 53)) {
        const long long q = t.q + (t.exponentDigits > 0 ? writtenExponent(exponent, end) : 0);
        if (q >= -22 && q <= 22 && shortDecimal(t.m, static_cast<int>(q), &value)) {
            *out = sign * value;
            return true;
        }
    }
    // from_chars rounds correctly, as the formatted reader does; it takes no
    // sign or "0x" of its own here.
#if defined(__cpp_lib_to_chars)
    const std::chars_format format = t.kind == FloatText::Hex ? std::chars_format::hex : std::chars_format::general;
    const std::from_chars_result r = std::from_chars(chars, end, value, format);
    const bool outOfRange = r.ec == std::errc::result_out_of_range;
    const bool malformed = !outOfRange && (r.ec != std::errc() || r.ptr != end);
#else
    // No floating-point from_chars (libc++ 13, Emscripten's): strtof, also
    // correctly rounded, on a copy of the collected text. strtof flags
    // subnormal results with ERANGE as well; only overflow and underflow to
    // zero count as out of range, as for from_chars.
    std::string copy = t.kind == FloatText::Hex ? std::string("0x") : std::string();
    copy.append(chars, end);
    char* stop = nullptr;
    errno = 0;
    value = std::strtof(copy.c_str(), &stop);
    const bool outOfRange = errno == ERANGE && (value == 0.0f || std::isinf(value));
    const bool malformed = stop != copy.c_str() + copy.size();
#endif
    if (outOfRange) {
        // Beyond the float range: infinity when large, 0 when small.
        const bool hex = t.kind == FloatText::Hex;
        const long long power = leadingPower(chars, t.mantissaEnd, hex ? 4 : 1) +
                                (t.exponentDigits > 0 ? writtenExponent(exponent, end) : 0);
        value = power > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (malformed) {
        return false;  // not reached for text collected as above
    }
    *out = sign * value;
    return true;
}

}  // namespace text_scan

const char* scanFloat(const char* text, float* out)
{
    StringSource in{text};
    return scanFloat(in, out) ? in.at : nullptr;
}

const char* scanInteger(const char* text, long long* out)
{
    StringSource in{text};
    return scanInteger(in, out) ? in.at : nullptr;
}

}  // namespace halvane
