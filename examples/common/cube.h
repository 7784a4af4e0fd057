// A textured cube made in code, shared by the examples.
#pragma once

#include <3dengine/3dengine.h>

// Fills object with a cube of the given half size, centred on its origin, and
// a checkered texture; false (with object.error) when the engine refuses it.
bool makeCube(halvane::Object3D& object, float halfSize);
