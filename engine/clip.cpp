#include "private/clip.h"

#include <cmath>

#include "3dengine/detmath.h"
#include "private/clip_internal.h"

namespace halvane {

void setupFrustum(Frustum& f, float focal, int32_t width, int32_t height)
{
    f.halfWidth = static_cast<float>(width) * 0.5f;
    f.halfHeight = static_cast<float>(height) * 0.5f;
    f.focal = focal;
    f.width = width;
    f.height = height;

    // Half field-of-view angles, narrowed by a ten-thousandth of a radian so
    // that every vertex inside the side planes projects strictly inside the
    // screen. The arc tangent and the angle are carried in double; the
    // cosines and sines are stored as floats.
    const double narrow = static_cast<double>(-0.0001f);
    const double aw = detAtan2(static_cast<double>(f.halfWidth), static_cast<double>(focal)) + narrow;
    const double ah = detAtan2(static_cast<double>(f.halfHeight), static_cast<double>(focal)) + narrow;
    const float cw = static_cast<float>(detCos(aw));
    const float sw = static_cast<float>(detSin(aw));
    const float ch = static_cast<float>(detCos(ah));
    const float sh = static_cast<float>(detSin(ah));

    f.planeLeft = {cw, 0.0f, sw};
    f.planeRight = {-cw, 0.0f, sw};
    f.planeTop = {0.0f, ch, sh};
    f.planeBottom = {0.0f, -ch, sh};
    f.planeNear = {0.0f, 0.0f, 1.0f};
    f.nearDistance = 1.0f;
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

}  // namespace halvane
