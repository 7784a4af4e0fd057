// The per-object steps of a frame: the object's light, eye and transform for
// the frame, the back-face test, and the light, transform and classification
// of a vertex. Private to the engine.
#pragma once

#include <cstdint>

#include "3dengine/object3d.h"
#include "private/clip_internal.h"

namespace halvane {

// The light's range: a vertex gets at least `least` of the full light, and
// full light is shade level `full` (0.1 and 31 for the demos).
struct LightLevels {
    float full = 31.0f;
    float least = 0.1f;
};

// What rendering an object takes from the camera and the light this frame.
struct ObjectFrame {
    Vec3 light;  // object space, unit
    Vec3 eye;    // object space
    ClipLanes column0, column1, column2, column3;  // toCamera's columns, rows in lanes
    float leastLight;
    ClipFrustum frustum;
};

// An object of a frame: its mesh and material (null: not drawn), how it is
// drawn beyond the default (null: the default path) and its values for the
// frame.
struct FrameObject {
    const Mesh* mesh = nullptr;
    const Material* material = nullptr;
    const SurfaceDraw* surface = nullptr;
    ObjectFrame frame;
};

// The object's frame values, its toCamera already set for the frame's camera
// (Object3D::computeToCamera).
inline void beginObjectFrame(const Object3D& object, const Frustum& frustum, const Vec3& lightDir,
                             const LightLevels& levels, ObjectFrame* frame)
{
    transformPoint(&lightDir, &object.rotationInverse, &frame->light);
    vecNormalize(&frame->light);
    transformPoint(&g_eye, &object.toCameraInverse, &frame->eye);
    // The transform is transformPoint's with the three rows in lanes: each
    // lane sums its row's terms in transformPoint's order.
    const float* e = object.toCamera.m;
    frame->column0 = ClipLanes{e[0], e[4], e[8], 0.0f};
    frame->column1 = ClipLanes{e[1], e[5], e[9], 0.0f};
    frame->column2 = ClipLanes{e[2], e[6], e[10], 0.0f};
    frame->column3 = ClipLanes{e[3], e[7], e[11], 0.0f};
    frame->leastLight = levels.least;
    frame->frustum = clipFrustum(frustum, levels.full);
}

// A face is visible when the eye lies strictly behind its plane (a NaN
// distance counts as visible).
inline bool faceFacesEye(const Vec3& normal, float planeDistance, const Vec3& eye)
{
    return !(vecDot(&normal, &eye) >= planeDistance);
}

inline bool faceFacesEye(const Face& face, const Vec3& eye)
{
    return faceFacesEye(face.normal, face.planeDistance, eye);
}

// Lights and transforms the vertex at v with normal n into *light and
// *camera; returns the light: the cosine between the normal and the light,
// floored at the least light (a NaN gets the floor).
inline float lightAndTransform(const ObjectFrame& frame, const Vec3& v, const Vec3& n, float* light, Vec3* camera)
{
    const float l = vecDot(&n, &frame.light);
    const float lit = l >= frame.leastLight ? l : frame.leastLight;
    *light = lit;
    const ClipLanes c = frame.column1 * v.y + frame.column0 * v.x + frame.column2 * v.z + frame.column3;
    *camera = Vec3{c[0], c[1], c[2]};
    return lit;
}

// lightAndTransform and the classification of the vertex (texture
// coordinates uv) against the frustum into *clip, as the faces of kind Faces
// take it.
template <class Faces = DefaultFaces>
inline void lightVertexInto(const ObjectFrame& frame, const Vec3& v, const Vec3& n, const TexCoord& uv, float* light,
                            Vec3* camera, VertexClip* clip)
{
    const float lit = lightAndTransform(frame, v, n, light, camera);
    classifyVertex<Faces>(frame.frustum, *camera, uv.u, uv.v, lit, clip);
}

}  // namespace halvane
