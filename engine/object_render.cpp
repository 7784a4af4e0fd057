// Placing an object, its object-to-camera matrix, and rendering: back-face
// culling and vertex lighting in object space, then clipping and drawing.
#include <cstdint>

#include "3dengine/camera.h"
#include "3dengine/keyframes.h"
#include "3dengine/object3d.h"
#include "private/clip_internal.h"
#include "geometry/object_frame.h"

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

void Object3D::render(uint16_t* frameBuffer, Camera& camera, const Vec3& lightDir, FrameStats* stats)
{
    // Without a mesh there is nothing to walk, and without a 256 x 256 texture
    // the rasteriser would read outside the texel block.
    if (!drawable())
        return;

    ObjectFrame frame;
    computeToCamera(camera);
    beginObjectFrame(*this, lightDir, &frame);

    // Visible faces mark their corners and go to the front of the list.
    Face* head = nullptr;
    Face* const end = faces + faceCount;
    uint8_t* const marks = vertexMarks;
    const Vec3 eye = frame.eye;
    for (Face* face = faces; face < end; ++face) {
        if (!faceFacesEye(*face, eye))
            continue;
        marks[face->indices[0]] = 1;
        marks[face->indices[1]] = 1;
        marks[face->indices[2]] = 1;
        face->nextVisible = head;
        head = face;
    }

    // Light and transform each marked vertex once, clearing its mark, and
    // classify it against the frustum for drawFace. Without the scratch for
    // the classification (a mesh that did not come through load) every face
    // is clipped from the first plane.
    VertexClip* clips = vertexClips;
    lightMarkedVertices(*this, frame, clips);

    clip_detail::Rasterise emit(frameBuffer, texture.pixels, shades.entries, stats ? stats->raster : nullptr);
    const clip_detail::CornerSource source{cameraVertices, texCoords};
    const float* const light = vertexLight;
    uint64_t drawn = 0;
    for (Face* face = head; face; face = face->nextVisible) {
        setCornerLight(face, light);
        if (clips)
            clip_detail::drawClassifiedWith(face->indices, face->cornerLight, source, clips, emit);
        else
            clip_detail::drawFaceWith(face, this, emit);
        ++drawn;
    }
    if (stats)
        stats->visibleFaces += drawn;
}

}  // namespace halvane
