// Meshes and materials made in code rather than read from files.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "3dengine/object3d.h"
#include "private/owned.h"

namespace halvane {

// Checks the caller's arrays, copies them into blocks of their own and hands them out as shared
// read-only meshes and materials, so the caller may change or free its arrays once a call returns.
// A mesh passes through MeshArrays in a fixed order: allocate, fill, computeNormalsAndPlanes,
// share. A material is laid out as a Texture and given to shareMaterial. The Object3D methods keep
// the result in the object and the reason for a failure in its error text.
std::shared_ptr<const Mesh> buildMesh(const Vec3* positions, const TexCoord* texels, int32_t vertexCount,
                                      const int32_t* indices, int32_t faceCount, std::string* error)
{
    // The upper limits must hold before the loop below computes 3 * faceCount in 32 bits; at the
    // 1,000,000 the message names, that is 3,000,000.
    if (!positions || !texels || !indices || vertexCount < 3 || faceCount < 1 || vertexCount > kMaxMeshCount ||
        faceCount > kMaxMeshCount) {
        setProblem(error, "mesh", "needs 3 to 1000000 vertices, 1 to 1000000 faces and all three arrays");
        return nullptr;
    }
    char problem[96];
    // computeNormalsAndPlanes addresses vertices and normals with these indices unchecked, so a
    // bad one has to be stopped here. Flat position 7 is reported as face 7 / 3 = 2.
    for (int32_t i = 0; i < 3 * faceCount; ++i) {
        if (indices[i] < 0 || indices[i] >= vertexCount) {
            std::snprintf(problem, sizeof problem, "face %d names vertex %d of %d", static_cast<int>(i / 3),
                          static_cast<int>(indices[i]), static_cast<int>(vertexCount));
            setProblem(error, "mesh", problem);
            return nullptr;
        }
    }
    const char* const axes[3] = {"x", "y", "z"};
    for (int32_t i = 0; i < vertexCount; ++i) {
        const float values[5] = {positions[i].x, positions[i].y, positions[i].z, texels[i].u, texels[i].v};
        for (int k = 0; k < 5; ++k) {
            // A finite value minus itself is 0, while NaN or an infinity gives NaN, which equals
            // nothing; the negated test therefore catches both.
            if (!(values[k] - values[k] == 0.0f)) {  // NaN or infinite
                std::snprintf(problem, sizeof problem, "vertex %d is not finite", static_cast<int>(i));
                setProblem(error, "mesh", problem);
                return nullptr;
            }
            // Only the three position values have this limit, and axes has names for just those.
            if (k < 3 && std::fabs(values[k]) > kMaxCoordinate) {
                std::snprintf(problem, sizeof problem, "vertex %d: %s is %g, beyond the %g a coordinate may reach",
                              static_cast<int>(i), axes[k], static_cast<double>(values[k]),
                              static_cast<double>(kMaxCoordinate));
                setProblem(error, "mesh", problem);
                return nullptr;
            }
        }
    }

    MeshArrays arrays;
    if (!arrays.allocate(vertexCount, faceCount)) {
        setProblem(error, "mesh", "out of memory");
        return nullptr;
    }
    const size_t nv = static_cast<size_t>(vertexCount);
    std::memcpy(arrays.vertices.get(), positions, nv * sizeof(Vec3));
    std::memcpy(arrays.texCoords.get(), texels, nv * sizeof(TexCoord));
    for (int32_t f = 0; f < faceCount; ++f) {
        // allocate leaves the faces uncleared, so each starts from zero before its indices are
        // set.
        arrays.faces[f] = Face{};
        for (int k = 0; k < 3; ++k)
            arrays.faces[f].indices[k] = indices[3 * f + k];
    }
    arrays.computeNormalsAndPlanes();
    // share moves the blocks out of arrays, so nothing may use arrays after this call.
    return arrays.share(error, "mesh");
}

// Neither array comes with a length: the caller must supply 65,536 index bytes and 768 palette
// bytes, three per colour.
std::shared_ptr<const Material> buildMaterial(const uint8_t* indices, const uint8_t* rgbPalette, std::string* error)
{
    if (!indices || !rgbPalette) {
        setProblem(error, "texture", "needs the indices and the colour table");
        return nullptr;
    }
    // The same layout loadBitmap leaves: 256 rows of 256 indices, top row
    // first, and a colour table of red, green, blue, 0.
    Texture texture{};
    texture.pixels = static_cast<uint8_t*>(std::malloc(256 * 256));
    texture.palette = static_cast<uint8_t*>(std::malloc(256 * 4));
    if (!texture.pixels || !texture.palette) {
        freeBitmap(&texture);
        setProblem(error, "texture", "out of memory");
        return nullptr;
    }
    texture.width = 256;
    texture.height = -256;
    texture.bitsPerPixel = 8;
    texture.stride = 256;
    std::memcpy(texture.pixels, indices, 256 * 256);
    for (int i = 0; i < 256; ++i) {
        // Widens three bytes per colour to four: colour 5 goes from bytes 15 to 17 into bytes 20
        // to 22, and byte 23 is 0.
        texture.palette[4 * i] = rgbPalette[3 * i];
        texture.palette[4 * i + 1] = rgbPalette[3 * i + 1];
        texture.palette[4 * i + 2] = rgbPalette[3 * i + 2];
        texture.palette[4 * i + 3] = 0;
    }
    // shareMaterial takes over both blocks, freeing them itself if it fails, so no cleanup belongs
    // here.
    return shareMaterial(texture, error, "texture");
}

// The old mesh is replaced even on failure, which leaves mesh null and the placement as it was.
// Success resets the placement.
int Object3D::build(const Vec3* positions, const TexCoord* texels, int32_t vertexCount, const int32_t* indices,
                    int32_t faceCount)
{
    error.clear();
    mesh = buildMesh(positions, texels, vertexCount, indices, faceCount, &error);
    if (!mesh)
        return 0;
    setScale(1.0f, 1.0f, 1.0f);
    setTranslation(0.0f, 0.0f, 0.0f);
    setRotation(0.0f, 0.0f, 0.0f);
    return 1;
}

// A failed call leaves material null rather than keeping the previous one; mesh and placement are
// not touched.
int Object3D::attachTexture(const uint8_t* indices, const uint8_t* rgbPalette)
{
    error.clear();
    material = buildMaterial(indices, rgbPalette, &error);
    return material ? 1 : 0;
}

}  // namespace halvane
