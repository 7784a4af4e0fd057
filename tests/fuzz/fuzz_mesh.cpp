// Object3D::load on arbitrary bytes. A file either loads into a mesh whose
// every face names vertices it has and has a unit normal (or none, for a face
// of no area), or is refused with "path: problem" and leaves the object
// without a mesh. Whether it loads, and every number it loads, is held
// against a plain reading of the file with the formatted reader alone:
// "%i %i" for the counts (each 0 .. 1,000,000), "%f %f %f" per position,
// "%f %f" per texture coordinate pair (times 256), "%i %i %i %i" per face
// with corner indices below the vertex count, every position a finite number
// of at most 1e30 in magnitude and every texture coordinate (in texels) a
// finite number.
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
FUZZ_NO_COVERAGE float touchAll(const Mesh& m)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < m.vertexCount; ++i)
        sum += m.vertices[i].x + m.texCoords[i].u + m.normals[i].z;
    for (int32_t f = 0; f < m.faceCount; ++f)
        sum += m.faces[f].normal.x + m.faces[f].planeDistance;
    return sum;
}

FUZZ_NO_COVERAGE void checkLoaded(const Object3D& o, const std::string& path)
{
    if (!o.mesh) {
        const std::string prefix = path + ": ";
        FUZZ_CHECK(o.error.compare(0, prefix.size(), prefix) == 0 && o.error.size() > prefix.size(),
                   "refusal without the file's name and a problem: '%s'", o.error.c_str());
        return;
    }
    const Mesh& m = *o.mesh;
    FUZZ_CHECK(o.error.empty(), "loaded with an error '%s'", o.error.c_str());
    FUZZ_CHECK(m.vertexCount >= 0 && m.vertexCount <= kMaxMeshCount, "%d vertices", m.vertexCount);
    FUZZ_CHECK(m.faceCount >= 0 && m.faceCount <= kMaxMeshCount, "%d faces", m.faceCount);
    FUZZ_CHECK(m.vertexCount == 0 || (m.vertices && m.texCoords && m.normals), "missing vertex arrays");
    FUZZ_CHECK(m.faceCount == 0 || m.faces, "missing faces");
    for (int32_t f = 0; f < m.faceCount; ++f) {
        const Face& face = m.faces[f];
        for (int k = 0; k < 3; ++k)
            FUZZ_CHECK(face.indices[k] >= 0 && face.indices[k] < m.vertexCount, "face %d names vertex %d of %d", f,
                       face.indices[k], m.vertexCount);
        // A unit normal, or none at all (with plane distance 0) for a face
        // of no area.
        const Vec3& n = face.normal;
        const float length2 = n.x * n.x + n.y * n.y + n.z * n.z;
        const bool none = n.x == 0.0f && n.y == 0.0f && n.z == 0.0f && face.planeDistance == 0.0f;
        FUZZ_CHECK(none || (std::fabs(length2 - 1.0f) < 1e-3f && std::isfinite(face.planeDistance)),
                   "face %d: normal (%g, %g, %g), plane distance %g", f, n.x, n.y, n.z, face.planeDistance);
    }
    FUZZ_CHECK(isIdentity(o.rotation) && isIdentity(o.rotationInverse) && isIdentity(o.translation) &&
                   isIdentity(o.scale),
               "placement not the identity after loading");
    volatile float sink = touchAll(m);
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
        ok = std::fscanf(f, "%f %f %f", &p[0], &p[1], &p[2]) == 3;
        for (float c : p)
            ok = ok && std::isfinite(c) && std::fabs(c) <= 1e30f;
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

void checkAgainstPlain(const Object3D& object, const PlainMesh& m)
{
    FUZZ_CHECK((object.mesh != nullptr) == m.loads, "load gives %d, the formatted reader %d (%s)",
               object.mesh != nullptr, m.loads, object.error.c_str());
    if (!m.loads)
        return;
    const Mesh& o = *object.mesh;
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
    const std::shared_ptr<const Mesh> first = object.mesh;

    // A second load into the same object replaces the first mesh and gives
    // the same outcome; the first mesh, still held, is unchanged.
    object.load(file.c_str());
    checkLoaded(object, file.path);
    FUZZ_CHECK((object.mesh != nullptr) == (first != nullptr), "a second load of the same file differs");
    if (first) {
        FUZZ_CHECK(object.mesh != first && object.mesh->vertexCount == first->vertexCount &&
                       object.mesh->faceCount == first->faceCount,
                   "a second load of the same file differs");
        FUZZ_CHECK(first->faceCount == 0 ||
                       std::memcmp(object.mesh->faces, first->faces, sizeof(Face) * first->faceCount) == 0,
                   "the faces of a second load differ");
    }
    return 0;
}
