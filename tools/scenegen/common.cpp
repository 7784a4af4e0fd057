// Deterministic arithmetic, hashing, noise, number formatting and the mesh
// building blocks shared by every part of the scenes.
#include <cmath>
#include <cstdio>

#include "scenegen.h"

using namespace halvane;

namespace scenegen {

// --- vectors and scalars ---------------------------------------------------

double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(dot(a, a)); }
// The vector must not be zero: its length would make the factor infinite and the components NaN.
V3 normalize(V3 a) { return a * (1.0 / length(a)); }

double clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }
double lerp(double a, double b, double t) { return a + (b - a) * t; }
// The edges must differ, but edge0 may be the larger, which gives a falling ramp. With edges 2 and
// 4, x = 2.5 gives t = 0.25 and 0.15625; with 4 and 2 it gives 0.84375.
double smoothstep(double edge0, double edge1, double x)
{
    const double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0 - 2.0 * t);
}
// Rises from 0 to 1 at t = 0.5 and falls back to 0 at t = 1; lathe uses it to make a texture meet
// itself.
double pingPong(double t) { return 1.0 - std::fabs(1.0 - 2.0 * t); }

// --- hashing, generator, noise ---------------------------------------------

uint32_t hash32(uint32_t x)
{
    // Each step can be undone, being a shifted xor or an odd multiplication, so different inputs
    // never share a result. Zero stays zero.
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

uint32_t hash2(int32_t x, int32_t y, uint32_t seed)
{
    // y is hashed with the seed before x is mixed in, so the two coordinates are not
    // interchangeable. The unsigned casts give negative coordinates a defined wraparound.
    return hash32(static_cast<uint32_t>(x) * 0x8da6b343u ^ hash32(static_cast<uint32_t>(y) * 0xd8163841u ^ seed));
}

// The top 24 bits divided by 2 to the 24th: exact in a double, at least 0 and always below 1.
double hashUnit(int32_t x, int32_t y, uint32_t seed) { return (hash2(x, y, seed) >> 8) * (1.0 / 16777216.0); }

// The order and shift amounts fix the whole sequence, so changing them changes everything
// generated from a seed. The state must start non-zero, because zero only ever leads to zero.
uint32_t Rng::next()
{
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
}
double Rng::unit() { return (next() >> 8) * (1.0 / 16777216.0); }
double Rng::range(double lo, double hi) { return lo + (hi - lo) * unit(); }

double valueNoise(double x, double y, int32_t period, uint32_t seed)
{
    return valueNoise2(x, y, period, period, seed);
}

double valueNoise2(double x, double y, int32_t periodX, int32_t periodY, uint32_t seed)
{
    // Floor rather than truncation keeps the fraction in range for negative input: -0.5 lies in
    // cell -1 with fraction 0.5.
    const double fx = std::floor(x), fy = std::floor(y);
    int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    const double tx = x - fx, ty = y - fy;
    // The eased fraction has zero slope at both ends, so no crease shows where cells meet.
    const double sx = tx * tx * (3.0 - 2.0 * tx), sy = ty * ty * (3.0 - 2.0 * ty);
    auto wrap = [](int32_t i, int32_t period) {
        if (period <= 0)
            return i;
        const int32_t m = i % period;
        return m < 0 ? m + period : m;
    };
    const int32_t x0 = wrap(ix, periodX), x1 = wrap(ix + 1, periodX);
    const int32_t y0 = wrap(iy, periodY), y1 = wrap(iy + 1, periodY);
    const double a = hashUnit(x0, y0, seed), b = hashUnit(x1, y0, seed);
    const double c = hashUnit(x0, y1, seed), d = hashUnit(x1, y1, seed);
    return lerp(lerp(a, b, sx), lerp(c, d, sx), sy);
}

// Each octave has half the amplitude and twice the frequency of the last. Dividing by the summed
// amplitudes, 0.875 for three octaves, keeps the result in the range of a single noise value. At
// least one octave is needed, or this is 0 / 0.
double fbm(double x, double y, int octaves, int32_t period, uint32_t seed)
{
    double sum = 0, amplitude = 0.5, total = 0, frequency = 1;
    for (int o = 0; o < octaves; ++o) {
        // The period grows with the frequency so that all octaves repeat over the same stretch of
        // x and y: period 4 at frequency 4 wraps after 16 lattice cells.
        const int32_t p = period > 0 ? period * static_cast<int32_t>(frequency) : 0;
        sum += amplitude * valueNoise(x * frequency, y * frequency, p, seed + 1013u * static_cast<uint32_t>(o));
        total += amplitude;
        amplitude *= 0.5;
        frequency *= 2;
    }
    return sum / total;
}

// --- formatting ------------------------------------------------------------

void appendFixed(std::string& out, double value)
{
    // Rounds the magnitude to whole millionths and prints integers, so the decimal point does not
    // depend on the locale. -1.5 becomes 1500000 units and "-1.500000"; -0.0000004 rounds to 0
    // units and loses its sign, so "-0.000000" is never written.
    const double scaled = value * 1e6;
    long long units = static_cast<long long>(std::floor(std::fabs(scaled) + 0.5));
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%06lld", (scaled < 0 && units != 0) ? "-" : "", units / 1000000,
                  units % 1000000);
    out += text;
}

// --- meshes ----------------------------------------------------------------

int Mesh::vertex(V3 p, double u, double v, const Region& region)
{
    // Half a texel inside the region on every side.
    const double tu = region.u0 + 0.5 + clamp01(u) * (region.u1 - region.u0 - 1.0);
    // In a region from 0 to 64 a coordinate of 0 lands on 0.5 and 1 on 63.5, the centres of the
    // outermost texels. Values outside 0..1 are clamped, so repeats must be cut into separate
    // faces beforehand, as splitAlong and planarPolygon do.
    const double tv = region.v0 + 0.5 + clamp01(v) * (region.v1 - region.v0 - 1.0);
    positions_.push_back(p);
    uvs_.push_back({tu / 256.0, tv / 256.0});
    return static_cast<int>(positions_.size()) - 1;
}

// Callers name corners counter-clockwise as seen from the front; the last two are swapped, so
// faces are stored the other way round.
void Mesh::triangle(int a, int b, int c) { faces_.push_back({a, c, b}); }

// Corners go round the outline in order, and the quad is split along the diagonal from a to c.
void Mesh::quad(int a, int b, int c, int d)
{
    triangle(a, b, c);
    triangle(a, c, d);
}

void Mesh::append(const Mesh& other)
{
    // Taken before the vertices are added, since the other mesh counts its own from 0. Faces are
    // copied directly because triangle() would swap their corners a second time. The other mesh
    // must not be this one, as these vectors grow while it is read.
    const int base = vertexCount();
    positions_.insert(positions_.end(), other.positions_.begin(), other.positions_.end());
    uvs_.insert(uvs_.end(), other.uvs_.begin(), other.uvs_.end());
    for (const auto& f : other.faces_)
        faces_.push_back({f[0] + base, f[1] + base, f[2] + base});
}

std::string Mesh::text() const
{
    std::string out;
    out.reserve(positions_.size() * 60 + faces_.size() * 24 + 32);
    out += std::to_string(positions_.size()) + " " + std::to_string(faces_.size()) + "\n";
    for (const V3& p : positions_) {
        appendFixed(out, p.x);
        out += ' ';
        appendFixed(out, p.y);
        out += ' ';
        appendFixed(out, p.z);
        out += '\n';
    }
    for (const auto& uv : uvs_) {
        appendFixed(out, uv[0]);
        out += ' ';
        appendFixed(out, uv[1]);
        out += '\n';
    }
    for (const auto& f : faces_)
        out += std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + " 0\n";
    return out;
}

namespace {

// Splits [0, length] at the texture copy boundaries: the world positions of the
// cuts and, for each piece, the texture coordinate range within its copy.
struct Piece {
    double from, to;    // world, along the axis
    double tFrom, tTo;  // 0..1 within the copy
};

// With length 5, period 2 and phase 1 the axis runs from copy 0.5 to copy 3. The pieces are 0 to 1
// with texture 0.5 to 1, then 1 to 3 and 3 to 5 with a whole copy each.
std::vector<Piece> splitAlong(double length, double period, double phase)
{
    std::vector<Piece> pieces;
    if (length <= 0)
        return pieces;
    const double start = phase / period;
    const double end = (phase + length) / period;
    double copy = std::floor(start);
    double at = start;
    // The tolerance, measured in copies, keeps a rounding remainder from becoming a piece of its
    // own.
    while (at < end - 1e-6) {
        const double next = std::fmin(copy + 1.0, end);
        if (next - at > 1e-6)
            pieces.push_back({at * period - phase, next * period - phase, at - copy, next - copy});
        at = next;
        copy += 1.0;
    }
    // A sliver at either end (under 2% of a copy) joins its neighbour, whose
    // texture is squeezed a little: no face becomes needle-thin. The cuts stay
    // where they were, so faces meeting along an edge keep matching corners.
    if (pieces.size() > 1 && pieces.front().tTo - pieces.front().tFrom < 0.02)
        pieces.erase(pieces.begin());
    // The size test keeps a lone piece however short it is, so a narrow panel does not vanish.
    if (pieces.size() > 1 && pieces.back().tTo - pieces.back().tFrom < 0.02)
        pieces.pop_back();
    // Stretches the outer pieces over dropped slivers. For length 2.01 and period 1, the piece
    // from 2 to 2.01 goes and the one before it now ends at 2.01, its texture range unchanged.
    if (!pieces.empty()) {
        pieces.front().from = 0;
        pieces.back().to = length;
    }
    return pieces;
}

}  // namespace

void panel(Mesh& mesh, const PanelSpec& s)
{
    const std::vector<Piece> across = splitAlong(s.width, s.periodU, s.phaseU);
    const std::vector<Piece> upward = splitAlong(s.height, s.periodV, s.phaseV);
    // The split must be at least 1, as it divides the grid steps below.
    const int n = s.split;
    for (const Piece& pu : across)
        for (const Piece& pv : upward) {
            // Each piece has its own vertices, even along shared edges, because the texture
            // coordinate jumps from 1 back to 0 between copies.
            std::vector<int> ids((n + 1) * (n + 1));
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) {
                    const double fu = static_cast<double>(i) / n, fv = static_cast<double>(j) / n;
                    const double wu = lerp(pu.from, pu.to, fu), wv = lerp(pv.from, pv.to, fv);
                    const V3 p = s.origin + s.right * wu + s.up * wv;
                    // v is turned over because texture rows run downwards while the panel's up
                    // runs upwards: the top of a copy gets v = 0.
                    ids[j * (n + 1) + i] =
                        mesh.vertex(p, lerp(pu.tFrom, pu.tTo, fu), 1.0 - lerp(pv.tFrom, pv.tTo, fv), s.region);
                }
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    mesh.quad(ids[j * (n + 1) + i], ids[j * (n + 1) + i + 1], ids[(j + 1) * (n + 1) + i + 1],
                              ids[(j + 1) * (n + 1) + i]);
        }
}

void box(Mesh& mesh, const BoxSpec& b)
{
    const V3 c = b.centre;
    const V3 X = b.ax * b.half.x, Y = b.ay * b.half.y, Z = b.az * b.half.z;
    auto side = [&](V3 origin, V3 right, V3 up, double w, double h) {
        PanelSpec s{origin, right, up, w, h, b.region, b.periodU, b.periodV};
        // Copies are anchored to world positions, so two sides that meet
        // along an edge cut it at the same points.
        if (b.anchored) {
            // The phases are true distances only if the box axes have unit length. A side starting
            // at height 3 with period 2 gets phase 3 and is first cut at height 4, as is any other
            // side at that height.
            s.phaseU = dot(origin, right);
            s.phaseV = dot(origin, up);
        }
        s.split = b.split;
        panel(mesh, s);
    };
    const double w = 2 * b.half.x, d = 2 * b.half.y, h = 2 * b.half.z;
    // Each side seen from outside: right x up is the outward normal.
    if (b.faces & kPosX) side(c + X - Y - Z, b.ay, b.az, d, h);
    // Here -ay cross az gives -ax, which holds only for right-handed box axes; a left-handed set
    // would turn the sides inward. Reversing the right vector also moves the starting corner to
    // the other end.
    if (b.faces & kNegX) side(c - X + Y - Z, b.ay * -1.0, b.az, d, h);
    if (b.faces & kPosY) side(c + Y + X - Z, b.ax * -1.0, b.az, w, h);
    if (b.faces & kNegY) side(c - Y - X - Z, b.ax, b.az, w, h);
    if (b.faces & kPosZ) side(c + Z - X - Y, b.ax, b.ay, w, d);
    if (b.faces & kNegZ) side(c - Z - X + Y, b.ax, b.ay * -1.0, w, d);
}

void lathe(Mesh& mesh, V3 base, const std::vector<std::array<double, 2>>& profile, int sides,
           const Region& region, int copiesAround)
{
    lathe(mesh, base, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, profile, sides, region, copiesAround);
}

// Places one ring of vertices per profile point, given as radius and distance along the axis, and
// joins neighbouring rings with quads. Faces point outward when e1 cross e2 is the axis and the
// profile advances along it. No caps are added.
void lathe(Mesh& mesh, V3 base, V3 axis, V3 e1, V3 e2, const std::vector<std::array<double, 2>>& profile,
           int sides, const Region& region, int copiesAround)
{
    const int rings = static_cast<int>(profile.size());
    // v runs along the profile's length, 0 at its last point.
    std::vector<double> along(rings, 0.0);
    // Distances are summed so that texture is spread by length, not by point count: segments of 3
    // and 1 give v = 1, 0.25 and 0. The total must be above zero, as it divides below.
    for (int r = 1; r < rings; ++r) {
        const double dr = profile[r][0] - profile[r - 1][0], dz = profile[r][1] - profile[r - 1][1];
        along[r] = along[r - 1] + std::sqrt(dr * dr + dz * dz);
    }
    std::vector<int> ids(rings * sides);
    for (int r = 0; r < rings; ++r)
        for (int j = 0; j < sides; ++j) {
            const double a = kTwoPi * j / sides;
            const double radius = profile[r][0], z = profile[r][1];
            const V3 p = base + axis * z + e1 * (radius * detCos(a)) + e2 * (radius * detSin(a));
            const double around = static_cast<double>(j) * copiesAround / sides;
            // The mirrored u lets the last side share the first column of vertices. With 8 sides
            // and one copy, u runs 0, 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25 and meets 0 again, with
            // no jump at the seam.
            const double u = pingPong(around - std::floor(around));
            ids[r * sides + j] = mesh.vertex(p, u, 1.0 - along[r] / along[rings - 1], region);
        }
    for (int r = 0; r + 1 < rings; ++r)
        for (int j = 0; j < sides; ++j) {
            const int k = (j + 1) % sides;
            mesh.quad(ids[r * sides + j], ids[r * sides + k], ids[(r + 1) * sides + k], ids[(r + 1) * sides + j]);
        }
}

namespace {

using P2 = std::array<double, 2>;

// The part of a convex polygon on the side axis (0: s, 1: t) >= limit
// (sign +1) or <= limit (sign -1).
std::vector<P2> clipHalf(const std::vector<P2>& in, int axis, double limit, double sign)
{
    std::vector<P2> out;
    const size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        const P2& a = in[i];
        const P2& b = in[(i + 1) % n];
        // Multiplying by the sign makes inside non-negative for either direction, and a corner
        // exactly on the limit is kept.
        const double da = (a[axis] - limit) * sign, db = (b[axis] - limit) * sign;
        if (da >= 0)
            out.push_back(a);
        if ((da >= 0) != (db >= 0)) {
            // The two distances lie on different sides here, so the divisor is not zero. Keeping
            // values up to 2, an edge from 1 to 5 has distances 1 and -3 and is cut at t = 0.25.
            const double t = da / (da - db);
            P2 p = {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t};
            // Set exactly, so that cells on both sides of a cut get the same coordinate despite
            // rounding.
            p[axis] = limit;
            out.push_back(p);
        }
    }
    return out;
}

// Drops repeated and collinear corners, so that a fan over the rest has no
// triangle of zero area.
std::vector<P2> tidy(const std::vector<P2>& in)
{
    std::vector<P2> pts;
    for (const P2& p : in)
        if (pts.empty() || std::fabs(p[0] - pts.back()[0]) + std::fabs(p[1] - pts.back()[1]) > 1e-7)
            pts.push_back(p);
    // The outline is closed, so the last corner is also compared with the first.
    while (pts.size() > 1 && std::fabs(pts[0][0] - pts.back()[0]) + std::fabs(pts[0][1] - pts.back()[1]) <= 1e-7)
        pts.pop_back();
    bool changed = true;
    while (changed && pts.size() >= 3) {
        changed = false;
        for (size_t i = 0; i < pts.size(); ++i) {
            const P2& a = pts[(i + pts.size() - 1) % pts.size()];
            const P2& b = pts[i];
            const P2& c = pts[(i + 1) % pts.size()];
            const double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            if (std::fabs(area) < 1e-7) {
                // Removing a corner gives its neighbours new neighbours and invalidates the
                // references above, so the scan starts afresh. It ends when nothing changes or
                // fewer than three corners remain, which planarPolygon skips.
                pts.erase(pts.begin() + static_cast<long>(i));
                changed = true;
                break;
            }
        }
    }
    return pts;
}

}  // namespace

// Cuts the polygon into one cell per texture copy and fans each cell into triangles. The points
// must be there, form a convex outline and run counter-clockwise in right and up: a clockwise
// outline has negative area, and every cell would be skipped.
void planarPolygon(Mesh& mesh, V3 origin, V3 right, V3 up, const std::vector<std::array<double, 2>>& points,
                   const Region& region, double periodU, double periodV, double phaseU, double phaseV)
{
    double s0 = points[0][0], s1 = s0, t0 = points[0][1], t1 = t0;
    for (const P2& p : points) {
        s0 = std::fmin(s0, p[0]);
        s1 = std::fmax(s1, p[0]);
        t0 = std::fmin(t0, p[1]);
        t1 = std::fmax(t1, p[1]);
    }
    // The small offsets keep rounding from adding an empty column when an edge lies on a copy
    // boundary. From 0 to 5 with period 2 and phase 0 the columns are 0, 1 and 2; from 0 to 4 they
    // are 0 and 1.
    const int cu0 = static_cast<int>(std::floor((s0 + phaseU) / periodU + 1e-9));
    const int cu1 = static_cast<int>(std::ceil((s1 + phaseU) / periodU - 1e-9));
    const int cv0 = static_cast<int>(std::floor((t0 + phaseV) / periodV + 1e-9));
    const int cv1 = static_cast<int>(std::ceil((t1 + phaseV) / periodV - 1e-9));
    for (int cu = cu0; cu < cu1; ++cu)
        for (int cv = cv0; cv < cv1; ++cv) {
            std::vector<P2> cell = points;
            cell = clipHalf(cell, 0, cu * periodU - phaseU, 1);
            cell = clipHalf(cell, 0, (cu + 1) * periodU - phaseU, -1);
            cell = clipHalf(cell, 1, cv * periodV - phaseV, 1);
            cell = clipHalf(cell, 1, (cv + 1) * periodV - phaseV, -1);
            cell = tidy(cell);
            if (cell.size() < 3)
                continue;
            // The sum is twice the signed area, so cells under 0.00005 square units are dropped.
            double area = 0;
            for (size_t i = 0; i < cell.size(); ++i) {
                const P2& a = cell[i];
                const P2& b = cell[(i + 1) % cell.size()];
                area += a[0] * b[1] - a[1] * b[0];
            }
            if (area < 1e-4)
                continue;
            std::vector<int> ids;
            for (const P2& p : cell) {
                // Subtracting the cell number leaves the position within one copy: with period 2
                // and phase 0, a point at 3 in column 1 gets u = 0.5.
                const double u = (p[0] + phaseU) / periodU - cu;
                const double v = 1.0 - ((p[1] + phaseV) / periodV - cv);
                ids.push_back(mesh.vertex(origin + right * p[0] + up * p[1], u, v, region));
            }
            // A fan from the first corner covers the cell without overlap because clipping a
            // convex outline leaves it convex.
            for (size_t i = 1; i + 1 < ids.size(); ++i)
                mesh.triangle(ids[0], ids[i], ids[i + 1]);
        }
}

}  // namespace scenegen
