#include "look.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <3dengine/colour.h>
#include <3dengine/texture.h>

namespace import3d {

namespace {

constexpr double kPi = 3.14159265358979323846;

double radians(double degrees) { return degrees * kPi / 180.0; }

// The lowest channel value that the shade table at `level` turns white (a
// widened value of 250 or more), for red, green and blue; 256 for a channel
// that never gets there. Read from the engine's own table: the shade table
// of a grey ramp holds every channel's response to every value.
std::array<int, 3> whiteFrom(int level)
{
    std::vector<uint8_t> palette(256 * 4);
    for (int i = 0; i < 256; ++i)
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
    halvane::Texture ramp{};
    ramp.palette = palette.data();
    std::vector<halvane::ShadeTable> table(1);  // 16 KB: kept off the stack
    halvane::ShadeTable& shades = table[0];
    halvane::buildShadeTable(&ramp, &shades);
    std::array<int, 3> from = {256, 256, 256};
    for (int v = 255; v >= 0; --v) {
        uint8_t rgb[3];
        halvane::widenRGB565(shades.entries[level * 256 + v], rgb);
        for (int c = 0; c < 3; ++c)
            if (rgb[c] >= 250)
                from[c] = v;
    }
    return from;
}

}  // namespace

P3 keyLightDirection()
{
    // Where the light comes from: the front is the scene's -y (where the
    // first camera key stands), its left the scene's -x.
    const double e = radians(kLightElevationDegrees), s = radians(kLightSideDegrees);
    const P3 source = {-std::cos(e) * std::sin(s), -std::cos(e) * std::cos(s), std::sin(e)};
    return {-source.x, -source.y, -source.z};
}

double keyLightFactor(const P3& n)
{
    const P3 d = keyLightDirection();
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    const double l = length > 0 ? (n.x * d.x + n.y * d.y + n.z * d.z) / length : 0.0;
    return std::clamp(l, static_cast<double>(kLeastLight), 1.0);
}

void ColourSample::add(const uint8_t rgb[3], const P3& normal, double area)
{
    const double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    if (!(area > 0) || !(length > 0))
        return;
    const P3 n = {normal.x / length, normal.y / length, normal.z / length};
    Lit lit;
    lit.rgb = static_cast<uint32_t>(rgb[0]) << 16 | rgb[1] << 8 | rgb[2];
    // The rasteriser's shade row: the light times the full level, truncated.
    lit.level = std::clamp(static_cast<int>(keyLightFactor(n) * kFullLevel), 0, 31);
    // The engine's normals point into the model: a face is seen from a
    // view on the other side.
    const double e = radians(kOrbitElevationDegrees);
    bool seen = false;
    for (int v = 0; v < kSampleViews; ++v) {
        const double a = -kPi / 2 + 2 * kPi * v / kSampleViews;
        const double toward = -(n.x * std::cos(e) * std::cos(a) + n.y * std::cos(e) * std::sin(a) + n.z * std::sin(e));
        lit.seen[v] = static_cast<float>(toward > 0 ? area * toward : 0.0);
        total_[v] += lit.seen[v];
        seen = seen || toward > 0;
    }
    if (seen)
        colours_.push_back(lit);
}

bool ColourSample::empty() const { return colours_.empty(); }

double ColourSample::fit(double share, double maxFactor) const
{
    if (empty())
        return 1.0;
    std::array<std::array<int, 3>, 32> white;
    for (int level = 0; level < 32; ++level)
        white[level] = whiteFrom(level);
    // Each colour's factor from which it turns white: a channel c scaled by
    // f is rounded to round(c * f), white from white[level][c] on.
    std::vector<std::pair<double, const Lit*>> from;
    from.reserve(colours_.size());
    for (const Lit& lit : colours_) {
        double f = maxFactor * 2;
        for (int c = 0; c < 3; ++c) {
            const int v = (lit.rgb >> (16 - 8 * c)) & 255;
            if (v > 0 && white[lit.level][c] <= 255)
                f = std::min(f, (white[lit.level][c] - 0.5) / v);
        }
        from.push_back({f, &lit});
    }
    std::sort(from.begin(), from.end());
    // The factor at which, from some view, more than `share` of what it
    // sees would be white.
    double burnt[kSampleViews] = {};
    for (const auto& [f, lit] : from)
        for (int v = 0; v < kSampleViews; ++v) {
            burnt[v] += lit->seen[v];
            if (burnt[v] > share * total_[v])
                return std::min(maxFactor, std::nextafter(f, 0.0));
        }
    return maxFactor;
}
double orbitDistance(const P3& lo, const P3& hi, double elevationDegrees, int keys, double margin)
{
    // The 4:3 frame's half-extents over the focal length, less the margin.
    const double tanX = 160.0 / 256.0 / margin, tanY = 120.0 / 256.0 / margin;
    const double e = radians(elevationDegrees);
    double distance = 0;
    for (int k = 0; k < keys; ++k) {
        const double a = -kPi / 2 + 2 * kPi * k / keys;
        // The camera at distance D along `back` from the centre looks along
        // forward = -back; a point p (from the centre) lies at depth
        // D + p.forward, right and up of the line of sight by p.right, p.up,
        // none of which depends on D: each corner bounds D from below.
        const P3 forward = {-std::cos(e) * std::cos(a), -std::cos(e) * std::sin(a), -std::sin(e)};
        const P3 right = {-std::sin(a), std::cos(a), 0};  // forward x up, normalised
        const P3 up = {right.y * forward.z - right.z * forward.y, right.z * forward.x - right.x * forward.z,
                       right.x * forward.y - right.y * forward.x};
        for (int corner = 0; corner < 8; ++corner) {
            const P3 p = {corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
            const double depth = p.x * forward.x + p.y * forward.y + p.z * forward.z;
            const double x = p.x * right.x + p.y * right.y + p.z * right.z;
            const double y = p.x * up.x + p.y * up.y + p.z * up.z;
            distance = std::max({distance, std::fabs(x) / tanX - depth, std::fabs(y) / tanY - depth});
        }
    }
    return distance;
}

}  // namespace import3d
