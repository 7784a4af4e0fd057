// Keyframe tracks: the n-th key line of a kind in a .vue file is key n. One
// pass over the file fills every track asked for.
#include "3dengine/keyframes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "3dengine/fileio.h"
#include "private/file_blocks.h"
#include "private/text_scan.h"

namespace halvane {

namespace {

// Each read takes at most 255 characters up to and including a line break;
// a longer line is read in pieces, each handled as a line of its own.
constexpr int kLineBuffer = 256;
// Keys in the first block of a track.
constexpr int32_t kFirstBlockKeys = 512;

// The lines of a text stream exactly as fgets(line, 256, file) returns them,
// read through a block of many lines at a time. The end-of-file indicator is
// its own: set when a line needed a character past the end of the stream, as
// the stream's indicator would be after that fgets (the stream's is set
// earlier, by the block read that reaches the end).
class LineReader {
public:
    explicit LineReader(std::FILE* file) : blocks_(file) {}

    // False where fgets would return null: the stream ended (or failed)
    // before a character was read.
    bool next(char* line)
    {
        size_t n = 0;
        while (n < kLineBuffer - 1) {
            if (!blocks_.ready())
                break;
            const size_t room = kLineBuffer - 1 - n;
            const size_t available = blocks_.available();
            const size_t span = available < room ? available : room;
            const char* start = blocks_.current();
            const void* lineBreak = std::memchr(start, '\n', span);
            const size_t taken = lineBreak ? static_cast<size_t>(static_cast<const char*>(lineBreak) - start) + 1 : span;
            std::memcpy(line + n, start, taken);
            n += taken;
            blocks_.take(taken);
            if (lineBreak)
                break;
        }
        line[n] = '\0';
        return n > 0 && !blocks_.failed();
    }

    bool atEnd() const { return blocks_.atEnd(); }

private:
    FileBlocks blocks_;
};

// Reads up to count numbers with the "%f" reader into the slots, in order,
// as sscanf would: it stops at the first that fails, and slots it does not
// reach keep what they hold.
void scanFloats(const char* text, float* const* slots, int count)
{
    StringSource in{text};
    for (int i = 0; i < count; ++i)
        if (!scanFloat(in, slots[i]))
            return;
}

// The first slot that is not a finite number, as "nan", "inf" or "-inf"; null
// when all are finite.
const char* nonFinite(const float* slots, int count)
{
    for (int i = 0; i < count; ++i) {
        if (std::isnan(slots[i]))
            return "nan";
        if (std::isinf(slots[i]))
            return slots[i] > 0 ? "inf" : "-inf";
    }
    return nullptr;
}

// One object key line: it holds the name and a double quote; the twelve
// numbers follow the last quote. The key counts whether or not the scan finds
// all twelve; slots it does not reach are 0.
bool takeObjectKey(const char* line, const char* lastQuote, const char* name, ObjectKey& key)
{
    if (!lastQuote || !std::strstr(line, name))
        return false;
    key = ObjectKey{};
    float* r = key.rotationRows;
    float* const slots[12] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[5],
                              &r[6], &r[7], &r[8], &key.position.x, &key.position.y, &key.position.z};
    scanFloats(lastQuote + 1, slots, 12);
    return true;
}

// One camera line: it holds "camera" and is scanned from its first character.
// One that holds "camera" further in still counts, with every slot 0, and so
// does a scan that stops early for the slots it does not reach.
bool takeCameraKey(const char* line, CameraKey& key)
{
    if (!std::strstr(line, "camera"))
        return false;
    key = CameraKey{};
    float* const slots[8] = {&key.position.x, &key.position.y, &key.position.z, &key.target.x,
                             &key.target.y,   &key.target.z,   &key.roll,       &key.extra};
    if (std::strncmp(line, "camera", 6) == 0)
        scanFloats(line + 6, slots, 8);
    return true;
}

// The keys of one track as they are found: a block that grows with the keys,
// up to count, so that a count far beyond what the file holds costs no more
// memory than the file's own key lines; the scenes' tracks fit the first block.
// A track is done when it holds count keys, failed when the file ends first
// or a key holds a number that is not finite.
template <typename Key>
class TrackFill {
public:
    TrackFill(int32_t count, std::string owner) : count_(count), owner_(std::move(owner)) {}
    ~TrackFill() { delete[] keys_; }
    TrackFill(const TrackFill&) = delete;
    TrackFill& operator=(const TrackFill&) = delete;

    bool open() const { return !done() && reason_.empty(); }
    bool done() const { return k_ == count_; }
    const std::string& reason() const { return reason_; }

    void add(const Key& key)
    {
        constexpr int kSlots = sizeof(Key) / sizeof(float);
        static_assert(sizeof(Key) == kSlots * sizeof(float));
        float slots[kSlots];
        std::memcpy(slots, &key, sizeof slots);
        const char* bad = nonFinite(slots, kSlots);
        if (bad) {
            reason_ = "key " + std::to_string(k_) + " of " + owner_ + ": " + bad;
            return;
        }
        if (k_ == capacity_ && !grow()) {
            reason_ = "out of memory for " + std::to_string(count_) + " keys for " + owner_;
            return;
        }
        keys_[k_++] = key;
    }
    void endOfFile() { reason_ = std::to_string(k_) + " of " + std::to_string(count_) + " keys for " + owner_; }

    // The whole track, handed to the caller; null unless done.
    Key* release()
    {
        if (!done())
            return nullptr;
        Key* keys = keys_;
        keys_ = nullptr;
        return keys;
    }

private:
    bool grow()
    {
        const int32_t grown =
            capacity_ == 0 ? (count_ < kFirstBlockKeys ? count_ : kFirstBlockKeys)
                           : (capacity_ > count_ / 2 ? count_ : capacity_ * 2);
        Key* larger = new (std::nothrow) Key[grown];
        if (!larger)
            return false;
        if (k_ > 0)
            std::memcpy(larger, keys_, sizeof(Key) * static_cast<size_t>(k_));
        delete[] keys_;
        keys_ = larger;
        capacity_ = grown;
        return true;
    }

    int32_t count_;
    std::string owner_;
    Key* keys_ = nullptr;
    int32_t k_ = 0;
    int32_t capacity_ = 0;
    std::string reason_;
};

// Reads the file once and fills every track from it. Each track sees the lines
// exactly as a pass of its own would: it takes its key lines until it holds
// count keys, and the end of the file fails only the tracks still open.
// Reading stops once no track is open. Returns "" or the problem of opening.
std::string fillTracks(const char* path, std::vector<std::unique_ptr<TrackFill<ObjectKey>>>& objects,
                       const char* const* names, TrackFill<CameraKey>* camera)
{
    std::string opening;
    std::FILE* file = openTextFile(path, &opening);
    if (!file)
        return opening;
    char line[kLineBuffer];
    LineReader lines(file);
    auto anyOpen = [&] {
        if (camera && camera->open())
            return true;
        for (const auto& track : objects)
            if (track->open())
                return true;
        return false;
    };
    while (anyOpen()) {
        // End of file is tested right after the read, before the line is
        // looked at: a last key line without a line break does not count.
        // A failed read without end of file (a read error) ends it the same way.
        if (!lines.next(line) || lines.atEnd()) {
            if (camera && camera->open())
                camera->endOfFile();
            for (auto& track : objects)
                if (track->open())
                    track->endOfFile();
            break;
        }
        const char* lastQuote = std::strrchr(line, '"');
        if (lastQuote) {
            for (size_t j = 0; j < objects.size(); ++j) {
                ObjectKey key;
                if (objects[j]->open() && takeObjectKey(line, lastQuote, names[j], key))
                    objects[j]->add(key);
            }
        }
        CameraKey key;
        if (camera && camera->open() && takeCameraKey(line, key))
            camera->add(key);
    }
    std::fclose(file);
    return "";
}

void setFirstReason(std::string* reason, const std::string& text)
{
    if (reason && reason->empty())
        *reason = text;
}

}  // namespace

bool loadTracks(const char* path, const char* const* names, int32_t nameCount, int32_t count,
                ObjectKey** objectTracks, CameraKey** cameraTrack, std::string* reason)
{
    if (reason)
        reason->clear();
    for (int32_t j = 0; j < nameCount; ++j)
        objectTracks[j] = nullptr;
    if (cameraTrack)
        *cameraTrack = nullptr;
    if (count < 1) {
        setFirstReason(reason, "no keys requested");
        return false;
    }

    std::vector<std::unique_ptr<TrackFill<ObjectKey>>> objects;
    objects.reserve(static_cast<size_t>(nameCount > 0 ? nameCount : 0));
    for (int32_t j = 0; j < nameCount; ++j)
        objects.push_back(std::make_unique<TrackFill<ObjectKey>>(count, names[j]));
    std::unique_ptr<TrackFill<CameraKey>> camera;
    if (cameraTrack)
        camera = std::make_unique<TrackFill<CameraKey>>(count, "the camera");

    const std::string opening = fillTracks(path, objects, names, camera.get());
    if (!opening.empty()) {
        setFirstReason(reason, opening);
        return false;
    }
    // The first failure in the order of separate passes: the objects in
    // order, then the camera.
    bool all = true;
    for (int32_t j = 0; j < nameCount; ++j) {
        objectTracks[j] = objects[static_cast<size_t>(j)]->release();
        if (!objectTracks[j]) {
            all = false;
            setFirstReason(reason, objects[static_cast<size_t>(j)]->reason());
        }
    }
    if (cameraTrack) {
        *cameraTrack = camera->release();
        if (!*cameraTrack) {
            all = false;
            setFirstReason(reason, camera->reason());
        }
    }
    return all;
}

ObjectKey* loadObjectTrack(const char* path, const char* name, int32_t count, std::string* reason)
{
    ObjectKey* track = nullptr;
    loadTracks(path, &name, 1, count, &track, nullptr, reason);
    return track;
}

CameraKey* loadCameraTrack(const char* path, int32_t count, std::string* reason)
{
    CameraKey* track = nullptr;
    loadTracks(path, nullptr, 0, count, nullptr, &track, reason);
    return track;
}

}  // namespace halvane
