#include "3dengine/camera.h"

#include "3dengine/detmath.h"

namespace halvane {

Camera::Camera()
    : position{0.0f, 0.0f, 0.0f},
      target{0.0f, 0.0f, 1.0f},
      roll(0.0f),
      focal(0.0f),
      // Sixteen floats at start-up: if even that fails, the program cannot
      // run, and the allocation's exception ends it.
      view(new Mat4{}),
      dirty(1)
{
    // focal starts at 0 so that this call always sets up the frustum.
    setFocal(256.0f);
}

Camera::~Camera()
{
    delete view;
}

void Camera::setPosition(float x, float y, float z)
{
    position = {x, y, z};
    dirty = 1;
}

void Camera::setTarget(float x, float y, float z)
{
    target = {x, y, z};
    dirty = 1;
}

void Camera::setRoll(float degrees)
{
    roll = degrees;
    dirty = 1;
}

void Camera::setFocal(float f)
{
    if (f == focal)
        return;
    setupFrustum(frustum, f, screenWidth, screenHeight);
    focal = f;
}

void Camera::setScreenSize(int32_t width, int32_t height)
{
    screenWidth = width;
    screenHeight = height;
    setupFrustum(frustum, focal, width, height);
}

float frameFocal(int32_t width, int32_t height)
{
    const float across = static_cast<float>(width) / 320.0f;
    const float down = static_cast<float>(height) / 240.0f;
    return 256.0f * (across < down ? across : down);
}

Mat4* Camera::viewMatrix()
{
    if (dirty) {
        computeView();
        dirty = 0;
    }
    return view;
}

void Camera::computeView()
{
    if (!dirty)
        return;

    // Forward axis.
    Vec3 f = {target.x - position.x, target.y - position.y, target.z - position.z};
    vecNormalize(&f);
    // Right axis: forward x world up (z).
    const Vec3 up = {0.0f, 0.0f, 1.0f};
    Vec3 s;
    vecCross(&f, &up, &s);
    vecNormalize(&s);
    // Downward axis of the screen.
    Vec3 u;
    vecCross(&f, &s, &u);
    vecNormalize(&u);

    float* v = view->m;
    for (int i = 0; i < 16; ++i)
        v[i] = 0.0f;
    v[0] = s.x;
    v[1] = s.y;
    v[2] = s.z;
    v[4] = u.x;
    v[5] = u.y;
    v[6] = u.z;
    v[8] = f.x;
    v[9] = f.y;
    v[10] = f.z;
    v[15] = 1.0f;

    // Roll about the line of sight; degrees to radians with 3.14, not pi, so
    // that the animation turns exactly as it was authored.
    const double theta = -static_cast<double>(roll) * 3.14 * (1.0 / 180.0);
    const float c = static_cast<float>(detCos(theta));
    const float sn = static_cast<float>(detSin(theta));
    Mat4 r{};
    r.m[0] = c;
    r.m[1] = sn;
    r.m[4] = -sn;
    r.m[5] = c;
    r.m[10] = 1.0f;
    r.m[15] = 1.0f;
    matPreMultiply(view, &r);
}

}  // namespace halvane
