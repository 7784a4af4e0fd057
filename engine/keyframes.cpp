// Keyframe tracks: the n-th key line of a kind in a .vue file is key n. Each
// track is one pass over the file; the numbers of a key line are read by the
// quick reader when they are plainly spelt, by the formatted reader otherwise.
#include "keyframes.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fileio.h"
#include "text_scan.h"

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

// The lines of a text stream exactly as fgets(line, 256, file) returns them,
// read through a block of many lines at a time. The end-of-file indicator is
// its own: set when a line needed a character past the end of the stream, as
// the stream's indicator would be after that fgets (the stream's is set
// earlier, by the block read that reaches the end).
class LineReader {
public:
    explicit LineReader(std::FILE* file) : file_(file) {}

    // False where fgets would return null: the stream ended (or failed)
    // before a character was read.
    bool next(char* line)
    {
        size_t n = 0;
        while (n < kLineBuffer - 1) {
            if (position_ == length_ && !refill())
                break;
            const size_t room = kLineBuffer - 1 - n;
            const size_t available = length_ - position_;
            const size_t span = available < room ? available : room;
            const char* start = block_ + position_;
            const void* lineBreak = std::memchr(start, '\n', span);
            const size_t taken = lineBreak ? static_cast<size_t>(static_cast<const char*>(lineBreak) - start) + 1 : span;
            std::memcpy(line + n, start, taken);
            n += taken;
            position_ += taken;
            if (lineBreak)
                break;
        }
        line[n] = '\0';
        return n > 0 && !failed_;
    }

    bool atEnd() const { return atEnd_; }

private:
    bool refill()
    {
        position_ = 0;
        length_ = std::fread(block_, 1, sizeof block_, file_);
        if (length_ > 0)
            return true;
        atEnd_ = true;
        failed_ = std::ferror(file_) != 0;
        return false;
    }

    std::FILE* file_;
    char block_[16384];
    size_t position_ = 0;
    size_t length_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
};

// Reads count numbers with the quick reader; false when one of them is not
// plainly spelt (nothing is then known of the slots).
bool scanPlainFloats(const char* text, float* const* slots, int count)
{
    for (int i = 0; i < count; ++i) {
        text = scanPlainFloat(text, slots[i]);
        if (!text)
            return false;
    }
    return true;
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
    LineReader lines(file);
    int32_t k = 0;
    while (k < count) {
        // End of file is tested right after the read, before the line is
        // looked at: a last key line without a line break does not count.
        // A failed read without end of file (a read error) ends it the same way.
        if (!lines.next(line) || lines.atEnd()) {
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
        float* const slots[12] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[5],
                                  &r[6], &r[7], &r[8], &key.position.x, &key.position.y, &key.position.z};
        if (scanPlainFloats(quote + 1, slots, 12))
            return true;
        key = ObjectKey{};
        std::sscanf(quote + 1, "%f %f %f %f %f %f %f %f %f %f %f %f\n", slots[0], slots[1], slots[2], slots[3],
                    slots[4], slots[5], slots[6], slots[7], slots[8], slots[9], slots[10], slots[11]);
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
        float* const slots[8] = {&key.position.x, &key.position.y, &key.position.z, &key.target.x,
                                 &key.target.y,   &key.target.z,   &key.roll,       &key.extra};
        if (std::strncmp(line, "camera", 6) == 0 && scanPlainFloats(line + 6, slots, 8))
            return true;
        key = CameraKey{};
        std::sscanf(line, "camera %f %f %f %f %f %f %f %f\n", slots[0], slots[1], slots[2], slots[3], slots[4],
                    slots[5], slots[6], slots[7]);
        return true;
    });
}
