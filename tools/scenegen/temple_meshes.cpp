// The temple scene's meshes: the desert floor, the sky dome, the temple and
// the floating sculpture. World units: the temple is 67 long and 31 high;
// z is up, the temple's long axis is x and its door faces +x.
#include <cmath>

#include "scenegen.h"

using namespace halvane;

namespace scenegen {

// --- floor -----------------------------------------------------------------

// A grid of sand tiles, each with its own four corners and one whole copy of
// the texture. Tiles are 30 units square where the camera flies and grow
// toward the dome; columns and rows of tiles share their edges across the
// whole grid, so no tile corner lies on another tile's edge.
Mesh buildFloor(const Detail& detail)
{
    std::vector<double> edges;
    double at = -TempleLayout::kFloorHalf;
    const double outer[] = {260, 230, 160, 90, 50};
    edges.push_back(at);
    for (double w : outer)
        edges.push_back(at += w);
    for (int i = 1; i <= 18; ++i)
        edges.push_back(at += 30);
    for (int i = 4; i >= 0; --i)
        edges.push_back(at += outer[i]);

    Mesh mesh;
    for (size_t j = 0; j + 1 < edges.size(); ++j)
        for (size_t i = 0; i + 1 < edges.size(); ++i) {
            PanelSpec tile{{edges[i], edges[j], 0},
                           {1, 0, 0},
                           {0, 1, 0},
                           edges[i + 1] - edges[i],
                           edges[j + 1] - edges[j],
                           kWholeTexture,
                           edges[i + 1] - edges[i],
                           edges[j + 1] - edges[j]};
            tile.split = detail.factor;
            panel(mesh, tile);  // seen from above
        }
    return mesh;
}

// --- dome ------------------------------------------------------------------

namespace {

// The elevations (degrees) with `factor` steps between each two given ones.
std::vector<double> refineDegrees(const double* degrees, int count, int factor)
{
    std::vector<double> out;
    for (int i = 0; i + 1 < count; ++i)
        for (int k = 0; k < factor; ++k)
            out.push_back(lerp(degrees[i], degrees[i + 1], static_cast<double>(k) / factor));
    out.push_back(degrees[count - 1]);
    return out;
}

// One band of the dome: a ring of `segments` vertices at each elevation,
// one vertex at a pole. `sky`: texture coordinates from the direction (see
// makeSky); otherwise all of it takes the haze texel.
void domeBand(Mesh& mesh, const std::vector<double>& degrees, int segments, bool sky)
{
    const double R = TempleLayout::kDomeRadius;
    const int rings = static_cast<int>(degrees.size());
    std::vector<int> ids(rings * segments, -1);
    for (int r = 0; r < rings; ++r) {
        const double e = degrees[r] * (kPi / 180.0);
        const double se = detSin(e), ce = detCos(e);
        const bool pole = std::fabs(std::fabs(degrees[r]) - 90.0) < 1e-9;
        for (int j = 0; j < segments; ++j) {
            if (pole && j > 0) {
                ids[r * segments + j] = ids[r * segments];
                continue;
            }
            const double a = kTwoPi * j / segments;
            // Distance from the centre to the surface in this direction.
            const double H = degrees[r] > 0 ? TempleLayout::kDomeHeight : R;
            const double reach = 1.0 / std::sqrt(ce * ce / (R * R) + se * se / (H * H));
            const V3 p = pole ? V3{0, 0, degrees[r] > 0 ? H : -R}
                              : V3{reach * ce * detCos(a), reach * ce * detSin(a), reach * se};
            double u = 0.01, v = 0.01;  // haze, outside the sky circle
            if (sky) {
                const double rho = std::fmin(0.49 * (1.0 - se), 0.49);
                u = 0.5 + (pole ? 0 : rho * detCos(a));
                v = 0.5 + (pole ? 0 : rho * detSin(a));
            }
            ids[r * segments + j] = mesh.vertex(p, u, v);
        }
    }
    // Seen from inside, the direction of growing angle runs to the left.
    for (int r = 0; r + 1 < rings; ++r)
        for (int j = 0; j < segments; ++j) {
            const int k = (j + 1) % segments;
            const int bl = ids[r * segments + k], br = ids[r * segments + j];
            const int tr = ids[(r + 1) * segments + j], tl = ids[(r + 1) * segments + k];
            if (bl == br)
                mesh.triangle(bl, tr, tl);
            else if (tl == tr)
                mesh.triangle(bl, br, tr);
            else
                mesh.quad(bl, br, tr, tl);
        }
}

}  // namespace

// A dome around the whole scene, seen from inside: above the horizon half an
// ellipsoid, 1000 across and 1800 high, below it half a sphere. Each point
// takes the sky texture at the place of its direction in the image (see
// makeSky); the lower half, hidden below the floor, takes a haze texel. The
// tall shape keeps the normals of the low sky, where the camera looks, nearly
// horizontal, so that the light shades the sky by compass direction rather
// than darkening all of it whenever it falls from above.
Mesh buildDome(const Detail& detail)
{
    const int segments = 32 * detail.factor;
    const double upperDegrees[] = {-4, 0, 2, 5, 9, 14, 20, 27, 35, 45, 57, 72, 90};
    const double lowerDegrees[] = {-90, -60, -30, -4};
    Mesh mesh;
    domeBand(mesh, refineDegrees(upperDegrees, 13, detail.factor), segments, true);
    domeBand(mesh, refineDegrees(lowerDegrees, 4, detail.factor), segments, false);
    return mesh;
}

// --- temple ----------------------------------------------------------------

namespace {

constexpr double kColumnPitch = 5.76;
constexpr double kColumnsX = 28.8;  // half extents of the colonnade's axes
constexpr double kColumnsY = 14.4;
constexpr double kStylobateTop = 2.7;
constexpr double kArchitraveBottom = 20.9;

void steps(Mesh& mesh, int split)
{
    // Three steps of 0.9, each 1.2 in from the one below.
    for (int k = 0; k < 3; ++k) {
        const double X = 33.6 - 1.2 * k, Y = 19.6 - 1.2 * k;
        const double bottom = 0.9 * k, top = 0.9 * (k + 1);
        // One course of blocks per step.
        box(mesh, {.centre = {0, 0, (bottom + top) / 2}, .half = {X, Y, (top - bottom) / 2},
                   .region = kAshlar, .periodU = 12.0, .periodV = 2.7,
                   .faces = kPosX | kNegX | kPosY | kNegY, .split = split});

        // The tread: the part of the top not covered by the next step, reaching
        // 0.2 under it and 0.04 beyond the riser, so no gap can open at either edge.
        const double o = 0.04;
        auto paving = [&](double x0, double y0, double x1, double y1) {
            PanelSpec p{{x0, y0, top}, {1, 0, 0}, {0, 1, 0}, x1 - x0, y1 - y0, kAshlar, 12.0, 4.5, x0, y0};
            p.split = split;
            panel(mesh, p);
        };
        if (k == 2) {
            paving(-X - o, -Y - o, X + o, Y + o);
        } else {
            const double Xi = X - 1.2 - 0.2, Yi = Y - 1.2 - 0.2;
            paving(-X - o, Yi, X + o, Y + o);
            paving(-X - o, -Y - o, X + o, -Yi);
            paving(Xi, -Yi, X + o, Yi);
            paving(-X - o, -Yi, -Xi, Yi);
        }
    }
}

void column(Mesh& mesh, double x, double y, int split)
{
    const int sides = 12 * split;
    // Shaft with a slight swelling, from inside the stylobate into the capital.
    std::vector<std::array<double, 2>> shaft;
    const int rings = 2 * split;
    for (int r = 0; r <= rings; ++r) {
        const double t = static_cast<double>(r) / rings;
        shaft.push_back({1.2 - 0.22 * t * t + 0.06 * t * (1 - t), lerp(kStylobateTop - 0.1, 19.7, t)});
    }
    lathe(mesh, {x, y, 0}, shaft, sides, kFlutes, 2);
    // Echinus: the cushion that spreads to the abacus.
    std::vector<std::array<double, 2>> echinus;
    for (int r = 0; r <= split; ++r) {
        const double t = static_cast<double>(r) / split;
        echinus.push_back({lerp(0.96, 1.58, t), lerp(19.6, 20.45, t)});
    }
    lathe(mesh, {x, y, 0}, echinus, sides, kSmooth, 2);
    // Abacus: a square slab, its top inside the architrave.
    box(mesh, {.centre = {x, y, 20.7}, .half = {1.65, 1.65, 0.3},
               .region = kSmooth, .periodU = 3.3, .periodV = 3.3,
               .faces = kPosX | kNegX | kPosY | kNegY | kNegZ, .split = split, .anchored = false});
}

void colonnade(Mesh& mesh, int split)
{
    for (int i = 0; i <= 10; ++i) {
        column(mesh, -kColumnsX + kColumnPitch * i, -kColumnsY, split);
        column(mesh, -kColumnsX + kColumnPitch * i, kColumnsY, split);
    }
    for (int j = 1; j <= 4; ++j) {
        column(mesh, -kColumnsX, -kColumnsY + kColumnPitch * j, split);
        column(mesh, kColumnsX, -kColumnsY + kColumnPitch * j, split);
    }
}

// The walled inner room, with a recessed bronze door facing +x.
void cella(Mesh& mesh, int split)
{
    const double X = 19.0, Y = 8.4, bottom = kStylobateTop - 0.1, top = kArchitraveBottom + 0.05;
    box(mesh, {.centre = {0, 0, (bottom + top) / 2}, .half = {X, Y, (top - bottom) / 2},
               .region = kAshlar, .periodU = 12.0, .periodV = 4.5,
               .faces = kNegX | kPosY | kNegY, .split = split});

    const double doorHalf = 2.2, doorTop = 12.7, depth = 0.8;
    auto wall = [&](V3 origin, V3 right, V3 up, double w, double h, const Region& region, double pu, double pv,
                    bool anchored) {
        PanelSpec p{origin, right, up, w, h, region, pu, pv};
        if (anchored) {
            p.phaseU = dot(origin, right);
            p.phaseV = dot(origin, up);
        }
        p.split = split;
        panel(mesh, p);
    };
    const V3 across = {0, 1, 0}, upward = {0, 0, 1};
    // Front wall around the opening; the side pieces are cut at the lintel's
    // height so that their corners meet the pieces beside them.
    wall({X, -Y, bottom}, across, upward, Y - doorHalf, doorTop - bottom, kAshlar, 12, 4.5, true);
    wall({X, -Y, doorTop}, across, upward, Y - doorHalf, top - doorTop, kAshlar, 12, 4.5, true);
    wall({X, doorHalf, bottom}, across, upward, Y - doorHalf, doorTop - bottom, kAshlar, 12, 4.5, true);
    wall({X, doorHalf, doorTop}, across, upward, Y - doorHalf, top - doorTop, kAshlar, 12, 4.5, true);
    wall({X, -doorHalf, doorTop}, across, upward, 2 * doorHalf, top - doorTop, kAshlar, 12, 4.5, true);
    // The recess: jambs, the lintel's underside, the door.
    wall({X, -doorHalf, bottom}, {-1, 0, 0}, upward, depth, doorTop - bottom, kSmooth, 3, 6, true);
    wall({X - depth, doorHalf, bottom}, {1, 0, 0}, upward, depth, doorTop - bottom, kSmooth, 3, 6, true);
    wall({X - depth, -doorHalf, doorTop}, {0, 1, 0}, {1, 0, 0}, 2 * doorHalf, depth, kSmooth, 3, 6, true);
    wall({X - depth, -doorHalf, kStylobateTop}, across, upward, 2 * doorHalf, doorTop - kStylobateTop, kDoor,
         2 * doorHalf, doorTop - kStylobateTop, false);
}

void entablature(Mesh& mesh, int split)
{
    // Architrave: a plain beam over the columns; its underside is the ceiling
    // of the walk around the cella.
    box(mesh, {.centre = {0, 0, (kArchitraveBottom + 22.6) / 2},
               .half = {30.4, 16.0, (22.6 - kArchitraveBottom) / 2},
               .region = kSmooth, .periodU = 6.0, .periodV = 12.0,
               .faces = kPosX | kNegX | kPosY | kNegY | kNegZ, .split = split});

    // Frieze: one triglyph over every column and one between, the band whole
    // in height. The phase puts a triglyph's middle on each column axis.
    const double FX = 30.1, FY = 15.7, f0 = 22.5, f1 = 24.3;
    const double pairWidth = kColumnPitch / 2, copy = 4 * pairWidth;
    // Along every side the first column axis lies FX - kColumnsX from the
    // corner; a triglyph's middle is 10 of the pair's 64 texels in.
    const double phase = std::fmod(10.0 / 64.0 * pairWidth - (FX - kColumnsX) + 8 * copy, copy);
    auto frieze = [&](V3 origin, V3 right, double w) {
        PanelSpec p{origin, right, {0, 0, 1}, w, f1 - f0, kFrieze, copy, f1 - f0, phase, 0};
        p.split = split;
        panel(mesh, p);
    };
    // The ends are as far from their outer columns as the sides are.
    frieze({-FX, -FY, f0}, {1, 0, 0}, 2 * FX);
    frieze({FX, FY, f0}, {-1, 0, 0}, 2 * FX);
    frieze({FX, -FY, f0}, {0, 1, 0}, 2 * FY);
    frieze({-FX, FY, f0}, {0, -1, 0}, 2 * FY);

    // Cornice: the projecting crown moulding.
    box(mesh, {.centre = {0, 0, 24.7}, .half = {31.0, 16.6, 0.5},
               .region = kSmooth, .periodU = 6.0, .periodV = 12.0,
               .faces = kPosX | kNegX | kPosY | kNegY | kNegZ, .split = split});
}

// The roof: two tiled slopes from the eaves, 0.6 beyond the cornice, up to
// the ridge.
constexpr double kRoofX = 31.6, kRoofY = 17.2;  // half extents at the eaves
constexpr double kEave = 25.1, kRidge = 31.0;
constexpr double kRise = kRidge - kEave;

double roofSlant() { return std::sqrt(kRoofY * kRoofY + kRise * kRise); }

void roofSlopes(Mesh& mesh, int split)
{
    const double slant = roofSlant();
    const V3 upSouth = normalize({0, kRoofY, kRise}), upNorth = normalize({0, -kRoofY, kRise});
    PanelSpec south{{-kRoofX, -kRoofY, kEave}, {1, 0, 0}, upSouth, 2 * kRoofX, slant, kTiles, 6.0, 6.0, -kRoofX, 0};
    PanelSpec north{{kRoofX, kRoofY, kEave}, {-1, 0, 0}, upNorth, 2 * kRoofX, slant, kTiles, 6.0, 6.0, -kRoofX, 0};
    south.split = north.split = split;
    panel(mesh, south);
    panel(mesh, north);
    // The underside of the eaves where they reach beyond the cornice: a frame
    // around the roof's foot, its inner edge hidden inside the cornice.
    const double band = 0.8;
    auto soffit = [&](double x0, double y0, double x1, double y1) {
        PanelSpec p{{x0, y1, kEave}, {1, 0, 0}, {0, -1, 0}, x1 - x0, y1 - y0, kSmooth, 6.0, 12.0, x0, -y1};
        p.split = split;
        panel(mesh, p);
    };
    soffit(-kRoofX, kRoofY - band, kRoofX, kRoofY);
    soffit(-kRoofX, -kRoofY, kRoofX, -kRoofY + band);
    soffit(kRoofX - band, -kRoofY + band, kRoofX, kRoofY - band);
    soffit(-kRoofX, -kRoofY + band, -kRoofX + band, kRoofY - band);
}

// Pediments: the gable triangles in masonry.
void pediments(Mesh& mesh)
{
    const std::vector<std::array<double, 2>> gable = {{0, 0}, {2 * kRoofY, 0}, {kRoofY, kRise}};
    planarPolygon(mesh, {kRoofX, -kRoofY, kEave}, {0, 1, 0}, {0, 0, 1}, gable, kAshlar, 12.0, 4.5, -kRoofY, kEave);
    planarPolygon(mesh, {-kRoofX, kRoofY, kEave}, {0, -1, 0}, {0, 0, 1}, gable, kAshlar, 12.0, 4.5, -kRoofY, kEave);
}

// Raking cornices along the gables' sloping edges, and the ridge beam.
void roofMouldings(Mesh& mesh, int split)
{
    const double slant = roofSlant();
    for (int end = -1; end <= 1; end += 2)
        for (int side = -1; side <= 1; side += 2) {
            const V3 ax = normalize({0, -side * kRoofY, kRise});  // up the slope
            // az: the slope's outward normal; ay then points along x.
            const V3 az = normalize(cross(V3{1, 0, 0}, ax) * static_cast<double>(-side));
            box(mesh, {.centre = V3{end * (kRoofX + 0.125), side * kRoofY / 2, kEave + kRise / 2} + az * 0.12,
                       .ax = ax,
                       .ay = cross(az, ax),
                       .az = az,
                       .half = {slant / 2 + 0.25, 0.375, 0.32},  // 0.5 proud of the gable
                       .region = kSmooth, .periodU = 20.0, .periodV = 6.0,
                       .split = split, .anchored = false});
        }
    box(mesh, {.centre = {0, 0, kRidge + 0.05}, .half = {kRoofX + 0.2, 0.45, 0.25},
               .region = kSmooth, .periodU = 21.0, .periodV = 6.0,
               .faces = kPosX | kNegX | kPosY | kNegY | kPosZ, .split = split, .anchored = false});
}

// Acroteria: ornaments on the apex and the corners of each gable.
void acroteria(Mesh& mesh, int split)
{
    for (int end = -1; end <= 1; end += 2) {
        BoxSpec apex{.centre = {end * (kRoofX + 0.1), 0, kRidge + 0.9}, .half = {0.45, 0.7, 0.9},
                     .region = kSmooth, .periodU = 3.0, .periodV = 3.0,
                     .faces = kPosX | kNegX | kPosY | kNegY | kPosZ, .split = split, .anchored = false};
        box(mesh, apex);
        for (int side = -1; side <= 1; side += 2) {
            BoxSpec corner = apex;
            corner.centre = {end * (kRoofX - 0.2), side * (kRoofY - 0.3), kEave + 0.75};
            corner.half = {0.55, 0.55, 0.75};
            box(mesh, corner);
        }
    }
}

}  // namespace

Mesh buildTemple(const Detail& detail)
{
    Mesh mesh;
    const int split = detail.factor;
    steps(mesh, split);
    colonnade(mesh, split);
    cella(mesh, split);
    entablature(mesh, split);
    roofSlopes(mesh, split);
    pediments(mesh);
    roofMouldings(mesh, split);
    acroteria(mesh, split);
    return mesh;
}

// --- sculpture -------------------------------------------------------------

// A trefoil knot of riveted steel tube, about 17 units across.
Mesh buildSculpture(const Detail& detail)
{
    const double scale = 2.5, tube = 1.2;
    const int segments = 48 * detail.factor, sides = 8 * detail.factor;
    auto curve = [scale](double t) {
        const double r = 2.0 + detCos(3 * t);
        return V3{scale * r * detCos(2 * t), scale * r * detSin(2 * t), -scale * detSin(3 * t)};
    };
    Mesh mesh;
    std::vector<int> ids(segments * sides);
    const double h = 1e-4;
    for (int i = 0; i < segments; ++i) {
        const double t = kTwoPi * i / segments;
        const V3 c = curve(t);
        const V3 T = normalize(curve(t + h) - curve(t - h));
        // The tangent never turns vertical on this knot, so a horizontal
        // normal is always defined and the frame closes on itself.
        const V3 N = normalize(cross(T, V3{0, 0, 1}));
        const V3 B = cross(T, N);
        const double along = static_cast<double>(i) / (4 * detail.factor);
        const double v = pingPong(along - std::floor(along));
        for (int j = 0; j < sides; ++j) {
            const double a = kTwoPi * j / sides;
            const V3 p = c + N * (tube * detCos(a)) + B * (tube * detSin(a));
            ids[i * sides + j] = mesh.vertex(p, pingPong(static_cast<double>(j) / sides), v);
        }
    }
    for (int i = 0; i < segments; ++i)
        for (int j = 0; j < sides; ++j) {
            const int i1 = (i + 1) % segments, j1 = (j + 1) % sides;
            mesh.quad(ids[i * sides + j], ids[i * sides + j1], ids[i1 * sides + j1], ids[i1 * sides + j]);
        }
    return mesh;
}

}  // namespace scenegen
