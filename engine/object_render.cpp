// Placing an object and its object-to-camera matrix. Drawing it is the
// renderer's (renderer.cpp and the geometry stage).
#include <cstdint>

#include "3dengine/camera.h"
#include "3dengine/keyframes.h"
#include "3dengine/object3d.h"

namespace halvane {

void Object3D::place(const ObjectKey& key, const Vec3& position)
{
    const float* r = key.rotationRows;
    float* m = rotation.m;
    m[0] = r[0];
    m[1] = r[1];
    m[2] = r[2];
    m[3] = 0.0f;
    m[4] = r[3];
    m[5] = r[4];
    m[6] = r[5];
    m[7] = 0.0f;
    m[8] = r[6];
    m[9] = r[7];
    m[10] = r[8];
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
    setTranslation(position.x, position.y, position.z);
    setScale(1.0f, 1.0f, 1.0f);
    matRigidInverse(&rotation, &rotationInverse);
}

void Object3D::computeToCamera(Camera& camera)
{
    // Rotate, then scale along the world axes, then move by the position
    // relative to the eye; the view matrix turns the result into camera space.
    Mat4 m;
    matMultiply(&m, &rotation, &scale);
    m.m[3] += translation.m[3] - camera.position.x;
    m.m[7] += translation.m[7] - camera.position.y;
    m.m[11] += translation.m[11] - camera.position.z;
    matMultiply(&toCamera, &m, camera.viewMatrix());
    matRigidInverse(&toCamera, &toCameraInverse);
}

}  // namespace halvane
