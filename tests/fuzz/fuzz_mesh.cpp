// Object3D::load on arbitrary bytes. A file either loads into an object whose
// every face names vertices it has, or is refused with "path: problem" and
// leaves no arrays behind.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "object3d.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchFile file("mesh.3d");
    fuzz::writeFile(file.path, data, size);

    Object3D object;
    object.load(file.c_str());
    checkLoaded(object, file.path);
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
