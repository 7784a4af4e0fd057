#include "keyframes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

class KeyframeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("keyframes_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes bytes exactly as given (no line-break translation).
    std::string write(const std::string& bytes, const std::string& name = "scene.vue")
    {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir;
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
