// Frustum clipping, perspective projection and the fan into screen triangles.
#pragma once

#include <cstdint>

#include "math3d.h"
#include "raster.h"

class Object3D;
struct Face;

struct ClipVertex {
    float x, y, z;   // camera space; after projection screen x, y times 65536 and 65536 / z
    float u, v;      // texels
    float light;     // light factor
    float distance;  // scratch: distance to the plane being clipped against
};

constexpr int kClipBufferSize = 20;

extern Vec3 g_planeLeft, g_planeRight, g_planeTop, g_planeBottom, g_planeNear;
extern float g_nearDistance;
extern float g_halfWidth;
extern float g_halfHeight;
extern float g_focal;

extern ClipVertex g_clipBufferA[kClipBufferSize];
extern ClipVertex g_clipBufferB[kClipBufferSize];
extern ScreenTriangle g_screenTriangle;

void setupFrustum(float focal, int32_t width, int32_t height);
void clipPolygon(Vec3 normal, float planeDistance, ClipVertex* in, int inCount, ClipVertex* out, int* outCount);
void drawFace(Face* face, Object3D* object, uint16_t* frameBuffer);
