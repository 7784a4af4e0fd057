// Welding, zero-area faces, hard edges, splitting and the .3d text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "import.h"


namespace import3d {

namespace {

// Positions and texture coordinates are written with these many decimals;
// welding and the area test see the values as written.
constexpr int kPositionDecimals = 4;
// On a 256-texel texture one step of 0.00001 is about 0.003 of a texel.
constexpr int kUvDecimals = 5;

// With scale 10000, 1.23456 becomes 12345.6, then 12346, then 1.2346.
double roundTo(double v, double scale) { return std::nearbyint(v * scale) / scale; }

// Slots 0-2 hold the position, 3-4 the texture coordinates and 5-7 the normal, all as scaled
// integers, so equality is exact and 0.0 and -0.0 give the same key.
struct Key {
    int64_t q[8];
    bool operator==(const Key& o) const { return std::equal(q, q + 8, o.q); }
};

struct KeyHash {
    size_t operator()(const Key& k) const
    {
        uint64_t h = 1469598103934665603ull;
        for (int64_t v : k.q)
            h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull;
        // Multiplication carries only upward, so the low bits of h never feel the high bits of the
        // inputs; the shift folds those back down. Collisions are settled by Key's operator==.
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

P3 sub(const P3& a, const P3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 cross(const P3& a, const P3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const P3& a, const P3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Returns the root of i's set, the element that is its own parent. It shortens the path as it
// walks, so it modifies parent even though it only answers a query.
int find(std::vector<int>& parent, int i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

}  // namespace

// Appends the shortest spelling at the given precision: with 4 decimals 1.25 becomes 12500, whole
// part 1, fraction 2500, and prints as "1.25". A value that rounds to zero prints as "0", never
// "-0".
void appendNumber(std::string& out, double value, int decimals)
{
    // Whole multiples of 10^-decimals, formatted by hand: the meshes hold
    // hundreds of thousands of numbers.
    static const int64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    const int64_t scale = kPowers[std::clamp(decimals, 0, 6)];
    const double scaled = std::fabs(value) * static_cast<double>(scale);
    // The negated test also catches NaN. Below 9e15, which is under 2^53, a double still holds
    // every whole number exactly and llround cannot overflow.
    if (!(scaled < 9e15)) {  // huge or not a number: the C library's spelling
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        out += text;
        return;
    }
    const int64_t n = std::llround(scaled);
    if (n == 0) {
        out += '0';
        return;
    }
    if (value < 0)
        out += '-';
    out += std::to_string(n / scale);
    int64_t fraction = n % scale;
    if (fraction == 0)
        return;
    char digits[8];
    int count = decimals;
    // Filled from the right so that leading zeros survive: 1.05 with 4 decimals has the fraction
    // 500, giving "0500", trimmed below to "05". The trim ends because the fraction is not zero.
    for (int i = count - 1; i >= 0; --i, fraction /= 10)
        digits[i] = static_cast<char>('0' + fraction % 10);
    while (digits[count - 1] == '0')
        --count;
    out += '.';
    out.append(digits, count);
}

// Each three consecutive corners form one face. The counts in stats are added to, not reset, so
// one MeshStats can gather totals over several meshes; it must not be null.
Mesh buildMesh(const std::vector<Corner>& corners, double creaseDegrees, bool smooth, MeshStats* stats)
{
    const double ps = std::pow(10.0, kPositionDecimals), us = std::pow(10.0, kUvDecimals);
    // 1. Weld: one vertex per distinct (position, uv, normal) as written.
    std::unordered_map<Key, int32_t, KeyHash> index;
    index.reserve(corners.size());
    std::vector<P3> positions;
    std::vector<std::array<double, 2>> uvs;
    std::vector<int32_t> welded(corners.size());
    for (size_t i = 0; i < corners.size(); ++i) {
        const Corner& c = corners[i];
        Key key{{std::llround(c.position.x * ps), std::llround(c.position.y * ps), std::llround(c.position.z * ps),
                 std::llround(c.u * us), std::llround(c.v * us), 0, 0, 0}};
        // Normals serve only to keep corners apart, in steps of 1/1024; they are not stored in the
        // mesh. With smooth set these slots stay zero, and corners that differ only in normal are
        // welded.
        if (!smooth) {
            key.q[5] = std::llround(c.normal.x * 1024);
            key.q[6] = std::llround(c.normal.y * 1024);
            key.q[7] = std::llround(c.normal.z * 1024);
        }
        auto [it, added] = index.emplace(key, static_cast<int32_t>(positions.size()));
        if (added) {
            positions.push_back({roundTo(c.position.x, ps), roundTo(c.position.y, ps), roundTo(c.position.z, ps)});
            uvs.push_back({roundTo(c.u, us), roundTo(c.v, us)});
        }
        welded[i] = it->second;
    }

    // 2. Faces of zero area go (the engine's normal of one is not a number).
    // The threshold is relative to the mesh's extent.
    P3 lo = {1e300, 1e300, 1e300}, hi = {-1e300, -1e300, -1e300};
    for (const P3& p : positions) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const P3 extent = sub(hi, lo);
    // len below is twice the face's area. For a box 100 on each side the squared diagonal is
    // 30000, so faces with len up to 0.000003 are dropped.
    const double tiny = 1e-10 * dot(extent, extent);
    std::vector<std::array<int32_t, 3>> faces;
    std::vector<P3> normals;
    for (size_t f = 0; f + 2 < welded.size(); f += 3) {
        const int32_t a = welded[f], b = welded[f + 1], c = welded[f + 2];
        const P3 n = cross(sub(positions[b], positions[a]), sub(positions[c], positions[a]));
        const double len = std::sqrt(dot(n, n));
        // Corners welded together above show up here as equal indices. The negated comparison also
        // drops a face whose len is NaN.
        if (a == b || b == c || a == c || !(len > tiny)) {
            ++stats->droppedFaces;
            continue;
        }
        faces.push_back({a, b, c});
        normals.push_back({n.x / len, n.y / len, n.z / len});
    }

    // 3. Hard edges: the faces around a vertex fall into sets joined by pairs
    // within the crease angle; each set gets its own copy of the vertex, so
    // the engine's averaged normal does not round the crease off.
    const double minCos = std::cos(std::clamp(creaseDegrees, 0.0, 180.0) * 3.14159265358979323846 / 180.0);
    // Faces around vertex v end up in incident[start[v]] up to incident[start[v + 1]]. Counting
    // one slot ahead makes the running sum yield offsets: faces (0,1,2) and (0,2,3) give counts
    // 2,1,2,1 and start 0,2,3,5,6.
    std::vector<int32_t> start(positions.size() + 1, 0);
    for (const auto& f : faces)
        for (int32_t v : f)
            ++start[v + 1];
    for (size_t v = 0; v < positions.size(); ++v)
        start[v + 1] += start[v];
    std::vector<int32_t> incident(start.back());
    // A separate write cursor per vertex, since start is still needed unchanged below.
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (size_t f = 0; f < faces.size(); ++f)
        for (int32_t v : faces[f])
            incident[fill[v]++] = static_cast<int32_t>(f);
    // setOf[3 * f + k]: the set (a face index) of corner k of face f at its vertex.
    std::vector<int32_t> setOf(faces.size() * 3);
    std::vector<int> parent;
    for (size_t v = 0; v < positions.size(); ++v) {
        const int32_t n = start[v + 1] - start[v];
        const int32_t* around = incident.data() + start[v];  // no faces at all: incident is empty
        parent.resize(n);
        for (int i = 0; i < n; ++i)
            parent[i] = i;
        // Joining is transitive: with a crease of 50 degrees, normals at 0, 40 and 80 degrees end
        // in one set through the middle one, though the outer two are 80 apart. The work grows
        // with the square of the faces at the vertex.
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (dot(normals[around[i]], normals[around[j]]) >= minCos)
                    parent[find(parent, j)] = find(parent, i);
        // Roots are positions within this vertex's list; they are turned into mesh face indices
        // because parent is reused for the next vertex.
        for (int i = 0; i < n; ++i) {
            const auto& f = faces[around[i]];
            for (int k = 0; k < 3; ++k)
                if (f[k] == static_cast<int32_t>(v))
                    setOf[3 * around[i] + k] = around[find(parent, i)];
        }
    }

    // 4. Vertices numbered in the order the faces first use them.
    Mesh mesh;
    std::unordered_map<int64_t, int32_t> copies;
    copies.reserve(positions.size() * 2);
    for (size_t f = 0; f < faces.size(); ++f) {
        std::array<int32_t, 3> out;
        for (int k = 0; k < 3; ++k) {
            const int32_t v = faces[f][k];
            // Two vertices can share a set number, so the key combines both. setOf is below
            // faces.size(), which keeps keys distinct: with 10 faces, vertex 3 and set 4 give 3 *
            // 11 + 4 = 37.
            const int64_t key = static_cast<int64_t>(v) * (static_cast<int64_t>(faces.size()) + 1) + setOf[3 * f + k];
            auto [it, added] = copies.emplace(key, static_cast<int32_t>(mesh.positions.size()));
            if (added) {
                mesh.positions.push_back(positions[v]);
                mesh.uvs.push_back(uvs[v]);
            }
            out[k] = it->second;
        }
        mesh.faces.push_back(out);
    }
    // Vertices that belonged only to dropped faces never reach the mesh, so they must not be
    // counted as originals when the extra copies are worked out.
    std::vector<bool> used(positions.size(), false);
    for (const auto& f : faces)
        for (int32_t v : f)
            used[v] = true;
    stats->creaseCopies += static_cast<int64_t>(mesh.positions.size()) -
                           std::count(used.begin(), used.end(), true);
    return mesh;
}

// Fills pieces greedily in face order, so a vertex used by several pieces is copied into each. It
// relies on maxCount being at least 3, room for one face's vertices.
std::vector<Mesh> splitMesh(const Mesh& mesh, int64_t maxCount)
{
    if (static_cast<int64_t>(mesh.positions.size()) <= maxCount && static_cast<int64_t>(mesh.faces.size()) <= maxCount)
        return {mesh};
    std::vector<Mesh> pieces;
    // The vertex's index in the current piece, or -1 while the piece does not have it.
    std::vector<int32_t> local(mesh.positions.size(), -1);
    std::vector<int32_t> touched;
    Mesh piece;
    // Resets only the entries this piece set, so the cost follows the piece and not the whole
    // mesh. The moved-from piece is assigned anew before it is filled again.
    auto flush = [&]() {
        for (int32_t v : touched)
            local[v] = -1;
        touched.clear();
        pieces.push_back(std::move(piece));
        piece = Mesh();
    };
    for (const auto& f : mesh.faces) {
        // Counts the distinct vertices this face would add. With maxCount 4 and three vertices in
        // the piece, a face sharing two of them adds one and fits; the next one that adds a vertex
        // starts a new piece.
        int fresh = 0;
        for (int k = 0; k < 3; ++k)
            fresh += local[f[k]] < 0 && (k == 0 || f[k] != f[0]) && (k < 2 || f[2] != f[1]);
        if (static_cast<int64_t>(piece.faces.size()) + 1 > maxCount ||
            static_cast<int64_t>(piece.positions.size()) + fresh > maxCount)
            flush();
        std::array<int32_t, 3> out;
        for (int k = 0; k < 3; ++k) {
            // A reference, so the assignment below records the new index for later faces of the
            // piece.
            int32_t& l = local[f[k]];
            if (l < 0) {
                l = static_cast<int32_t>(piece.positions.size());
                piece.positions.push_back(mesh.positions[f[k]]);
                piece.uvs.push_back(mesh.uvs[f[k]]);
                touched.push_back(f[k]);
            }
            out[k] = l;
        }
        piece.faces.push_back(out);
    }
    if (!piece.faces.empty())
        flush();
    return pieces;
}

// Writes the two counts, then one line per position, one per texture coordinate pair and one per
// face. No count is written for the uvs, so mesh.uvs must run parallel to mesh.positions.
std::string meshText(const Mesh& mesh)
{
    std::string out;
    out.reserve(mesh.positions.size() * 40 + mesh.faces.size() * 24);
    out += std::to_string(mesh.positions.size()) + " " + std::to_string(mesh.faces.size()) + "\n";
    for (const P3& p : mesh.positions) {
        appendNumber(out, p.x, kPositionDecimals);
        out += ' ';
        appendNumber(out, p.y, kPositionDecimals);
        out += ' ';
        appendNumber(out, p.z, kPositionDecimals);
        out += '\n';
    }
    for (const auto& uv : mesh.uvs) {
        appendNumber(out, uv[0], kUvDecimals);
        out += ' ';
        appendNumber(out, uv[1], kUvDecimals);
        out += '\n';
    }
    for (const auto& f : mesh.faces)
        out += std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + " 0\n";
    return out;
}

}  // namespace import3d
