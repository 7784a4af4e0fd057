// Sine, cosine and two-argument arc tangent of the engine's own, built from
// IEEE double +, -, *, / and integer arithmetic only. The C libraries of the
// platforms differ in the last bit of these functions; a last bit can move a
// light level or a clip plane and so a pixel, so nothing in the engine calls
// theirs.
#pragma once

namespace halvane {

// Correctly reduced for every finite argument (exact reduction by pi/2), then
// within 1 ulp of the true value. detSin(-0) is -0; infinities and NaN give NaN.
double detSin(double x);
double detCos(double x);

// Within 2 ulp; signs of zeros, infinities and NaN as the C library's atan2.
double detAtan2(double y, double x);

}  // namespace halvane
