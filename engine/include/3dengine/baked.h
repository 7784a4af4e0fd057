// Scenes baked into read-only memory: a scene's meshes, textures with their
// shade tables, and keyframe tracks as constant arrays linked into the
// program (tools/bake writes them as a C++ source), drawn in place without
// being copied to RAM.
//
// A baked scene is made from a scene loaded with the ordinary readers (so it
// holds only what they accept) and carries a checksum of everything it
// holds. Opening it checks it again, cheaply: the format, every count and
// index against its range, and the checksum.
#pragma once

#include <cstdint>
#include <string>

#include "3dengine/keyframes.h"
#include "3dengine/mesh.h"
#include "3dengine/scene.h"

namespace halvane {

// The layout of the structures below; a baked scene of another layout is
// refused.
constexpr uint32_t kBakedFormat = 3;

// The largest key count a baked scene may have.
constexpr int32_t kMaxBakedKeys = 1000000;

struct BakedMesh {
    int32_t vertexCount, faceCount;
    const Vec3* vertices;
    const TexCoord* texCoords;
    const Vec3* normals;
    const Face* faces;
};

struct BakedMaterial {
    const uint8_t* texels;    // 65,536 palette indices
    const uint16_t* shades;   // 32 x 256 RGB565
    const uint8_t* palette;   // 256 x (red, green, blue, 0)
};

struct BakedObject {
    const char* name;
    int32_t mesh, material;   // indices into the scene's meshes and materials
    const ObjectKey* track;   // keyCount keys
};

struct BakedScene {
    uint32_t format;          // kBakedFormat
    const char* program;      // names the scene in messages
    int32_t keyCount;
    bool clearsFrame;
    int32_t meshCount;
    const BakedMesh* meshes;
    int32_t materialCount;
    const BakedMaterial* materials;
    int32_t objectCount;
    const BakedObject* objects;   // drawn in this order
    const CameraKey* cameraTrack; // keyCount keys
    SceneLight light;
    uint32_t checksum;            // bakedChecksum of all of the above
};

// A 32-bit checksum of everything a baked scene holds (its counts and every
// array, the structures' pointers excluded), the same on every host and
// target. Reads only what the counts say the arrays hold: check the counts
// first (openBakedScene does).
uint32_t bakedChecksum(const BakedScene& baked);

// Makes scene draw the baked one in place: its objects' meshes, materials
// and tracks point into the baked arrays, which must outlive it (whatever
// scene held is replaced). False, with *error naming the scene and the
// problem, when the format, a count, an index or the checksum is wrong.
bool openBakedScene(Scene& scene, const BakedScene& baked, std::string* error);

}  // namespace halvane
