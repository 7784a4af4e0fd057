// The number readers of mesh and keyframe text: each reads one number exactly
// as the C library's formatted reader reads "%f" (a float) or "%lli" (an
// integer with the "%i" bases), on glibc, in the "C" locale: it consumes the
// same characters, succeeds and fails on the same text and stores the same
// value. A failed read stores nothing.
//
// The readers work on a source with one character of look-ahead:
//   int peek();      // the next character as unsigned char, or -1 at the end
//   void advance();  // consumes it
// so that a number may span the blocks a stream is read in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvane {

// Whitespace as the formatted reader skips it in the "C" locale.
inline bool isScanSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

namespace text_scan {

inline bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

inline int lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

inline bool isHexLetter(int c)
{
    const int l = lower(c);
    return l >= 'a' && l <= 'f';
}

// The characters of a float as the formatted reader collects them, without
// its sign and without a hexadecimal "0x", and what is known of its digits.
struct FloatText {
    enum Kind { Decimal, Hex, Infinity, NotANumber };
    Kind kind = Decimal;
    bool negative = false;
    // The mantissa and exponent characters as read (at most one '.', an
    // exponent letter, its sign and digits).
    char inline_[96];
    size_t length = 0;
    std::string spill;  // the characters when there are more than inline_ holds
    int mantissaDigits = 0;
    int exponentDigits = 0;
    size_t mantissaEnd = 0;  // the characters before the exponent letter
    // Decimal digits as an integer m times 10^q, while m takes at most 19
    // significant digits; significant is 20 once it cannot.
    uint64_t m = 0;
    int significant = 0;
    int q = 0;

    void add(char c)
    {
        if (length < sizeof inline_) {
            inline_[length++] = c;
            return;
        }
        if (spill.empty())
            spill.assign(inline_, length);
        spill += c;
        ++length;
    }
    const char* chars() const { return spill.empty() ? inline_ : spill.data(); }
    char last() const { return length ? chars()[length - 1] : '\0'; }
};

// The value of collected text; false when the formatted reader fails on it.
bool finishFloat(const FloatText& text, float* out);

// Matches the rest of a word case-insensitively; false at the first
// character that differs (consumed up to there, as the formatted reader does).
template <typename Source>
bool expectWord(Source& in, const char* rest)
{
    for (; *rest; ++rest) {
        if (lower(in.peek()) != *rest)
            return false;
        in.advance();
    }
    return true;
}

}  // namespace text_scan

// Reads one "%f" number from in. On failure the characters the formatted
// reader would have consumed are consumed, and out is untouched.
template <typename Source>
bool scanFloat(Source& in, float* out)
{
    using namespace text_scan;
    int c = in.peek();
    while (isScanSpace(c)) {
        in.advance();
        c = in.peek();
    }
    FloatText t;
    if (c == '-' || c == '+') {
        t.negative = c == '-';
        in.advance();
        c = in.peek();
        if (c < 0)
            return false;
    }
    // "nan" and "inf" or "infinity", in any case; a "nan(...)" stops after nan.
    if (lower(c) == 'n') {
        in.advance();
        if (!expectWord(in, "an"))
            return false;
        t.kind = FloatText::NotANumber;
        return finishFloat(t, out);
    }
    if (lower(c) == 'i') {
        in.advance();
        if (!expectWord(in, "nf"))
            return false;
        if (lower(in.peek()) == 'i') {
            in.advance();
            if (!expectWord(in, "nity"))
                return false;
        }
        t.kind = FloatText::Infinity;
        return finishFloat(t, out);
    }

    bool gotDigit = false, gotDot = false, gotExponent = false;
    int exponentLetter = 'e';
    auto takeDecimalDigit = [&](int d) {
        if (t.significant < 19) {
            t.m = t.m * 10 + static_cast<uint64_t>(d - '0');
            t.significant += t.m != 0;
            return true;
        }
        t.significant = 20;
        return false;
    };
    if (c == '0') {
        in.advance();
        c = in.peek();
        if (lower(c) == 'x') {
            // "0x" opens a hexadecimal float; it does not count as a digit.
            t.kind = FloatText::Hex;
            exponentLetter = 'p';
            in.advance();
            c = in.peek();
        } else {
            t.add('0');
            takeDecimalDigit('0');
            ++t.mantissaDigits;
            gotDigit = true;
        }
    }
    for (;; in.advance(), c = in.peek()) {
        if (isDigit(c) || (t.kind == FloatText::Hex && !gotExponent && isHexLetter(c))) {
            t.add(static_cast<char>(c));
            if (gotExponent) {
                ++t.exponentDigits;
                continue;
            }
            gotDigit = true;
            ++t.mantissaDigits;
            if (t.kind == FloatText::Decimal) {
                const bool taken = takeDecimalDigit(c);
                if (!gotDot && !taken)
                    ++t.q;
                else if (gotDot && taken)
                    --t.q;
            }
        } else if (gotExponent && lower(t.last()) == exponentLetter && (c == '-' || c == '+')) {
            t.add(static_cast<char>(c));
        } else if (gotDigit && !gotExponent && lower(c) == exponentLetter) {
            t.mantissaEnd = t.length;
            t.add(static_cast<char>(c));
            gotExponent = gotDot = true;
        } else if (!gotDot && c == '.') {
            t.add('.');
            gotDot = true;
        } else {
            break;
        }
    }
    if (!gotExponent)
        t.mantissaEnd = t.length;
    if (t.kind == FloatText::Decimal && t.mantissaDigits == 0)
        return false;  // nothing, a sign or a lone point
    if (t.kind == FloatText::Hex && t.length == 0)
        return false;  // "0x" alone
    return finishFloat(t, out);
}

// Reads one "%lli" number from in: decimal, hexadecimal after 0x, octal after
// a leading 0, clamped to the range of long long. On failure out is untouched.
template <typename Source>
bool scanInteger(Source& in, long long* out)
{
    using text_scan::isDigit;
    int c = in.peek();
    while (isScanSpace(c)) {
        in.advance();
        c = in.peek();
    }
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        in.advance();
        c = in.peek();
    }
    int base = 10;
    int digits = 0;
    if (c == '0') {
        in.advance();
        ++digits;
        c = in.peek();
        if (text_scan::lower(c) == 'x') {
            // The x is consumed even when no hexadecimal digit follows: "0x" reads 0.
            base = 16;
            in.advance();
            c = in.peek();
        } else {
            base = 8;
        }
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    bool clamped = false;
    for (;; in.advance(), c = in.peek()) {
        int d;
        if (isDigit(c))
            d = c - '0';
        else if (base == 16 && text_scan::isHexLetter(c))
            d = text_scan::lower(c) - 'a' + 10;
        else
            break;
        if (d >= base)
            break;
        ++digits;
        if (!clamped && magnitude > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            clamped = true;
        if (!clamped)
            magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (digits == 0)
        return false;
    if (clamped)
        magnitude = limit;
    *out = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    return true;
}

// A NUL-terminated string as a source: the end of the string is the end.
struct StringSource {
    const char* at;
    int peek() const { return *at ? static_cast<unsigned char>(*at) : -1; }
    void advance() { ++at; }
};

// The string forms: the end of the number, or null when the formatted reader
// fails on the text (out untouched).
const char* scanFloat(const char* text, float* out);
const char* scanInteger(const char* text, long long* out);

}  // namespace halvane
