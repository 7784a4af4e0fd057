// The four textures and the bitmap writer.
//
// The renderer turns a palette entry into light levels 0..31 as
// entry * level / 12, plus a grey lift of 16 per level above 24. Level 12 shows
// the stored colour, full light (level 31) about 2.6 times it plus 112. Stored
// colours are therefore dark (no channel above 127): a surface in full light
// stays short of white instead of burning out, and the darkest lit level (3)
// still shows a quarter of the colour.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "scenegen.h"

using namespace halvane;

namespace scenegen {

namespace {

struct Stop {
    double t;
    double r, g, b;
};

// Palette entries first .. first + count - 1 as a piecewise linear ramp.
void ramp(Image& image, int first, int count, std::initializer_list<Stop> stops)
{
    for (int i = 0; i < count; ++i) {
        const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
        const Stop* lo = stops.begin();
        const Stop* hi = stops.begin();
        for (const Stop* s = stops.begin(); s != stops.end(); ++s) {
            if (s->t <= t)
                lo = s;
            if (s->t >= t) {
                hi = s;
                break;
            }
        }
        const double f = hi->t > lo->t ? (t - lo->t) / (hi->t - lo->t) : 0.0;
        auto channel = [f](double a, double b) { return static_cast<uint8_t>(std::floor(lerp(a, b, f) + 0.5)); };
        image.palette[first + i] = {channel(lo->r, hi->r), channel(lo->g, hi->g), channel(lo->b, hi->b)};
    }
}

// A value in [0, 1] as one of `count` entries from `first`, with an offset in
// [-0.5, 0.5) added before rounding (0 for none, or an ordered dither).
uint8_t quantize(double value, int first, int count, double dither = 0.0)
{
    int i = static_cast<int>(std::floor(clamp01(value) * (count - 1) + 0.5 + dither));
    if (i < 0)
        i = 0;
    if (i > count - 1)
        i = count - 1;
    return static_cast<uint8_t>(first + i);
}

double bayer(int x, int y)
{
    static const int kMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return (kMatrix[y & 3][x & 3] + 0.5) / 16.0 - 0.5;
}

int wrap256(int i) { return i & 255; }

// Each texel of `region` set to value(x, y) as one of the palette entries
// first .. first + count - 1.
template <typename TexelFn>
void paint(Image& image, const Region& region, int first, int count, TexelFn value)
{
    for (int y = static_cast<int>(region.v0); y < static_cast<int>(region.v1); ++y)
        for (int x = static_cast<int>(region.u0); x < static_cast<int>(region.u1); ++x)
            image.pixels[y * 256 + x] = quantize(value(x, y), first, count);
}

}  // namespace

// --- sand ------------------------------------------------------------------

// Wind ripples that meander, fine grain and a few pebbles; the image repeats
// seamlessly, since every floor tile shows one whole copy.
Image makeSand()
{
    Image image;
    // The floor is lit from above at most about three quarters: its palette
    // may be a little brighter than the others.
    ramp(image, 0, 256,
         {{0.0, 36, 27, 16}, {0.3, 66, 52, 34}, {0.55, 90, 74, 50}, {0.8, 106, 90, 64}, {1.0, 118, 104, 78}});

    std::vector<double> height(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const double nx = x / 256.0, ny = y / 256.0;
            const double warp = fbm(nx * 4, ny * 4, 4, 4, 11) - 0.5;
            const double warp2 = fbm(nx * 8 + 3.0, ny * 8 + 1.0, 3, 8, 12) - 0.5;
            const double phase = 9 * nx + 4 * ny + 1.6 * warp + 0.45 * warp2;
            const double s = phase - std::floor(phase);
            // A long gentle windward slope and a short steep lee face.
            const double ripple = s < 0.72 ? smoothstep(0.0, 0.72, s) : 1.0 - smoothstep(0.72, 1.0, s);
            const double strength = 0.55 + 0.45 * fbm(nx * 5, ny * 5, 2, 5, 13);
            height[y * 256 + x] = ripple * strength;
        }
    auto h = [&](int x, int y) { return height[wrap256(y) * 256 + wrap256(x)]; };

    paint(image, kWholeTexture, 0, 256, [&](int x, int y) {
        const double nx = x / 256.0, ny = y / 256.0;
        // Relief lit from the upper left.
        const double relief = (h(x - 1, y - 1) - h(x + 1, y + 1)) * 0.9;
        const double patches = fbm(nx * 4, ny * 4, 3, 4, 14) - 0.5;
        const double fine = fbm(nx * 32, ny * 32, 2, 32, 15) - 0.5;
        const double grain = hashUnit(x, y, 16) - 0.5;
        double value = 0.56 + relief + 0.06 * (h(x, y) - 0.5) + 0.16 * patches + 0.08 * fine + 0.09 * grain;
        const double speck = hashUnit(x, y, 17);
        if (speck > 0.994)
            value -= 0.22;
        else if (speck > 0.988)
            value += 0.12;
        return value;
    });
    return image;
}

// --- metal -----------------------------------------------------------------

namespace {

// Brushed steel: each plate its own shade, streaks along its grain, stains.
double brushedSteel(int x, int y)
{
    const int px = x / 64, py = y / 64;
    const bool horizontal = ((px + py) & 1) == 0;
    const double along = horizontal ? x : y, across = horizontal ? y : x;
    const double streaks = valueNoise2(along / 16.0, across / 1.0, 16, 256, 21 + (horizontal ? 0 : 7));
    const double streaks2 = valueNoise2(along / 4.0, across / 2.0, 64, 128, 23);
    const double stains = fbm(x / 64.0, y / 64.0, 3, 4, 24) - 0.5;
    return 0.50 + 0.12 * (hashUnit(px, py, 20) - 0.5) + 0.09 * (streaks - 0.5) + 0.05 * (streaks2 - 0.5) +
           0.08 * stains + 0.03 * (hashUnit(x, y, 25) - 0.5);
}

// Seams: a dark groove on the plate border with a bright bevel inside;
// (lx, ly) within the 64-texel plate.
double seam(int lx, int ly, double value)
{
    const int edge = std::min(std::min(lx, ly), std::min(63 - lx, 63 - ly));
    value -= 0.10 * (1.0 - smoothstep(1.0, 7.0, edge));
    if (edge == 0)
        return 0.10;
    if (edge == 1)
        return value + ((lx == 1 || ly == 1) ? 0.16 : -0.10);
    return value;
}

// Rivets every 16 texels, 5 in from each edge of the plate.
double rivets(int lx, int ly, double value)
{
    for (int k = 0; k < 4; ++k) {
        const double c = 8 + 16 * k;
        const double centres[4][2] = {{c, 5}, {c, 58}, {5, c}, {58, c}};
        for (const auto& centre : centres) {
            const double dx = lx + 0.5 - centre[0] - 0.5, dy = ly + 0.5 - centre[1] - 0.5;
            const double d2 = dx * dx + dy * dy;
            if (d2 < 2.6 * 2.6) {
                const double r = std::sqrt(d2) / 2.6;
                const double lit = -(dx * 0.6 + dy * 0.8) / 2.6;  // light from the upper left
                value = 0.58 + 0.34 * lit + 0.10 * (1.0 - r);
            } else if (d2 < 3.8 * 3.8 && dx + dy > 0) {
                value -= 0.14;  // the rivet's shadow
            }
        }
    }
    return value;
}

}  // namespace

// Sixteen brushed steel plates (4 x 4), grooved seams and domed rivets. The
// layout is symmetric about the image edges, so the sculpture can run the
// texture forth and back without a visible turn.
Image makeMetal()
{
    Image image;
    ramp(image, 0, 256,
         {{0.0, 6, 7, 10}, {0.3, 30, 33, 38}, {0.6, 58, 62, 68}, {0.85, 82, 86, 94}, {1.0, 104, 108, 116}});
    paint(image, kWholeTexture, 0, 256, [](int x, int y) {
        const int lx = x % 64, ly = y % 64;
        return rivets(lx, ly, seam(lx, ly, brushedSteel(x, y)));
    });
    return image;
}

// --- sky -------------------------------------------------------------------

// A view of the whole sky from below: the zenith in the centre of the image,
// the horizon on a circle of radius 0.49 (in texture units) around it, and the
// elevation e at radius 0.49 * (1 - sin e), which gives the low sky, where
// the camera looks, most of the texels. Outside the circle: horizon haze.
// Palette: 32 steps of the sky gradient times 8 amounts of cloud.
Image makeSky()
{
    Image image;
    Image gradient;
    ramp(gradient, 0, 32,
         {{0.0, 22, 42, 100}, {0.35, 32, 58, 110}, {0.7, 54, 80, 116}, {0.9, 78, 94, 116}, {1.0, 90, 98, 108}});
    const double cloud[3] = {112, 114, 120};
    for (int g = 0; g < 32; ++g)
        for (int c = 0; c < 8; ++c) {
            const double a = c / 7.0 * 0.94;
            for (int ch = 0; ch < 3; ++ch)
                image.palette[g * 8 + c][ch] =
                    static_cast<uint8_t>(std::floor(lerp(gradient.palette[g][ch], cloud[ch], a) + 0.5));
        }

    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const double dx = (x + 0.5 - 128.0) / 256.0, dy = (y + 0.5 - 128.0) / 256.0;
            const double rho = std::sqrt(dx * dx + dy * dy);  // texture units
            double skyT = 1.0, cover = 0.0;
            if (rho < 0.49) {
                const double sinE = 1.0 - rho / 0.49;
                const double cosE = std::sqrt(std::fmax(0.0, 1.0 - sinE * sinE));
                const double t = 1.0 - sinE;
                // Faint streaks of haze break up the bands that the light's
                // 32 levels draw across a smooth gradient.
                const double haze = fbm(dx * 40.0, dy * 40.0, 3, 0, 33) - 0.5;
                skyT = clamp01(0.2 * t + 0.8 * t * t * t + 0.10 * haze);
                // Clouds on a flat layer overhead: far clouds crowd toward the horizon.
                const double ux = rho > 0 ? dx / rho : 0, uy = rho > 0 ? dy / rho : 0;
                const double scale = 1.0 / (sinE + 0.10);
                const double qx = ux * cosE * scale * 1.1, qy = uy * cosE * scale * 1.1;
                const double n = fbm(qx * 1.4 + 17.0, qy * 1.4 + 5.0, 5, 0, 31);
                const double wisps = fbm(qx * 4.0 + 2.0, qy * 2.0, 3, 0, 32);
                double density = smoothstep(0.42, 0.66, n * 0.8 + wisps * 0.2);
                density *= smoothstep(0.02, 0.12, sinE);  // thinning into the haze
                cover = density;
            }
            const double d = bayer(x, y);
            const int g = quantize(skyT, 0, 32, d);
            const int c = quantize(cover, 0, 8, -d);
            image.pixels[y * 256 + x] = static_cast<uint8_t>(g * 8 + c);
        }
    return image;
}

// --- travertine ------------------------------------------------------------

namespace {

constexpr int kStone = 0;        // entries 0..191: cream travertine, dark pores to light stone
constexpr int kStoneCount = 192;
constexpr int kClay = 192;       // entries 192..255: terracotta and bronze
constexpr int kClayCount = 64;

// Travertine's look: faint horizontal banding, small elongated pores, grain.
// Repeats every 256 texels across.
double stoneTone(int x, int y, uint32_t seed)
{
    const double band = valueNoise2(x / 32.0, y / 3.0, 8, 0, seed);
    const double band2 = valueNoise2(x / 8.0, y / 1.5, 32, 0, seed + 1);
    const double pores = valueNoise2(x / 4.0, y / 1.4, 64, 0, seed + 2);
    double value = 0.68 + 0.05 * (band - 0.5) + 0.04 * (band2 - 0.5) + 0.04 * (hashUnit(x, y, seed + 3) - 0.5);
    value -= 0.20 * smoothstep(0.82, 0.95, pores);
    return value;
}

// Ashlar: block joints of each course, staggered.
double ashlar(int x, int y)
{
    static const int kJoints[3][3] = {{0, 88, 168}, {44, 128, 212}, {20, 108, 196}};
    const int course = y / 32, ly = y % 32;
    int block = 0, nearest = 256;
    for (int j = 0; j < 3; ++j) {
        int d = x - kJoints[course][j];
        if (d < -128) d += 256;
        if (d > 128) d -= 256;
        if (std::abs(d) < std::abs(nearest))
            nearest = d;
        if (x >= kJoints[course][j])
            block = j;
    }
    if (x < kJoints[course][0])
        block = 2;
    double value = stoneTone(x, y, 41) + 0.12 * (hashUnit(course, block, 42) - 0.5);
    value -= 0.05 * (1.0 - smoothstep(0.0, 5.0, std::min(std::abs(nearest), std::min(ly, 31 - ly))));
    if (ly >= 30 || (nearest >= -1 && nearest <= 0))
        return 0.32 + 0.04 * (hashUnit(x, y, 43) - 0.5);  // joint
    if (ly == 0 || nearest == 1)
        return value + 0.09;  // the arris catching the light
    if (ly == 29 || nearest == -2)
        return value - 0.08;
    return value;
}

// Frieze: a triglyph (three bars, 20 texels) and a recessed metope with a
// rosette (44 texels) every 64 texels; a moulded band on top.
double frieze(int x, int y)
{
    const int ly = y - 96, lx = x % 64;
    double value = stoneTone(x, y, 51);
    if (ly <= 4) {
        value = 0.70 + 0.05 * (hashUnit(x, y, 52) - 0.5);
        if (ly == 0) value += 0.08;
        if (ly == 4) value = 0.36;
    } else if (ly >= 30) {
        value = 0.30;
    } else if (lx < 20) {
        value += 0.04;
        const bool groove = lx == 0 || lx == 19 || lx == 6 || lx == 7 || lx == 12 || lx == 13;
        if (groove) value = 0.30;
        if (lx == 5 || lx == 11 || lx == 18) value -= 0.08;
        if (lx == 1 || lx == 8 || lx == 14) value += 0.07;
    } else {
        value -= 0.06;
        if (lx == 20 || ly == 5) value = 0.34;  // recess shadow
        // A round shield in low relief.
        const double cx = lx + 0.5 - 42.0, cy = ly + 0.5 - 17.5;
        const double r = std::sqrt(cx * cx + cy * cy);
        if (r < 7.5)
            value += 0.07;
        if (r >= 6.5 && r < 7.5)
            value += cy < 0 ? 0.06 : -0.10;
    }
    return value;
}

// Flutes: concave channels between sharp arrises, symmetric so that the
// column can run the texture forth and back around its shaft.
double flutes(int x, int y)
{
    const double f = (x + 0.5) / 6.4 - std::floor((x + 0.5) / 6.4);
    const double depth = 1.0 - (2.0 * f - 1.0) * (2.0 * f - 1.0);
    double value = stoneTone(x * 4, y, 61) + 0.12 - 0.30 * depth;
    value += 0.04 * (valueNoise2(x / 3.0, y / 24.0, 0, 0, 62) - 0.5);
    const int ly = y - 128;
    if (ly == 42 || ly == 85)
        value -= 0.12;  // drum joints
    return value;
}

double plainStone(int x, int y) { return stoneTone(x, y, 71) + 0.04 * (fbm(x / 16.0, y / 16.0, 2, 0, 72) - 0.5); }

// Bronze double door: two leaves of three panels, studs.
double door(int x, int y)
{
    const int lx = x - 96, ly = y - 128;
    if (lx == 0 || lx == 31 || ly == 0 || ly == 63 || lx == 15 || lx == 16)
        return 0.12;  // the frame and the gap between the leaves
    const int leafX = lx < 16 ? lx : lx - 16;
    double value = 0.42 + 0.06 * (hashUnit(x, y, 81) - 0.5) + 0.05 * (valueNoise2(lx / 2.0, ly / 9.0, 0, 0, 82) - 0.5);
    const int panelY = ly < 4 ? -1 : (ly - 4) / 20, py = (ly - 4) % 20;
    const bool inPanel = leafX >= 3 && leafX <= 12 && panelY >= 0 && panelY < 3 && py >= 2 && py <= 17;
    if (inPanel) {
        value -= 0.10;
        if (leafX == 3 || py == 2) value -= 0.10;
        if (leafX == 12 || py == 17) value += 0.12;
        if (leafX == 7 && (py == 9 || py == 10)) value = 0.80;  // boss
    } else if ((leafX == 1 || leafX == 14) && (ly % 6) == 3) {
        value = 0.78;  // studs
    }
    return value;
}

// Roof tiles: pan tiles with a rounded cover tile every 8 texels, courses
// of 16 texels casting a shadow on the course below.
double roofTiles(int x, int y)
{
    const int lx = x % 8, ly = (y - 192) % 16;
    const int tileX = (x - 64) / 8, tileY = (y - 192) / 16;
    double value = 0.50 + 0.08 * (hashUnit(tileX, tileY, 91) - 0.5) + 0.05 * (hashUnit(x, y, 92) - 0.5);
    if (lx >= 4) {
        const double c = (lx - 5.5) / 2.0;  // -0.75..0.75 across the cover tile
        value += 0.26 - 0.30 * c * c;
    } else if (lx == 3) {
        value -= 0.16;
    }
    if (ly >= 15)
        value -= 0.10;  // the lower edge of the course above
    else if (ly == 0 && lx < 4)
        value += 0.04;
    return value;
}

// The wing's hub window, (px, py) from its centre, rho away: a raised ring,
// dark glass with eight mullions, a boss in the middle.
double hubWindow(double px, double py, double rho)
{
    if (rho >= 12.0)
        return 0.74 + 0.10 * (-(px * 0.6 + py * 0.8) / rho);
    if (rho < 3.0)
        return 0.66;
    for (int k = 0; k < 8; ++k) {
        const double a = kPi / 4 * k;
        const double ca = detCos(a), sa = detSin(a);
        if (std::fabs(px * sa - py * ca) < 0.9 && px * ca + py * sa > 0)
            return 0.58;
    }
    return 0.12 + 0.05 * (-(px * 0.6 + py * 0.8) / 12.0);
}

// Between the wing's hub and its rim: six spars toward the corners, grooved
// panels between them.
double wingField(int x, int y, double px, double py, double rho)
{
    bool spar = false, sparEdge = false;
    for (int k = 0; k < 6; ++k) {
        const double a = kPi / 2 + kPi / 3 * k;    // toward the six corners
        const double ca = detCos(a), sa = -detSin(a);  // image rows grow downward
        const double across = std::fabs(px * sa - py * ca);
        if (px * ca + py * sa > 0) {
            if (across < 2.2) spar = true;
            else if (across < 3.2) sparEdge = true;
        }
    }
    double value;
    if (spar) {
        value = 0.70 + 0.04 * (hashUnit(x, y, 103) - 0.5);
    } else if (sparEdge) {
        value = 0.30;
    } else {
        value = stoneTone(x, y, 101) - 0.14;
        if ((y % 4) == 0) value -= 0.07;
        if ((y % 4) == 1) value += 0.03;
    }
    if (rho < 18.0) value -= 0.12;  // shadow around the hub
    return value;
}

// Wing panel: a pointed-top hexagon (circumradius 62 texels) with a raised
// rim, the field of spars and panels, and the round hub window.
double wing(int x, int y)
{
    const double px = x + 0.5 - 192.0, py = y + 0.5 - 192.0;
    const double inradius = 62.0 * 0.8660254037844386;
    const double hex = std::fmax(std::fabs(px), std::fabs(px) * 0.5 + std::fabs(py) * 0.8660254037844386) / inradius;
    const double rho = std::sqrt(px * px + py * py);
    if (hex >= 0.885) {
        if (hex < 0.905) return 0.32;
        const double rim = 0.72 + 0.05 * (hashUnit(x, y, 102) - 0.5);
        return hex < 0.925 ? rim + 0.08 : rim;
    }
    if (rho < 16.0)
        return hubWindow(px, py, rho);
    return wingField(x, y, px, py, rho);
}

}  // namespace

// One atlas, used by the temple and the ship (texel rectangles):
//   ashlar    0..256 x   0..96   three courses of staggered blocks
//   frieze    0..256 x  96..128  triglyphs and metopes, 64 texels a pair
//   flutes    0..64  x 128..256  ten flutes across, drum joints
//   smooth   64..96  x 128..192  plain stone
//   door     96..128 x 128..192  bronze double door
//   tiles    64..128 x 192..256  terracotta roof tiles
//   wing    128..256 x 128..256  hexagonal panel: rim, six spars, hub window
Image makeTravertine()
{
    Image image;
    ramp(image, kStone, kStoneCount,
         {{0.0, 28, 20, 12}, {0.35, 60, 50, 35}, {0.65, 88, 78, 60}, {0.85, 98, 89, 71}, {1.0, 106, 99, 83}});
    ramp(image, kClay, kClayCount,
         {{0.0, 20, 8, 4}, {0.4, 58, 26, 14}, {0.75, 86, 44, 26}, {1.0, 104, 62, 40}});
    paint(image, kAshlar, kStone, kStoneCount, ashlar);
    paint(image, kFrieze, kStone, kStoneCount, frieze);
    paint(image, kFlutes, kStone, kStoneCount, flutes);
    paint(image, kSmooth, kStone, kStoneCount, plainStone);
    paint(image, kDoor, kClay, kClayCount, door);
    paint(image, kTiles, kClay, kClayCount, roofTiles);
    paint(image, kWing, kStone, kStoneCount, wing);
    return image;
}

// --- bitmap file -----------------------------------------------------------

std::string bitmapBytes(const Image& image)
{
    std::string out;
    auto u16 = [&](uint32_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    const uint32_t offBits = 14 + 40 + 256 * 4;
    const uint32_t imageSize = 256 * 256;
    // BITMAPFILEHEADER
    out += "BM";
    u32(offBits + imageSize);
    u16(0);
    u16(0);
    u32(offBits);
    // BITMAPINFOHEADER: 256 x 256, bottom-up, 8 bits, uncompressed, 256 colours.
    u32(40);
    u32(256);
    u32(256);
    u16(1);
    u16(8);
    u32(0);
    u32(imageSize);
    u32(2835);
    u32(2835);
    u32(256);
    u32(0);
    for (const auto& c : image.palette) {
        out += static_cast<char>(c[2]);
        out += static_cast<char>(c[1]);
        out += static_cast<char>(c[0]);
        out += '\0';
    }
    for (int row = 255; row >= 0; --row)
        out.append(reinterpret_cast<const char*>(image.pixels.data()) + row * 256, 256);
    return out;
}

}  // namespace scenegen
