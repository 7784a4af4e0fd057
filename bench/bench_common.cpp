/*
 * Turns command-line text into a BenchOptions, and finished figures into statistics and JSON text.
 * A caller passes each argument to parseSharedOption, then calls finishOptions once to fill what
 * was left unset; framesPerRun and warmupFrames resolve their defaults later, because those depend
 * on a scene's key count. On the output side, JsonObject holds each value as already rendered
 * JSON, so nesting and printing are plain string joining, and writeTextFile puts the result on
 * disk. The functions share no mutable state beyond the objects passed to them.
 */
#include "bench_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include <3dengine/math3d.h>
#include "demo_scenes.h"
#include <3dengine/scene.h>
#include <3dengine/scene_file.h>

using namespace halvane;

static bool parseLong(const char* text, long lo, long* out)
{
    // strtol leaves end at the first character it did not use: end == text means no digits were
    // found, and a non-zero *end means trailing text, as in "12x". *out is written only on
    // success.
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < lo)
        return false;
    *out = value;
    return true;
}

int parseSharedOption(int argc, char** argv, int& i, BenchOptions& options)
{
    const char* name = argv[i];
    static const char* const kWithValue[] = {"--data", "--demo", "--passes", "--frames", "--runs",
                                             "--warmup", "--ms", "--json", "--png", "--png-dir", "--threads", "--size"};
    // The name is checked before the value is touched, so for an unknown option i stays on it and
    // the caller can still inspect argv[i], for instance for --help.
    bool known = false;
    for (const char* option : kWithValue)
        known = known || std::strcmp(name, option) == 0;
    if (!known)
        return 0;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", name);
        return -1;
    }
    const char* value = argv[++i];
    long number = 0;
    // Leaves the parsed value in number for the branch that called it; lo is the smallest value
    // accepted.
    auto needNumber = [&](long lo) {
        if (parseLong(value, lo, &number))
            return true;
        std::fprintf(stderr, "%s: '%s' is not a whole number of at least %ld\n", name, value, lo);
        return false;
    };

    if (std::strcmp(name, "--data") == 0) {
        options.dataDir = value;
    } else if (std::strcmp(name, "--demo") == 0) {
        // A demo by name, or a scene folder (or manifest) by path. Scene
        // files read here are kept until the process ends.
        const SceneTable* scene = findScene(value);
        // Built-in names are tried first, so a folder called the same as a demo is not reached by
        // its bare name.
        if (!scene) {
            SceneFile* file = new SceneFile;
            std::string error;
            if (!openSceneFile(value, file, &error)) {
                std::fprintf(stderr, "--demo: '%s' is neither temple_demo, tie_demo nor a scene: %s\n", value,
                             error.c_str());
                delete file;
                return -1;
            }
            // options.scenes will hold a pointer into *file, so the SceneFile must outlive the
            // options; only the failure path above may delete it.
            scene = &file->table;
        }
        options.scenes.push_back(scene);
    } else if (std::strcmp(name, "--passes") == 0) {
        if (!needNumber(1))
            return -1;
        options.passes = static_cast<int>(number);
    } else if (std::strcmp(name, "--frames") == 0) {
        // Zero is refused because framesPerRun reads 0 as "not given, use passes".
        if (!needNumber(1))
            return -1;
        options.frames = number;
    } else if (std::strcmp(name, "--runs") == 0) {
        if (!needNumber(1))
            return -1;
        options.runs = static_cast<int>(number);
    } else if (std::strcmp(name, "--warmup") == 0) {
        // Zero is a real request for no warm-up; the unset state is -1, which warmupFrames turns
        // into one pass.
        if (!needNumber(0))
            return -1;
        options.warmupFrames = number;
    } else if (std::strcmp(name, "--ms") == 0) {
        if (!needNumber(0))
            return -1;
        options.msPerFrame = static_cast<uint32_t>(number);
    } else if (std::strcmp(name, "--json") == 0) {
        options.jsonPath = value;
    } else if (std::strcmp(name, "--threads") == 0) {
        if (!parseRenderThreads(value, &options.threads)) {
            std::fprintf(stderr, "--threads: '%s' is not a thread count from 0 to %d\n", value, kMaxRenderThreads);
            return -1;
        }
    } else if (std::strcmp(name, "--size") == 0) {
        if (!parseFrameSize(value, &options.width, &options.height)) {
            std::fprintf(stderr, "--size: '%s' is not WxH with each side from %d to %d\n", value, kMinFrameSide,
                         kMaxFrameSide);
            return -1;
        }
    } else if (std::strcmp(name, "--png") == 0) {
        // Key 0 is valid, and the negative default means that no picture is wanted.
        if (!needNumber(0))
            return -1;
        options.pngKey = static_cast<int>(number);
    } else {
        // Reached only by --png-dir, the one name in kWithValue without a test of its own. A name
        // added to that list needs its own branch above, or its value would land here.
        options.pngDir = value;
    }
    return 1;
}

void finishOptions(BenchOptions& options, const char* defaultDataDir)
{
    // Call this after the whole command line is parsed: an empty field is what marks an option as
    // not given. The two built-in demos are therefore a fallback, and a single --demo replaces
    // both.
    if (options.dataDir.empty())
        options.dataDir = defaultDataDir;
    if (options.scenes.empty())
        options.scenes = {&g_templeScene, &g_tieScene};
}

const char* sharedUsage()
{
    // The defaults quoted here are typed by hand; those for passes, runs and ms repeat the
    // initialisers in BenchOptions, so change them together.
    return "  --data DIR      scene files (default: the build's data directory)\n"
           "  --demo NAME     temple_demo, tie_demo, or a scene folder (or its .scene manifest);\n"
           "                  repeat for several (default: both demos)\n"
           "  --passes N      passes over all keys in one run (default 3)\n"
           "  --frames N      frames in one run instead of whole passes\n"
           "  --runs N        timed runs per demo (default 5)\n"
           "  --warmup N      untimed frames before the runs (default: one pass)\n"
           "  --ms N          clock step per frame in milliseconds (default 20)\n"
           "  --json FILE     also write the figures as JSON\n"
           "  --png KEY       save the frame of key KEY of each demo as a PNG ...\n"
           "  --png-dir DIR   ... into DIR (default .)\n"
           "  --threads N     threads that draw a frame (default 0: up to every hardware thread,\n"
           "                  as many as draw fastest)\n"
           "  --size WxH      the frame's size, each side 16 to 4096 (default 320x240); the focal\n"
           "                  length follows it: 256 * min(W / 320, H / 240)\n";
}

long framesPerRun(const BenchOptions& options, int32_t keyCount)
{
    // A positive frame count overrides the passes. With 3 passes over 100 keys and frames at 0, a
    // run has 300 frames; the cast makes the product a long.
    return options.frames > 0 ? options.frames : static_cast<long>(options.passes) * keyCount;
}

long warmupFrames(const BenchOptions& options, int32_t keyCount)
{
    return options.warmupFrames >= 0 ? options.warmupFrames : keyCount;
}

// Takes its own copy, so sorting leaves the caller's order alone. An empty list gives all zeros.
Summary summarise(std::vector<double> values)
{
    Summary s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Relies on the sort above. Five values give values[2]; four give the mean of values[1] and
    // values[2].
    s.median = n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    s.min = values.front();
    s.max = values.back();
    return s;
}

void lightDirectionAt(uint32_t ms, float out[3])
{
    // The frame loop reads the clock twice; the headless clock gives the same
    // value both times.
    const Vec3 light = lightDirection(ms, ms);
    out[0] = light.x;
    out[1] = light.y;
    out[2] = light.z;
}

std::string processorName()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // If the file cannot be opened, the first getline fails and the function falls through to
    // "unknown".
    while (std::getline(in, line)) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. The first such line that has a colon decides the result, so further processors are
        // not read.
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t start = line.find_first_not_of(" \t", colon + 1);
                return start == std::string::npos ? std::string() : line.substr(start);
            }
        }
    }
    return "unknown";
}

int processorCount()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, so the count is reported as at least 1.
    return n > 0 ? static_cast<int>(n) : 1;
}

static std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // The unsigned cast in the next test matters where char is signed: bytes from 0x80 up
        // would be negative there and be taken for control characters.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void JsonObject::add(const char* name, double value)
{
    char text[64];
    // JSON has no notation for infinity or NaN, so these become null. Seventeen significant digits
    // are enough to read back exactly the same double.
    if (std::isfinite(value))
        std::snprintf(text, sizeof text, "%.17g", value);
    else
        std::snprintf(text, sizeof text, "null");
    fields_.emplace_back(name, text);
}

void JsonObject::add(const char* name, const std::string& value)
{
    fields_.emplace_back(name, quoted(value));
}

void JsonObject::addObjects(const char* name, const std::vector<JsonObject>& objects)
{
    // Each object goes on its own lines, indented one level below this one.
    std::string list = "[";
    for (size_t i = 0; i < objects.size(); ++i) {
        list += i ? ",\n    " : "\n    ";
        // Every newline in the nested text gains four spaces. This cannot alter a string value,
        // because quoted() has already turned newlines inside strings into escapes, leaving only
        // layout newlines.
        for (char c : objects[i].text())
            list += c == '\n' ? std::string("\n    ") : std::string(1, c);
    }
    list += objects.empty() ? "]" : "\n  ]";
    fields_.emplace_back(name, list);
}

std::string JsonObject::text() const
{
    // Names are quoted here, but values are copied as they are, since the add methods stored them
    // as finished JSON. A name added twice appears twice.
    std::string out = "{";
    for (size_t i = 0; i < fields_.size(); ++i)
        out += (i ? ",\n  " : "\n  ") + quoted(fields_[i].first) + ": " + fields_[i].second;
    return out + "\n}";
}

bool writeTextFile(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, because buffered data may reach the disk only then and fail, for example
    // when it is full.
    if (std::fclose(file) != 0 || !ok) {
        std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
        return false;
    }
    return true;
}
