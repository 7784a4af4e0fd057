// Keyframe tracks: the n-th key line of a kind in a .vue file is key n.
#include "keyframes.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fileio.h"

namespace {

// Each read takes at most 255 characters up to and including a line break;
// a longer line is read in pieces, each handled as a line of its own.
constexpr int kLineBuffer = 256;
// Keys in the first block of a track.
constexpr int32_t kFirstBlockKeys = 512;

void setReason(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
}

// Reads the file line by line and hands each line to take(line, key) until
// count lines were taken. take returns false for a line of another kind. The
// track is returned whole or not at all: null when the file ends first.
template <typename Key, typename Take>
Key* readTrack(const char* path, int32_t count, const char* owner, std::string* reason, Take take)
{
    if (count < 1) {
        setReason(reason, "no keys requested");
        return nullptr;
    }
    std::FILE* file = openTextFile(path);
    if (!file) {
        setReason(reason, "cannot be opened");
        return nullptr;
    }
    // The block grows with the keys found, up to count, so that a count far
    // beyond what the file holds costs no more memory than the file's own key
    // lines; the scenes' tracks fit the first block.
    int32_t capacity = count < kFirstBlockKeys ? count : kFirstBlockKeys;
    Key* track = new (std::nothrow) Key[capacity];
    auto outOfMemory = [&]() {
        std::fclose(file);
        delete[] track;
        setReason(reason, "out of memory for " + std::to_string(count) + " keys for " + owner);
        return nullptr;
    };
    if (!track)
        return outOfMemory();

    char line[kLineBuffer];
    int32_t k = 0;
    while (k < count) {
        // End of file is tested right after the read, before the line is
        // looked at: a last key line without a line break does not count.
        // A failed read without end of file (a read error) ends it the same way.
        if (!std::fgets(line, kLineBuffer, file) || std::feof(file)) {
            std::fclose(file);
            delete[] track;
            setReason(reason, std::to_string(k) + " of " + std::to_string(count) + " keys for " + owner);
            return nullptr;
        }
        Key key;
        if (!take(line, key))
            continue;
        if (k == capacity) {
            const int32_t grown = capacity > count / 2 ? count : capacity * 2;
            Key* larger = new (std::nothrow) Key[grown];
            if (!larger)
                return outOfMemory();
            std::memcpy(larger, track, sizeof(Key) * static_cast<size_t>(capacity));
            delete[] track;
            track = larger;
            capacity = grown;
        }
        track[k++] = key;
    }
    // k == count, and capacity lies between k and count: the block holds
    // exactly count keys.
    std::fclose(file);
    return track;
}

}  // namespace

ObjectKey* loadObjectTrack(const char* path, const char* name, int32_t count, std::string* reason)
{
    return readTrack<ObjectKey>(path, count, name, reason, [name](const char* line, ObjectKey& key) {
        if (!std::strstr(line, name))
            return false;
        const char* quote = std::strrchr(line, '"');
        if (!quote)
            return false;
        // The key counts whether or not the scan finds all twelve numbers;
        // slots it does not reach are 0.
        key = ObjectKey{};
        float* r = key.rotationRows;
        std::sscanf(quote + 1, "%f %f %f %f %f %f %f %f %f %f %f %f\n", &r[0], &r[1], &r[2], &r[3], &r[4], &r[5],
                    &r[6], &r[7], &r[8], &key.position.x, &key.position.y, &key.position.z);
        return true;
    });
}

CameraKey* loadCameraTrack(const char* path, int32_t count, std::string* reason)
{
    return readTrack<CameraKey>(path, count, "the camera", reason, [](const char* line, CameraKey& key) {
        if (!std::strstr(line, "camera"))
            return false;
        // The line is scanned from its first character: one that holds
        // "camera" further in still counts, with every slot 0, and so does
        // a scan that stops early for the slots it does not reach.
        key = CameraKey{};
        std::sscanf(line, "camera %f %f %f %f %f %f %f %f\n", &key.position.x, &key.position.y, &key.position.z,
                    &key.target.x, &key.target.y, &key.target.z, &key.roll, &key.extra);
        return true;
    });
}
