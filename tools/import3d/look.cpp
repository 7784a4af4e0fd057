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

P3 keyLightInCamera()
{
    // It comes from above the line of sight (up is -y) and from the left
    // (-x), in front of the model (behind the camera, -z): it travels right,
    // down and forward.
    const double e = radians(kLightElevationDegrees), s = radians(kLightSideDegrees);
    return {std::cos(e) * std::sin(s), std::sin(e), std::cos(e) * std::cos(s)};
}

namespace {

// The orbit's camera at azimuth a: its right, down and forward axes in the
// scene, as the engine's camera forms them (right = forward x z up, down =
// forward x right).
struct ViewAxes {
    P3 right, down, forward;
};

ViewAxes viewAxes(double azimuth)
{
    const double e = radians(kOrbitElevationDegrees);
    ViewAxes v;
    v.forward = {-std::cos(e) * std::cos(azimuth), -std::cos(e) * std::sin(azimuth), -std::sin(e)};
    v.right = {-std::sin(azimuth), std::cos(azimuth), 0};
    v.down = {v.forward.y * v.right.z - v.forward.z * v.right.y, v.forward.z * v.right.x - v.forward.x * v.right.z,
              v.forward.x * v.right.y - v.forward.y * v.right.x};
    return v;
}

double sampleAzimuth(int view)
{
    return -kPi / 2 + 2 * kPi * view / kSampleViews;
}

}  // namespace

double keyLightFactor(const P3& n, double azimuth)
{
    const P3 c = keyLightInCamera();
    const ViewAxes v = viewAxes(azimuth);
    const P3 d = {c.x * v.right.x + c.y * v.down.x + c.z * v.forward.x,
                  c.x * v.right.y + c.y * v.down.y + c.z * v.forward.y,
                  c.x * v.right.z + c.y * v.down.z + c.z * v.forward.z};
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
    // The engine's normals point into the model: a face is seen from a
    // view on the other side.
    bool seen = false;
    for (int v = 0; v < kSampleViews; ++v) {
        const double a = sampleAzimuth(v);
        const P3 f = viewAxes(a).forward;
        const double toward = n.x * f.x + n.y * f.y + n.z * f.z;
        lit.seen[v] = static_cast<float>(toward > 0 ? area * toward : 0.0);
        // The rasteriser's shade row: the light times the full level, truncated.
        lit.level[v] = static_cast<uint8_t>(std::clamp(static_cast<int>(keyLightFactor(n, a) * kFullLevel), 0, 31));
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
    // From each view: each colour's factor from which it turns white there
    // (a channel c scaled by f is rounded to round(c * f), white from
    // white[level][c] on), and the smallest factor at which more than
    // `share` of what the view sees would be white.
    double fitted = maxFactor;
    std::vector<std::pair<double, float>> from;
    from.reserve(colours_.size());
    for (int v = 0; v < kSampleViews; ++v) {
        from.clear();
        for (const Lit& lit : colours_) {
            if (!(lit.seen[v] > 0))
                continue;
            double f = maxFactor * 2;
            for (int c = 0; c < 3; ++c) {
                const int value = (lit.rgb >> (16 - 8 * c)) & 255;
                if (value > 0 && white[lit.level[v]][c] <= 255)
                    f = std::min(f, (white[lit.level[v]][c] - 0.5) / value);
            }
            from.push_back({f, lit.seen[v]});
        }
        std::sort(from.begin(), from.end());
        double burnt = 0;
        for (const auto& [f, seen] : from) {
            burnt += seen;
            if (burnt > share * total_[v]) {
                fitted = std::min(fitted, std::nextafter(f, 0.0));
                break;
            }
        }
    }
    return fitted;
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
