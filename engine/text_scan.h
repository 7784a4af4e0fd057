// Quick readers for the plain spellings of numbers in mesh and keyframe text.
// Each gives exactly what the formatted reader gives for the text it accepts,
// and accepts only text on which the formatted reader would stop at the same
// place; for anything else it declines and the caller falls back to the
// formatted reader.
#pragma once

// Whitespace as the formatted reader skips it in the "C" locale.
inline bool isScanSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Skips whitespace, then reads [+-] digits [. digits] [(e|E) [+-] digits] with
// at least one mantissa digit, which must end at whitespace or at the end of
// the string; the value is the correctly rounded float, as "%f" stores it.
// Returns the end of the number, or null (out untouched) when the text is
// anything else or the value overflows or underflows to zero.
const char* scanPlainFloat(const char* text, float* out);

// Skips whitespace, then reads [+-] digits that "%i" reads as decimal: "0" or
// a number without a leading 0, at most 18 digits, ending at whitespace or at
// the end of the string. Returns its end, or null (out untouched).
const char* scanPlainInteger(const char* text, long long* out);
