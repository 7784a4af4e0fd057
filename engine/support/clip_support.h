// The clip paths of test and benchmark code: the screen triangles of a face
// handed to a sink instead of the rasteriser, and the plain path (five full
// passes) that the fast paths are held to.
#pragma once

#include "../private/clip_internal.h"

namespace halvane {

// The screen triangles of a face in drawing order, handed to sink instead of
// the rasteriser: drawFace's path for unclassified corners, the plain path
// (five full passes, the definition the fast paths are held to) and the path
// for corners classified into vertices.
using TriangleSink = void (*)(const ScreenTriangle& triangle, void* context);
void faceTriangles(Face* face, Object3D* object, TriangleSink sink, void* context);
void faceTrianglesPlain(Face* face, Object3D* object, TriangleSink sink, void* context);
void classifiedFaceTriangles(Face* face, Object3D* object, const VertexClip* vertices, TriangleSink sink,
                             void* context);

}  // namespace halvane
