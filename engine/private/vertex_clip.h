// The per-vertex classification against the view frustum that rendering
// keeps for each mesh (Object3D::vertexClips).
#pragma once

#include <cstdint>

#include "3dengine/fixed.h"

namespace halvane {

// A vertex of the frame's visible faces, classified against the five planes
// once and, when it lies inside all of them, already converted to the screen
// values of a fan triangle's corner. Bit p of inside (planes in pass order:
// near, right, top, bottom, left) says that the pass against plane p keeps the
// vertex and sees no crossing at it: distance >= plane distance with a clear
// sign bit of distance - plane distance. Bit p of outside says the pass drops
// it and sees no crossing between it and another outside vertex: distance <
// plane distance (so the difference is negative) or NaN (which counts as
// below every plane). A distance of -0 from a side plane has neither bit.
// 32 bytes, so that a face finds its corners' records with a shift.
struct VertexClip {
    uint8_t inside;
    uint8_t outside;
    Fixed x, y, u, v, light, depth;  // valid when all five inside bits are set
    uint32_t unused;
};
static_assert(sizeof(VertexClip) == 32);

constexpr uint8_t kInsideAll = 0x1F;

}  // namespace halvane
