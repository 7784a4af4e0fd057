// Keyframe tracks read from a .vue file: one key per frame.
#pragma once

#include <cstdint>
#include <string>

#include "3dengine/math3d.h"

namespace halvane {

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

// Reads the file once and gives every track at once: objectTracks[j] the
// track of names[j] (j < nameCount), *cameraTrack the camera's (no camera
// track when cameraTrack is null). Each track is exactly what loadObjectTrack
// or loadCameraTrack gives for it, null where that would be null; the caller
// owns every track given (delete[]). True when every track was given;
// otherwise reason (when given) holds the first failure in the order objects,
// then camera, as separate calls would report it.
bool loadTracks(const char* path, const char* const* names, int32_t nameCount, int32_t count,
                ObjectKey** objectTracks, CameraKey** cameraTrack, std::string* reason = nullptr);

// Heap arrays of count keys (release with delete[]), or null when the file
// cannot be opened, ends before count key lines of the kind, count < 1, or the
// allocation fails, or a key holds a number that is not finite. On null, reason
// (when given) says why, without the file name, for example "37 of 501 keys
// for Ding", "key 3 of Ding: inf", "cannot be opened" or "is a directory".
ObjectKey* loadObjectTrack(const char* path, const char* name, int32_t count, std::string* reason = nullptr);
CameraKey* loadCameraTrack(const char* path, int32_t count, std::string* reason = nullptr);

}  // namespace halvane
