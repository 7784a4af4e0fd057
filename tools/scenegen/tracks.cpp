// The keyframe files. Every motion is a sum of sines of whole multiples of
// the loop angle 2 pi k / keys, so the last key runs into the first.
#include <cmath>

#include "scenegen.h"

using namespace halvane;

namespace scenegen {

namespace {

struct M3 {
    double m[9];  // rows
};

M3 mul(const M3& a, const M3& b)
{
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r.m[3 * i + j] += a.m[3 * i + k] * b.m[3 * k + j];
    return r;
}

M3 rotZ(double a)
{
    const double c = detCos(a), s = detSin(a);
    return {{c, -s, 0, s, c, 0, 0, 0, 1}};
}

M3 rotX(double a)
{
    const double c = detCos(a), s = detSin(a);
    return {{1, 0, 0, 0, c, -s, 0, s, c}};
}

// The rotation whose columns are the object's axes in the world.
M3 fromAxes(V3 x, V3 y, V3 z) { return {{x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z}}; }

void objectLine(std::string& out, const char* name, const double rows[9], V3 p)
{
    out += '"';
    out += name;
    out += '"';
    for (int i = 0; i < 9; ++i) {
        out += ' ';
        appendFixed(out, rows[i]);
    }
    for (double v : {p.x, p.y, p.z}) {
        out += ' ';
        appendFixed(out, v);
    }
    out += '\n';
}

void cameraLine(std::string& out, V3 position, V3 target, double roll)
{
    out += "camera";
    for (double v : {position.x, position.y, position.z, target.x, target.y, target.z, roll, 0.0}) {
        out += ' ';
        appendFixed(out, v);
    }
    out += '\n';
}

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Where the sculpture hovers: beside the temple's south side, toward its door.
constexpr V3 kSculptureHome = {28.0, -40.0, 16.0};

}  // namespace

void sculpturePose(int key, double rows[9], V3* position)
{
    const double t = kTwoPi * key / kTempleKeys;
    *position = kSculptureHome + V3{3.0 * detSin(t), 2.5 * detSin(2 * t), 1.8 * detSin(2 * t + 0.5)};
    // Spinning about its own axis while that axis wobbles around.
    const M3 r = mul(mul(rotZ(2 * t), rotX(0.55 + 0.2 * detSin(t))), rotZ(-3 * t));
    for (int i = 0; i < 9; ++i)
        rows[i] = r.m[i];
}

// A loop around the temple, stretched along its length, closing in and
// falling back, rising and dipping; the camera turns toward the sculpture
// while it passes it.
void templeCameraKey(int key, V3* position, V3* target, double* roll)
{
    const double t = kTwoPi * key / kTempleKeys;
    // Slowest and nearest at the door (azimuth 0), far and high behind.
    const double azimuth = t - 0.3 * detSin(t - 1.0) - 1.5;
    const double radius = 104.0 - 24.0 * detCos(t - 1.0) - 11.0 * detCos(2 * (t - 1.0)) - 9.0 * detCos(3 * (t - 1.0));
    const double height = 26.0 - 10.0 * detCos(t - 1.0) + 6.0 * detSin(2 * t + 0.4) + 5.0 * detSin(3 * t + 1.2);
    *position = {1.12 * radius * detCos(azimuth), radius * detSin(azimuth), height};

    double rows[9];
    V3 sculpture;
    sculpturePose(key, rows, &sculpture);
    // The near half of the temple, turning toward the sculpture while the
    // camera passes behind it.
    const V3 templeAim = {12.0 * detCos(azimuth), 5.0 * detSin(azimuth), 12.0 + 2.0 * detSin(2 * t)};
    const V3 toCamera = normalize({position->x, position->y, 0});
    const V3 toSculpture = normalize({kSculptureHome.x, kSculptureHome.y, 0});
    const double near = (1.0 + dot(toCamera, toSculpture)) / 2.0;
    const double w = near * near * near * near * near * near;
    *target = templeAim + (sculpture - templeAim) * (0.5 * w);
    *roll = 4.0 * detSin(2 * t + 0.3) + 2.5 * detSin(t + 1.0);
}

std::string templeKeyframes()
{
    std::string out;
    for (int k = 0; k < kTempleKeys; ++k) {
        objectLine(out, "Boden", kIdentity, {0, 0, 0});
        double rows[9];
        V3 p;
        sculpturePose(k, rows, &p);
        objectLine(out, "Ding", rows, p);
        objectLine(out, "Kuppel", kIdentity, {0, 0, 0});
        objectLine(out, "Tempel", kIdentity, {0, 0, 0});
        V3 eye, aim;
        double roll;
        templeCameraKey(k, &eye, &aim, &roll);
        cameraLine(out, eye, aim, roll);
    }
    return out;
}

// The ship flies a figure of eight, banking into each turn as far as its
// level sideways acceleration asks (up to about 35 degrees); the camera circles it twice per loop, rising
// and sinking, so that it is seen from every side.
std::string shipKeyframes()
{
    std::string out;
    for (int k = 0; k < kShipKeys; ++k) {
        const double t = kTwoPi * k / kShipKeys;
        const V3 p = {30.0 * detSin(t), 15.0 * detSin(2 * t), 3.0 * detSin(3 * t)};
        const V3 velocity = {30.0 * detCos(t), 30.0 * detCos(2 * t), 9.0 * detCos(3 * t)};
        const V3 accel = {-30.0 * detSin(t), -60.0 * detSin(2 * t), -27.0 * detSin(3 * t)};
        const V3 forward = normalize(velocity);
        // Banked by the level part of the sideways pull: climbing and diving
        // tilt the nose, never the wings.
        V3 sideways = accel - forward * dot(accel, forward);
        sideways.z = 0;
        V3 up = V3{0, 0, 90.0} + sideways;
        up = normalize(up - forward * dot(up, forward));
        const V3 left = cross(up, forward);
        const M3 r = fromAxes(forward, left, up);
        objectLine(out, "tie", r.m, p);

        const double around = -2.0 * t + 0.6;
        const double rise = 0.08 + 0.24 * detSin(3 * t);
        const double distance = 29.0 + 4.0 * detSin(2 * t + 1.0);
        const V3 eye = p + V3{detCos(rise) * detCos(around), detCos(rise) * detSin(around), detSin(rise)} * distance;
        cameraLine(out, eye, p + forward * 1.5, 6.0 * detSin(t + 0.5));
    }
    return out;
}

}  // namespace scenegen
