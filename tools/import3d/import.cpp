// The import: model -> scene folder.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "import.h"
#include "reader_output.h"
#include <3dengine/manifest.h>
#include <3dengine/object3d.h>
#include "quantise.h"

using namespace halvane;

namespace import3d {

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;
// The camera's vertical half-angle: 120 pixels above the centre at focal length 256.
const double kHalfFov = std::atan(120.0 / 256.0);
constexpr double kElevationDegrees = 20.0;
constexpr double kFrameMargin = 1.1;
constexpr double kMaxFittedFactor = 2.0;
constexpr int64_t kProgressTriangles = 50000;

class Clock {
public:
    // Started `beforeMs` milliseconds ago.
    Clock(bool report, double beforeMs)
        : report_(report),
          start_(std::chrono::steady_clock::now() -
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double, std::milli>(beforeMs))),
          last_(start_)
    {
    }
    void stage(const char* what, const std::string& detail = std::string())
    {
        const auto now = std::chrono::steady_clock::now();
        if (report_)
            std::fprintf(stderr, "import3d: %-9s %7.1f ms  %s\n", what,
                         std::chrono::duration<double, std::milli>(now - last_).count(), detail.c_str());
        last_ = now;
    }
private:
    bool report_;
    std::chrono::steady_clock::time_point start_, last_;
};

bool writeFile(const fs::path& path, const std::string& bytes, std::string* error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) {
        *error = path.string() + ": cannot be written";
        return false;
    }
    return true;
}

std::string numbered(const char* prefix, size_t i, int width)
{
    std::string digits = std::to_string(i);
    return prefix + std::string(width - std::min<int>(width, static_cast<int>(digits.size())), '0') + digits;
}

double groupArea(const Group& g)
{
    double area = 0;
    for (size_t i = 0; i + 2 < g.corners.size(); i += 3) {
        const P3 &a = g.corners[i].position, &b = g.corners[i + 1].position, &c = g.corners[i + 2].position;
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
        area += 0.5 * std::sqrt(x * x + y * y + z * z);
    }
    return area;
}

// The rasteriser holds texel coordinates in 16.16 fixed point: a coordinate
// stays below this many copies of the 256-texel texture.
constexpr double kMaxRepeats = 127.0;

// Texture coordinates as the rasteriser wants them: a repeating axis moved by
// whole copies to start in the first; a clamped one held inside the image,
// half a texel in from its edges. A repeating axis whose coordinates still
// reach kMaxRepeats copies has each triangle moved on its own, and a triangle
// that spans that many by itself held at the limit. Returns how many were.
int64_t fitUvs(Group& g, bool repeatU, bool repeatV)
{
    if (g.corners.empty())
        return 0;
    std::vector<bool> held(g.corners.size() / 3, false);
    auto fit = [&](double Corner::*axis, bool repeat) {
        if (!repeat) {
            for (Corner& c : g.corners)
                c.*axis = (0.5 + 255.0 * std::clamp(c.*axis, 0.0, 1.0)) / 256.0;
            return;
        }
        double lo = 1e300, hi = -1e300;
        for (const Corner& c : g.corners) {
            lo = std::min(lo, c.*axis);
            hi = std::max(hi, c.*axis);
        }
        const double shift = std::floor(lo);
        for (Corner& c : g.corners)
            c.*axis -= shift;
        if (hi - shift < kMaxRepeats)
            return;
        for (size_t t = 0; t < held.size(); ++t) {
            Corner* corner = &g.corners[3 * t];
            const double own = std::floor(std::min({corner[0].*axis, corner[1].*axis, corner[2].*axis}));
            for (int k = 0; k < 3; ++k) {
                corner[k].*axis -= own;
                if (corner[k].*axis > kMaxRepeats) {
                    corner[k].*axis = kMaxRepeats;
                    held[t] = true;
                }
            }
        }
    };
    fit(&Corner::u, repeatU);
    fit(&Corner::v, repeatV);
    return std::count(held.begin(), held.end(), true);
}

RgbImage flatImage(const std::array<double, 3>& rgb255)
{
    RgbImage image;
    image.width = image.height = 1;
    for (double c : rgb255)
        image.rgb.push_back(static_cast<uint8_t>(std::clamp(std::lround(c), 0L, 255L)));
    return image;
}

std::array<double, 3> meanColour(const RgbImage& image)
{
    std::array<double, 3> sum = {0, 0, 0};
    const size_t n = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += image.rgb[3 * i + c];
    for (double& s : sum)
        s /= static_cast<double>(n);
    return sum;
}

}  // namespace

bool buildScene(const Options& options, const uint8_t* data, size_t size, double readMs, SceneFiles* out,
                std::string* error)
{
    *out = SceneFiles();
    Model model;
    {
        ReaderOutput read;
        std::string why;
        if (!decodeReaderOutput(data, size, &read, &why)) {
            *error = options.model + ": the reader handed back malformed data (" + why + ")";
            return false;
        }
        if (!read.refusal.empty()) {
            *error = options.model + ": " + read.refusal;
            return false;
        }
        out->warnings = std::move(read.warnings);
        if (!buildModel(std::move(read), options, &model, error))
            return false;
    }
    int64_t triangles = 0;
    for (const Group& g : model.groups)
        triangles += static_cast<int64_t>(g.corners.size() / 3);
    // Stage by stage on big models.
    Clock stages(!options.quiet && triangles >= kProgressTriangles, readMs);
    stages.stage("read", std::to_string(model.meshCount) + " meshes, " + std::to_string(triangles) +
                             " triangles, " + std::to_string(model.materials.size()) + " materials");

    // Centre and scale.
    P3 lo = {1e300, 1e300, 1e300}, hi = {-1e300, -1e300, -1e300};
    for (const Group& g : model.groups)
        for (const Corner& c : g.corners) {
            lo = {std::min(lo.x, c.position.x), std::min(lo.y, c.position.y), std::min(lo.z, c.position.z)};
            hi = {std::max(hi.x, c.position.x), std::max(hi.y, c.position.y), std::max(hi.z, c.position.z)};
        }
    const P3 mid = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    double radius = 0;
    for (const Group& g : model.groups)
        for (const Corner& c : g.corners) {
            const double dx = c.position.x - mid.x, dy = c.position.y - mid.y, dz = c.position.z - mid.z;
            radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
    if (!std::isfinite(radius) || !(radius > 0)) {
        *error = options.model + ": the model has no extent (all its points coincide)";
        return false;
    }
    const double factor = options.scale > 0 ? options.scale : options.size / radius;
    const P3 origin = options.centre ? mid : P3{0, 0, 0};
    for (Group& g : model.groups)
        for (Corner& c : g.corners)
            c.position = {(c.position.x - origin.x) * factor, (c.position.y - origin.y) * factor,
                          (c.position.z - origin.z) * factor};
    const P3 orbitCentre = {(mid.x - origin.x) * factor, (mid.y - origin.y) * factor, (mid.z - origin.z) * factor};
    const double sceneRadius = radius * factor;

    // Textures: one per material, and one flat for a textured material's
    // meshes without coordinates. All share one brightness factor, fitted so
    // the area-weighted mean luminance lands where the shade tables keep
    // detail (their level 31 is 2.6 times the colour plus 112).
    struct Tex {
        RgbImage image;
        double area = 0;
        std::string file;
    };
    std::map<std::pair<int, bool>, Tex> textures;  // (material, flat)
    std::vector<std::pair<int, bool>> groupTexture;
    for (Group& g : model.groups) {
        const Material& m = model.materials[g.material];
        const bool flat = !(m.textured && g.hasUv);
        groupTexture.push_back({g.material, flat});
        Tex& t = textures[{g.material, flat}];
        if (t.image.rgb.empty()) {
            if (!flat)
                t.image = resampleTexture(m.image, m.repeatU, m.repeatV);
            else if (m.textured)
                t.image = flatImage(meanColour(m.image));
            else
                t.image = flatImage({255 * m.diffuse[0], 255 * m.diffuse[1], 255 * m.diffuse[2]});
        }
        t.area += groupArea(g);
        if (flat)
            for (Corner& c : g.corners)
                c.u = c.v = 0;
        else if (const int64_t held = fitUvs(g, m.repeatU, m.repeatV))
            out->warnings.push_back("material " + m.name + ": " + std::to_string(held) +
                                    " triangles span more than " + std::to_string(int(kMaxRepeats)) +
                                    " copies of their texture, more than the engine draws; held there");
    }
    double weighted = 0, total = 0;
    for (const auto& [key, t] : textures) {
        weighted += meanLuminance(t.image) * t.area;
        total += t.area;
    }
    const double mean = total > 0 ? weighted / total : 0;
    double brightness = options.brightness;
    if (brightness <= 0)
        brightness = mean > 0 ? std::min(kMaxFittedFactor, options.meanLuminance / mean) : 1.0;
    const int texWidth = std::max<int>(3, static_cast<int>(std::to_string(textures.size()).size()));
    size_t texNumber = 0;
    for (auto& [key, t] : textures) {
        for (uint8_t& c : t.image.rgb)
            c = static_cast<uint8_t>(std::min(255L, std::lround(c * brightness)));
        RgbImage full = t.image;
        if (full.width != kTextureSize) {  // flat: one colour everywhere
            full.width = full.height = kTextureSize;
            full.rgb.resize(kTexels * 3);
            for (int i = 1; i < kTexels; ++i)
                std::copy(full.rgb.begin(), full.rgb.begin() + 3, full.rgb.begin() + 3 * i);
        }
        t.file = numbered((options.name + "_mat").c_str(), texNumber++, texWidth) + ".bmp";
        out->files.push_back({t.file, bitmapBytes(quantise(full.rgb))});
    }
    stages.stage("textures", std::to_string(textures.size()) + " bitmaps, brightness x" + std::to_string(brightness));

    // Meshes.
    const int64_t maxCount = options.maxCount > 0 ? options.maxCount : kMaxMeshCount;
    std::vector<std::pair<Mesh, size_t>> pieces;  // mesh, group
    MeshStats stats;
    for (size_t gi = 0; gi < model.groups.size(); ++gi) {
        const Mesh mesh = buildMesh(model.groups[gi].corners, options.creaseDegrees, options.smooth, &stats);
        if (mesh.faces.empty())
            continue;
        for (Mesh& piece : splitMesh(mesh, maxCount))
            pieces.push_back({std::move(piece), gi});
    }
    if (pieces.empty()) {
        *error = options.model + ": the model has no triangles of non-zero area";
        return false;
    }
    stages.stage("meshes", std::to_string(pieces.size()) + " objects, " + std::to_string(stats.droppedFaces) +
                               " zero-area faces dropped, " + std::to_string(stats.creaseCopies) +
                               " vertices added at creases");

    SceneManifest manifest;
    manifest.title = options.title;
    manifest.keyframes = options.name + ".vue";
    manifest.keys = options.keys;
    manifest.clear = true;
    manifest.hasCentre = true;
    manifest.centre = {static_cast<float>(orbitCentre.x), static_cast<float>(orbitCentre.y),
                       static_cast<float>(orbitCentre.z)};
    const double distance = kFrameMargin * sceneRadius / std::sin(kHalfFov);
    manifest.hasRadius = true;
    manifest.radius = static_cast<float>(distance);
    const int partWidth = std::max<int>(3, static_cast<int>(std::to_string(pieces.size()).size()));
    int64_t vertices = 0, faces = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string object = numbered("part", i, partWidth);
        const std::string file = options.name + "_" + object + ".3d";
        out->files.push_back({file, meshText(pieces[i].first)});
        manifest.objects.push_back({object, file, textures[groupTexture[pieces[i].second]].file});
        vertices += static_cast<int64_t>(pieces[i].first.positions.size());
        faces += static_cast<int64_t>(pieces[i].first.faces.size());
    }

    // Keyframes: every object still at the origin, the camera circling the
    // model once over the keys, 20 degrees above its centre, starting in front
    // (the model's front faces the scene's -y).
    std::string vue;
    const double elevation = kElevationDegrees * kPi / 180.0;
    for (int k = 0; k < options.keys; ++k) {
        for (const ManifestObject& o : manifest.objects)
            vue += "\"" + o.name + "\" 1 0 0 0 1 0 0 0 1 0 0 0\n";
        const double azimuth = -kPi / 2 + 2 * kPi * k / options.keys;
        const double eye[3] = {orbitCentre.x + distance * std::cos(elevation) * std::cos(azimuth),
                               orbitCentre.y + distance * std::cos(elevation) * std::sin(azimuth),
                               orbitCentre.z + distance * std::sin(elevation)};
        vue += "camera";
        for (double v : {eye[0], eye[1], eye[2], orbitCentre.x, orbitCentre.y, orbitCentre.z, 0.0, 0.0}) {
            vue += ' ';
            appendNumber(vue, v, 4);
        }
        vue += '\n';
    }
    out->files.push_back({manifest.keyframes, std::move(vue)});
    out->files.push_back({options.name + ".scene", manifestText(manifest)});
    stages.stage("built", std::to_string(pieces.size()) + " meshes, keyframes, manifest");
    out->objects = static_cast<int64_t>(pieces.size());
    out->vertices = vertices;
    out->faces = faces;
    out->textures = static_cast<int64_t>(textures.size());
    return true;
}

bool writeScene(const Options& options, const SceneFiles& scene, std::string* error)
{
    const fs::path folder(options.outDir);
    std::error_code ec;
    const bool existed = fs::exists(folder, ec);
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        *error = options.outDir + ": cannot be created as a folder";
        return false;
    }
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".scene" && entry.path().stem() != options.name) {
            *error = options.outDir + ": already holds the scene " + entry.path().filename().string() +
                     " (a scene folder holds one; choose another folder)";
            return false;
        }
    for (size_t i = 0; i < scene.files.size(); ++i)
        if (!writeFile(folder / scene.files[i].first, scene.files[i].second, error)) {
            for (size_t j = 0; j <= i; ++j)
                fs::remove(folder / scene.files[j].first, ec);
            if (!existed)
                fs::remove(folder, ec);
            return false;
        }
    return true;
}

}  // namespace import3d
