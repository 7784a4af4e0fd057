// The viewer: eye point, point looked at, roll about the line of sight and focal length.
#pragma once

#include <cstdint>

#include "3dengine/math3d.h"

namespace halvane {

class Camera {
public:
    Vec3 position;
    Vec3 target;
    float roll;   // degrees
    float focal;  // pixels
    Mat4* view;   // cached view rotation, owned
    int32_t dirty;

    Camera();
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    void setPosition(float x, float y, float z);
    void setTarget(float x, float y, float z);
    void setRoll(float degrees);
    void setFocal(float f);
    Mat4* viewMatrix();
    void computeView();
};

}  // namespace halvane
