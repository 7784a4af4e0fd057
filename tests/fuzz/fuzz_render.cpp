// The geometry stage on a small mesh whose positions, texture coordinates and
// faces come from the fuzzer (ordinary numbers mixed with raw bit patterns:
// huge, tiny, infinite, NaN), placed by a fuzzed key, seen by a fuzzed camera
// (its frame of a fuzzed size, its focal length that frame's or a fuzzed one),
// under a fuzzed light.
//
// The stage is driven here as the renderer drives it (buildChunks,
// prepareChunk, clipFaces), in chunks of a fuzzed size and, when the input
// asks, interrupted every few faces and taken up again where it stopped, with
// a sink that checks every triangle against the rasteriser's requirements
// (vertices inside the frame, light in 0 .. 32.0, depth not negative) before
// drawing it into guarded frame and depth buffers. And the stage is held
// against its definition, step by step: the camera-space position and the
// light of every corner of a visible face are those of transformPoint and
// vecDot, and the triangles drawn are, in order, those of the five full clip
// passes (faceTrianglesPlain) over the visible faces from the highest index
// down. Renderer::render of the same object into pixels lent at the fuzzed
// stride draws the same frame and depth buffer.
//
// Input: vertex count, face count, flags; positions, texture coordinates,
// corner indices; the key; the camera; the light; the frame size (see
// readFrameSize), the focal length, the chunk size and the interruption.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <3dengine/camera.h>
#include <3dengine/keyframes.h>
#include <3dengine/mesh.h>
#include <3dengine/object3d.h>
#include <3dengine/raster.h>
#include <3dengine/renderer.h>
#include "clip_support.h"
#include "fuzz_buffers.h"
#include "fuzz_support.h"
#include "geometry/chunks.h"
#include "frame/renderer_state.h"

using namespace halvane;

namespace {

enum Flags : uint8_t {
    kProperRotation = 1,  // the key's rotation from three angles instead of nine free numbers
    kUnitLight = 2,       // the light direction normalised
    kOwnFocal = 4,        // a fuzzed focal length instead of the frame's
    kInterrupted = 8,     // the faces clipped a few at a time
};

// A 256 x 256 8-bit bitmap with a grey ramp for a colour table, as a file.
void writeTexture(const std::string& path)
{
    std::vector<uint8_t> bmp(54 + 1024 + 65536, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    put32(10, 54 + 1024);
    put32(14, 40);
    put32(18, 256);
    put32(22, 256);
    bmp[26] = 1;  // planes
    bmp[28] = 8;  // bits per pixel
    for (int i = 0; i < 256; ++i)
        bmp[54 + 4 * i] = bmp[55 + 4 * i] = bmp[56 + 4 * i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 65536; ++i)
        bmp[54 + 1024 + i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    fuzz::writeFile(path, bmp.data(), bmp.size());
}

const std::shared_ptr<const Material>& texture()
{
    static std::string error;
    static const std::shared_ptr<const Material> material = [] {
        const fuzz::ScratchFile file("render.bmp");
        writeTexture(file.path);
        return loadMaterial(file.c_str(), &error);
    }();
    FUZZ_CHECK(material, "the texture does not load: %s", error.c_str());
    return material;
}

bool sameFloat(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool sameVec(const Vec3& a, const Vec3& b)
{
    return sameFloat(a.x, b.x) && sameFloat(a.y, b.y) && sameFloat(a.z, b.z);
}

void collect(const ScreenTriangle& triangle, void* triangles)
{
    static_cast<std::vector<ScreenTriangle>*>(triangles)->push_back(triangle);
}

// The rasteriser does not clip: whatever the geometry stage hands it must lie
// inside the frame, with a light level that names a shade-table row and a
// depth of 0 or more. Each triangle is kept and drawn.
struct CheckingSink {
    raster_internal::RasterTarget target;
    const Material* material;
    std::vector<ScreenTriangle>* drawn;
    RasterStats stats{};

    void operator()(const ScreenTriangle& t)
    {
        const Fixed xs[3] = {t.x0, t.x1, t.x2}, ys[3] = {t.y0, t.y1, t.y2};
        const Fixed lights[3] = {t.light0, t.light1, t.light2}, depths[3] = {t.depth0, t.depth1, t.depth2};
        const int64_t maxX = int64_t{target.width} << 16, maxY = int64_t{target.height} << 16;
        for (int i = 0; i < 3; ++i) {
            FUZZ_CHECK(xs[i] >= 0 && xs[i] <= maxX && ys[i] >= 0 && ys[i] <= maxY,
                       "vertex %d at (%d, %d) raw, outside the %d x %d frame", i, xs[i], ys[i], target.width,
                       target.height);
            FUZZ_CHECK(lights[i] >= 0 && lights[i] < (32 << 16), "vertex %d light %d raw", i, lights[i]);
            FUZZ_CHECK(depths[i] >= 0, "vertex %d depth %d raw", i, depths[i]);
        }
        drawn->push_back(t);
        ++stats.trianglesSetUp;
        raster_internal::drawTexturedTriangleIn(&t, target, material->texels, material->shades, stats);
    }
};

// The object's frame against its definition: the light in object space,
// unit; the eye in object space.
void checkObjectFrame(const Object3D& o, const Vec3& lightDir, const ObjectFrame& frame, Vec3* light, Vec3* eye)
{
    transformPoint(&lightDir, &o.rotationInverse, light);
    vecNormalize(light);
    transformPoint(&g_eye, &o.toCameraInverse, eye);
    FUZZ_CHECK(sameVec(frame.light, *light), "the object-space light");
    FUZZ_CHECK(sameVec(frame.eye, *eye), "the object-space eye");
}

// What prepareChunk left for the visible faces of chunk c against the
// definition of each step.
void checkPrepared(const Object3D& o, const ChunkTable& table, const ChunkTable::Chunk& c, const ChunkScratch& scratch,
                   const Vec3& light, const Vec3& eye)
{
    const Mesh& mesh = *o.mesh;
    int32_t listed = 0;  // the visible faces are listed in order
    for (int32_t f = c.first; f < c.end; ++f) {
        const Face& face = mesh.faces[f];
        const bool visible = !(vecDot(&face.normal, &eye) >= face.planeDistance);
        const bool inList = listed < scratch.seenCount && c.first + scratch.seen[listed] == f;
        FUZZ_CHECK(inList == visible, "face %d: visibility", f);
        if (!visible)
            continue;
        ++listed;
        for (int k = 0; k < 3; ++k) {
            const int32_t local = table.corners[static_cast<size_t>(c.cornerStart + 3 * (f - c.first) + k)];
            const int32_t v = table.vertices[static_cast<size_t>(c.vertexStart + local)];
            FUZZ_CHECK(v == face.indices[k], "face %d corner %d: vertex %d, not %d", f, k, v, face.indices[k]);
            Vec3 p;
            transformPoint(&mesh.vertices[v], &o.toCamera, &p);
            FUZZ_CHECK(sameVec(scratch.camera[local], p), "face %d corner %d: camera-space position", f, k);
            const float l = vecDot(&mesh.normals[v], &light);
            const float lit = l >= 0.1f ? l : 0.1f;
            FUZZ_CHECK(sameFloat(scratch.light[local], lit), "face %d corner %d: light", f, k);
        }
    }
    FUZZ_CHECK(listed == scratch.seenCount, "%d faces listed as visible, %d are", scratch.seenCount, listed);
}

// The triangles of the five full clip passes over the visible faces, from
// the highest index down.
std::vector<ScreenTriangle> plainTriangles(const Object3D& o, const Frustum& frustum, const Vec3& light,
                                           const Vec3& eye)
{
    const Mesh& mesh = *o.mesh;
    const ClipFrustum f = clipFrustum(frustum);
    std::vector<ScreenTriangle> out;
    for (int32_t i = mesh.faceCount - 1; i >= 0; --i) {
        const Face& face = mesh.faces[i];
        if (vecDot(&face.normal, &eye) >= face.planeDistance)
            continue;
        ClipVertex corners[3];
        for (int k = 0; k < 3; ++k) {
            const int32_t v = face.indices[k];
            Vec3 p;
            transformPoint(&mesh.vertices[v], &o.toCamera, &p);
            const float l = vecDot(&mesh.normals[v], &light);
            corners[k] = ClipVertex{p.x, p.y, p.z, mesh.texCoords[v].u, mesh.texCoords[v].v, l >= 0.1f ? l : 0.1f, 0.0f};
        }
        faceTrianglesPlain(f, corners, collect, &out);
    }
    return out;
}

bool sameTriangles(const std::vector<ScreenTriangle>& a, const std::vector<ScreenTriangle>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchFile meshFile("render.3d");
    static fuzz::Target target, lent;
    static Camera camera;
    static ChunkScratch scratch;  // kept from run to run, as a renderer keeps it
    static Renderer renderer(RendererOptions{kDefaultWidth, kDefaultHeight, 1});
    const std::shared_ptr<const Material>& material = texture();

    fuzz::Bytes in(data, size);
    const int vertexCount = 3 + in.byte() % 14;
    const int faceCount = 1 + in.byte() % 12;
    const uint8_t flags = in.byte();

    std::vector<float> positions(vertexCount * 3), uvs(vertexCount * 2);
    for (float& p : positions)
        p = in.mixedFloat();
    for (float& t : uvs)
        t = in.mixedFloat();
    std::vector<int> corners(faceCount * 3);
    for (int& c : corners)
        c = in.byte() % vertexCount;

    // The mesh goes through the real reader, in hexadecimal floats, which
    // "%f" reads back bit for bit (NaN and infinity as words).
    std::string text = std::to_string(vertexCount) + " " + std::to_string(faceCount) + "\n";
    char number[64];
    for (float p : positions) {
        std::snprintf(number, sizeof number, "%a ", static_cast<double>(p));
        text += number;
    }
    for (float t : uvs) {
        std::snprintf(number, sizeof number, "%a ", static_cast<double>(t));
        text += number;
    }
    for (int f = 0; f < faceCount; ++f)
        text += std::to_string(corners[3 * f]) + " " + std::to_string(corners[3 * f + 1]) + " " +
                std::to_string(corners[3 * f + 2]) + " 0\n";
    fuzz::writeFile(meshFile.path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Object3D object;
    object.load(meshFile.c_str());
    object.material = material;
    // A mesh with a number that is not finite (or a texture coordinate whose
    // texel value overflows), or with a coordinate beyond 1e30, is refused,
    // and the refusal says which.
    bool finite = true, near = true;
    for (float p : positions) {
        finite = finite && std::isfinite(p);
        near = near && !(std::fabs(p) > 1e30f);
    }
    for (float t : uvs)
        finite = finite && std::isfinite(t * 256.0f);
    if (!finite || !near) {
        const char* const words[] = {"nan", "inf", "beyond"};
        bool named = false;
        for (const char* w : words)
            named = named || object.error.find(w) != std::string::npos;
        FUZZ_CHECK(!object.mesh && named, "a mesh with a number that is not finite or too large: %s",
                   object.mesh ? "loaded" : object.error.c_str());
        return 0;
    }
    FUZZ_CHECK(object.drawable(), "the written mesh does not load: %s", object.error.c_str());
    const Mesh& mesh = *object.mesh;
    for (int i = 0; i < vertexCount; ++i) {
        const Vec3& p = mesh.vertices[i];
        FUZZ_CHECK(sameFloat(p.x, positions[3 * i]) && sameFloat(p.y, positions[3 * i + 1]) &&
                       sameFloat(p.z, positions[3 * i + 2]),
                   "vertex %d read back differently", i);
    }

    ObjectKey key;
    for (float& r : key.rotationRows)
        r = in.mixedFloat();
    key.position = {in.mixedFloat(), in.mixedFloat(), in.mixedFloat()};
    if (flags & kProperRotation) {
        Mat4 m;
        matRotationXYZ(&m, key.rotationRows[0], key.rotationRows[1], key.rotationRows[2]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                key.rotationRows[3 * r + c] = m.m[4 * r + c];
    }
    const Vec3 eyeAt = {in.mixedFloat(), in.mixedFloat(), in.mixedFloat()};
    const Vec3 lookAt = {in.mixedFloat(), in.mixedFloat(), in.mixedFloat()};
    const float roll = in.mixedFloat();
    Vec3 lightDir = {in.mixedFloat(), in.mixedFloat(), in.mixedFloat()};
    if (flags & kUnitLight)
        vecNormalize(&lightDir);
    const fuzz::FrameSize frameSize = fuzz::readFrameSize(in);
    const float ownFocal = in.mixedFloat();
    const int32_t chunkFaces = 1 + in.byte() % 16;
    const int32_t facesPerCall = 1 + in.byte() % 4;

    const int32_t width = frameSize.width, height = frameSize.height;
    const float focal = flags & kOwnFocal ? ownFocal : frameFocal(width, height);
    camera.setScreenSize(width, height);
    camera.setFocal(focal);
    camera.setPosition(eyeAt.x, eyeAt.y, eyeAt.z);
    camera.setTarget(lookAt.x, lookAt.y, lookAt.z);
    camera.setRoll(roll);
    object.place(key, key.position);
    object.computeToCamera(camera);
    ObjectFrame frame;
    beginObjectFrame(object, camera.frustum, lightDir, LightLevels{}, &frame);
    Vec3 light, eye;
    checkObjectFrame(object, lightDir, frame, &light, &eye);
    const std::vector<ScreenTriangle> expected = plainTriangles(object, camera.frustum, light, eye);

    // The geometry stage, chunk by chunk from the highest faces down.
    const Mesh* meshes[1] = {&mesh};
    ChunkTable table;
    FUZZ_CHECK(buildChunks(meshes, 1, chunkFaces, &table) && reserveScratch(table, &scratch), "out of memory");
    target.resize(width, height, frameSize.stride);
    target.clear();
    std::vector<ScreenTriangle> drawn;
    CheckingSink sink{target.target(), material.get(), &drawn};
    int32_t clipped = 0, visible = 0;
    for (const ChunkTable::Chunk& c : table.chunks) {
        FUZZ_CHECK(c.object == 0 && c.end - c.first <= chunkFaces, "chunk of faces %d .. %d", c.first, c.end);
        prepareChunk(table, c, mesh, frame, scratch);
        checkPrepared(object, table, c, scratch, light, eye);
        visible += scratch.seenCount;
        if (flags & kInterrupted) {
            // Stopped before every facesPerCall + 1-th visible face and taken
            // up again with that face.
            int32_t stop = c.end - 1;
            do {
                int32_t asked = 0;
                stop = clipFaces(table, c, stop + 1, frame, scratch, sink, [&] { return asked++ >= facesPerCall; },
                                 &clipped);
            } while (stop >= 0);
        } else {
            clipFaces(table, c, c.end, frame, scratch, sink, [] { return false; }, &clipped);
        }
    }
    FUZZ_CHECK(clipped == visible, "%d faces clipped of %d visible", clipped, visible);
    FUZZ_CHECK(sameTriangles(drawn, expected), "%zu triangles drawn, %zu by the full clip passes (or different ones)",
               drawn.size(), expected.size());
    FUZZ_CHECK(sink.stats.trianglesSetUp == drawn.size(), "triangles counted");
    target.check("the stage's frame");

    // The renderer draws the same object the same way, into lent pixels.
    FUZZ_CHECK(renderer.setSize(width, height), "%s", renderer.error().c_str());
    lent.resize(width, height, frameSize.stride);
    lent.frame.clear();
    FUZZ_CHECK(renderer.lendPixels(lent.frame.pixels(), frameSize.stride), "%s", renderer.error().c_str());
    Camera& own = renderer.camera();
    own.setFocal(focal);
    own.setPosition(eyeAt.x, eyeAt.y, eyeAt.z);
    own.setTarget(lookAt.x, lookAt.y, lookAt.z);
    own.setRoll(roll);
    renderer.clearDepthBuffer();
    RasterStats rendered{};
    FrameStats stats;
    stats.raster = &rendered;
    renderer.render(object, lightDir, &stats);
    FUZZ_CHECK(stats.visibleFaces == static_cast<uint64_t>(visible), "the renderer's visible faces");
    FUZZ_CHECK(rendered == sink.stats, "the renderer's counts");
    FUZZ_CHECK(lent.frame.sameAs(target.frame), "the renderer's frame differs from the stage's");
    FUZZ_CHECK(target.depth.sameAs(renderer.state().depth.entries), "the renderer's depth buffer differs");
    lent.frame.check("the renderer's frame");
    return 0;
}
