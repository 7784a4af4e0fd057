// An object of a scene: a mesh and its material, placed in the world.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "3dengine/math3d.h"
#include "3dengine/mesh.h"

namespace halvane {

class Camera;
struct ObjectKey;

// The eye point in camera space: the origin.
extern const Vec3 g_eye;

// A mesh with its material and its placement. The mesh and material are
// shared and only read; the matrices are the object's own. An object is
// drawn by a renderer (Renderer::render), which keeps everything a frame
// writes.
class Object3D {
public:
    Mat4 rotation;
    Mat4 translation;
    Mat4 scale;
    Mat4 rotationInverse;
    Mat4 toCamera;
    Mat4 toCameraInverse;
    std::shared_ptr<const Mesh> mesh;
    std::shared_ptr<const Material> material;
    // "file: problem" after a failed load or attachment.
    std::string error;

    Object3D();

    // Reads a .3d mesh; returns this. On failure the object keeps no mesh and
    // error names the file and the problem.
    Object3D* load(const char* path);
    // 1 when the bitmap loaded, is 256 x 256 at 8 bits with a colour table, and
    // the shade table is filled; 0 otherwise (error says why).
    int attachTexture(const char* path);
    // A mesh made in code (see buildMesh): 1, or 0 with error set.
    int build(const Vec3* positions, const TexCoord* texels, int32_t vertexCount, const int32_t* indices,
              int32_t faceCount);
    // A texture made in code (see buildMaterial): 1, or 0 with error set.
    int attachTexture(const uint8_t* indices, const uint8_t* rgbPalette);

    void setRotation(float a, float b, float c);
    void setTranslation(float x, float y, float z);
    void setScale(float x, float y, float z);

    // Sets rotation and translation from a key (scale 1).
    void place(const ObjectKey& key, const Vec3& position);
    void computeToCamera(Camera& camera);

    // A mesh and a material: what drawing needs.
    bool drawable() const { return mesh && material; }
};

}  // namespace halvane
