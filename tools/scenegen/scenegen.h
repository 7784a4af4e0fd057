// The scene generator: builds the meshes, textures and keyframe files of the
// two demo programs. Everything is computed with operations whose results are
// the same bits on every machine (+, -, *, /, sqrt and our own sine), so the
// same command writes the same bytes everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <3dengine/detmath.h>  // sine and cosine of our own, not the C library's

namespace scenegen {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

struct V3 {
    double x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(double s, V3 a) { return a * s; }
double dot(V3 a, V3 b);
V3 cross(V3 a, V3 b);
double length(V3 a);
V3 normalize(V3 a);

double clamp01(double x);
double lerp(double a, double b, double t);
double smoothstep(double edge0, double edge1, double x);
// 0 at t = 0 and t = 1, 1 at t = 0.5: a texture coordinate that runs forth and
// back around a closed ring, so the ring needs no seam of duplicated vertices.
double pingPong(double t);

// Integer hashing and a small generator (xorshift32 with a fixed seed).
uint32_t hash32(uint32_t x);
uint32_t hash2(int32_t x, int32_t y, uint32_t seed);
double hashUnit(int32_t x, int32_t y, uint32_t seed);  // in [0, 1)

class Rng {
public:
    explicit Rng(uint32_t seed) : state_(seed ? seed : 0x9e3779b9u) {}
    uint32_t next();
    double unit();                       // [0, 1)
    double range(double lo, double hi);  // [lo, hi)
private:
    uint32_t state_;
};

// Value noise on an integer lattice that repeats every `period` cells in x
// and y (period 0: no repetition), smoothly interpolated.
double valueNoise(double x, double y, int32_t period, uint32_t seed);
// The same with separate periods along x and y (0: no repetition).
double valueNoise2(double x, double y, int32_t periodX, int32_t periodY, uint32_t seed);
// Sum of `octaves` noise layers, each of double frequency and half amplitude,
// normalised to [0, 1). With a period, every layer repeats over the same span.
double fbm(double x, double y, int octaves, int32_t period, uint32_t seed);

// "%.6f" in the C locale, rounded half away from zero; -0 is written as 0.
void appendFixed(std::string& out, double value);

// A rectangle of the texture, in texels (columns u0..u1, rows v0..v1, v = 0
// the top row). Texture coordinates handed to a mesh stay half a texel inside
// it, so no face ever samples a neighbouring region.
struct Region {
    double u0, v0, u1, v1;
};
constexpr Region kWholeTexture = {0, 0, 256, 256};

// A triangle mesh in the .3d layout. Faces are given counter-clockwise as seen
// from the side that is to be drawn; they are stored with corners 1 and 2
// exchanged, because the renderer draws a face when its normal points away
// from the eye.
class Mesh {
public:
    // u, v in 0..1 within `region`; clamped into its inset.
    int vertex(V3 p, double u, double v, const Region& region = kWholeTexture);
    void triangle(int a, int b, int c);
    void quad(int a, int b, int c, int d);  // a b c d counter-clockwise
    void append(const Mesh& other);

    int vertexCount() const { return static_cast<int>(positions_.size()); }
    int faceCount() const { return static_cast<int>(faces_.size()); }
    const std::vector<V3>& positions() const { return positions_; }
    const std::vector<std::array<double, 2>>& texCoords() const { return uvs_; }
    const std::vector<std::array<int, 3>>& faces() const { return faces_; }

    std::string text() const;

private:
    std::vector<V3> positions_;
    std::vector<std::array<double, 2>> uvs_;  // file values, 0..1
    std::vector<std::array<int, 3>> faces_;   // as stored (drawn winding)
};

// A planar rectangle seen from the side right x up points to, with its
// lower-left corner at origin. The texture repeats every periodU world units
// along right and periodV along up, starting phaseU / phaseV units into a copy;
// each copy gets its own vertices (so each face stays inside one copy), split
// into `split` x `split` quads.
struct PanelSpec {
    V3 origin, right, up;  // right and up: unit vectors
    double width, height;
    Region region;
    double periodU, periodV;
    double phaseU = 0, phaseV = 0;
    int split = 1;
};
void panel(Mesh& mesh, const PanelSpec& shape);

// An oriented box: centre, three orthonormal right-handed axes and half
// sizes. `faces` selects the sides to build (bits: +x -x +y -y +z -z along
// the box's own axes). Every side uses the same region; the top and bottom
// run periodU along the box's x axis and periodV along its y axis.
struct BoxSpec {
    V3 centre;
    V3 ax = {1, 0, 0}, ay = {0, 1, 0}, az = {0, 0, 1};
    V3 half;
    Region region;
    double periodU, periodV;  // world units per texture copy: along a side, and up it
    unsigned faces = 0x3f;
    int split = 1;
    // Copies anchored to world positions (sides meeting along an edge cut it
    // at the same points), or each side starting a copy at its own corner
    // (small parts: one copy per side).
    bool anchored = true;
};
enum : unsigned { kPosX = 1, kNegX = 2, kPosY = 4, kNegY = 8, kPosZ = 16, kNegZ = 32 };
void box(Mesh& mesh, const BoxSpec& shape);

// A surface of revolution about the vertical axis through `base`, seen from
// outside: rings at the given (radius, height) profile points, bottom to top,
// `sides` vertices around each ring, all shared (smooth shading). The texture
// runs around the ring `copiesAround` times forth and back, and once from the
// top profile point (v = 0) to the bottom one.
void lathe(Mesh& mesh, V3 base, const std::vector<std::array<double, 2>>& profile, int sides,
           const Region& region, int copiesAround);
// The same about any axis: e1 and e2 span the ring plane, e1 x e2 = axis.
void lathe(Mesh& mesh, V3 base, V3 axis, V3 e1, V3 e2, const std::vector<std::array<double, 2>>& profile,
           int sides, const Region& region, int copiesAround);

// A convex polygon in a plane, points (s, t) along right and up from origin,
// counter-clockwise as seen from the drawn side (right x up). It is cut along
// the texture copy boundaries (periods and phases as for a panel) and each
// piece is fanned into triangles.
void planarPolygon(Mesh& mesh, V3 origin, V3 right, V3 up, const std::vector<std::array<double, 2>>& points,
                   const Region& region, double periodU, double periodV, double phaseU = 0, double phaseV = 0);

// Triangle a b c (counter-clockwise as seen from the drawn side) split into
// n x n smaller ones; uv(p) gives each new vertex its texture coordinates.
template <typename UvFn>
void splitTriangle(Mesh& mesh, V3 a, V3 b, V3 c, int n, const Region& region, UvFn uv)
{
    std::vector<int> ids;
    auto at = [&](int i, int j) { return ids[i * (n + 1) - i * (i - 1) / 2 + j]; };  // row i, j <= n - i
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n - i; ++j) {
            const double fb = static_cast<double>(j) / n, fc = static_cast<double>(i) / n;
            const V3 p = a + (b - a) * fb + (c - a) * fc;
            const auto t = uv(p);
            ids.push_back(mesh.vertex(p, t[0], t[1], region));
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n - i; ++j) {
            mesh.triangle(at(i, j), at(i, j + 1), at(i + 1, j));
            if (j + 1 < n - i)
                mesh.triangle(at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
        }
}

// Texel rectangles of the travertine atlas (see makeTravertine).
constexpr Region kAshlar = {0, 0, 256, 96};
constexpr Region kFrieze = {0, 96, 256, 128};
constexpr Region kFlutes = {0, 128, 64, 256};
constexpr Region kSmooth = {64, 128, 96, 192};
constexpr Region kDoor = {96, 128, 128, 192};
constexpr Region kTiles = {64, 192, 128, 256};
constexpr Region kWing = {128, 128, 256, 256};
constexpr Region kHub = {176, 176, 208, 208};

// ---- the scene's parts ----

struct Detail {
    int factor = 1;  // 1, 2, 4 or 8: finer tessellation of the same shapes
};

Mesh buildFloor(const Detail& detail);     // Boden
Mesh buildDome(const Detail& detail);      // Kuppel
Mesh buildTemple(const Detail& detail);    // Tempel
Mesh buildSculpture(const Detail& detail); // Ding
Mesh buildShip(const Detail& detail);      // tie (vornik.3d)

// 256 x 256 palettised image, row 0 at the top.
struct Image {
    std::array<uint8_t, 256 * 256> pixels{};
    std::array<std::array<uint8_t, 3>, 256> palette{};  // red, green, blue
};
Image makeSand();
Image makeMetal();
Image makeSky();
Image makeTravertine();
// An uncompressed bottom-up 8-bit Windows bitmap with a 256-entry colour table.
std::string bitmapBytes(const Image& image);

// Where things stand in the temple scene, shared by the meshes and the tracks.
struct TempleLayout {
    static constexpr double kDomeRadius = 1000.0;  // around the horizon
    static constexpr double kDomeHeight = 1800.0;  // up to the zenith
    static constexpr double kFloorHalf = 1060.0;
};
std::string templeKeyframes();  // halvane.vue
std::string shipKeyframes();    // vornik.vue

// Sculpture pose at key k of the temple loop (used by the tracks and by the
// generator's own clearance check).
void sculpturePose(int key, double rows[9], V3* position);
void templeCameraKey(int key, V3* position, V3* target, double* roll);

constexpr int kTempleKeys = 501;
constexpr int kShipKeys = 401;

}  // namespace scenegen
