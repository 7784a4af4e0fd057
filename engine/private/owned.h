// What loading and building assets share: owned arrays that become an
// immutable Mesh or Material, shared pointers that report a failed
// allocation instead of throwing, and the "file: problem" messages. Private
// to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "3dengine/mesh.h"
#include "3dengine/texture.h"

namespace halvane {

// A shared pointer that owns p, or null (p deleted) when p is null or the
// control block cannot be allocated.
template <class T>
std::shared_ptr<T> shareOwned(T* p)
{
    if (!p)
        return nullptr;
#if defined(__cpp_exceptions)
    try {
        return std::shared_ptr<T>(p);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the constructor deleted p
    }
#else
    return std::shared_ptr<T>(p);
#endif
}

// *error = "name: problem", when error is given.
inline void setProblem(std::string* error, const char* name, const char* problem)
{
    if (error) {
        *error = name;
        *error += ": ";
        *error += problem;
    }
}

// The largest magnitude a vertex coordinate may have, read or built. Beyond
// it the camera transform of a vertex and the distances to the clip planes
// lose every digit that places a pixel.
constexpr float kMaxCoordinate = 1e30f;

// A mesh's arrays while it is read or built.
struct MeshArrays {
    int32_t vertexCount = 0, faceCount = 0;
    std::unique_ptr<Vec3[]> vertices;
    std::unique_ptr<TexCoord[]> texCoords;
    std::unique_ptr<Vec3[]> normals;
    std::unique_ptr<Face[]> faces;

    // Uncleared arrays of the given sizes; false when the heap refuses.
    bool allocate(int32_t vertexCount, int32_t faceCount);
    // Face normals and planes, and vertex normals, from the positions and
    // the faces' indices.
    void computeNormalsAndPlanes();
    // The arrays as an immutable mesh (they move into it); null with
    // "name: out of memory" when the heap refuses.
    std::shared_ptr<const Mesh> share(std::string* error, const char* name);
};

// A loaded bitmap (256 x 256 at 8 bits, with a colour table) as an immutable
// material with its shade table; the bitmap's blocks move into it (texture
// is left cleared). Null with "name: out of memory" when the heap refuses.
std::shared_ptr<const Material> shareMaterial(Texture& texture, std::string* error, const char* name);

}  // namespace halvane
