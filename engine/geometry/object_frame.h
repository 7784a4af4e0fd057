// The per-object steps of a frame shared by the one-thread render and the
// parallel frame: the object's light, eye and transform for the frame, the
// back-face test, and the light, transform and classification of a vertex.
// Private to the engine.
#pragma once

#include <cstdint>

#include "3dengine/object3d.h"
#include "../private/clip_internal.h"

namespace halvane {

// What rendering an object takes from the camera and the light this frame.
struct ObjectFrame {
    Vec3 light;  // object space, unit
    Vec3 eye;    // object space
    ClipLanes column0, column1, column2, column3;  // toCamera's columns, rows in lanes
    ClipFrustum frustum;
};

// The object's frame values, its toCamera already set for the frame's camera
// (Object3D::computeToCamera).
inline void beginObjectFrame(const Object3D& object, const Vec3& lightDir, ObjectFrame* frame)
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
    frame->frustum = clipFrustum();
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
// *camera; returns the light.
inline float lightAndTransform(const ObjectFrame& frame, const Vec3& v, const Vec3& n, float* light, Vec3* camera)
{
    const float l = vecDot(&n, &frame.light);
    const float lit = l >= 0.1f ? l : 0.1f;
    *light = lit;
    const ClipLanes c = frame.column1 * v.y + frame.column0 * v.x + frame.column2 * v.z + frame.column3;
    *camera = Vec3{c[0], c[1], c[2]};
    return lit;
}

// lightAndTransform and, when clip is given, the classification of the
// vertex (texture coordinates uv) against the frustum into *clip.
inline void lightVertexInto(const ObjectFrame& frame, const Vec3& v, const Vec3& n, const TexCoord& uv, float* light,
                            Vec3* camera, VertexClip* clip)
{
    const float lit = lightAndTransform(frame, v, n, light, camera);
    if (clip)
        classifyVertex(frame.frustum, *camera, uv.u, uv.v, lit, clip);
}

// Lights and transforms every vertex of object whose mark is set, in index
// order, clearing its mark, into the object's own arrays and (when given)
// clips. The arrays are read through locals: the stores would otherwise make
// every vertex load the object's fields again.
template <bool Classify>
inline void lightMarkedVerticesWith(Object3D& object, const ObjectFrame& frame, VertexClip* clips)
{
    uint8_t* const marks = object.vertexMarks;
    const Vec3* const vertices = object.vertices;
    const Vec3* const normals = object.normals;
    const TexCoord* const texCoords = object.texCoords;
    float* const light = object.vertexLight;
    Vec3* const camera = object.cameraVertices;
    const int32_t count = object.vertexCount;
    for (int32_t i = 0; i < count; ++i) {
        if (!marks[i])
            continue;
        marks[i] = 0;
        const float lit = lightAndTransform(frame, vertices[i], normals[i], &light[i], &camera[i]);
        if (Classify)
            classifyVertex(frame.frustum, camera[i], texCoords[i].u, texCoords[i].v, lit, &clips[i]);
    }
}

inline void lightMarkedVertices(Object3D& object, const ObjectFrame& frame, VertexClip* clips)
{
    if (clips)
        lightMarkedVerticesWith<true>(object, frame, clips);
    else
        lightMarkedVerticesWith<false>(object, frame, nullptr);
}

// The corners' light of a visible face, from its vertices' (vertexLight).
inline void setCornerLight(Face* face, const float* vertexLight)
{
    face->cornerLight[0] = vertexLight[face->indices[0]];
    face->cornerLight[1] = vertexLight[face->indices[1]];
    face->cornerLight[2] = vertexLight[face->indices[2]];
}

}  // namespace halvane
