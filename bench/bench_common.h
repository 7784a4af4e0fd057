// Pieces shared by the scene benchmarks (our renderer and the OpenGL peer):
// the command line both accept, summary statistics, the machine's description
// and the JSON report.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <3dengine/raster.h>

namespace halvane {
struct SceneTable;
}

struct BenchOptions {
    std::string dataDir;                    // where the scene files are
    std::vector<const halvane::SceneTable*> scenes;  // the demos to play, in order
    int passes = 3;                         // passes over all keys in one run
    long frames = 0;                        // frames in one run; 0: passes * keys
    int runs = 5;                           // timed runs per demo
    long warmupFrames = -1;                 // untimed frames before the runs; -1: one pass
    uint32_t msPerFrame = 20;               // headless clock step per frame (drives the light)
    std::string jsonPath;                   // --json FILE
    int pngKey = -1;                        // --png KEY: save the frame of that key ...
    std::string pngDir = ".";               // ... into this directory
    int threads = 0;                        // --threads N: drawing threads (0: every hardware thread)
    int32_t width = halvane::kDefaultWidth;    // --size WxH: the frame's size
    int32_t height = halvane::kDefaultHeight;
};

// Parses the option at argv[i] (advancing i past its value) into options.
// Returns 1 when it was one of the shared options, 0 when it is not, -1 when
// its value is missing or wrong (message already printed).
int parseSharedOption(int argc, char** argv, int& i, BenchOptions& options);
// Fills the defaults that depend on the other options (data directory, demos).
void finishOptions(BenchOptions& options, const char* defaultDataDir);
// The usage lines of the shared options.
const char* sharedUsage();

// Frames of one timed run and of the warm-up for a demo of keyCount keys.
long framesPerRun(const BenchOptions& options, int32_t keyCount);
long warmupFrames(const BenchOptions& options, int32_t keyCount);

struct Summary {
    double median = 0, min = 0, max = 0;
};
Summary summarise(std::vector<double> values);

// The light direction that the frame loop computes at clock reading ms.
void lightDirectionAt(uint32_t ms, float out[3]);

// lscpu's model name (from /proc/cpuinfo) and the number of online processors.
std::string processorName();
int processorCount();

// One JSON object whose values are numbers or strings, in insertion order.
class JsonObject {
public:
    void add(const char* name, double value);
    void add(const char* name, const std::string& value);
    void addObjects(const char* name, const std::vector<JsonObject>& objects);
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// Writes text to path; false with a message on stderr when it cannot.
bool writeTextFile(const std::string& path, const std::string& text);
