// loadObjectTrack and loadCameraTrack on arbitrary bytes, each held against a
// plain model of the reading rules written from scratch here:
//   - the file is read in pieces of at most 255 bytes, each ending after a
//     line break, at the 255th byte or at the end of the file; the end of file
//     counts as reached when a piece stops short because the file ran out
//     (or nothing is left), and then the track is null;
//   - a piece is looked at as a C string (up to its first NUL byte);
//   - an object key is a piece holding the name and a double quote, its twelve
//     numbers scanned after the last quote into slots 0..11;
//   - a camera key is a piece holding "camera", scanned from its start, the
//     eight numbers going to slots 3 4 5 0 1 2 6 7;
//   - slots a scan does not reach are 0; reading ends at the count-th key;
//   - a key holding a number that is not finite makes the track null;
//   - loadTracks over all the names and the camera gives every one of these.
// The first two bytes give the count (1..2000), the rest is the file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include <3dengine/keyframes.h>

using namespace halvane;

namespace {

// One piece of the file as a line read would return it; eof when the read
// stopped because the file ended.
struct Piece {
    std::string text;  // up to the first NUL
    bool eof;
};

FUZZ_NO_COVERAGE std::optional<Piece> readPiece(const uint8_t* data, size_t size, size_t& pos)
{
    if (pos >= size)
        return std::nullopt;
    const size_t limit = std::min(size, pos + 255);
    size_t end = pos;
    while (end < limit && data[end] != '\n')
        ++end;
    const bool lineBreak = end < limit;
    if (lineBreak)
        ++end;
    const bool eof = !lineBreak && end - pos < 255;
    std::string raw(reinterpret_cast<const char*>(data + pos), end - pos);
    pos = end;
    return Piece{raw.substr(0, raw.find('\0')), eof};
}

template <int Slots, typename Take>
std::optional<std::vector<float>> modelTrack(const uint8_t* data, size_t size, int32_t count, Take take)
{
    std::vector<float> keys;
    size_t pos = 0;
    int32_t k = 0;
    while (k < count) {
        std::optional<Piece> piece = readPiece(data, size, pos);
        if (!piece || piece->eof)
            return std::nullopt;
        float slots[Slots] = {};
        if (!take(piece->text, slots))
            continue;
        for (float f : slots)
            if (!std::isfinite(f))
                return std::nullopt;
        keys.insert(keys.end(), slots, slots + Slots);
        ++k;
    }
    return keys;
}

bool takeObject(const std::string& line, const char* name, float* s)
{
    if (line.find(name) == std::string::npos)
        return false;
    const size_t quote = line.rfind('"');
    if (quote == std::string::npos)
        return false;
    std::sscanf(line.c_str() + quote + 1, "%f %f %f %f %f %f %f %f %f %f %f %f", &s[0], &s[1], &s[2], &s[3], &s[4],
                &s[5], &s[6], &s[7], &s[8], &s[9], &s[10], &s[11]);
    return true;
}

bool takeCamera(const std::string& line, float* s)
{
    if (line.find("camera") == std::string::npos)
        return false;
    std::sscanf(line.c_str(), "camera %f %f %f %f %f %f %f %f", &s[3], &s[4], &s[5], &s[0], &s[1], &s[2], &s[6],
                &s[7]);
    return true;
}

template <typename Key>
void compare(const char* what, const Key* track, const std::string& reason,
             const std::optional<std::vector<float>>& model, int32_t count)
{
    static_assert(sizeof(Key) % sizeof(float) == 0);
    if (!model) {
        FUZZ_CHECK(!track, "%s: a track where the file ends before %d keys", what, count);
        FUZZ_CHECK(!reason.empty(), "%s: null without a reason", what);
        return;
    }
    FUZZ_CHECK(track, "%s: null (%s) where the file holds %d keys", what, reason.c_str(), count);
    FUZZ_CHECK(model->size() * sizeof(float) == sizeof(Key) * static_cast<size_t>(count), "model size");
    // Bit for bit: both sides scan the same text.
    for (int32_t k = 0; k < count; ++k)
        FUZZ_CHECK(std::memcmp(&track[k], model->data() + k * (sizeof(Key) / sizeof(float)), sizeof(Key)) == 0,
                   "%s: key %d differs", what, k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchFile file("keys.vue");
    fuzz::Bytes bytes(data, size);
    const int32_t count = 1 + bytes.u16() % 2000;
    const uint8_t* content = bytes.rest();
    const size_t contentSize = bytes.restSize();
    fuzz::writeFile(file.path, content, contentSize);

    const char* const names[3] = {"Ding", "Boden", "tie"};
    ObjectKey* together[3] = {};
    CameraKey* cameraTogether = nullptr;
    std::string firstReason;
    const bool all = loadTracks(file.c_str(), names, 3, count, together, &cameraTogether, &firstReason);
    bool allModel = true;
    for (int j = 0; j < 3; ++j) {
        const char* name = names[j];
        std::string reason;
        std::unique_ptr<ObjectKey[]> track(loadObjectTrack(file.c_str(), name, count, &reason));
        const auto model = modelTrack<12>(content, contentSize, count,
                                          [name](const std::string& line, float* s) { return takeObject(line, name, s); });
        compare(name, track.get(), reason, model, count);
        std::unique_ptr<ObjectKey[]> one(together[j]);
        compare(name, one.get(), reason.empty() ? "-" : reason, model, count);
        allModel = allModel && model.has_value();
    }
    std::string reason;
    std::unique_ptr<CameraKey[]> camera(loadCameraTrack(file.c_str(), count, &reason));
    const auto cameraModel = modelTrack<8>(content, contentSize, count, takeCamera);
    compare("camera", camera.get(), reason, cameraModel, count);
    std::unique_ptr<CameraKey[]> cameraOne(cameraTogether);
    compare("camera", cameraOne.get(), reason.empty() ? "-" : reason, cameraModel, count);
    allModel = allModel && cameraModel.has_value();
    FUZZ_CHECK(all == allModel && all == firstReason.empty(), "loadTracks gives %d (%s)", all, firstReason.c_str());

    // A count below 1 asks for nothing: null, with a reason.
    reason.clear();
    FUZZ_CHECK(!loadCameraTrack(file.c_str(), 0, &reason) && !reason.empty(), "count 0");
    return 0;
}
