// The clip paths of test and benchmark code: the screen triangles of a face
// handed to a sink instead of the rasteriser, and the plain path (five full
// passes) that the fast paths are held to.
#pragma once

#include "private/clip_internal.h"

namespace halvane {

// The screen triangles of a face in drawing order, handed to sink instead of
// the rasteriser. corners: the face's three corners (camera-space x, y, z,
// texture coordinates in texels and the light factor). faceTriangles is the
// clip path from the first plane, faceTrianglesPlain the plain path (five full
// passes with clipPolygon, the definition the fast paths are held to),
// classifiedFaceTriangles the path from the corners classified by
// classifyVertex, as the geometry stage draws them.
using TriangleSink = void (*)(const ScreenTriangle& triangle, void* context);
void faceTriangles(const ClipFrustum& frustum, const ClipVertex* corners, TriangleSink sink, void* context);
void faceTrianglesPlain(const ClipFrustum& frustum, const ClipVertex* corners, TriangleSink sink, void* context);
void classifiedFaceTriangles(const ClipFrustum& frustum, const ClipVertex* corners, TriangleSink sink,
                             void* context);

}  // namespace halvane
