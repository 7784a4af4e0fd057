#include "keyframes.h"
#include "object3d.h"
#include "text_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

std::string format(const char* pattern, double value)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Spellings of numbers: what printf makes of random floats, the points
// halfway between neighbouring floats written out in full, long and short
// random digit strings with and without exponents, and odd forms.
std::vector<std::string> spellings(uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> out = {
        "0",     "-0",    "+0",     "0.0",   ".5",      "5.",     "-.5e1", "1e5",       "1E+05",     "1e-5",
        "1e39",  "-1e39", "1e-50",  "1e-40", "1.4e-45", "7e-46",  "1e",    "1e+",       ".",         "-",
        "+.e1",  "0x10",  "0X1p3",  "inf",   "-nan",    "1.5f",   "1,5",   "--1",       "+-1",       "1..2",
        "00012", "3.0e0", "1e0001", "1e+38", "3.4028235e38",      "3.40282357e38",      "1.17549435e-38",
        "16777217", "33554431", "9007199254740993", "123456789012345678901234567890", "0.000000000000000000001",
    };
    const char* const patterns[] = {"%.9g", "%.6f", "%.17g", "%e", "%.3e", "%.25g", "%.1f", "%g"};
    for (int i = 0; i < 6000; ++i) {
        const uint32_t bits = static_cast<uint32_t>(random());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f))
            continue;
        // Values of a scene's size as well as the whole range.
        const double v = i % 2 ? static_cast<double>(f) : std::ldexp(static_cast<double>(f), -std::ilogb(f) + static_cast<int>(random() % 40) - 20);
        out.push_back(format(patterns[random() % std::size(patterns)], v));
        // Halfway to the next float: a tie or, through the digits printed, just off it.
        const float next = std::nextafter(f, std::numeric_limits<float>::infinity());
        if (std::isfinite(next)) {
            const double half = (static_cast<double>(f) + static_cast<double>(next)) / 2;
            out.push_back(format(i % 3 ? "%.17g" : "%.40g", half));
        }
    }
    for (int i = 0; i < 6000; ++i) {
        std::string s;
        if (random() % 4 == 0)
            s += random() % 2 ? '-' : '+';
        const int digits = 1 + static_cast<int>(random() % (i % 5 == 0 ? 30 : 10));
        const int point = static_cast<int>(random() % (digits + 2)) - 1;
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                s += '.';
            s += static_cast<char>('0' + random() % 10);
        }
        if (random() % 3 == 0)
            s += "e" + std::to_string(static_cast<int>(random() % 90) - 45);
        out.push_back(s);
    }
    return out;
}

}  // namespace

// Whatever the quick reader accepts, the formatted reader reads to the same
// end with the same bits; and it accepts the plain spellings that files hold.
TEST(QuickNumbers, FloatsReadAsTheFormattedReaderReadsThem)
{
    int accepted = 0;
    int printed = 0;
    for (const std::string& number : spellings(1)) {
        for (const char* after : {"", " 1", "\n", "\t7", "x"}) {
            const std::string text = " " + number + after;
            float quick = -123.0f;
            const char* end = scanPlainFloat(text.c_str(), &quick);
            if (!end) {
                EXPECT_EQ(quick, -123.0f) << text;
                continue;
            }
            ++accepted;
            float formatted = 0.0f;
            int consumed = -1;
            ASSERT_EQ(std::sscanf(text.c_str(), "%f%n", &formatted, &consumed), 1) << text;
            EXPECT_EQ(end - text.c_str(), consumed) << text;
            EXPECT_EQ(bitsOf(quick), bitsOf(formatted)) << text;
        }
    }
    // What printf writes of finite normal floats, followed by whitespace, is taken.
    std::mt19937 random(2);
    for (int i = 0; i < 2000; ++i) {
        const float f = std::uniform_real_distribution<float>(-2000.0f, 2000.0f)(random);
        for (const char* pattern : {"%.6f ", "%.9g\n", "%e"}) {
            const std::string text = format(pattern, f);
            float quick;
            printed += scanPlainFloat(text.c_str(), &quick) != nullptr;
        }
    }
    EXPECT_EQ(printed, 6000);
    EXPECT_GT(accepted, 40000);
}

TEST(QuickNumbers, IntegersReadAsTheFormattedReaderReadsThem)
{
    std::vector<std::string> numbers = {"0",  "-0", "+5",  "007", "08",   "0x1f", "12a",  "-",
                                        "+",  "1-", "999999999999999999", "9999999999999999999", "4294967299"};
    std::mt19937 random(3);
    for (int i = 0; i < 3000; ++i) {
        std::string s = random() % 5 == 0 ? "-" : "";
        const int digits = 1 + static_cast<int>(random() % 20);
        for (int d = 0; d < digits; ++d)
            s += static_cast<char>('0' + random() % 10);
        numbers.push_back(s);
    }
    int accepted = 0;
    for (const std::string& number : numbers) {
        for (const char* after : {"", " 3", "\r\n"}) {
            const std::string text = "\n " + number + after;
            long long quick = -7;
            const char* end = scanPlainInteger(text.c_str(), &quick);
            if (!end)
                continue;
            ++accepted;
            long long formatted = 0;
            int consumed = -1;
            ASSERT_EQ(std::sscanf(text.c_str(), "%lli%n", &formatted, &consumed), 1) << text;
            EXPECT_EQ(end - text.c_str(), consumed) << text;
            EXPECT_EQ(quick, formatted) << text;
        }
    }
    EXPECT_GT(accepted, 3000);
}

namespace {

class QuickFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("text_scan_") + info->name() + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir;
};

// Everything loading sets, as raw bits.
std::vector<uint32_t> meshBits(const Object3D& o)
{
    std::vector<uint32_t> out = {static_cast<uint32_t>(o.vertexCount), static_cast<uint32_t>(o.faceCount)};
    for (int32_t i = 0; i < o.vertexCount; ++i) {
        for (float f : {o.vertices[i].x, o.vertices[i].y, o.vertices[i].z, o.texCoords[i].u, o.texCoords[i].v,
                        o.normals[i].x, o.normals[i].y, o.normals[i].z})
            out.push_back(bitsOf(f));
    }
    for (int32_t f = 0; f < o.faceCount; ++f) {
        const Face& face = o.faces[f];
        for (int k = 0; k < 3; ++k)
            out.push_back(static_cast<uint32_t>(face.indices[k]));
        for (float v : {face.normal.x, face.normal.y, face.normal.z, face.planeDistance})
            out.push_back(bitsOf(v));
    }
    return out;
}

// The keyframe readers as the file format defines them, over fgets and sscanf.
template <typename Key, typename Take>
std::vector<Key> modelTrack(const std::string& path, int32_t count, Take take)
{
    std::vector<Key> keys;
    std::FILE* f = std::fopen(path.c_str(), "r");
    char line[256];
    while (f && static_cast<int32_t>(keys.size()) < count) {
        if (!std::fgets(line, sizeof line, f) || std::feof(f)) {
            keys.clear();
            break;
        }
        Key key{};
        if (take(line, key))
            keys.push_back(key);
    }
    if (f)
        std::fclose(f);
    return keys;
}

}  // namespace

// A mesh whose numbers are all plainly spelt loads the same as the same mesh
// with one number the quick reader declines (read whole by the formatted
// reader); and either spelling of every value gives the bits the formatted
// reader gives.
TEST_F(QuickFiles, MeshesLoadTheSameByEitherReader)
{
    std::mt19937 random(4);
    const char* const patterns[] = {"%.6f", "%.9g", "%e", "%.17g", "%.2f"};
    for (int round = 0; round < 20; ++round) {
        const int vertices = 50 + round * 7, faces = 80;
        std::string text = std::to_string(vertices) + (round % 2 ? "\n" : " \t ") + std::to_string(faces) + "\n";
        for (int i = 0; i < vertices * 5; ++i) {
            const float v = std::uniform_real_distribution<float>(-1200.0f, 1200.0f)(random) / (i % 5 < 3 ? 1 : 1000);
            text += format(patterns[random() % std::size(patterns)], v) + (i % 5 == 2 || i % 5 == 4 ? "\r\n" : " ");
        }
        for (int f = 0; f < faces; ++f) {
            for (int k = 0; k < 3; ++k)
                text += std::to_string(random() % vertices) + " ";
            text += f == faces - 1 ? "@\n" : "0\n";
        }
        std::string plain = text;
        plain.replace(plain.find('@'), 1, "7");
        std::string odd = text;
        odd.replace(odd.find('@'), 1, "0x7");

        Object3D quick, formatted;
        quick.load(write("plain.3d", plain).c_str());
        formatted.load(write("odd.3d", odd).c_str());
        ASSERT_TRUE(quick.meshLoaded) << quick.error;
        ASSERT_TRUE(formatted.meshLoaded) << formatted.error;
        EXPECT_EQ(meshBits(quick), meshBits(formatted)) << "round " << round;
    }
}

// Keyframe files with lines of every length (pieces of 255 characters, line
// breaks on the reader's block boundaries), names and quotes anywhere, and
// numbers plainly and oddly spelt give the tracks of fgets and sscanf.
TEST_F(QuickFiles, KeyframeTracksMatchTheLineByLineReading)
{
    std::mt19937 random(5);
    const std::vector<std::string> numbers = spellings(6);
    const char* const heads[] = {"\"Ding\"", "\"Dingo\" ", "Ding", "camera ", "camera", " camera ",
                                 "x\"Ding\"\"", "\"Box\" ", "", "Ding \"\" \""};
    int tracks = 0;
    for (int round = 0; round < 12; ++round) {
        std::string text;
        while (text.size() < 40000) {
            std::string line = heads[random() % std::size(heads)];
            const int count = static_cast<int>(random() % 16);
            for (int i = 0; i < count; ++i)
                line += (random() % 8 ? " " : "\t") + numbers[random() % numbers.size()];
            if (random() % 10 == 0)
                line += std::string(random() % 400, random() % 2 ? ' ' : '7');
            text += line + (random() % 15 ? "\n" : "\r\n");
        }
        if (round % 3 == 0)
            text.pop_back();  // a last line without its line break
        const std::string path = write("scene.vue", text);

        for (int32_t count : {1, 40, 150, 100000}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " count " << count);
            const auto objectModel = modelTrack<ObjectKey>(path, count, [](const char* line, ObjectKey& key) {
                const char* quote = std::strrchr(line, '"');
                if (!std::strstr(line, "Ding") || !quote)
                    return false;
                float* r = key.rotationRows;
                std::sscanf(quote + 1, "%f %f %f %f %f %f %f %f %f %f %f %f\n", &r[0], &r[1], &r[2], &r[3], &r[4],
                            &r[5], &r[6], &r[7], &r[8], &key.position.x, &key.position.y, &key.position.z);
                return true;
            });
            std::unique_ptr<ObjectKey[]> objects(loadObjectTrack(path.c_str(), "Ding", count));
            ASSERT_EQ(objects != nullptr, !objectModel.empty());
            if (objects) {
                ++tracks;
                EXPECT_EQ(std::memcmp(objects.get(), objectModel.data(), sizeof(ObjectKey) * objectModel.size()), 0);
            }

            const auto cameraModel = modelTrack<CameraKey>(path, count, [](const char* line, CameraKey& key) {
                if (!std::strstr(line, "camera"))
                    return false;
                std::sscanf(line, "camera %f %f %f %f %f %f %f %f\n", &key.position.x, &key.position.y,
                            &key.position.z, &key.target.x, &key.target.y, &key.target.z, &key.roll, &key.extra);
                return true;
            });
            std::unique_ptr<CameraKey[]> cameras(loadCameraTrack(path.c_str(), count));
            ASSERT_EQ(cameras != nullptr, !cameraModel.empty());
            if (cameras) {
                ++tracks;
                EXPECT_EQ(std::memcmp(cameras.get(), cameraModel.data(), sizeof(CameraKey) * cameraModel.size()), 0);
            }
        }
    }
    EXPECT_GT(tracks, 40);
}
