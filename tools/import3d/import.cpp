// The import: model -> scene folder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "import.h"
#include "look.h"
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
constexpr double kFrameMargin = 1.05;
// The brightness fit: the most a colour is brightened, and the share of the
// model's area that may reach white under full light.
constexpr double kMaxFittedFactor = 2.0;
constexpr double kWhiteShare = 0.01;
// Imports that take longer than this report each stage on stderr.
constexpr double kProgressMs = 1000;

// The stages of an import, reported on stderr once it has taken longer than
// kProgressMs (unless quiet).
class Progress {
public:
    // Started `beforeMs` milliseconds ago.
    Progress(bool quiet, double beforeMs)
        : quiet_(quiet),
          start_(std::chrono::steady_clock::now() -
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double, std::milli>(beforeMs))),
          last_(start_)
    {
    }
    void stage(const char* what, const std::string& detail = std::string())
    {
        const auto now = std::chrono::steady_clock::now();
        if (!quiet_ && std::chrono::duration<double, std::milli>(now - start_).count() > kProgressMs)
            std::fprintf(stderr, "import3d: %-9s %7.1f ms  %s\n", what,
                         std::chrono::duration<double, std::milli>(now - last_).count(), detail.c_str());
        last_ = now;
    }
private:
    bool quiet_;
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


// Runs work(0) .. work(count - 1) on up to eight threads.
template <typename Work>
void parallelFor(size_t count, Work&& work)
{
    const size_t threads = std::min<size_t>({count, 8, std::max(1u, std::thread::hardware_concurrency())});
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back([&]() {
            for (size_t i; (i = next++) < count;)
                work(i);
        });
    for (std::thread& t : pool)
        t.join();
}

std::array<uint8_t, 3> meanColour(const RgbImage& image)
{
    double sum[3] = {0, 0, 0}, weight = 0;
    const size_t n = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < n; ++i) {
        const double a = image.alpha.empty() ? 1.0 : image.alpha[i] / 255.0;
        for (int c = 0; c < 3; ++c)
            sum[c] += a * image.rgb[3 * i + c];
        weight += a;
    }
    std::array<uint8_t, 3> mean = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
        mean[c] = static_cast<uint8_t>(weight > 0 ? std::lround(sum[c] / weight) : 0);
    return mean;
}

// One texture of the scene: an image of the model resampled for one way of
// wrapping, or a flat colour; whatever materials share it share its bitmap.
struct SceneTexture {
    int image = -1;  // in Model::images; -1: the flat colour
    bool repeatU = true, repeatV = true;
    std::array<uint8_t, 3> flat = {0, 0, 0};
    std::vector<std::string> materials;  // the materials drawn with it
    RgbImage texels;                     // 256 x 256, or 1 x 1 for a flat colour
    std::vector<uint8_t> cut;            // per texel, non-zero: not drawn; empty: every texel drawn
    bool translucent = false;            // most texels partly transparent: the objects are drawn blended
    std::string bytes, file;             // the bitmap and its file name
};

// What the alpha of a texture asks for: texels below one half are cut out,
// unless most texels are partly transparent (between 0.1 and 0.9), which
// the object's blending shows better than cutting.
void classifyAlpha(SceneTexture& t)
{
    const std::vector<uint8_t>& alpha = t.texels.alpha;
    if (alpha.empty())
        return;
    size_t partial = 0, below = 0;
    for (uint8_t a : alpha) {
        partial += a > 25 && a < 230;
        below += a < 128;
    }
    if (2 * partial > alpha.size()) {
        t.translucent = true;
        return;
    }
    if (below == 0)
        return;
    t.cut.resize(alpha.size());
    for (size_t i = 0; i < alpha.size(); ++i)
        t.cut[i] = alpha[i] < 128;
}

// Adds the texels that each triangle of g shows to the sample, lit as the
// key light lights the triangle, each with its share of the triangle's area:
// points spread over the triangle, more for a triangle that covers more
// texels. Texels cut out are not seen.
void sampleColours(const Group& g, const SceneTexture& t, ColourSample* sample)
{
    for (size_t i = 0; i + 2 < g.corners.size(); i += 3) {
        const Corner* c = &g.corners[i];
        const P3 &a = c[0].position, &b = c[1].position, &d = c[2].position;
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = d.x - a.x, vy = d.y - a.y, vz = d.z - a.z;
        const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
        const double area = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
        if (!(area > 0))
            continue;
        const P3 normal = {cx, cy, cz};
        if (t.texels.width == 1) {
            sample->add(t.texels.rgb.data(), normal, area);
            continue;
        }
        const double texelArea = 0.5 * std::fabs((c[1].u - c[0].u) * (c[2].v - c[0].v) -
                                                 (c[2].u - c[0].u) * (c[1].v - c[0].v)) * kTexels;
        const int steps = static_cast<int>(std::clamp(std::sqrt(texelArea) / 2, 1.0, 32.0));
        const double share = area / (steps * (steps + 1) / 2);
        for (int p = 0; p < steps; ++p)
            for (int q = 0; p + q < steps; ++q) {
                const double s = (p + 1.0 / 3) / steps, r = (q + 1.0 / 3) / steps;
                const double u = c[0].u + s * (c[1].u - c[0].u) + r * (c[2].u - c[0].u);
                const double v = c[0].v + s * (c[1].v - c[0].v) + r * (c[2].v - c[0].v);
                auto texel = [](double x) {
                    const double f = x - std::floor(x);
                    return std::clamp(static_cast<int>(f * kTextureSize), 0, kTextureSize - 1);
                };
                const int at = texel(v) * kTextureSize + texel(u);
                if (t.cut.empty() || !t.cut[at])
                    sample->add(&t.texels.rgb[3 * at], normal, share);
            }
    }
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
    out->up = model.up;
    out->upSource = model.upSource;
    int64_t triangles = 0;
    for (const Group& g : model.groups)
        triangles += static_cast<int64_t>(g.corners.size() / 3);
    Progress progress(options.quiet, readMs);
    progress.stage("read", std::to_string(model.meshCount) + " meshes, " + std::to_string(triangles) +
                               " triangles, " + std::to_string(model.materials.size()) + " materials, " +
                               std::to_string(model.images.size()) + " images");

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
    auto place = [&](const P3& p) {
        return P3{(p.x - origin.x) * factor, (p.y - origin.y) * factor, (p.z - origin.z) * factor};
    };
    for (Group& g : model.groups)
        for (Corner& c : g.corners)
            c.position = place(c.position);
    const P3 orbitCentre = place(mid), boxLo = place(lo), boxHi = place(hi);

    // Textures: one per image and way of wrapping, and one per flat colour
    // (a material without a texture, or a textured one on meshes without
    // coordinates, drawn in the texture's mean colour).
    std::vector<SceneTexture> textures;
    std::map<std::tuple<int, bool, bool, std::array<uint8_t, 3>>, size_t> textureOf;
    std::vector<size_t> groupTexture;
    for (Group& g : model.groups) {
        const Material& m = model.materials[g.material];
        SceneTexture key;
        if (m.image >= 0 && g.hasUv) {
            key.image = m.image;
            key.repeatU = m.repeatU;
            key.repeatV = m.repeatV;
        } else {
            key.repeatU = key.repeatV = false;
            if (m.image >= 0)
                key.flat = meanColour(model.images[m.image]);
            else
                for (int c = 0; c < 3; ++c)
                    key.flat[c] = static_cast<uint8_t>(std::lround(255 * m.diffuse[c]));
        }
        const auto [it, added] =
            textureOf.try_emplace({key.image, key.repeatU, key.repeatV, key.flat}, textures.size());
        if (added)
            textures.push_back(std::move(key));
        SceneTexture& t = textures[it->second];
        if (std::find(t.materials.begin(), t.materials.end(), m.name) == t.materials.end())
            t.materials.push_back(m.name);
        groupTexture.push_back(it->second);
        if (t.image < 0)
            for (Corner& c : g.corners)
                c.u = c.v = 0;
        else if (const int64_t held = fitUvs(g, m.repeatU, m.repeatV))
            out->warnings.push_back("material " + m.name + ": " + std::to_string(held) +
                                    " triangles span more than " + std::to_string(int(kMaxRepeats)) +
                                    " copies of their texture, more than the engine draws; held there");
    }
    parallelFor(textures.size(), [&](size_t i) {
        SceneTexture& t = textures[i];
        if (t.image >= 0) {
            t.texels = resampleTexture(model.images[t.image], t.repeatU, t.repeatV);
        } else {
            t.texels.width = t.texels.height = 1;
            t.texels.rgb.assign(t.flat.begin(), t.flat.end());
        }
        classifyAlpha(t);
    });
    model.images = std::vector<RgbImage>();

    // One brightness factor for every texture (so that the materials keep
    // their relations), the largest under which the key light turns at most
    // kWhiteShare of what any view of the orbit sees white.
    double brightness = options.brightness;
    if (brightness <= 0) {
        ColourSample sample;
        for (size_t gi = 0; gi < model.groups.size(); ++gi)
            sampleColours(model.groups[gi], textures[groupTexture[gi]], &sample);
        brightness = sample.fit(kWhiteShare, kMaxFittedFactor);
    }
    out->brightness = brightness;
    bool cutout = false;
    for (const SceneTexture& t : textures) {
        cutout = cutout || !t.cut.empty();
        if (t.translucent) {
            std::string names;
            for (const std::string& n : t.materials)
                names += (names.empty() ? "" : ", ") + n;
            out->warnings.push_back("material " + names +
                                    ": its texture is translucent (most texels partly transparent); drawn blended");
        }
    }
    parallelFor(textures.size(), [&](size_t i) {
        SceneTexture& t = textures[i];
        std::vector<uint8_t> rgb(kTexels * 3);
        for (size_t k = 0; k < rgb.size(); ++k)
            rgb[k] = static_cast<uint8_t>(std::min(255L, std::lround(t.texels.rgb[k % t.texels.rgb.size()] * brightness)));
        t.bytes = bitmapBytes(quantise(rgb, 3, cutout, t.cut));
        t.texels = RgbImage();
    });
    // Bitmaps that come out the same are written once.
    std::map<std::string, std::string> fileOf;  // bytes -> file name
    for (SceneTexture& t : textures) {
        auto [it, added] = fileOf.try_emplace(t.bytes);
        if (added) {
            it->second = numbered((options.name + "_tex").c_str(), out->files.size(), 3) + ".bmp";
            out->files.push_back({it->second, std::move(t.bytes)});
        }
        t.file = it->second;
        t.bytes = std::string();
    }
    progress.stage("textures", std::to_string(out->files.size()) + " bitmaps of " + std::to_string(textures.size()) +
                                   " textures, brightness x" + std::to_string(brightness));

    // Meshes.
    const int64_t maxCount = options.maxCount > 0 ? options.maxCount : kMaxMeshCount;
    std::vector<std::vector<Mesh>> groupPieces(model.groups.size());
    std::vector<MeshStats> groupStats(model.groups.size());
    parallelFor(model.groups.size(), [&](size_t gi) {
        const Mesh mesh = buildMesh(model.groups[gi].corners, options.creaseDegrees, options.smooth, &groupStats[gi]);
        model.groups[gi].corners = std::vector<Corner>();
        if (!mesh.faces.empty())
            groupPieces[gi] = splitMesh(mesh, maxCount);
    });
    std::vector<std::pair<Mesh, size_t>> pieces;  // mesh, group
    MeshStats stats;
    for (size_t gi = 0; gi < model.groups.size(); ++gi) {
        stats.droppedFaces += groupStats[gi].droppedFaces;
        stats.creaseCopies += groupStats[gi].creaseCopies;
        for (Mesh& piece : groupPieces[gi])
            pieces.push_back({std::move(piece), gi});
    }
    if (pieces.empty()) {
        *error = options.model + ": the model has no triangles of non-zero area";
        return false;
    }
    progress.stage("meshes", std::to_string(pieces.size()) + " objects, " + std::to_string(stats.droppedFaces) +
                                 " zero-area faces dropped, " + std::to_string(stats.creaseCopies) +
                                 " vertices added at creases");

    SceneManifest manifest;
    manifest.title = options.title;
    manifest.keyframes = options.name + ".vue";
    manifest.keys = options.keys;
    manifest.clear = true;
    manifest.hasCentre = true;
    auto vec = [](const P3& p) { return Vec3{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)}; };
    manifest.centre = vec(orbitCentre);
    // The orbit fits the model's box at every key.
    const P3 boxFromCentre[2] = {{boxLo.x - orbitCentre.x, boxLo.y - orbitCentre.y, boxLo.z - orbitCentre.z},
                                 {boxHi.x - orbitCentre.x, boxHi.y - orbitCentre.y, boxHi.z - orbitCentre.z}};
    const double distance =
        orbitDistance(boxFromCentre[0], boxFromCentre[1], kOrbitElevationDegrees, options.keys, kFrameMargin);
    manifest.hasRadius = true;
    manifest.radius = static_cast<float>(distance);
    manifest.hasBounds = true;
    manifest.boundsMin = vec(boxLo);
    manifest.boundsMax = vec(boxHi);
    manifest.lightFixed = true;
    manifest.lightFollowsCamera = true;
    manifest.lightDirection = vec(keyLightInCamera());
    manifest.lightFull = kFullLevel;
    manifest.lightLeast = kLeastLight;
    manifest.cutout = cutout ? kCutoutIndex : -1;
    const int partWidth = std::max<int>(3, static_cast<int>(std::to_string(pieces.size()).size()));
    int64_t vertices = 0, faces = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string object = numbered("part", i, partWidth);
        const std::string file = options.name + "_" + object + ".3d";
        out->files.push_back({file, meshText(pieces[i].first)});
        const SceneTexture& t = textures[groupTexture[pieces[i].second]];
        manifest.objects.push_back({object, file, t.file, t.translucent ? BlendMode::blend : BlendMode::opaque});
        vertices += static_cast<int64_t>(pieces[i].first.positions.size());
        faces += static_cast<int64_t>(pieces[i].first.faces.size());
    }

    // Keyframes: every object still at the origin, the camera circling the
    // model once over the keys, 20 degrees above its centre, starting in front
    // (the model's front faces the scene's -y).
    std::string vue;
    const double elevation = kOrbitElevationDegrees * kPi / 180.0;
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
    progress.stage("built", std::to_string(pieces.size()) + " meshes, keyframes, manifest");
    out->objects = static_cast<int64_t>(pieces.size());
    out->vertices = vertices;
    out->faces = faces;
    out->textures = static_cast<int64_t>(fileOf.size());
    return true;
}

namespace {

// The files of the folder's scene `name` as its manifest names them (empty
// when there is none, or it does not read).
std::set<std::string> sceneFiles(const fs::path& folder, const std::string& name)
{
    std::set<std::string> files;
    const fs::path manifestPath = folder / (name + ".scene");
    std::error_code ec;
    if (!fs::is_regular_file(manifestPath, ec))
        return files;
    SceneManifest old;
    if (!readManifest(manifestPath.string().c_str(), &old, nullptr))
        return files;
    const fs::path resolved = fs::canonical(folder, ec);
    auto add = [&](const std::string& path) {
        const fs::path p(path);
        if (!ec && p.parent_path() == resolved)  // only files of the folder itself
            files.insert(p.filename().string());
    };
    add(old.keyframes);
    for (const ManifestObject& o : old.objects) {
        add(o.mesh);
        add(o.texture);
    }
    return files;
}

}  // namespace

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
            if (!existed)
                fs::remove(folder, ec);
            return false;
        }
    std::set<std::string> stale = sceneFiles(folder, options.name);
    // Every file beside its place first; only when all are written do they
    // take their places, the manifest last.
    const std::string kPartial = ".partial";
    for (size_t i = 0; i < scene.files.size(); ++i)
        if (!writeFile(folder / (scene.files[i].first + kPartial), scene.files[i].second, error)) {
            for (size_t j = 0; j <= i; ++j)
                fs::remove(folder / (scene.files[j].first + kPartial), ec);
            if (!existed)
                fs::remove(folder, ec);
            return false;
        }
    for (const auto& [name, bytes] : scene.files) {
        fs::rename(folder / (name + kPartial), folder / name, ec);
        if (ec) {
            *error = (folder / name).string() + ": cannot be written (" + ec.message() + ")";
            return false;
        }
        stale.erase(name);
    }
    for (const std::string& name : stale)
        fs::remove(folder / name, ec);
    return true;
}

}  // namespace import3d
