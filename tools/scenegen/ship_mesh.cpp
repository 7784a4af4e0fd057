// The ship: a ball cockpit with a round front window and a rear hatch, two
// pylons, and two upright hexagonal wing panels with raised rims. Object
// axes: x forward, y toward the wings, z up. It is 15 units tall and 15 wide.
#include <cmath>

#include "scenegen.h"

using namespace halvane;

namespace scenegen {

namespace {

constexpr double kBall = 3.0;
constexpr double kWingY = 7.0;     // wing mid-planes at y = +-7
constexpr double kWingR = 7.5;     // hexagon circumradius
constexpr double kRimR = 6.75;     // inner edge of the rim
constexpr double kPanelR = 6.85;   // the panel reaches just under the rim
constexpr double kRimHalf = 0.45;  // half thickness of the rim
constexpr double kPanelHalf = 0.18;

// The ball, its pole on the x axis, texture running forth and back around.
void cockpit(Mesh& mesh, int detail)
{
    const int segments = 24 * detail, rings = 14 * detail;
    std::vector<int> ids;
    const int front = mesh.vertex({kBall, 0, 0}, 0.5, 0.0, kSmooth);
    for (int i = 1; i < rings; ++i) {
        const double th = kPi * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double ph = kTwoPi * j / segments;
            const V3 p = {kBall * detCos(th), kBall * detSin(th) * detCos(ph), kBall * detSin(th) * detSin(ph)};
            ids.push_back(mesh.vertex(p, pingPong(2.0 * j / segments - std::floor(2.0 * j / segments)),
                                      static_cast<double>(i) / rings, kSmooth));
        }
    }
    const int back = mesh.vertex({-kBall, 0, 0}, 0.5, 1.0, kSmooth);
    auto at = [&](int i, int j) { return ids[(i - 1) * segments + (j % segments)]; };
    // Growing theta runs back from the nose, growing phi turns from +y to +z:
    // (theta, phi) steps in that order run counter-clockwise seen from outside.
    for (int j = 0; j < segments; ++j) {
        mesh.triangle(front, at(1, j), at(1, j + 1));
        for (int i = 1; i + 1 < rings; ++i)
            mesh.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
        mesh.triangle(at(rings - 1, j), back, at(rings - 1, j + 1));
    }
}

// A spherical cap just outside the ball around the x axis, from the pole to
// `edge` radians, showing the round hub picture (window or hatch).
void cap(Mesh& mesh, int detail, double radius, double edge, bool forward)
{
    const int segments = 24 * detail, rings = 3 * detail;
    const double sign = forward ? 1.0 : -1.0;
    const double spread = radius * detSin(edge);
    auto uv = [&](V3 p) {
        // Seen from the front the y axis points right; from behind, left.
        return std::array<double, 2>{0.5 + 0.5 * sign * p.y / spread, 0.5 - 0.5 * p.z / spread};
    };
    std::vector<int> ids;
    const V3 pole = {sign * radius, 0, 0};
    const auto pu = uv(pole);
    const int centre = mesh.vertex(pole, pu[0], pu[1], kHub);
    for (int i = 1; i <= rings; ++i) {
        const double th = edge * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double ph = kTwoPi * j / segments;
            const V3 p = {sign * radius * detCos(th), radius * detSin(th) * detCos(ph), radius * detSin(th) * detSin(ph)};
            const auto t = uv(p);
            ids.push_back(mesh.vertex(p, t[0], t[1], kHub));
        }
    }
    auto at = [&](int i, int j) { return ids[(i - 1) * segments + (j % segments)]; };
    for (int j = 0; j < segments; ++j) {
        if (forward)
            mesh.triangle(centre, at(1, j), at(1, j + 1));
        else
            mesh.triangle(centre, at(1, j + 1), at(1, j));
        for (int i = 1; i < rings; ++i) {
            if (forward)
                mesh.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
            else
                mesh.quad(at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
        }
    }
}

// Corner k of the hexagon (pointed top), in the wing plane's (x, z).
std::array<double, 2> corner(double radius, int k)
{
    const double a = kPi / 2 + kPi / 3 * k;
    return {radius * detCos(a), radius * detSin(a)};
}

// The wing picture's hexagon has circumradius 62 of 128 texels: texture
// units per object unit in the wing plane.
constexpr double kWingTexScale = 62.0 / 128.0 / kWingR;

// Texture coordinates of wing-plane point (x, z) seen from the side `facing`
// (+1: from +y, where -x points right).
std::array<double, 2> wingUv(double x, double z, double facing)
{
    return {0.5 - facing * x * kWingTexScale, 0.5 - z * kWingTexScale};
}

// The panel's two faces at y0 +- kPanelHalf, just under the rim.
void wingPanel(Mesh& mesh, int detail, double y0)
{
    // The face at y = y0 + offset seen from the side `facing`.
    auto hexFace = [&](double offset, double facing) {
        const double y = y0 + offset;
        for (int k = 0; k < 6; ++k) {
            const auto a = corner(kPanelR, k), b = corner(kPanelR, k + 1);
            const V3 c = {0, y, 0};
            V3 pa = {a[0], y, a[1]}, pb = {b[0], y, b[1]};
            // Corners run counter-clockwise in (x, z); seen from +y that is clockwise.
            if (facing > 0)
                std::swap(pa, pb);
            splitTriangle(mesh, c, pa, pb, 2 * detail, kWing, [&](V3 p) { return wingUv(p.x, p.z, facing); });
        }
    };
    hexFace(kPanelHalf, 1);
    hexFace(-kPanelHalf, -1);
}

// Side k of the rim (corners k and k + 1): its two ring faces, the outer edge
// and the inner edges.
void rimSide(Mesh& mesh, double y0, int k)
{
    const auto o0 = corner(kWingR, k), o1 = corner(kWingR, k + 1);
    const auto i0 = corner(kRimR, k), i1 = corner(kRimR, k + 1);
    for (double facing = -1; facing <= 1; facing += 2) {
        const double y = y0 + facing * kRimHalf;
        auto vtx = [&](std::array<double, 2> q) {
            const auto t = wingUv(q[0], q[1], facing);
            return mesh.vertex({q[0], y, q[1]}, t[0], t[1], kWing);
        };
        const int a = vtx(o0), b = vtx(o1), c = vtx(i1), d = vtx(i0);
        if (facing > 0)
            mesh.quad(a, d, c, b);
        else
            mesh.quad(a, b, c, d);
    }
    // Outer edge, facing away from the wing's centre.
    {
        const V3 p0 = {o0[0], y0 - kRimHalf, o0[1]}, p1 = {o1[0], y0 - kRimHalf, o1[1]};
        const V3 q0 = {o0[0], y0 + kRimHalf, o0[1]}, q1 = {o1[0], y0 + kRimHalf, o1[1]};
        const int a = mesh.vertex(p0, 0, 1, kSmooth), b = mesh.vertex(p1, 1, 1, kSmooth);
        const int c = mesh.vertex(q1, 1, 0, kSmooth), d = mesh.vertex(q0, 0, 0, kSmooth);
        // +y, then along the rim counter-clockwise in (x, z): outward is +y x (p1 - p0).
        mesh.quad(a, d, c, b);
    }
    // Inner edges, facing the centre, from the panel to the rim face.
    for (double facing = -1; facing <= 1; facing += 2) {
        const double ya = y0 + facing * kPanelHalf, yb = y0 + facing * kRimHalf;
        const int a = mesh.vertex({i0[0], ya, i0[1]}, 0, 1, kSmooth);
        const int b = mesh.vertex({i1[0], ya, i1[1]}, 1, 1, kSmooth);
        const int c = mesh.vertex({i1[0], yb, i1[1]}, 1, 0, kSmooth);
        const int d = mesh.vertex({i0[0], yb, i0[1]}, 0, 0, kSmooth);
        if (facing > 0)
            mesh.quad(a, b, c, d);
        else
            mesh.quad(a, d, c, b);
    }
}

void wing(Mesh& mesh, int detail, double side)
{
    const double y0 = side * kWingY;
    wingPanel(mesh, detail, y0);
    for (int k = 0; k < 6; ++k)
        rimSide(mesh, y0, k);
}

// A pylon from inside the ball to the wing, with a wider collar at the wing.
void pylon(Mesh& mesh, int detail, double side)
{
    const V3 axis = {0, side, 0};
    const V3 e1 = {0, 0, 1};
    const V3 e2 = cross(axis, e1);  // e1 x e2 = axis
    const int sides = 10 * detail;
    std::vector<std::array<double, 2>> strut, shoulder, collar;
    for (int r = 0; r <= detail; ++r) {
        const double t = static_cast<double>(r) / detail;
        strut.push_back({0.8, lerp(2.6, 5.5, t)});
        shoulder.push_back({lerp(0.8, 1.3, t), 5.5});
        collar.push_back({1.3, lerp(5.5, kWingY, t)});  // ends inside the panel
    }
    lathe(mesh, {0, 0, 0}, axis, e1, e2, strut, sides, kSmooth, 2);
    lathe(mesh, {0, 0, 0}, axis, e1, e2, shoulder, sides, kSmooth, 2);
    lathe(mesh, {0, 0, 0}, axis, e1, e2, collar, sides, kSmooth, 2);
}

}  // namespace

Mesh buildShip(const Detail& detail)
{
    Mesh mesh;
    const int n = detail.factor;
    cockpit(mesh, n);
    cap(mesh, n, kBall + 0.06, 38.0 * kPi / 180.0, true);
    cap(mesh, n, kBall + 0.05, 30.0 * kPi / 180.0, false);
    for (double side = -1; side <= 1; side += 2) {
        pylon(mesh, n, side);
        wing(mesh, n, side);
    }
    return mesh;
}

}  // namespace scenegen
