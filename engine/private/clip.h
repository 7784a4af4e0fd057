// Frustum clipping, perspective projection and the fan into screen triangles:
// the clipper's records and its one plain pass. Private to the engine.
#pragma once

#include <cstdint>

#include "3dengine/camera.h"
#include "3dengine/math3d.h"
#include "3dengine/raster.h"

namespace halvane {

struct ClipVertex {
    float x, y, z;   // camera space; after projection screen x, y times 65536 and 65536 / z
    float u, v;      // texels
    float light;     // light factor
    float distance;  // scratch: distance to the plane being clipped against
};

// The clip buffers' size: five passes can grow a triangle to at most 19 vertices.
constexpr int kClipBufferSize = 20;

// One Sutherland-Hodgman pass of the inCount vertices of in against the plane
// normal . p = planeDistance, keeping the side of larger distance.
void clipPolygon(Vec3 normal, float planeDistance, ClipVertex* in, int inCount, ClipVertex* out, int* outCount);

}  // namespace halvane
