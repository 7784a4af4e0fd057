#include <3dengine/keyframes.h>
#include <3dengine/mesh.h>
#include "private/text_scan.h"

#include <gtest/gtest.h>

#include "file_test.h"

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

using namespace halvane;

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
            s.append("e").append(std::to_string(static_cast<int>(random() % 90) - 45));
        out.push_back(s);
    }
    return out;
}

// Text near numbers: random strings of the characters numbers are made of,
// so that every partial form (signs, points, exponent letters without
// digits, 0x without digits, inf, infinity and nan cut short) turns up.
std::vector<std::string> fragments(uint32_t seed, int count)
{
    std::mt19937 random(seed);
    const char alphabet[] = "0123456789+-.eEpPxXaAfFnNiItTyY( \n\t8019";
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string s;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k)
            s += alphabet[random() % (sizeof alphabet - 1)];
        out.push_back(s);
    }
    return out;
}

}  // namespace

// The float reader consumes what sscanf's "%f" consumes, succeeds where it
// succeeds and stores the same bits, on every spelling and fragment.
TEST(ScanNumbers, FloatsReadAsTheFormattedReaderReadsThem)
{
#if defined(__EMSCRIPTEN__)
    // The reference is glibc's formatted reader; musl's sscanf parts from it
    // on spellings such as "0e" and "0x", so the comparison means nothing here.
    GTEST_SKIP() << "glibc's sscanf is the reference";
#endif
    std::vector<std::string> texts = spellings(1);
    for (const std::string& fragment : fragments(7, 200000))
        texts.push_back(fragment);
    int accepted = 0;
    for (const std::string& number : texts) {
        for (const char* after : {"", " 1", "\n", "\t7", "x", "e", "."}) {
            const std::string text = " " + number + after;
            float formatted = -123.0f;
            int consumed = -1;
            const bool formattedReads = std::sscanf(text.c_str(), "%f%n", &formatted, &consumed) == 1;
            float ours = -123.0f;
            const char* end = scanFloat(text.c_str(), &ours);
            ASSERT_EQ(end != nullptr, formattedReads) << "[" << text << "]";
            if (!end) {
                EXPECT_EQ(ours, -123.0f) << text;
                continue;
            }
            ++accepted;
            EXPECT_EQ(end - text.c_str(), consumed) << "[" << text << "]";
            EXPECT_EQ(bitsOf(ours), bitsOf(formatted)) << "[" << text << "]";
        }
    }
    EXPECT_GT(accepted, 400000);
}

TEST(ScanNumbers, IntegersReadAsTheFormattedReaderReadsThem)
{
#if defined(__EMSCRIPTEN__)
    // The reference is glibc's formatted reader; musl's sscanf parts from it
    // on spellings such as "0e" and "0x", so the comparison means nothing here.
    GTEST_SKIP() << "glibc's sscanf is the reference";
#endif
    std::vector<std::string> numbers = {"0",  "-0", "+5",  "007", "08",   "0x1f", "12a",  "-",    "+",
                                        "1-", "0x", "0xg", "-0x", "0X7FFFFFFFFFFFFFFF", "0x8000000000000000",
                                        "-9223372036854775808", "-9223372036854775809", "9223372036854775807",
                                        "999999999999999999", "9999999999999999999", "4294967299", "0777777777777777777777777"};
    std::mt19937 random(3);
    for (int i = 0; i < 3000; ++i) {
        std::string s = random() % 5 == 0 ? "-" : "";
        const int digits = 1 + static_cast<int>(random() % 20);
        for (int d = 0; d < digits; ++d)
            s += static_cast<char>('0' + random() % 10);
        numbers.push_back(s);
    }
    for (const std::string& fragment : fragments(8, 100000))
        numbers.push_back(fragment);
    int accepted = 0;
    for (const std::string& number : numbers) {
        for (const char* after : {"", " 3", "\r\n", "f"}) {
            const std::string text = "\n " + number + after;
            long long formatted = -7;
            int consumed = -1;
            const bool formattedReads = std::sscanf(text.c_str(), "%lli%n", &formatted, &consumed) == 1;
            long long ours = -7;
            const char* end = scanInteger(text.c_str(), &ours);
            ASSERT_EQ(end != nullptr, formattedReads) << "[" << text << "]";
            if (!end) {
                EXPECT_EQ(ours, -7) << text;
                continue;
            }
            ++accepted;
            EXPECT_EQ(end - text.c_str(), consumed) << "[" << text << "]";
            EXPECT_EQ(ours, formatted) << "[" << text << "]";
        }
    }
    EXPECT_GT(accepted, 100000);
}

namespace {

class ScanFiles : public FileTest {
protected:

    std::string write(const std::string& name, const std::string& bytes) { return writeFile(name, bytes); }

};

// Everything loading sets, as raw bits.
std::vector<uint32_t> meshBits(const Mesh& o)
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

bool allFinite(const void* key, size_t size)
{
    std::vector<float> slots(size / sizeof(float));
    std::memcpy(slots.data(), key, size);
    for (float f : slots)
        if (!std::isfinite(f))
            return false;
    return true;
}

// The keyframe readers as the file format defines them, over fgets and sscanf,
// with a key that holds a number that is not finite failing the track.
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
        if (!take(line, key))
            continue;
        if (!allFinite(&key, sizeof key)) {
            keys.clear();
            break;
        }
        keys.push_back(key);
    }
    if (f)
        std::fclose(f);
    return keys;
}

// The mesh reader over fscanf, as the file format defines it; empty when a
// read fails or a value is not finite or beyond 1e30 (the reader's own
// refusals).
std::vector<uint32_t> formattedMeshBits(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    long long counts[2];
    if (!f || std::fscanf(f, "%lli %lli", &counts[0], &counts[1]) != 2) {
        if (f)
            std::fclose(f);
        return {};
    }
    std::vector<uint32_t> out = {static_cast<uint32_t>(counts[0]), static_cast<uint32_t>(counts[1])};
    std::vector<float> vertices, texCoords;
    bool ok = true;
    for (long long i = 0; ok && i < counts[0]; ++i) {
        float p[3];
        ok = std::fscanf(f, "%f %f %f", &p[0], &p[1], &p[2]) == 3;
        for (float c : p)
            ok = ok && std::isfinite(c) && std::fabs(c) <= 1e30f;
        vertices.insert(vertices.end(), p, p + 3);
    }
    for (long long i = 0; ok && i < counts[0]; ++i) {
        float t[2];
        ok = std::fscanf(f, "%f %f", &t[0], &t[1]) == 2 && std::isfinite(t[0] * 256.0f) && std::isfinite(t[1] * 256.0f);
        texCoords.insert(texCoords.end(), {t[0] * 256.0f, t[1] * 256.0f});
    }
    for (long long i = 0; ok && i < counts[0]; ++i)
        for (float v : {vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2], texCoords[2 * i], texCoords[2 * i + 1]})
            out.push_back(bitsOf(v));
    for (long long i = 0; ok && i < counts[1]; ++i) {
        long long c[4];
        ok = std::fscanf(f, "%lli %lli %lli %lli", &c[0], &c[1], &c[2], &c[3]) == 4;
        for (int k = 0; ok && k < 3; ++k) {
            ok = c[k] >= 0 && c[k] < counts[0];
            out.push_back(static_cast<uint32_t>(c[k]));
        }
    }
    std::fclose(f);
    return ok ? out : std::vector<uint32_t>{};
}

// What the mesh reader loaded of the file, in formattedMeshBits' order.
std::vector<uint32_t> loadedMeshBits(const Mesh* mesh)
{
    if (!mesh)
        return {};
    const Mesh& o = *mesh;
    std::vector<uint32_t> out = {static_cast<uint32_t>(o.vertexCount), static_cast<uint32_t>(o.faceCount)};
    for (int32_t i = 0; i < o.vertexCount; ++i)
        for (float v : {o.vertices[i].x, o.vertices[i].y, o.vertices[i].z, o.texCoords[i].u, o.texCoords[i].v})
            out.push_back(bitsOf(v));
    for (int32_t f = 0; f < o.faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            out.push_back(static_cast<uint32_t>(o.faces[f].indices[k]));
    return out;
}

}  // namespace

// Meshes with every spelling of numbers that fscanf reads (integers in the
// "%i" bases with signs, floats plain, in exponent form, hexadecimal, with
// odd whitespace, numbers run together where fscanf splits them) load as
// fscanf reads them; and a plainly spelt mesh loads with the same bits as
// the same mesh oddly spelt.
TEST_F(ScanFiles, MeshesLoadAsTheFormattedReaderReadsThem)
{
    std::mt19937 random(4);
    const char* const floatPatterns[] = {"%.6f", "%.9g", "%e", "%.17g", "%.2f", "%a", "%+.3E", "%.0f"};
    const char* const spaces[] = {" ", "\t", "\r\n", "\n\n", " \v\f ", "\n"};
    int loaded = 0;
    for (int round = 0; round < 60; ++round) {
        const int vertices = 20 + round * 3, faces = 40;
        auto integer = [&](long long v) {
            const char* sign = v < 0 ? "-" : random() % 4 ? "" : "+";
            const long long magnitude = v < 0 ? -v : v;
            char text[32];
            switch (random() % 4) {
            case 0: std::snprintf(text, sizeof text, "%s0%llo", sign, magnitude); break;
            case 1: std::snprintf(text, sizeof text, "%s0x%llx", sign, magnitude); break;
            case 2: std::snprintf(text, sizeof text, "%s0X%llX", sign, magnitude); break;
            default: std::snprintf(text, sizeof text, "%s%lld", sign, magnitude); break;
            }
            return std::string(text);
        };
        std::string odd = integer(vertices) + spaces[random() % 6] + integer(faces) + "\n";
        for (int i = 0; i < vertices * 5; ++i) {
            // Numbers run together where fscanf splits them: "0.5.25" reads
            // as 0.5 and .25, and "08" as 0 and 8.
            if (round % 4 == 3 && i == vertices * 3) {
                odd += "0.5.25 ";
                ++i;
                continue;
            }
            const float v = std::uniform_real_distribution<float>(-1200.0f, 1200.0f)(random) / (i < vertices * 3 ? 1 : 1000);
            odd += format(floatPatterns[random() % std::size(floatPatterns)], v) + spaces[random() % 6];
        }
        for (int f = 0; f < faces; ++f) {
            if (round % 4 == 3 && f == 0) {
                odd += "08 1 7\n";
                continue;
            }
            for (int k = 0; k < 3; ++k)
                odd += integer(static_cast<long long>(random() % vertices)) + spaces[random() % 6];
            odd += integer(static_cast<long long>(random() % 1000) - 500) + "\n";
        }
        const std::string path = write("odd.3d", odd);
        std::string error;
        const std::shared_ptr<const Mesh> mesh = loadMesh(path.c_str(), &error);
        const std::vector<uint32_t> expected = formattedMeshBits(path);
        ASSERT_FALSE(expected.empty()) << "round " << round;
        ASSERT_TRUE(mesh) << error;
        EXPECT_EQ(loadedMeshBits(mesh.get()), expected) << "round " << round;
        loaded += mesh != nullptr;
        const Mesh& object = *mesh;

        // The same values written plainly load to the same object, normals included.
        std::string plainText = std::to_string(vertices) + " " + std::to_string(faces) + "\n";
        for (int32_t i = 0; i < object.vertexCount; ++i)
            plainText += format("%.9g ", object.vertices[i].x) + format("%.9g ", object.vertices[i].y) +
                         format("%.9g\n", object.vertices[i].z);
        for (int32_t i = 0; i < object.vertexCount; ++i)
            plainText += format("%.9g ", object.texCoords[i].u / 256.0f) + format("%.9g\n", object.texCoords[i].v / 256.0f);
        for (int32_t f = 0; f < object.faceCount; ++f)
            plainText += std::to_string(object.faces[f].indices[0]) + " " + std::to_string(object.faces[f].indices[1]) +
                         " " + std::to_string(object.faces[f].indices[2]) + " 0\n";
        const std::shared_ptr<const Mesh> again = loadMesh(write("plain.3d", plainText).c_str(), &error);
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(meshBits(*again), meshBits(object)) << "round " << round;
    }
    EXPECT_EQ(loaded, 60);
}

// A coordinate beyond 1e30 is refused with the file, the vertex, the axis and
// the value; coordinates up to the limit load, and their faces get unit
// normals.
TEST_F(ScanFiles, MeshCoordinateBeyondTheLimitIsRefusedByVertexAndValue)
{
    struct Case {
        int vertex, axis;
        const char* value;
        const char* problem;  // empty: the mesh loads
    } const cases[] = {
        {3, 0, "2e30", "vertex 3: x is 2e+30, beyond the 1e+30 a coordinate may reach"},
        {0, 1, "-1e31", "vertex 0: y is -1e+31, beyond the 1e+30 a coordinate may reach"},
        {1, 2, "3e38", "vertex 1: z is 3e+38, beyond the 1e+30 a coordinate may reach"},
        {2, 0, "1.0000001e30", "vertex 2: x is 1e+30, beyond the 1e+30 a coordinate may reach"},
        {3, 0, "1e30", ""},
        {0, 2, "-1e30", ""},
        {1, 1, "9.99e29", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Four corners of a square around 1e29, two faces.
        std::string positions[4][3] = {{"0", "0", "0"}, {"1e29", "0", "0"}, {"0", "1e29", "0"}, {"1e29", "1e29", "0"}};
        positions[c.vertex][c.axis] = c.value;
        std::string text = "4 2\n";
        for (const auto& p : positions)
            text += p[0] + " " + p[1] + " " + p[2] + "\n";
        text += "0 0\n1 0\n0 1\n1 1\n0 1 2 0\n1 3 2 0\n";
        const std::string path = write("far.3d", text);
        std::string error;
        const std::shared_ptr<const Mesh> mesh = loadMesh(path.c_str(), &error);
        if (*c.problem) {
            EXPECT_FALSE(mesh);
            EXPECT_EQ(error, path + ": " + c.problem);
            continue;
        }
        ASSERT_TRUE(mesh) << error;
        for (int32_t f = 0; f < mesh->faceCount; ++f) {
            const Vec3& n = mesh->faces[f].normal;
            EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-6f) << "face " << f;
        }
    }
}

// Keyframe files with lines of every length (pieces of 255 characters, line
// breaks on the reader's block boundaries), names and quotes anywhere, and
// numbers plainly and oddly spelt give the tracks of fgets and sscanf.
TEST_F(ScanFiles, KeyframeTracksMatchTheLineByLineReading)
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
    EXPECT_GT(tracks, 20);
}
