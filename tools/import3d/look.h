// How an imported scene looks: its light, the brightness of its textures
// fitted to the engine's shade tables under that light, and the camera's
// orbit fitted to the model's extent.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "import.h"

namespace import3d {

// The light of an imported scene: a key light that keeps its place beside
// the camera, above it and to its left, so that every side the orbit shows
// is lit alike, its faces turned to the light bright and the others shaded;
// full light is shade level kFullLevel (the highest level that adds no grey
// to the colour: above it the shade table washes every colour out toward
// white), and no vertex gets less than kLeastLight of it.
constexpr double kLightElevationDegrees = 45.0;  // above the line of sight
constexpr double kLightSideDegrees = 20.0;       // to the camera's left
constexpr float kFullLevel = 24.0f;
constexpr float kLeastLight = 0.4f;
// The direction along which the light travels, unit, in the camera's space
// (x right, y down, z forward): what the manifest's "light camera" holds.
P3 keyLightInCamera();

// The camera's height above the orbit's centre, in degrees.
constexpr double kOrbitElevationDegrees = 20.0;

// The light factor (kLeastLight .. 1) of a face whose right-handed normal,
// in the engine's winding, is n (any length), under the key light as the
// orbit's camera at azimuth a (radians from the first key's) has it.
double keyLightFactor(const P3& n, double azimuth);

// The lit colours a model shows from its orbit: texel colours, each with the
// area it covers in the frame from each of kSampleViews views spread evenly
// around the orbit (the area of its surface turned toward that view, seen at
// its angle) and the shade level the key light gives it there.
// What the brightness fit looks at.
constexpr int kSampleViews = 8;
class ColourSample {
public:
    // A surface of the given area whose right-handed normal in the
    // engine's winding points along `normal` (of any length).
    void add(const uint8_t rgb[3], const P3& normal, double area);
    bool empty() const;
    // The largest colour factor (at most maxFactor) under which, from each
    // view, lit colours of at most `share` of the area seen reach white in
    // some channel (a widened RGB565 value of 250 or more) through the
    // engine's shade table, full light being level kFullLevel. 1 when the
    // sample is empty.
    double fit(double share, double maxFactor) const;

private:
    struct Lit {
        uint32_t rgb;  // 0xRRGGBB
        uint8_t level[kSampleViews];
        float seen[kSampleViews];
    };
    std::vector<Lit> colours_;
    double total_[kSampleViews] = {};
};

// The distance from the orbit's centre at which a camera 20 degrees above
// it, looking at the centre, sees the whole box lo..hi (relative to the
// centre) inside a 4:3 frame at focal length 256 per 320 pixels, with
// `margin` to spare, at every one of `keys` evenly spaced azimuths.
double orbitDistance(const P3& lo, const P3& hi, double elevationDegrees, int keys, double margin);

}  // namespace import3d
