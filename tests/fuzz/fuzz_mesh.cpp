// Object3D::load on arbitrary bytes. A file either loads into an object whose
// every face names vertices it has, or is refused with "path: problem" and
// leaves no arrays behind. Whether it loads, and every number it loads, is
// held against a plain reading of the file with the formatted reader alone:
// "%i %i" for the counts (each 0 .. 1,000,000), "%f %f %f" per position,
// "%f %f" per texture coordinate pair (times 256), "%i %i %i %i" per face
// with corner indices below the vertex count, and every position and texture
// coordinate (in texels) a finite number.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include <3dengine/object3d.h>

using namespace halvane;

namespace {

bool isIdentity(const Mat4& m)
{
    for (int i = 0; i < 16; ++i)
        if (m.m[i] != (i % 5 == 0 ? 1.0f : 0.0f))
            return false;
    return true;
}

// Reads every element of every array, so that a block shorter than its count
// shows under AddressSanitizer.
FUZZ_NO_COVERAGE float touchAll(const Object3D& o)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < o.vertexCount; ++i)
        sum += o.vertices[i].x + o.texCoords[i].u + o.normals[i].z + o.cameraVertices[i].y * 0.0f +
               o.vertexLight[i] * 0.0f;
    for (int32_t f = 0; f < o.faceCount; ++f)
        sum += o.faces[f].normal.x + o.faces[f].planeDistance;
    return sum;
}

FUZZ_NO_COVERAGE void checkLoaded(const Object3D& o, const std::string& path)
{
    if (!o.meshLoaded) {
        const std::string prefix = path + ": ";
        FUZZ_CHECK(std::strncmp(o.error, prefix.c_str(), prefix.size()) == 0 && std::strlen(o.error) > prefix.size(),
                   "refusal without the file's name and a problem: '%s'", o.error);
        FUZZ_CHECK(!o.faces && !o.vertices && !o.texCoords && !o.cameraVertices && !o.normals && !o.vertexLight &&
                       !o.vertexMarks && o.vertexCount == 0 && o.faceCount == 0,
                   "a refused mesh keeps arrays");
        return;
    }
    FUZZ_CHECK(o.error[0] == '\0', "loaded with an error '%s'", o.error);
    FUZZ_CHECK(o.vertexCount >= 0 && o.vertexCount <= kMaxMeshCount, "%d vertices", o.vertexCount);
    FUZZ_CHECK(o.faceCount >= 0 && o.faceCount <= kMaxMeshCount, "%d faces", o.faceCount);
    FUZZ_CHECK(o.vertexCount == 0 || (o.vertices && o.texCoords && o.cameraVertices && o.normals && o.vertexLight &&
                                      o.vertexMarks),
               "missing vertex arrays");
    FUZZ_CHECK(o.faceCount == 0 || o.faces, "missing faces");
    for (int32_t f = 0; f < o.faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            FUZZ_CHECK(o.faces[f].indices[k] >= 0 && o.faces[f].indices[k] < o.vertexCount,
                       "face %d names vertex %d of %d", f, o.faces[f].indices[k], o.vertexCount);
    for (int32_t i = 0; i < o.vertexCount; ++i)
        FUZZ_CHECK(o.vertexMarks[i] == 0, "vertex %d marked after loading", i);
    FUZZ_CHECK(isIdentity(o.rotation) && isIdentity(o.rotationInverse) && isIdentity(o.translation) &&
                   isIdentity(o.scale),
               "placement not the identity after loading");
    volatile float sink = touchAll(o);
    (void)sink;
}

struct PlainMesh {
    bool loads = false;
    std::vector<float> vertices, texCoords;
    std::vector<int32_t> indices;
};

PlainMesh readPlain(const char* path)
{
    PlainMesh m;
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return m;
    long long counts[2];
    bool ok = std::fscanf(f, "%lli %lli", &counts[0], &counts[1]) == 2 && counts[0] >= 0 &&
              counts[0] <= kMaxMeshCount && counts[1] >= 0 && counts[1] <= kMaxMeshCount;
    for (long long i = 0; ok && i < counts[0]; ++i) {
        float p[3];
        ok = std::fscanf(f, "%f %f %f", &p[0], &p[1], &p[2]) == 3 && std::isfinite(p[0]) && std::isfinite(p[1]) &&
             std::isfinite(p[2]);
        m.vertices.insert(m.vertices.end(), p, p + 3);
    }
    for (long long i = 0; ok && i < counts[0]; ++i) {
        float t[2];
        ok = std::fscanf(f, "%f %f", &t[0], &t[1]) == 2 && std::isfinite(t[0] * 256.0f) && std::isfinite(t[1] * 256.0f);
        m.texCoords.insert(m.texCoords.end(), {t[0] * 256.0f, t[1] * 256.0f});
    }
    for (long long i = 0; ok && i < counts[1]; ++i) {
        long long c[4];
        ok = std::fscanf(f, "%lli %lli %lli %lli", &c[0], &c[1], &c[2], &c[3]) == 4;
        for (int k = 0; ok && k < 3; ++k) {
            ok = c[k] >= 0 && c[k] < counts[0];
            m.indices.push_back(static_cast<int32_t>(c[k]));
        }
    }
    std::fclose(f);
    m.loads = ok;
    return m;
}

void checkAgainstPlain(const Object3D& o, const PlainMesh& m)
{
    FUZZ_CHECK(o.meshLoaded == m.loads, "load gives %d, the formatted reader %d (%s)", o.meshLoaded, m.loads,
               o.error);
    if (!m.loads)
        return;
    FUZZ_CHECK(static_cast<size_t>(o.vertexCount) * 3 == m.vertices.size() &&
                   static_cast<size_t>(o.faceCount) * 3 == m.indices.size(),
               "counts %d %d", o.vertexCount, o.faceCount);
    // Bit for bit: both read the same text.
    FUZZ_CHECK(o.vertexCount == 0 || std::memcmp(o.vertices, m.vertices.data(), m.vertices.size() * 4) == 0,
               "positions differ from the formatted reader's");
    FUZZ_CHECK(o.vertexCount == 0 || std::memcmp(o.texCoords, m.texCoords.data(), m.texCoords.size() * 4) == 0,
               "texture coordinates differ from the formatted reader's");
    for (int32_t f = 0; f < o.faceCount; ++f)
        FUZZ_CHECK(std::memcmp(o.faces[f].indices, &m.indices[3 * f], 12) == 0, "face %d differs", f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchFile file("mesh.3d");
    fuzz::writeFile(file.path, data, size);

    Object3D object;
    object.load(file.c_str());
    checkLoaded(object, file.path);
    checkAgainstPlain(object, readPlain(file.c_str()));
    const bool first = object.meshLoaded;
    const int32_t vertices = object.vertexCount;
    const int32_t faces = object.faceCount;

    // A second load into the same object replaces the first mesh and gives
    // the same outcome.
    object.load(file.c_str());
    checkLoaded(object, file.path);
    FUZZ_CHECK(object.meshLoaded == first && object.vertexCount == vertices && object.faceCount == faces,
               "a second load of the same file differs");
    return 0;
}
