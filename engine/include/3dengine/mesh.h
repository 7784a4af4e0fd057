// Meshes and materials: the immutable assets a scene draws. Once loaded (or
// built in code) they are only read, so any number of objects, scenes and
// renderers may share one, on any threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "3dengine/math3d.h"
#include "3dengine/texture.h"

namespace halvane {

struct Face {
    int32_t indices[3];   // corners 0, 1, 2: vertex indices
    Vec3 normal;          // unit normal along (P1 - P0) x (P2 - P0); (0, 0, 0) for a face of no area
    float planeDistance;  // normal . P0
};

struct TexCoord {
    float u, v;  // in texels: the file's values times 256
};

// The largest vertex or face count a mesh may have.
constexpr int32_t kMaxMeshCount = 1000000;

// A rigid triangle mesh: positions, texture coordinates and normals per
// vertex, faces with their planes. The arrays belong to the mesh when it was
// read or built; a mesh may also describe arrays held elsewhere (read-only
// memory), which must then outlive it.
struct Mesh {
    int32_t vertexCount = 0;
    int32_t faceCount = 0;
    const Vec3* vertices = nullptr;       // object space
    const TexCoord* texCoords = nullptr;
    const Vec3* normals = nullptr;        // unit vertex normals, object space
    const Face* faces = nullptr;          // in file order
    std::shared_ptr<const void> storage;  // what owns the arrays, when the mesh does
};

// Reads a .3d mesh file. Null on failure, with error (when given) holding
// "file: problem".
std::shared_ptr<const Mesh> loadMesh(const char* path, std::string* error = nullptr);
// A mesh made in code: vertexCount positions and texture coordinates (in
// texels: 0..256 spans the texture once), faceCount triangles of three vertex
// indices each. A face is seen from the side its right-handed normal
// (P1 - P0) x (P2 - P0) points away from: on a closed mesh the normals point
// inward. The same checks and set-up as loadMesh; null with error set.
std::shared_ptr<const Mesh> buildMesh(const Vec3* positions, const TexCoord* texels, int32_t vertexCount,
                                      const int32_t* indices, int32_t faceCount, std::string* error = nullptr);

// A texture as the rasteriser reads it: 256 x 256 palette indices and the
// shade table built from the palette.
struct Material {
    const uint8_t* texels = nullptr;      // 65,536 palette indices, rows of 256, top row first
    const uint16_t* shades = nullptr;     // ShadeTable entries: 32 rows of 256 RGB565
    const uint8_t* palette = nullptr;     // 256 entries of red, green, blue, 0
    std::shared_ptr<const void> storage;  // what owns the blocks, when the material does
};

// Reads an 8-bit .bmp (256 x 256 with a colour table) and builds its shade
// table. Null on failure, with error (when given) holding "file: problem".
std::shared_ptr<const Material> loadMaterial(const char* path, std::string* error = nullptr);
// A texture made in code: 256 x 256 palette indices (rows of 256, top row
// first) and a colour table of 256 red, green, blue triples, both copied.
std::shared_ptr<const Material> buildMaterial(const uint8_t* indices, const uint8_t* rgbPalette,
                                              std::string* error = nullptr);

}  // namespace halvane
