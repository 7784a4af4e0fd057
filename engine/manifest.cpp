#include "3dengine/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "3dengine/fileio.h"
#include "private/file_blocks.h"

namespace halvane {

namespace fs = std::filesystem;

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isControl(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

std::string hexByte(char c)
{
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char u = static_cast<unsigned char>(c);
    return std::string("0x") + digits[u >> 4] + digits[u & 15];
}

// A value in a message: in double quotes, control characters as \xNN.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += isControl(c) ? "\\x" + hexByte(c).substr(2) : std::string(1, c);
    return out + "\"";
}

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        size_t end = i;
        while (end < line.size() && !isBlank(line[end]))
            ++end;
        if (end > i)
            words.push_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

// A finite float; a value too small for a float reads as the nearest one.
bool parseFloat(const std::string& text, float* out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const float value = std::strtof(begin, &end);
    if (end == begin || *end != '\0' || !std::isfinite(value))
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

// value as a plain decimal ("1.5", "-20", "0.0001") with the fewest
// decimals that read back as exactly value: no exponent, and 0 for -0.
std::string plainNumber(float value)
{
    if (value == 0)
        return "0";
    std::string text;
    for (int decimals = 0; decimals <= 60; ++decimals) {
        const int length = std::snprintf(nullptr, 0, "%.*f", decimals, static_cast<double>(value));
        text.assign(static_cast<size_t>(length), '\0');
        std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, static_cast<double>(value));
        if (std::strtof(text.c_str(), nullptr) == value)
            break;
    }
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

std::string plainNumbers(std::initializer_list<float> values)
{
    std::string out;
    for (float v : values) {
        out += ' ';
        out += plainNumber(v);
    }
    return out;
}

const char* blendWord(BlendMode mode)
{
    switch (mode) {
    case BlendMode::blend:
        return "blend";
    case BlendMode::add:
        return "add";
    default:
        return "opaque";
    }
}

bool sameVec(const Vec3& a, const Vec3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Two objects whose names clash: first and second are their places in the
// manifest, first < second; same when the names are equal, else one holds
// the other.
struct NameClash {
    size_t first, second;
    bool same;
};

// The names' clashes, found in O(n log n) for the duplicates (a sort) and in
// time linear in the names' length for the overlaps: a trie of the distinct
// names with the links of an Aho-Corasick automaton. A name holds another
// when the other is a prefix of it (a name ends at a node that has children)
// or ends inside it (a node's failure chain reaches a node where a name
// ends). Of every clash found, the one whose later object comes first is
// kept, so the report is the same whatever the names' order in memory.
std::optional<NameClash> findNameClash(const std::vector<ManifestObject>& objects)
{
    const size_t n = objects.size();
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int c = objects[a].name.compare(objects[b].name);
        return c != 0 ? c < 0 : a < b;
    });
    std::optional<NameClash> best;
    auto consider = [&](size_t a, size_t b, bool same) {
        const size_t first = a < b ? a : b, second = a < b ? b : a;
        if (!best || std::tie(second, first) < std::tie(best->second, best->first))
            best = NameClash{first, second, same};
    };

    // Equal names sort together, each run in manifest order: the second of
    // a run is its first repeat.
    std::vector<uint32_t> distinct;
    for (size_t k = 0; k < n; ++k) {
        if (k == 0 || objects[order[k]].name != objects[order[k - 1]].name)
            distinct.push_back(order[k]);
        else if (distinct.back() == order[k - 1])
            consider(order[k - 1], order[k], true);
    }
    if (best)
        return best;

    auto name = [&](uint32_t i) -> const std::string& { return objects[distinct[i]].name; };
    struct Node {
        uint32_t lo, hi;          // the names (places in distinct) that start with this node's prefix
        uint32_t depth;           // the prefix's length
        uint32_t child = 0;       // the first child; a node's children are contiguous, by character
        uint32_t childCount = 0;
        uint32_t fail = 0;        // the node of the longest proper suffix of the prefix
        int32_t word = -1;        // the name that is this prefix
        int32_t suffixWord = -1;  // the longest name that is a proper suffix of the prefix
        unsigned char c = 0;      // the character into this node
    };
    std::vector<Node> nodes;
    nodes.push_back({0, static_cast<uint32_t>(distinct.size()), 0});
    for (size_t u = 0; u < nodes.size(); ++u) {
        uint32_t lo = nodes[u].lo;
        const uint32_t hi = nodes[u].hi, depth = nodes[u].depth;
        if (lo < hi && name(lo).size() == depth)
            nodes[u].word = static_cast<int32_t>(lo++);
        nodes[u].child = static_cast<uint32_t>(nodes.size());
        for (uint32_t i = lo; i < hi;) {
            const unsigned char c = static_cast<unsigned char>(name(i)[depth]);
            uint32_t j = i + 1;
            while (j < hi && static_cast<unsigned char>(name(j)[depth]) == c)
                ++j;
            Node child{i, j, depth + 1};
            child.c = c;
            nodes.push_back(child);
            i = j;
        }
        nodes[u].childCount = static_cast<uint32_t>(nodes.size()) - nodes[u].child;
    }
    auto step = [&](uint32_t u, unsigned char c) -> int64_t {
        uint32_t lo = nodes[u].child, hi = nodes[u].child + nodes[u].childCount;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (nodes[mid].c < c)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < nodes[u].child + nodes[u].childCount && nodes[lo].c == c)
            return lo;
        return -1;
    };
    // Nodes are in breadth-first order: every node's failure target, being
    // shallower, is complete before the node is.
    for (uint32_t u = 0; u < nodes.size(); ++u) {
        for (uint32_t v = nodes[u].child; v < nodes[u].child + nodes[u].childCount; ++v) {
            uint32_t target = 0;
            if (u != 0) {
                for (uint32_t f = nodes[u].fail;; f = nodes[f].fail) {
                    const int64_t next = step(f, nodes[v].c);
                    if (next >= 0) {
                        target = static_cast<uint32_t>(next);
                        break;
                    }
                    if (f == 0)
                        break;
                }
            }
            nodes[v].fail = target;
            nodes[v].suffixWord = nodes[target].word >= 0 ? nodes[target].word : nodes[target].suffixWord;
        }
        const Node& node = nodes[u];
        if (node.word >= 0 && node.childCount > 0)
            consider(distinct[static_cast<size_t>(node.word)], distinct[static_cast<size_t>(node.word) + 1], false);
        if (node.suffixWord >= 0)
            consider(distinct[static_cast<size_t>(node.suffixWord)], distinct[node.lo], false);
    }
    return best;
}

// Paths as the manifest writes them: relative and with '/' separators.
std::string pathProblem(const char* what, const std::string& path)
{
    if (path.find('\\') != std::string::npos)
        return std::string(what) + " " + quoted(path) + " uses '\\' (write '/' separators)";
    if (fs::path(path).has_root_path())
        return std::string(what) + " " + quoted(path) + " is absolute (paths are relative to the manifest's folder)";
    return "";
}

// The folder a manifest's paths are relative to, every link followed: the
// folder of the manifest as named (a link to a manifest elsewhere still reads
// the files beside the link).
bool sceneFolder(const char* manifest, fs::path* folder, std::string* problem)
{
    fs::path parent = fs::path(manifest).parent_path();
    if (parent.empty())
        parent = ".";
    std::error_code ec;
    *folder = fs::canonical(parent, ec);
    if (ec) {
        *problem = "its folder cannot be resolved (" + ec.message() + ")";
        return false;
    }
    return true;
}

// Resolves the paths of a manifest inside its folder.
class PathResolver {
public:
    explicit PathResolver(fs::path folder) : folder_(std::move(folder)) {}

    // path (relative, as the manifest writes it) joined to the folder with
    // every link followed; a path that then lies outside the folder is refused.
    bool resolve(const char* what, const std::string& path, std::string* resolved, std::string* problem)
    {
        const auto known = resolved_.find(path);
        if (known != resolved_.end()) {
            *resolved = known->second;
            return true;
        }
        std::error_code ec;
        const fs::path full = fs::weakly_canonical(folder_ / path, ec);
        if (ec) {
            *problem = std::string(what) + " " + quoted(path) + " cannot be resolved (" + ec.message() + ")";
            return false;
        }
        if (std::mismatch(folder_.begin(), folder_.end(), full.begin(), full.end()).first != folder_.end()) {
            *problem = std::string(what) + " " + quoted(path) + " lies outside the scene folder";
            return false;
        }
        // path and resolved may be the same string.
        const std::string& text = resolved_.emplace(path, full.string()).first->second;
        *resolved = text;
        return true;
    }

private:
    fs::path folder_;
    std::unordered_map<std::string, std::string> resolved_;
};

// Reads manifest lines one at a time: the line without its break, or, for a
// line longer than kMaxManifestLine, its first kMaxManifestLine + 1 bytes
// (which the parser refuses, and reading stops there).
class FileLines {
public:
    enum Status { kLine, kEnd, kFailed };

    explicit FileLines(std::FILE* file) : blocks_(file) {}

    Status next(std::string& line)
    {
        line.clear();
        bool any = false;
        while (blocks_.ready()) {
            any = true;
            const char* start = blocks_.current();
            const size_t available = blocks_.available();
            const void* lineBreak = std::memchr(start, '\n', available);
            const size_t span = lineBreak ? static_cast<size_t>(static_cast<const char*>(lineBreak) - start) : available;
            if (line.size() + span > kMaxManifestLine) {
                line.append(start, kMaxManifestLine + 1 - line.size());
                return kLine;
            }
            line.append(start, span);
            blocks_.take(lineBreak ? span + 1 : span);
            if (lineBreak)
                return kLine;
        }
        if (blocks_.failed())
            return kFailed;
        return any ? kLine : kEnd;
    }

private:
    FileBlocks blocks_;
};

// The manifest's items, one line at a time. Paths are kept as written, with
// the line of each, for the caller to resolve.
class Parser {
public:
    // Messages are "path:line: problem" when reading, "path: not written:
    // problem" when checking what a writer is about to write.
    Parser(const char* path, bool writing, std::string* error) : path_(path), writing_(writing), error_(error) {}

    bool fail(int line, const std::string& problem)
    {
        if (error_) {
            *error_ = path_;
            // Appended piece by piece: GCC 12's -Wrestrict misreads
            // "literal" + std::string at -O3.
            if (writing_) {
                *error_ += ": not written";
            } else if (line > 0) {
                *error_ += ':';
                *error_ += std::to_string(line);
            }
            *error_ += ": ";
            *error_ += problem;
        }
        return false;
    }

    bool take(std::string& line)
    {
        ++number_;
        if (line.size() > kMaxManifestLine) {
            // Named by its first word when that is a short one.
            const size_t start = line.find_first_not_of(" \t");
            const size_t end = line.find_first_of(" \t", start);
            const bool named = start != std::string::npos && end != std::string::npos && end - start <= 16;
            return fail(number_, (named ? quoted(line.substr(start, end - start)) + " line" : std::string("line")) +
                                     " longer than " + std::to_string(kMaxManifestLine) + " characters");
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        for (char c : line) {
            if (c == '\0')
                return fail(number_, "holds a NUL byte (not a text file)");
            if (isControl(c) && c != '\t')
                return fail(number_, "holds control character " + hexByte(c) + " (only spaces and tabs separate words)");
        }
        if (!line.empty() && line[0] == '#')
            return true;
        const std::vector<std::string> w = splitWords(line);
        if (w.empty())
            return true;
        if (!header_) {
            if (w.size() != 2 || w[0] != "halvane-scene")
                return fail(number_, "does not start with \"halvane-scene 1\"");
            if (w[1] != "1")
                return fail(number_, "manifest version " + w[1] + " (only 1 is known)");
            header_ = true;
            return true;
        }
        return item(line, w);
    }

    bool finish()
    {
        if (!header_)
            return fail(0, "is empty (no \"halvane-scene 1\" line)");
        if (!keyframes_)
            return fail(0, "has no \"keyframes\" line");
        if (!keys_)
            return fail(0, "has no \"keys\" line");
        if (m.objects.empty())
            return fail(0, "has no \"object\" line");
        if (const std::optional<NameClash> clash = findNameClash(m.objects)) {
            const std::string& first = m.objects[clash->first].name;
            const int line = objectLines[clash->second];
            if (clash->same)
                return fail(line, "second object named " + first);
            return fail(line, "object names " + first + " and " + m.objects[clash->second].name +
                                  " overlap (their key lines would mix)");
        }
        return true;
    }

    // Every path of the manifest resolved inside folder, in line order.
    bool resolvePaths(const fs::path& folder)
    {
        PathResolver resolver(folder);
        std::string problem;
        if (!resolver.resolve("keyframes", m.keyframes, &m.keyframes, &problem))
            return fail(keyframesLine, problem);
        for (size_t i = 0; i < m.objects.size(); ++i) {
            ManifestObject& o = m.objects[i];
            if (!resolver.resolve("mesh", o.mesh, &o.mesh, &problem) ||
                !resolver.resolve("texture", o.texture, &o.texture, &problem))
                return fail(objectLines[i], problem);
        }
        return true;
    }

    SceneManifest m;
    int keyframesLine = 0;
    std::vector<int> objectLines;  // one per object

private:
    bool item(const std::string& line, const std::vector<std::string>& w)
    {
        const std::string& key = w[0];
        const int number = number_;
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
        // Finite numbers, the n words from first on, into out.
        auto numbers = [&](const char* what, float* const* out, size_t n, size_t first = 1) {
            for (size_t i = 0; i < n; ++i)
                if (!parseFloat(w[first + i], out[i]))
                    return fail(number, std::string(what) + " " + quoted(w[first + i]) + " is not a finite number");
            return true;
        };
        auto onOff = [&](bool* out) {
            if (w[1] != "on" && w[1] != "off")
                return fail(number, key + " takes on or off, found " + quoted(w[1]));
            *out = w[1] == "on";
            return true;
        };
        if (key == "title") {
            if (!once(title_))
                return false;
            if (w.size() == 1)
                return fail(number, "empty title");
            const size_t start = line.find_first_not_of(" \t", line.find("title") + 5);
            const size_t end = line.find_last_not_of(" \t");
            m.title = line.substr(start, end + 1 - start);
        } else if (key == "keyframes") {
            if (!once(keyframes_) || !count(1) || !checkPath("keyframes", w[1]))
                return false;
            m.keyframes = w[1];
            keyframesLine = number;
        } else if (key == "keys") {
            long long v = 0;
            if (!once(keys_) || !count(1))
                return false;
            if (!parseInt(w[1], 1, kMaxManifestKeys, &v))
                return fail(number, "key count " + quoted(w[1]) + " is not a whole number in 1.." +
                                        std::to_string(kMaxManifestKeys));
            m.keys = static_cast<int32_t>(v);
        } else if (key == "clear") {
            if (!once(clear_) || !count(1))
                return false;
            if (w[1] != "0" && w[1] != "1")
                return fail(number, "clear takes 0 or 1, found " + quoted(w[1]));
            m.clear = w[1] == "1";
        } else if (key == "centre") {
            float* c[3] = {&m.centre.x, &m.centre.y, &m.centre.z};
            return once(m.hasCentre) && count(3) && numbers("centre coordinate", c, 3);
        } else if (key == "radius") {
            if (!once(m.hasRadius) || !count(1))
                return false;
            if (!parseFloat(w[1], &m.radius) || !(m.radius > 0))
                return fail(number, "radius " + quoted(w[1]) + " is not a positive number");
        } else if (key == "light") {
            if (!once(light_))
                return false;
            if (w.size() == 2 && w[1] == "turning")
                return true;
            if (w.size() != 5 || (w[1] != "fixed" && w[1] != "camera"))
                return fail(number, "\"light\" takes \"turning\", \"fixed X Y Z\" or \"camera X Y Z\"");
            Vec3& d = m.lightDirection;
            float* c[3] = {&d.x, &d.y, &d.z};
            if (!numbers("light direction", c, 3, 2))
                return false;
            const float lengthSquared = d.x * d.x + d.y * d.y + d.z * d.z;
            if (!(lengthSquared > 0) || !std::isfinite(lengthSquared))
                return fail(number, "light direction" + plainNumbers({d.x, d.y, d.z}) +
                                        (lengthSquared > 0 ? " is too long to normalise"
                                                           : " is zero (or too short to normalise)"));
            m.lightFixed = true;
            m.lightFollowsCamera = w[1] == "camera";
        } else if (key == "lightrange") {
            if (!once(lightRange_) || !count(2))
                return false;
            if (!parseFloat(w[1], &m.lightFull) || !(m.lightFull > 0 && m.lightFull <= 31))
                return fail(number, "full light level " + quoted(w[1]) + " is not a number in (0, 31]");
            if (!parseFloat(w[2], &m.lightLeast) || !(m.lightLeast >= 0 && m.lightLeast <= 1))
                return fail(number, "least light " + quoted(w[2]) + " is not a number in [0, 1]");
        } else if (key == "cutout") {
            long long v = 0;
            if (!once(cutout_) || !count(1))
                return false;
            if (!parseInt(w[1], 0, 255, &v))
                return fail(number, "cutout index " + quoted(w[1]) + " is not a whole number in 0..255");
            m.cutout = static_cast<int32_t>(v);
        } else if (key == "bounds") {
            Vec3& a = m.boundsMin;
            Vec3& b = m.boundsMax;
            float* c[6] = {&a.x, &a.y, &a.z, &b.x, &b.y, &b.z};
            if (!once(m.hasBounds) || !count(6) || !numbers("bounds coordinate", c, 6))
                return false;
            if (!(a.x <= b.x && a.y <= b.y && a.z <= b.z))
                return fail(number, "bounds" + plainNumbers({a.x, a.y, a.z, b.x, b.y, b.z}) +
                                        " do not have X0 <= X1, Y0 <= Y1 and Z0 <= Z1");
        } else if (key == "perspective") {
            return once(perspective_) && count(1) && onOff(&m.perspective);
        } else if (key == "mipmaps") {
            return once(mipmaps_) && count(1) && onOff(&m.mipmaps);
        } else if (key == "fog") {
            float* c[2] = {&m.fogNear, &m.fogFar};
            if (!once(m.hasFog) || !count(5) || !numbers("fog distance", c, 2))
                return false;
            if (!(m.fogNear > 0 && m.fogNear < m.fogFar))
                return fail(number, "fog distances" + plainNumbers({m.fogNear, m.fogFar}) + " do not have 0 < NEAR < FAR");
            for (int i = 0; i < 3; ++i) {
                long long v = 0;
                if (!parseInt(w[3 + i], 0, 255, &v))
                    return fail(number, "fog colour channel " + quoted(w[3 + i]) + " is not a whole number in 0..255");
                m.fogColour[i] = static_cast<uint8_t>(v);
            }
        } else if (key == "object") {
            return object(w);
        } else {
            return fail(number, "unknown item " + quoted(key));
        }
        return true;
    }

    bool object(const std::vector<std::string>& w)
    {
        if (w.size() != 4 && w.size() != 5)
            return fail(number_, "\"object\" takes 3 or 4 values, found " + std::to_string(w.size() - 1));
        if (m.objects.size() == static_cast<size_t>(kMaxSceneObjects))
            return fail(number_, "more than " + std::to_string(kMaxSceneObjects) + " objects (the most a scene holds)");
        const std::string& name = w[1];
        // The keyframe reader takes every quoted line holding an object's
        // name, and every line holding "camera" for the camera: names must
        // not overlap (checked once every name is known).
        if (name.size() > kMaxObjectName)
            return fail(number_, "object name " + name + " is longer than " + std::to_string(kMaxObjectName) +
                                     " characters");
        if (name.find('"') != std::string::npos)
            return fail(number_, "object name " + name + " holds a double quote");
        if (name.find("camera") != std::string::npos)
            return fail(number_, "object name " + name + " holds \"camera\" (its keys would be read as camera keys)");
        if (!checkPath("mesh", w[2]) || !checkPath("texture", w[3]))
            return false;
        ManifestObject o{name, w[2], w[3]};
        if (w.size() == 5) {
            if (w[4] == "blend")
                o.blend = BlendMode::blend;
            else if (w[4] == "add")
                o.blend = BlendMode::add;
            else if (w[4] != "opaque")
                return fail(number_, "object " + name + ": drawing " + quoted(w[4]) + " is not opaque, blend or add");
        }
        m.objects.push_back(std::move(o));
        objectLines.push_back(number_);
        return true;
    }

    bool checkPath(const char* what, const std::string& path)
    {
        const std::string problem = pathProblem(what, path);
        return problem.empty() || fail(number_, problem);
    }

    const char* path_;
    bool writing_;
    std::string* error_;
    int number_ = 0;
    bool header_ = false, title_ = false, keyframes_ = false, keys_ = false, clear_ = false;
    bool light_ = false, lightRange_ = false, cutout_ = false, perspective_ = false, mipmaps_ = false;
};

// What cannot stand in a manifest line as written: line breaks and other
// control characters anywhere, blanks inside a word (a name or a path), or,
// for the title, blanks at either end, which the reader drops. "" when fine.
std::string characterProblem(const std::string& what, const std::string& value, bool isTitle)
{
    if (!isTitle && value.empty())
        return what + " is empty";
    for (char c : value) {
        if (c == '\n' || c == '\r')
            return what + " " + quoted(value) + " holds a line break";
        if (isControl(c) && !(isTitle && c == '\t'))
            return what + " " + quoted(value) + " holds control character " + hexByte(c);
        if (!isTitle && isBlank(c))
            return what + " " + quoted(value) + " holds a blank";
    }
    if (isTitle && !value.empty() && (isBlank(value.front()) || isBlank(value.back())))
        return what + " " + quoted(value) + " begins or ends with a blank";
    return "";
}

std::string unwritableText(const SceneManifest& m)
{
    std::string problem = characterProblem("title", m.title, true);
    if (problem.empty())
        problem = characterProblem("keyframes path", m.keyframes, false);
    for (size_t i = 0; i < m.objects.size() && problem.empty(); ++i) {
        const std::string what = "object " + std::to_string(i + 1) + " ";
        const ManifestObject& o = m.objects[i];
        problem = characterProblem(what + "name", o.name, false);
        if (problem.empty())
            problem = characterProblem(what + "mesh", o.mesh, false);
        if (problem.empty())
            problem = characterProblem(what + "texture", o.texture, false);
    }
    return problem;
}

}  // namespace

bool operator==(const ManifestObject& a, const ManifestObject& b)
{
    return a.name == b.name && a.mesh == b.mesh && a.texture == b.texture && a.blend == b.blend;
}

bool operator==(const SceneManifest& a, const SceneManifest& b)
{
    return a.title == b.title && a.keyframes == b.keyframes && a.keys == b.keys && a.clear == b.clear &&
           a.hasCentre == b.hasCentre && (!a.hasCentre || sameVec(a.centre, b.centre)) &&
           a.hasRadius == b.hasRadius && (!a.hasRadius || a.radius == b.radius) && a.lightFixed == b.lightFixed &&
           a.lightFollowsCamera == b.lightFollowsCamera &&
           (!a.lightFixed || sameVec(a.lightDirection, b.lightDirection)) && a.lightFull == b.lightFull &&
           a.lightLeast == b.lightLeast && a.cutout == b.cutout && a.hasBounds == b.hasBounds &&
           (!a.hasBounds || (sameVec(a.boundsMin, b.boundsMin) && sameVec(a.boundsMax, b.boundsMax))) &&
           a.perspective == b.perspective && a.mipmaps == b.mipmaps && a.hasFog == b.hasFog &&
           (!a.hasFog || (a.fogNear == b.fogNear && a.fogFar == b.fogFar &&
                          std::equal(a.fogColour, a.fogColour + 3, b.fogColour))) &&
           a.objects == b.objects;
}

bool readManifest(const char* path, SceneManifest* out, std::string* error)
{
    *out = SceneManifest();
    Parser parser(path, false, error);
    std::string problem;
    std::FILE* file = openNativeFile(path, &problem);
    if (!file)
        return parser.fail(0, problem);
    bool ok = true;
    {
        FileLines lines(file);
        std::string line;
        for (;;) {
            const FileLines::Status status = lines.next(line);
            if (status == FileLines::kEnd)
                break;
            if (status == FileLines::kFailed) {
                ok = parser.fail(0, "cannot be read (read error)");
                break;
            }
            if (!parser.take(line)) {
                ok = false;
                break;
            }
        }
    }
    std::fclose(file);
    fs::path folder;
    if (!ok || !parser.finish())
        return false;
    if (!sceneFolder(path, &folder, &problem))
        return parser.fail(0, problem);
    if (!parser.resolvePaths(folder))
        return false;
    *out = std::move(parser.m);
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
        out += "centre" + plainNumbers({m.centre.x, m.centre.y, m.centre.z}) + "\n";
    if (m.hasRadius)
        out += "radius" + plainNumbers({m.radius}) + "\n";
    if (m.lightFixed)
        out += std::string("light ") + (m.lightFollowsCamera ? "camera" : "fixed") +
               plainNumbers({m.lightDirection.x, m.lightDirection.y, m.lightDirection.z}) + "\n";
    if (m.lightFull != SceneManifest().lightFull || m.lightLeast != SceneManifest().lightLeast)
        out += "lightrange" + plainNumbers({m.lightFull, m.lightLeast}) + "\n";
    if (m.cutout != -1)
        out += "cutout " + std::to_string(m.cutout) + "\n";
    if (m.hasBounds)
        out += "bounds" +
               plainNumbers({m.boundsMin.x, m.boundsMin.y, m.boundsMin.z, m.boundsMax.x, m.boundsMax.y, m.boundsMax.z}) +
               "\n";
    if (m.perspective)
        out += "perspective on\n";
    if (m.mipmaps)
        out += "mipmaps on\n";
    if (m.hasFog)
        out += "fog" + plainNumbers({m.fogNear, m.fogFar}) + " " + std::to_string(m.fogColour[0]) + " " +
               std::to_string(m.fogColour[1]) + " " + std::to_string(m.fogColour[2]) + "\n";
    for (const ManifestObject& o : m.objects) {
        out += "object " + o.name + " " + o.mesh + " " + o.texture;
        if (o.blend != BlendMode::opaque)
            out += std::string(" ") + blendWord(o.blend);
        out += "\n";
    }
    return out;
}

bool writeManifest(const char* path, const SceneManifest& manifest, std::string* error)
{
    Parser parser(path, true, error);
    // What is written is read back first, through the reader's own rules
    // and against the folder it goes to; only a manifest that reads back the
    // same is written.
    if (const std::string problem = unwritableText(manifest); !problem.empty())
        return parser.fail(0, problem);
    const std::string text = manifestText(manifest);
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!parser.take(line))
            return false;
        start = end + 1;
    }
    if (!parser.finish())
        return false;
    if (!(parser.m == manifest))
        return parser.fail(0, "it would not read back the same");
    fs::path folder;
    std::string problem;
    if (!sceneFolder(path, &folder, &problem))
        return parser.fail(0, problem);
    if (!parser.resolvePaths(folder))
        return false;

    // Written beside the target and moved over it, so that a failed write
    // leaves no half-written manifest.
    const std::string partial = std::string(path) + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file)
        written = std::fclose(file) == 0 && written;
    std::error_code ec;
    if (written)
        fs::rename(partial, path, ec);
    if (!written || ec) {
        fs::remove(partial, ec);
        if (error)
            *error = std::string(path) + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace halvane
