// Frustum clipping, perspective projection and the fan into screen triangles.
#pragma once

#include <cstdint>

#include "3dengine/math3d.h"
#include "3dengine/raster.h"

namespace halvane {

class Object3D;
struct Face;

struct ClipVertex {
    float x, y, z;   // camera space; after projection screen x, y times 65536 and 65536 / z
    float u, v;      // texels
    float light;     // light factor
    float distance;  // scratch: distance to the plane being clipped against
};

// The clip buffers' size: five passes can grow a triangle to at most 19 vertices.
constexpr int kClipBufferSize = 20;

// Sets the five planes of the view frustum for a focal length in pixels and a
// screen of width x height pixels (the Camera does this when its focal length is set).
void setupFrustum(float focal, int32_t width, int32_t height);
// One Sutherland-Hodgman pass of the inCount vertices of in against the plane
// normal . p = planeDistance, keeping the side of larger distance.
void clipPolygon(Vec3 normal, float planeDistance, ClipVertex* in, int inCount, ClipVertex* out, int* outCount);
// Clips the face of object (its cameraVertices, texCoords and cornerLight
// set, as Object3D::render sets them) to the frustum, projects it and draws
// its fan into frameBuffer with the object's texture and shade table.
// stats, when given, receives the rasteriser's counts.
void drawFace(Face* face, Object3D* object, uint16_t* frameBuffer, RasterStats* stats = nullptr);

}  // namespace halvane
