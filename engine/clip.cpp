#include "private/clip.h"

#include <cmath>
#include <new>

#include "3dengine/detmath.h"
#include "private/clip_internal.h"

namespace halvane {

Vec3 g_planeLeft, g_planeRight, g_planeTop, g_planeBottom, g_planeNear;
float g_nearDistance;
float g_halfWidth;
float g_halfHeight;
float g_focal;

constinit thread_local ClipVertex g_clipBufferA[kClipBufferSize]{};
constinit thread_local ClipVertex g_clipBufferB[kClipBufferSize]{};
constinit thread_local ScreenTriangle g_screenTriangle{};
SidePlaneLanes g_sidePlaneLanes;

void setupFrustum(float focal, int32_t width, int32_t height)
{
    g_halfWidth = static_cast<float>(width) * 0.5f;
    g_halfHeight = static_cast<float>(height) * 0.5f;
    g_focal = focal;

    // Half field-of-view angles, narrowed by a ten-thousandth of a radian so
    // that every vertex inside the side planes projects strictly inside the
    // screen. The arc tangent and the angle are carried in double; the
    // cosines and sines are stored as floats.
    const double narrow = static_cast<double>(-0.0001f);
    const double aw = detAtan2(static_cast<double>(g_halfWidth), static_cast<double>(focal)) + narrow;
    const double ah = detAtan2(static_cast<double>(g_halfHeight), static_cast<double>(focal)) + narrow;
    const float cw = static_cast<float>(detCos(aw));
    const float sw = static_cast<float>(detSin(aw));
    const float ch = static_cast<float>(detCos(ah));
    const float sh = static_cast<float>(detSin(ah));

    g_planeLeft = {cw, 0.0f, sw};
    g_planeRight = {-cw, 0.0f, sw};
    g_planeTop = {0.0f, ch, sh};
    g_planeBottom = {0.0f, -ch, sh};
    g_planeNear = {0.0f, 0.0f, 1.0f};
    g_nearDistance = 1.0f;
    g_sidePlaneLanes.x = ClipLanes{g_planeRight.x, g_planeTop.x, g_planeBottom.x, g_planeLeft.x};
    g_sidePlaneLanes.y = ClipLanes{g_planeRight.y, g_planeTop.y, g_planeBottom.y, g_planeLeft.y};
    g_sidePlaneLanes.z = ClipLanes{g_planeRight.z, g_planeTop.z, g_planeBottom.z, g_planeLeft.z};
}
using namespace clip_detail;

// One Sutherland-Hodgman pass. Every pass emits at most the vertices whose
// distance has a clear sign bit plus one crossing per sign change around the
// loop, at most 3/2 of its input whatever the values (NaN and infinities
// included): 3, 4, 6, 9, 13, 19 over five passes, within the 20-entry buffers.
// Passes skipped because they change nothing only lower these counts.
void clipPolygon(Vec3 normal, float planeDistance, ClipVertex* in, int inCount, ClipVertex* out, int* outCount)
{
    for (int i = 0; i < inCount; ++i) {
        const Vec3 p = {in[i].x, in[i].y, in[i].z};
        in[i].distance = vecDot(&normal, &p);
    }
    *outCount = walkPolygon(planeDistance, in, inCount, out);
}

void drawFace(Face* face, Object3D* object, uint16_t* frameBuffer, RasterStats* stats)
{
    Rasterise emit(frameBuffer, object->texture.pixels, object->shades.entries, stats);
    drawFaceWith(face, object, emit);
}

void drawClassifiedFace(Face* face, Object3D* object, const VertexClip* vertices, uint16_t* frameBuffer,
                        RasterStats* stats)
{
    Rasterise emit(frameBuffer, object->texture.pixels, object->shades.entries, stats);
    drawClassifiedWith(face, object, vertices, emit);
}

}  // namespace halvane
