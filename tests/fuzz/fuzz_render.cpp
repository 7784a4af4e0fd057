// Object3D::render on a small mesh whose positions, texture coordinates and
// faces come from the fuzzer (ordinary numbers mixed with raw bit patterns:
// huge, tiny, infinite, NaN), placed by a fuzzed key, seen by a fuzzed camera,
// under a fuzzed light, into guarded frame and depth buffers.
//
// Every triangle that drawFace hands to the rasteriser is checked against the
// rasteriser's requirements (the link wraps the engine's entry to the
// textured rasteriser, raster_internal::drawTexturedTriangleIn): vertices
// inside the screen, light in 0 .. 32.0, depth not negative. And the render is
// held against its definition, step by step: the camera-space position and
// the light of every corner of a visible face are those of transformPoint and
// vecDot, and the triangles drawn are, in order, those of the five full clip
// passes (faceTrianglesPlain) over the visible faces from the highest index
// down.
//
// Input: vertex count, face count, flags; positions, texture coordinates,
// corner indices; the key; the camera; the light.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <3dengine/camera.h>
#include "private/clip.h"
#include "private/clip_internal.h"
#include "clip_support.h"
#include "fuzz_buffers.h"
#include "fuzz_support.h"
#include <3dengine/keyframes.h>
#include <3dengine/object3d.h>
#include <3dengine/raster.h>
#include <3dengine/scene.h>

using namespace halvane;

extern "C" void __real__ZN7halvane15raster_internal22drawTexturedTriangleInEPKNS_14ScreenTriangleERKNS0_12RasterTargetEPKhPKtRNS_11RasterStatsE(
    const ScreenTriangle*, const raster_internal::RasterTarget&, const uint8_t*, const uint16_t*, RasterStats&);

namespace {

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

Object3D& texturedObject()
{
    static Object3D object;
    static const bool ready = [] {
        const fuzz::ScratchFile texture("render.bmp");
        writeTexture(texture.path);
        return object.attachTexture(texture.c_str()) == 1;
    }();
    FUZZ_CHECK(ready, "the texture does not attach: %s", object.error);
    return object;
}

bool sameFloat(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool sameVec(const Vec3& a, const Vec3& b)
{
    return sameFloat(a.x, b.x) && sameFloat(a.y, b.y) && sameFloat(a.z, b.z);
}

// The triangles handed to the rasteriser during a render.
std::vector<ScreenTriangle> s_drawn;

void collect(const ScreenTriangle& triangle, void* triangles)
{
    static_cast<std::vector<ScreenTriangle>*>(triangles)->push_back(triangle);
}

// The render's results against the definition of each step, for the object
// as render left it.
void checkRender(Object3D& o, const Vec3& lightDir)
{
    Vec3 light;
    transformPoint(&lightDir, &o.rotationInverse, &light);
    vecNormalize(&light);
    Vec3 eye;
    transformPoint(&g_eye, &o.toCameraInverse, &eye);

    std::vector<ScreenTriangle> expected;
    for (int32_t f = o.faceCount - 1; f >= 0; --f) {
        Face& face = o.faces[f];
        if (vecDot(&face.normal, &eye) >= face.planeDistance)
            continue;
        for (int k = 0; k < 3; ++k) {
            const int32_t i = face.indices[k];
            Vec3 p;
            transformPoint(&o.vertices[i], &o.toCamera, &p);
            FUZZ_CHECK(sameVec(o.cameraVertices[i], p), "face %d corner %d: camera-space position", f, k);
            const float l = vecDot(&o.normals[i], &light);
            const float lit = l >= 0.1f ? l : 0.1f;
            FUZZ_CHECK(sameFloat(o.vertexLight[i], lit) && sameFloat(face.cornerLight[k], lit),
                       "face %d corner %d: light", f, k);
        }
        faceTrianglesPlain(&face, &o, collect, &expected);
    }
    FUZZ_CHECK(s_drawn.size() == expected.size(), "%zu triangles drawn, %zu by the full clip passes", s_drawn.size(),
               expected.size());
    for (size_t t = 0; t < expected.size(); ++t)
        FUZZ_CHECK(std::memcmp(&s_drawn[t], &expected[t], sizeof(ScreenTriangle)) == 0,
                   "triangle %zu differs from the full clip passes' one", t);
}

}  // namespace

// The rasteriser does not clip: whatever drawFace hands it must lie inside the
// screen, with a light level that names a shade-table row and a depth of 0 or more.
extern "C" void __wrap__ZN7halvane15raster_internal22drawTexturedTriangleInEPKNS_14ScreenTriangleERKNS0_12RasterTargetEPKhPKtRNS_11RasterStatsE(
    const ScreenTriangle* t, const raster_internal::RasterTarget& target, const uint8_t* texels,
    const uint16_t* shades, RasterStats& stats)
{
    const Fixed xs[3] = {t->x0, t->x1, t->x2}, ys[3] = {t->y0, t->y1, t->y2};
    const Fixed lights[3] = {t->light0, t->light1, t->light2}, depths[3] = {t->depth0, t->depth1, t->depth2};
    for (int i = 0; i < 3; ++i) {
        FUZZ_CHECK(xs[i] >= 0 && xs[i] <= (320 << 16) && ys[i] >= 0 && ys[i] <= (240 << 16),
                   "vertex %d at (%d, %d) raw, outside the screen", i, xs[i], ys[i]);
        FUZZ_CHECK(lights[i] >= 0 && lights[i] < (32 << 16), "vertex %d light %d raw", i, lights[i]);
        FUZZ_CHECK(depths[i] >= 0, "vertex %d depth %d raw", i, depths[i]);
    }
    s_drawn.push_back(*t);
    __real__ZN7halvane15raster_internal22drawTexturedTriangleInEPKNS_14ScreenTriangleERKNS0_12RasterTargetEPKhPKtRNS_11RasterStatsE(t, target, texels, shades, stats);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchFile meshFile("render.3d");
    static fuzz::FrameBuffer frame;
    static fuzz::DepthBuffer depth;
    static Camera camera;
    Object3D& object = texturedObject();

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
    object.load(meshFile.c_str());
    // A mesh with a number that is not finite (or a texture coordinate whose
    // texel value overflows) is refused, and the refusal says which.
    bool finite = true;
    for (float p : positions)
        finite = finite && std::isfinite(p);
    for (float t : uvs)
        finite = finite && std::isfinite(t * 256.0f);
    if (!finite) {
        FUZZ_CHECK(!object.meshLoaded && (std::strstr(object.error, "nan") || std::strstr(object.error, "inf")),
                   "a mesh with a number that is not finite: %s", object.meshLoaded ? "loaded" : object.error);
        return 0;
    }
    FUZZ_CHECK(object.meshLoaded && object.drawable(), "the written mesh does not load: %s", object.error);
    for (int i = 0; i < vertexCount; ++i) {
        const Vec3& p = object.vertices[i];
        FUZZ_CHECK(sameFloat(p.x, positions[3 * i]) && sameFloat(p.y, positions[3 * i + 1]) &&
                       sameFloat(p.z, positions[3 * i + 2]),
                   "vertex %d read back differently", i);
    }

    ObjectKey key;
    for (float& r : key.rotationRows)
        r = in.mixedFloat();
    key.position = {in.mixedFloat(), in.mixedFloat(), in.mixedFloat()};
    if (flags & 1) {
        // A proper rotation from three angles instead of nine free numbers.
        Mat4 m;
        matRotationXYZ(&m, key.rotationRows[0], key.rotationRows[1], key.rotationRows[2]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                key.rotationRows[3 * r + c] = m.m[4 * r + c];
    }
    camera.setPosition(in.mixedFloat(), in.mixedFloat(), in.mixedFloat());
    camera.setTarget(in.mixedFloat(), in.mixedFloat(), in.mixedFloat());
    camera.setRoll(in.mixedFloat());
    Vec3 lightDir = {in.mixedFloat(), in.mixedFloat(), in.mixedFloat()};
    if (flags & 2)
        vecNormalize(&lightDir);

    std::memset(frame.data(), 0, kScreenPixels * sizeof(uint16_t));
    depth.install();
    object.place(key, key.position);
    // Twice: the second render finds the arrays as the first left them.
    for (int pass = 0; pass < 2; ++pass) {
        s_drawn.clear();
        object.render(frame.data(), camera, lightDir);
        checkRender(object, lightDir);
        for (int i = 0; i < vertexCount; ++i)
            FUZZ_CHECK(object.vertexMarks[i] == 0, "vertex %d still marked after a render", i);
        frame.checkGuards("frame buffer");
        depth.check("depth buffer");
    }
    return 0;
}
