// Meshes and textures made in code rather than read from files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "3dengine/colour.h"
#include "3dengine/object3d.h"

namespace halvane {

int Object3D::build(const Vec3* positions, const TexCoord* texels, int32_t vertexCountIn, const int32_t* indices,
                    int32_t faceCountIn)
{
    releaseMesh();
    error[0] = '\0';
    if (!positions || !texels || !indices || vertexCountIn < 3 || faceCountIn < 1 ||
        vertexCountIn > kMaxMeshCount || faceCountIn > kMaxMeshCount) {
        setError("mesh", "needs 3 to 1000000 vertices, 1 to 1000000 faces and all three arrays");
        return 0;
    }
    for (int32_t i = 0; i < 3 * faceCountIn; ++i) {
        if (indices[i] < 0 || indices[i] >= vertexCountIn) {
            char problem[96];
            std::snprintf(problem, sizeof problem, "face %d names vertex %d of %d", static_cast<int>(i / 3),
                          static_cast<int>(indices[i]), static_cast<int>(vertexCountIn));
            setError("mesh", problem);
            return 0;
        }
    }
    for (int32_t i = 0; i < vertexCountIn; ++i) {
        const float values[5] = {positions[i].x, positions[i].y, positions[i].z, texels[i].u, texels[i].v};
        for (float v : values) {
            if (!(v - v == 0.0f)) {  // NaN or infinite
                char problem[64];
                std::snprintf(problem, sizeof problem, "vertex %d is not finite", static_cast<int>(i));
                setError("mesh", problem);
                return 0;
            }
        }
    }

    const size_t nv = static_cast<size_t>(vertexCountIn);
    const size_t nf = static_cast<size_t>(faceCountIn);
    faces = new (std::nothrow) Face[nf];
    vertices = new (std::nothrow) Vec3[nv];
    texCoords = new (std::nothrow) TexCoord[nv];
    cameraVertices = new (std::nothrow) Vec3[nv];
    normals = new (std::nothrow) Vec3[nv];
    vertexLight = new (std::nothrow) float[nv];
    vertexMarks = new (std::nothrow) uint8_t[nv];
    if (!faces || !vertices || !texCoords || !cameraVertices || !normals || !vertexLight || !vertexMarks) {
        releaseMesh();
        setError("mesh", "out of memory");
        return 0;
    }
    vertexCount = vertexCountIn;
    faceCount = faceCountIn;
    std::memcpy(vertices, positions, nv * sizeof(Vec3));
    std::memcpy(texCoords, texels, nv * sizeof(TexCoord));
    for (size_t f = 0; f < nf; ++f) {
        faces[f] = Face{};
        for (int k = 0; k < 3; ++k)
            faces[f].indices[k] = indices[3 * f + static_cast<size_t>(k)];
    }

    setScale(1.0f, 1.0f, 1.0f);
    setTranslation(0.0f, 0.0f, 0.0f);
    setRotation(0.0f, 0.0f, 0.0f);
    computeNormalsAndPlanes();
    std::memset(vertexMarks, 0, nv);
    reserveRenderScratch();
    meshLoaded = true;
    return 1;
}

int Object3D::attachTexture(const uint8_t* indices, const uint8_t* rgbPalette)
{
    freeBitmap(&texture);
    textureAttached = false;
    if (!indices || !rgbPalette) {
        setError("texture", "needs the indices and the colour table");
        return 0;
    }
    // The same layout loadBitmap leaves: 256 rows of 256 indices, top row
    // first, and a colour table of red, green, blue, 0.
    texture.pixels = static_cast<uint8_t*>(std::malloc(256 * 256));
    texture.palette = static_cast<uint8_t*>(std::malloc(256 * 4));
    if (!texture.pixels || !texture.palette) {
        freeBitmap(&texture);
        setError("texture", "out of memory");
        return 0;
    }
    texture.width = 256;
    texture.height = -256;
    texture.bitsPerPixel = 8;
    texture.stride = 256;
    std::memcpy(texture.pixels, indices, 256 * 256);
    for (int i = 0; i < 256; ++i) {
        texture.palette[4 * i] = rgbPalette[3 * i];
        texture.palette[4 * i + 1] = rgbPalette[3 * i + 1];
        texture.palette[4 * i + 2] = rgbPalette[3 * i + 2];
        texture.palette[4 * i + 3] = 0;
    }
    buildShadeTable(&texture, &shades);
    textureAttached = true;
    return 1;
}

}  // namespace halvane
