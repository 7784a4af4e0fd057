// The viewer: eye point, point looked at, roll about the line of sight and focal length.
#pragma once

#include <cstdint>

#include "3dengine/math3d.h"

namespace halvane {

constexpr int32_t kCameraDefaultWidth = 320, kCameraDefaultHeight = 240;

// The view frustum of a camera for a frame of width x height pixels: four
// side planes through the eye and the near plane, each a unit normal n with
// the inside n . p >= distance (0 for the side planes), and the projection's
// constants. Camera space has x to the right, y down and z forward.
struct Frustum {
    Vec3 planeLeft, planeRight, planeTop, planeBottom, planeNear;
    float nearDistance;          // 1: inside is z >= 1
    float halfWidth, halfHeight; // the frame's centre, in pixels
    float focal;                 // pixels
    int32_t width, height;       // the frame the projection fills
};

// Sets the frustum for a focal length in pixels and a frame of width x height
// pixels: the half field-of-view angles atan2(half side, focal), narrowed by
// a ten-thousandth of a radian, so that every vertex inside the side planes
// projects strictly inside the frame.
void setupFrustum(Frustum& frustum, float focal, int32_t width, int32_t height);

// The focal length that fills a frame of width x height pixels as 256 fills
// 320 x 240: 256 * min(width / 320, height / 240). Another aspect widens the
// view along its longer side.
float frameFocal(int32_t width, int32_t height);

class Camera {
public:
    Vec3 position;
    Vec3 target;
    float roll;   // degrees
    float focal;  // pixels
    Mat4* view;   // cached view rotation, owned
    int32_t dirty;
    // The frame the camera projects into (320 x 240 until setScreenSize) and
    // the frustum for it and the focal length.
    int32_t screenWidth = kCameraDefaultWidth, screenHeight = kCameraDefaultHeight;
    Frustum frustum{};

    Camera();
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    void setPosition(float x, float y, float z);
    void setTarget(float x, float y, float z);
    void setRoll(float degrees);
    // A new focal length sets the frustum up for it; the value already held
    // changes nothing.
    void setFocal(float f);
    // The frame the camera projects into: the frustum is set up for it.
    void setScreenSize(int32_t width, int32_t height);
    Mat4* viewMatrix();
    void computeView();
};

}  // namespace halvane
