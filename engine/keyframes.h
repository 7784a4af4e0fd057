// Keyframe tracks read from a .vue file: one key per frame.
#pragma once

#include <cstdint>
#include <string>

#include "math3d.h"

struct ObjectKey {
    float rotationRows[9];  // rows 0, 1, 2 of the 3x3 rotation
    Vec3 position;
};

struct CameraKey {
    Vec3 target;
    Vec3 position;
    float roll;   // degrees
    float extra;  // stored, not used
};

// Heap arrays of count keys (release with delete[]), or null when the file
// cannot be opened, ends before count key lines of the kind, count < 1, or the
// allocation fails. On null, reason (when given) says why, without the file name,
// for example "37 of 501 keys for Ding" or "cannot be opened".
ObjectKey* loadObjectTrack(const char* path, const char* name, int32_t count, std::string* reason = nullptr);
CameraKey* loadCameraTrack(const char* path, int32_t count, std::string* reason = nullptr);
