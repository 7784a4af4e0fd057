#include "3dengine/manifest.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace halvane {

namespace {

constexpr size_t kMaxLineLength = 4096;

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

bool parseFloat(const std::string& text, float* out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(begin, &end);
    if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

bool parseInt(const std::string& text, long long lo, long long hi, long long* out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE || value < lo || value > hi)
        return false;
    *out = value;
    return true;
}

// A path as a manifest may hold one: relative, '/' separators.
const char* pathProblem(const std::string& path)
{
    if (path.find('\\') != std::string::npos)
        return "uses '\\' (write '/' separators)";
    if (path.front() == '/')
        return "is absolute (paths are relative to the manifest's folder)";
    return nullptr;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "1.5", "-20", "0": at most six decimals, no exponent, no "-0".
std::string plainNumber(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

class Parser {
public:
    Parser(const char* path, std::string* error) : path_(path), error_(error) {}

    bool fail(int line, const std::string& problem)
    {
        if (error_) {
            *error_ = path_;
            // Appended piece by piece: GCC 12's -Wrestrict misreads
            // "literal" + std::string at -O3.
            if (line > 0) {
                *error_ += ':';
                *error_ += std::to_string(line);
            }
            *error_ += ": ";
            *error_ += problem;
        }
        return false;
    }

    bool parse(std::istream& in, SceneManifest* m)
    {
        std::string line;
        int number = 0;
        bool header = false, title = false, keyframes = false, keys = false, clear = false;
        while (std::getline(in, line)) {
            ++number;
            if (line.size() > kMaxLineLength)
                return fail(number, "line longer than " + std::to_string(kMaxLineLength) + " characters");
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find('\0') != std::string::npos)
                return fail(number, "holds a NUL byte (not a text file)");
            if (!line.empty() && line[0] == '#')
                continue;
            const std::vector<std::string> w = splitWords(line);
            if (w.empty())
                continue;
            const std::string& key = w[0];
            if (!header) {
                if (w.size() != 2 || key != "halvane-scene")
                    return fail(number, "does not start with \"halvane-scene 1\"");
                if (w[1] != "1")
                    return fail(number, "manifest version " + w[1] + " (only 1 is known)");
                header = true;
                continue;
            }
            auto once = [&](bool& seen) {
                if (seen)
                    return fail(number, "second \"" + key + "\" line");
                seen = true;
                return true;
            };
            auto count = [&](size_t n) {
                if (w.size() == n + 1)
                    return true;
                return fail(number, "\"" + key + "\" takes " + std::to_string(n) + " value" + (n > 1 ? "s" : "") +
                                        ", found " + std::to_string(w.size() - 1));
            };
            if (key == "title") {
                if (!once(title))
                    return false;
                if (w.size() == 1)
                    return fail(number, "empty title");
                const size_t start = line.find_first_not_of(" \t", line.find("title") + 5);
                const size_t end = line.find_last_not_of(" \t");
                m->title = line.substr(start, end + 1 - start);
            } else if (key == "keyframes") {
                if (!once(keyframes) || !count(1) || !checkPath(number, w[1]))
                    return false;
                m->keyframes = w[1];
            } else if (key == "keys") {
                long long v = 0;
                if (!once(keys) || !count(1))
                    return false;
                if (!parseInt(w[1], 1, kMaxManifestKeys, &v))
                    return fail(number, "key count \"" + w[1] + "\" is not a whole number in 1.." +
                                            std::to_string(kMaxManifestKeys));
                m->keys = static_cast<int32_t>(v);
            } else if (key == "clear") {
                if (!once(clear) || !count(1))
                    return false;
                if (w[1] != "0" && w[1] != "1")
                    return fail(number, "clear takes 0 or 1, found \"" + w[1] + "\"");
                m->clear = w[1] == "1";
            } else if (key == "centre") {
                if (!once(m->hasCentre) || !count(3))
                    return false;
                float* c[3] = {&m->centre.x, &m->centre.y, &m->centre.z};
                for (int i = 0; i < 3; ++i)
                    if (!parseFloat(w[1 + i], c[i]))
                        return fail(number, "centre coordinate \"" + w[1 + i] + "\" is not a finite number");
            } else if (key == "radius") {
                if (!once(m->hasRadius) || !count(1))
                    return false;
                if (!parseFloat(w[1], &m->radius) || !(m->radius > 0))
                    return fail(number, "radius \"" + w[1] + "\" is not a positive number");
            } else if (key == "object") {
                if (!count(3) || !checkName(number, w[1], *m) || !checkPath(number, w[2]) || !checkPath(number, w[3]))
                    return false;
                m->objects.push_back({w[1], w[2], w[3]});
            } else {
                return fail(number, "unknown item \"" + key + "\"");
            }
        }
        if (!header)
            return fail(0, "is empty (no \"halvane-scene 1\" line)");
        if (!keyframes)
            return fail(0, "has no \"keyframes\" line");
        if (!keys)
            return fail(0, "has no \"keys\" line");
        if (m->objects.empty())
            return fail(0, "has no \"object\" line");
        return true;
    }

private:
    bool checkPath(int line, const std::string& path)
    {
        if (const char* problem = pathProblem(path))
            return fail(line, "path \"" + path + "\" " + problem);
        return true;
    }

    // The keyframe reader takes every quoted line holding an object's name, and
    // every line holding "camera" for the camera: names must not overlap.
    bool checkName(int line, const std::string& name, const SceneManifest& m)
    {
        if (name.find('"') != std::string::npos)
            return fail(line, "object name " + name + " holds a double quote");
        if (name.find("camera") != std::string::npos)
            return fail(line, "object name " + name + " holds \"camera\" (its keys would be read as camera keys)");
        for (const ManifestObject& other : m.objects) {
            if (other.name == name)
                return fail(line, "second object named " + name);
            if (other.name.find(name) != std::string::npos || name.find(other.name) != std::string::npos)
                return fail(line, "object names " + other.name + " and " + name +
                                      " overlap (their key lines would mix)");
        }
        return true;
    }

    const char* path_;
    std::string* error_;
};

}  // namespace

bool readManifest(const char* path, SceneManifest* out, std::string* error)
{
    *out = SceneManifest();
    Parser parser(path, error);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return parser.fail(0, "cannot be opened");
    SceneManifest m;
    if (!parser.parse(in, &m))
        return false;
    if (in.bad())
        return parser.fail(0, "read error");
    const std::string folder = folderOf(path);
    m.keyframes = folder + m.keyframes;
    for (ManifestObject& o : m.objects) {
        o.mesh = folder + o.mesh;
        o.texture = folder + o.texture;
    }
    *out = std::move(m);
    return true;
}

std::string manifestText(const SceneManifest& m)
{
    std::string out = "halvane-scene 1\n";
    if (!m.title.empty())
        out += "title " + m.title + "\n";
    out += "keyframes " + m.keyframes + "\n";
    out += "keys " + std::to_string(m.keys) + "\n";
    out += std::string("clear ") + (m.clear ? "1" : "0") + "\n";
    if (m.hasCentre)
        out += "centre " + plainNumber(m.centre.x) + " " + plainNumber(m.centre.y) + " " + plainNumber(m.centre.z) + "\n";
    if (m.hasRadius)
        out += "radius " + plainNumber(m.radius) + "\n";
    for (const ManifestObject& o : m.objects)
        out += "object " + o.name + " " + o.mesh + " " + o.texture + "\n";
    return out;
}

bool writeManifest(const char* path, const SceneManifest& manifest, std::string* error)
{
    const std::string text = manifestText(manifest);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        if (error)
            *error = std::string(path) + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace halvane
