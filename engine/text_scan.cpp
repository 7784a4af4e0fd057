#include "text_scan.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool endsToken(char c)
{
    return c == '\0' || isScanSpace(c);
}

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

}  // namespace

const char* scanPlainFloat(const char* text, float* out)
{
    const char* s = text;
    while (isScanSpace(*s))
        ++s;
    const bool negative = *s == '-';
    if (*s == '+' || *s == '-')
        ++s;
    const char* const number = s;
    // The digits as an integer m and a power of ten q; significant counts the
    // digits of m from its first non-zero one.
    uint64_t m = 0;
    int significant = 0;
    int q = 0;
    int digits = 0;
    auto take = [&](char c) {
        if (significant < 19) {
            m = m * 10 + static_cast<uint64_t>(c - '0');
            significant += m != 0;
            return true;
        }
        significant = 20;  // too many for the short way
        return false;
    };
    while (isDigit(*s)) {
        if (!take(*s))
            ++q;
        ++s;
        ++digits;
    }
    if (*s == '.') {
        ++s;
        while (isDigit(*s)) {
            if (take(*s))
                --q;
            ++s;
            ++digits;
        }
    }
    if (digits == 0)
        return nullptr;
    if (*s == 'e' || *s == 'E') {
        ++s;
        const bool negativeExponent = *s == '-';
        if (*s == '+' || *s == '-')
            ++s;
        if (!isDigit(*s))
            return nullptr;
        int exponent = 0;
        while (isDigit(*s)) {
            if (exponent < 100000)
                exponent = exponent * 10 + (*s - '0');
            ++s;
        }
        q += negativeExponent ? -exponent : exponent;
    }
    if (!endsToken(*s))
        return nullptr;

    float value = 0.0f;
    const bool done = significant <= 19 && m < (uint64_t{1} << 53) && q >= -22 && q <= 22 && shortDecimal(m, q, &value);
    if (!done) {
        // from_chars is correctly rounded like the formatted reader; it takes
        // no sign of its own here.
#if defined(__cpp_lib_to_chars)
        const std::from_chars_result r = std::from_chars(number, s, value, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != s)
            return nullptr;
#else
        // No floating-point from_chars (libc++ 13, Emscripten's): strtof,
        // correctly rounded in musl too, on a copy ending at the token. The
        // token is plain decimal (checked above), so no locale, hex or
        // infinity form reaches it. strtof flags subnormal results with
        // ERANGE as well; from_chars takes those and refuses only overflow
        // and underflow to zero.
        const std::string copy(number, s);
        char* end = nullptr;
        errno = 0;
        value = std::strtof(copy.c_str(), &end);
        if (end != copy.c_str() + copy.size() || (errno == ERANGE && (value == 0.0f || std::isinf(value))))
            return nullptr;
#endif
    }
    // The sign flips the rounded value exactly.
    *out = negative ? -value : value;
    return s;
}

const char* scanPlainInteger(const char* text, long long* out)
{
    const char* s = text;
    while (isScanSpace(*s))
        ++s;
    const bool negative = *s == '-';
    if (*s == '+' || *s == '-')
        ++s;
    if (!isDigit(*s) || (*s == '0' && isDigit(s[1])))
        return nullptr;
    long long value = 0;
    int digits = 0;
    while (isDigit(*s)) {
        if (++digits > 18)
            return nullptr;
        value = value * 10 + (*s - '0');
        ++s;
    }
    if (!endsToken(*s))
        return nullptr;
    *out = negative ? -value : value;
    return s;
}
