#include <3dengine/keyframes.h>

#include <gtest/gtest.h>

#include "file_test.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>
#include <string>

using namespace halvane;

namespace {

namespace fs = std::filesystem;

class KeyframeFiles : public FileTest {
protected:

    std::string write(const std::string& bytes, const std::string& name = "scene.vue")
    {
        return writeFile(name, bytes);
    }

};

using ObjectTrack = std::unique_ptr<ObjectKey[]>;
using CameraTrack = std::unique_ptr<CameraKey[]>;

void expectObjectKey(const ObjectKey& key, const float (&slots)[12], int index)
{
    for (int s = 0; s < 9; ++s)
        EXPECT_EQ(key.rotationRows[s], slots[s]) << "key " << index << " slot " << s;
    EXPECT_EQ(key.position.x, slots[9]) << "key " << index;
    EXPECT_EQ(key.position.y, slots[10]) << "key " << index;
    EXPECT_EQ(key.position.z, slots[11]) << "key " << index;
}

// Lines of every kind; the keys of Ding are marked.
const std::string kDingLines =
    "Ding 9 9 9 9 9 9 9 9 9 9 9 9\n"                   // name, no quote: skipped
    "\"Box\" 9 9 9 9 9 9 9 9 9 9 9 9\n"                // another object
    "\n"
    "object \"Ding\" 1 0 0 0 1 0 0 0 1 10 20 30\n"      // key 0: identity at (10, 20, 30)
    "camera 1 2 3 4 5 6 7 8\n"
    "\"Dingo\" 2 0 0 0 2 0 0 0 2 -1 -2 -3\n"           // key 1: Ding is a substring of Dingo
    "Ding \"x\" \"y\" 0 1 0 -1 0 0 0 0 1 0.5 2.5e1 7\n"  // key 2: numbers after the last quote
    "Ding\" 4 5 6\n";                                  // key 3: three numbers, the rest 0

const float kDingKeys[4][12] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30},
    {2, 0, 0, 0, 2, 0, 0, 0, 2, -1, -2, -3},
    {0, 1, 0, -1, 0, 0, 0, 0, 1, 0.5f, 25, 7},
    {4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

TEST_F(KeyframeFiles, ObjectTrackTakesTheNamedKeyLinesInOrder)
{
    const std::string path = write(kDingLines);
    std::string reason;
    ObjectTrack track(loadObjectTrack(path.c_str(), "Ding", 4, &reason));
    ASSERT_NE(track, nullptr) << reason;
    for (int k = 0; k < 4; ++k)
        expectObjectKey(track[k], kDingKeys[k], k);

    // Fewer keys than there are lines: the first ones.
    ObjectTrack first(loadObjectTrack(path.c_str(), "Ding", 2));
    ASSERT_NE(first, nullptr);
    expectObjectKey(first[0], kDingKeys[0], 0);
    expectObjectKey(first[1], kDingKeys[1], 1);

    // Another name picks its own lines: only the one quoted Box line.
    ObjectTrack box(loadObjectTrack(path.c_str(), "Box", 1));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box[0].position.z, 9.0f);
}

TEST_F(KeyframeFiles, TrackEndsWithTheLastKeyLine)
{
    struct Case {
        const char* what;
        std::string text;
        int32_t count;
        const char* reason;  // null: the track loads
    };
    const Case cases[] = {
        {"exact count, final line break", kDingLines, 4, nullptr},
        {"lines after the last key are not read", kDingLines + "no line break", 4, nullptr},
        {"lines after the last key are not read", kDingLines + "Ding\" 1", 4, nullptr},
        {"no final line break", kDingLines.substr(0, kDingLines.size() - 1), 4, "3 of 4 keys for Ding"},
        {"one key too few", kDingLines, 5, "4 of 5 keys for Ding"},
        {"empty file", "", 1, "0 of 1 keys for Ding"},
        {"no key lines", "camera 1 2 3 4 5 6 7 8\nDing without quote\n", 2, "0 of 2 keys for Ding"},
        {"no keys requested", kDingLines, 0, "no keys requested"},
        {"negative count", kDingLines, -3, "no keys requested"},
    };
    for (const Case& c : cases) {
        std::string reason;
        ObjectTrack track(loadObjectTrack(write(c.text).c_str(), "Ding", c.count, &reason));
        if (c.reason) {
            EXPECT_EQ(track, nullptr) << c.what;
            EXPECT_EQ(reason, c.reason) << c.what;
        } else {
            ASSERT_NE(track, nullptr) << c.what << ": " << reason;
            expectObjectKey(track[3], kDingKeys[3], 3);
        }
    }
}

TEST_F(KeyframeFiles, ReadersReportWhatIsMissing)
{
    const std::string missing = (dir / "absent.vue").string();
    std::string reason;
    EXPECT_EQ(loadObjectTrack(missing.c_str(), "Ding", 3, &reason), nullptr);
    EXPECT_EQ(reason, "cannot be opened");
    reason.clear();
    EXPECT_EQ(loadCameraTrack(missing.c_str(), 3, &reason), nullptr);
    EXPECT_EQ(reason, "cannot be opened");
    // Without a reason string the result is the same.
    EXPECT_EQ(loadCameraTrack(missing.c_str(), 3), nullptr);

    const std::string path = write("camera 1 2 3 4 5 6 7 8\n");
    EXPECT_EQ(loadCameraTrack(path.c_str(), 0, &reason), nullptr);
    EXPECT_EQ(reason, "no keys requested");
    EXPECT_EQ(loadCameraTrack(path.c_str(), 2, &reason), nullptr);
    EXPECT_EQ(reason, "1 of 2 keys for the camera");

    // A count no file can hold costs no more than the file's keys.
    EXPECT_EQ(loadCameraTrack(path.c_str(), INT32_MAX, &reason), nullptr);
    EXPECT_EQ(reason, "1 of 2147483647 keys for the camera");
}

TEST_F(KeyframeFiles, LongTracksKeepEveryKeyInOrder)
{
    // Key k of both kinds carries k, interleaved, well past the first block.
    const int32_t count = 1300;
    std::string text;
    for (int32_t k = 0; k < count + 5; ++k) {
        text += "\"Ding\" 1 0 0 0 1 0 0 0 1 " + std::to_string(k) + " 0 0\n";
        text += "camera 0 0 0 " + std::to_string(k) + " 0 0 0 0\n";
    }
    const std::string path = write(text);
    for (int32_t n : {1, 511, 512, 513, 1024, 1025, count}) {
        ObjectTrack ding(loadObjectTrack(path.c_str(), "Ding", n));
        CameraTrack camera(loadCameraTrack(path.c_str(), n));
        ASSERT_NE(ding, nullptr) << n;
        ASSERT_NE(camera, nullptr) << n;
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_EQ(ding[k].position.x, static_cast<float>(k)) << n;
            ASSERT_EQ(camera[k].target.x, static_cast<float>(k)) << n;
        }
    }
}

TEST_F(KeyframeFiles, CameraLinesFillSlotsByPosition)
{
    const std::string path = write(
        "\"Ding\" 1 0 0 0 1 0 0 0 1 10 20 30\n"
        "camera 1 2 3 4 5 6 7 8\n"
        "Camera 9 9 9 9 9 9 9 9\n"        // case-sensitive: not a camera line
        "  camera 9 9 9 9 9 9 9 9\n"      // counts, but does not begin with camera
        "the camera 9 9 9 9 9 9 9 9\n"    // likewise
        "camera -1.5 2e2\n"               // two numbers, the rest 0
        "camera 0.25 0.5 0.75 1 1.25 1.5 -90 3\n");
    std::string reason;
    CameraTrack track(loadCameraTrack(path.c_str(), 5, &reason));
    ASSERT_NE(track, nullptr) << reason;

    struct Expected {
        float position[3], target[3], roll, extra;
    };
    const Expected expected[5] = {
        {{1, 2, 3}, {4, 5, 6}, 7, 8},
        {{0, 0, 0}, {0, 0, 0}, 0, 0},
        {{0, 0, 0}, {0, 0, 0}, 0, 0},
        {{-1.5f, 200, 0}, {0, 0, 0}, 0, 0},
        {{0.25f, 0.5f, 0.75f}, {1, 1.25f, 1.5f}, -90, 3},
    };
    for (int k = 0; k < 5; ++k) {
        const CameraKey& key = track[k];
        const Expected& e = expected[k];
        EXPECT_EQ(key.position.x, e.position[0]) << k;
        EXPECT_EQ(key.position.y, e.position[1]) << k;
        EXPECT_EQ(key.position.z, e.position[2]) << k;
        EXPECT_EQ(key.target.x, e.target[0]) << k;
        EXPECT_EQ(key.target.y, e.target[1]) << k;
        EXPECT_EQ(key.target.z, e.target[2]) << k;
        EXPECT_EQ(key.roll, e.roll) << k;
        EXPECT_EQ(key.extra, e.extra) << k;
    }
    // The slot order of the record: target, position, roll, extra.
    static_assert(sizeof(CameraKey) == 8 * sizeof(float));
    const float slotValues[8] = {4, 5, 6, 1, 2, 3, 7, 8};
    float slots[8];
    std::memcpy(slots, &track[0], sizeof slots);
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(slots[s], slotValues[s]) << s;

    // The same file still gives the object its track: each call starts over.
    ObjectTrack ding(loadObjectTrack(path.c_str(), "Ding", 1, &reason));
    ASSERT_NE(ding, nullptr) << reason;
    expectObjectKey(ding[0], kDingKeys[0], 0);
}

TEST_F(KeyframeFiles, LongLinesAreReadInPiecesOf255)
{
    // 300 characters with the line break: 255 in the first piece, ending in
    // the "3" at character 255, and 45 in the second, which starts a key of
    // its own. Read whole, the line would give one key (after its last quote).
    std::string first = "Ding\" 1 2";
    first += std::string(254 - first.size(), ' ') + "3";
    std::string second = "Ding\" 4 5 6";
    second += std::string(44 - second.size(), ' ') + "\n";
    ASSERT_EQ(first.size(), 255u);
    ASSERT_EQ(first.size() + second.size(), 300u);

    std::string reason;
    ObjectTrack track(loadObjectTrack(write(first + second + "\"Ding\" 7\n").c_str(), "Ding", 3, &reason));
    ASSERT_NE(track, nullptr) << reason;
    expectObjectKey(track[0], {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
    expectObjectKey(track[1], {4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
    expectObjectKey(track[2], {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2);
}

}  // namespace

namespace {

TEST_F(KeyframeFiles, NumbersThatAreNotFiniteFailTheTrack)
{
    struct Case {
        const char* text;
        bool camera;
        const char* reason;
    };
    const Case cases[] = {
        {"\"Ding\" 1 0 0 0 1 0 0 0 1 0 0 0\n\"Ding\" 1 0 0 0 1 0 0 0 1 0 nan 0\n", false, "key 1 of Ding: nan"},
        {"\"Ding\" inf\n", false, "key 0 of Ding: inf"},
        {"\"Ding\" 1 -Infinity\n", false, "key 0 of Ding: -inf"},
        {"\"Ding\" 0 0 0 0 0 0 0 0 0 1e39 0 0\n", false, "key 0 of Ding: inf"},
        {"camera 1 2 3 4 5 6 7 8\ncamera 1 2 3 4 5 6 NAN 8\n", true, "key 1 of the camera: nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = write(std::string(c.text) + std::string(c.text));
        std::string reason;
        if (c.camera)
            EXPECT_EQ(CameraTrack(loadCameraTrack(path.c_str(), 2, &reason)), nullptr);
        else
            EXPECT_EQ(ObjectTrack(loadObjectTrack(path.c_str(), "Ding", 2, &reason)), nullptr);
        EXPECT_EQ(reason, c.reason);
    }
    // A number that is not finite after the last key wanted is never read.
    const std::string path = write("\"Ding\" 1 0 0 0 1 0 0 0 1 0 0 0\n\"Ding\" nan\n");
    EXPECT_NE(ObjectTrack(loadObjectTrack(path.c_str(), "Ding", 1)), nullptr);
    // Nor does a line without the key's kind count: other objects' numbers are theirs.
    const std::string other = write("\"Box\" nan\n\"Ding\" 1 0 0 0 1 0 0 0 1 0 0 0\n");
    EXPECT_NE(ObjectTrack(loadObjectTrack(other.c_str(), "Ding", 1)), nullptr);
}

TEST_F(KeyframeFiles, DirectoriesAndUnreadableFilesAreNamed)
{
    std::string reason;
    EXPECT_EQ(ObjectTrack(loadObjectTrack(dir.string().c_str(), "Ding", 3, &reason)), nullptr);
    EXPECT_EQ(reason, "is a directory");
    EXPECT_EQ(CameraTrack(loadCameraTrack(dir.string().c_str(), 3, &reason)), nullptr);
    EXPECT_EQ(reason, "is a directory");

    const std::string locked = write(kDingLines, "locked.vue");
    fs::permissions(locked, fs::perms::none);
    if (std::FILE* probe = std::fopen(locked.c_str(), "r")) {
        std::fclose(probe);  // the user reads everything: nothing to see
    } else {
        EXPECT_EQ(ObjectTrack(loadObjectTrack(locked.c_str(), "Ding", 3, &reason)), nullptr);
        EXPECT_EQ(reason, "cannot be read: permission denied");
    }
}

// The tracks of one reading: every track and the first reason, next to what
// separate calls give.
struct Tracks {
    std::vector<std::vector<ObjectKey>> objects;  // empty: null
    std::vector<CameraKey> camera;
    bool all = false;
    std::string reason;
};

template <typename Key>
std::vector<Key> taken(Key* track, int32_t count)
{
    std::unique_ptr<Key[]> owned(track);
    return owned ? std::vector<Key>(owned.get(), owned.get() + count) : std::vector<Key>{};
}

Tracks separatePasses(const std::string& path, const std::vector<const char*>& names, int32_t count)
{
    Tracks t;
    std::string reason;
    for (const char* name : names) {
        reason.clear();
        t.objects.push_back(taken(loadObjectTrack(path.c_str(), name, count, &reason), count));
        if (t.objects.back().empty() && t.reason.empty())
            t.reason = reason;
    }
    reason.clear();
    t.camera = taken(loadCameraTrack(path.c_str(), count, &reason), count);
    if (t.camera.empty() && t.reason.empty())
        t.reason = reason;
    t.all = t.reason.empty();
    return t;
}

Tracks onePass(const std::string& path, const std::vector<const char*>& names, int32_t count)
{
    Tracks t;
    std::vector<ObjectKey*> objects(names.size(), nullptr);
    CameraKey* camera = nullptr;
    t.all = loadTracks(path.c_str(), names.data(), static_cast<int32_t>(names.size()), count, objects.data(), &camera,
                       &t.reason);
    for (ObjectKey* track : objects)
        t.objects.push_back(taken(track, count));
    t.camera = taken(camera, count);
    return t;
}

void expectSameTracks(const Tracks& a, const Tracks& b)
{
    EXPECT_EQ(a.all, b.all);
    EXPECT_EQ(a.reason, b.reason);
    ASSERT_EQ(a.objects.size(), b.objects.size());
    for (size_t j = 0; j < a.objects.size(); ++j) {
        ASSERT_EQ(a.objects[j].size(), b.objects[j].size()) << "object " << j;
        if (a.objects[j].empty())
            continue;  // no track on either side: memcmp must not see null
        EXPECT_EQ(std::memcmp(a.objects[j].data(), b.objects[j].data(), sizeof(ObjectKey) * a.objects[j].size()), 0)
            << "object " << j;
    }
    ASSERT_EQ(a.camera.size(), b.camera.size());
    if (!a.camera.empty()) {
        EXPECT_EQ(std::memcmp(a.camera.data(), b.camera.data(), sizeof(CameraKey) * a.camera.size()), 0);
    }
}

// Random files of key lines for several objects (names within names, lines
// cut short, numbers that are not finite, lines beyond 255 characters, a last
// line with or without its line break): one reading gives every track and
// the first failure exactly as separate calls do.
TEST_F(KeyframeFiles, OnePassGivesWhatSeparatePassesGive)
{
    std::mt19937 random(11);
    const std::vector<const char*> names = {"Ding", "Dingo", "Box", "tie"};
    const char* const heads[] = {"\"Ding\"", "\"Dingo\"", "\"Box\"", "\"tie\"", "camera", " camera", "Ding", "", "x"};
    const char* const numbers[] = {"1", "-2.5", "0x1p3", "1e5", "007", ".5", "nan", "inf", "x", "3e", "-0"};
    int complete = 0, failed = 0;
    for (int round = 0; round < 150; ++round) {
        std::string text;
        const int lines = 5 + static_cast<int>(random() % 120);
        for (int i = 0; i < lines; ++i) {
            std::string line = heads[random() % std::size(heads)];
            const int count = static_cast<int>(random() % 14);
            for (int n = 0; n < count; ++n) {
                // Numbers that are not finite are rare enough for tracks to complete.
                const char* number = numbers[random() % std::size(numbers)];
                if ((number[0] == 'n' || number[0] == 'i') && random() % 40)
                    number = "4";
                line += std::string(" ") + number;
            }
            if (random() % 25 == 0)
                line += std::string(260, ' ') + "\"Box\" 9";
            text += line + "\n";
        }
        if (random() % 2)
            text.pop_back();
        const std::string path = write(text);
        for (int32_t count : {1, 3, 10, 40}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " count " << count);
            const Tracks separate = separatePasses(path, names, count);
            expectSameTracks(onePass(path, names, count), separate);
            (separate.all ? complete : failed) += 1;
        }
    }
    EXPECT_GT(complete, 50);
    EXPECT_GT(failed, 50);
}

TEST_F(KeyframeFiles, OnePassReportsOpeningAndCountLikeSeparatePasses)
{
    const std::vector<const char*> names = {"Ding", "Box"};
    for (const std::string& path : {(dir / "absent.vue").string(), dir.string()}) {
        SCOPED_TRACE(path);
        expectSameTracks(onePass(path, names, 3), separatePasses(path, names, 3));
    }
    const std::string path = write(kDingLines);
    for (int32_t count : {0, -1}) {
        const Tracks t = onePass(path, names, count);
        EXPECT_FALSE(t.all);
        EXPECT_EQ(t.reason, "no keys requested");
    }
    // No objects: the camera alone.
    CameraKey* camera = nullptr;
    EXPECT_TRUE(loadTracks(path.c_str(), nullptr, 0, 1, nullptr, &camera));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->roll, 7.0f);
    delete[] camera;
}

}  // namespace
