// bench_scenes: plays the demo scenes headless and prints, for each demo, the
// load time, frames per second and time per frame, the visible triangles, fan
// triangles and pixels a frame draws, and the heap allocations made inside the
// frame loop. (The long run with the memory figures is tests/long/soak.)
//
// The frame loop is the programs' own (drawSceneFrame), with the headless clock
// stepped by a fixed number of milliseconds per frame, so every run draws the
// same frames. Triangles and pixels are counted in a separate, untimed pass over
// the same frames, from the statistics the engine keeps on its drawing path.

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <3dengine/3dengine.h>
#include "demo_scenes.h"
#include "bench_common.h"
#include "heap_count.h"
#include <3dengine/platform/headless.h>
#include "png_writer.h"

using namespace halvane;

namespace {
// What plays a demo: the renderer (its size and threads from the command
// line), the scene loaded into it and the headless shell it is shown on.
struct Player {
    Renderer& renderer;
    Scene scene;
    Headless headless;
    Shell shell = headlessShell(headless);

    explicit Player(Renderer& r) : renderer(r) {}
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
};
}  // namespace

// ---------------------------------------------------------------------------
// Triangle and pixel counts, from the statistics the engine keeps on its
// drawing path while the scene's stats pointer is set.

namespace {
struct Counts {
    long frames = 0;                // frames counted
    uint64_t visibleTriangles = 0;  // faces that passed the back-face test
    uint64_t fanTriangles = 0;      // triangles handed to the rasteriser
    uint64_t pixels = 0;            // pixels written
    uint64_t coveredPixels = 0;     // pixels depth-tested
    uint64_t spans = 0;             // rows of a triangle with a pixel to test
};
}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

int64_t nanosecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Plays frames from key 0 with the clock at 0, the clock stepped after every
// frame and the key wrapping after the last; afterFrame(i) runs after frame i.
template <typename AfterFrame>
inline void playFrames(Player& p, int32_t keyCount, long frames, uint32_t msPerFrame, AfterFrame afterFrame)
{
    p.headless.clock = 0;
    int32_t k = 0;
    for (long i = 0; i < frames; ++i) {
        drawSceneFrame(p.renderer, p.scene, k, p.shell);
        afterFrame(i);
        p.headless.clock += msPerFrame;
        if (++k == keyCount)
            k = 0;
    }
}

// The timed frames: the time of frame i goes to frameNs[i]. Kept out of line
// so that a profiler can collect exactly these frames (bench/callgrind.sh).
extern "C" __attribute__((noinline)) void bench_play_frames(Player* player, int32_t keyCount, long frames,
                                                           uint32_t msPerFrame, int64_t* frameNs)
{
    Clock::time_point start = Clock::now();
    playFrames(*player, keyCount, frames, msPerFrame, [&](long i) {
        const Clock::time_point end = Clock::now();
        frameNs[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
        start = end;
    });
}

// The counting pass over the frames of one timed run. The counts depend on the
// key alone, so when the run is made of whole passes over the keys one pass
// gives the same averages.
Counts countFrames(Player& p, int32_t keyCount, long frames, uint32_t msPerFrame)
{
    const long counted = frames % keyCount == 0 ? keyCount : frames;
    RasterStats raster{};
    FrameStats stats;
    stats.raster = &raster;
    p.renderer.stats = &stats;
    playFrames(p, keyCount, counted, msPerFrame, [](long) {});
    p.renderer.stats = nullptr;
    Counts counts;
    counts.frames = counted;
    counts.visibleTriangles = stats.visibleFaces;
    counts.fanTriangles = raster.trianglesSetUp;
    counts.pixels = raster.pixelsWritten;
    counts.coveredPixels = raster.pixelsTested;
    counts.spans = raster.spans;
    return counts;
}

// The time to read the scene's files. (The renderer makes what it keeps for
// a scene at the scene's first frame, in the warm-up.)
bool loadTimed(Player& p, const SceneTable* scene, const BenchOptions& options, double* ms)
{
    const Clock::time_point start = Clock::now();
    std::string error;
    const bool ok = loadScene(p.scene, *scene, &error, SceneFiles{options.dataDir});
    *ms = nanosecondsSince(start) / 1e6;
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", scene->program, error.c_str());
        return false;
    }
    return true;
}

bool savePng(Player& p, const SceneTable* scene, const BenchOptions& options)
{
    // Frames 0 to the key are drawn in order, as the program would draw them:
    // temple_demo keeps pixels of earlier frames that no object covers.
    playFrames(p, scene->keyCount, options.pngKey % scene->keyCount + 1, options.msPerFrame, [](long) {});
    const int pixels = p.headless.width * p.headless.height;
    std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * 3);
    rgb565ToRgb888(p.headless.lastFrame.data(), pixels, rgb.data());
    const std::string path = options.pngDir + "/ours_" + scene->program + "_key" + std::to_string(options.pngKey) + ".png";
    std::string error;
    if (!writePng(path.c_str(), p.headless.width, p.headless.height, rgb.data(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::printf("%s: key %d saved to %s\n", scene->program, options.pngKey, path.c_str());
    return true;
}

// value with the given number of decimals.
std::string fixedText(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The per-demo report: every figure once, as a printed line and a JSON field.
struct Report {
    JsonObject* json;

    void figure(const char* label, const char* name, double value, int decimals, const std::string& note = "")
    {
        std::printf("  %-23s%10s %s\n", label, fixedText(value, decimals).c_str(), note.c_str());
        json->add(name, value);
    }

    void summary(const char* label, const char* name, const char* unit, const Summary& s, int decimals,
                 const std::string& note = "")
    {
        std::printf("  %-23s%10s %-7s (min %s, max %s%s)\n", label, fixedText(s.median, decimals).c_str(), unit,
                    fixedText(s.min, decimals).c_str(), fixedText(s.max, decimals).c_str(), note.c_str());
        const std::string base = name;
        json->add((base + "_median").c_str(), s.median);
        json->add((base + "_min").c_str(), s.min);
        json->add((base + "_max").c_str(), s.max);
    }
};

bool benchScene(Player& p, const SceneTable* scene, const BenchOptions& options, JsonObject* json)
{
    const int32_t keys = scene->keyCount;
    const long frames = framesPerRun(options, keys);

    std::vector<double> loadMs;
    for (int r = 0; r < options.runs; ++r) {
        double ms = 0;
        if (!loadTimed(p, scene, options, &ms))
            return false;
        loadMs.push_back(ms);
    }

    if (options.pngKey >= 0 && !savePng(p, scene, options))
        return false;

    const Counts counts = countFrames(p, keys, frames, options.msPerFrame);
    if (!p.renderer.error().empty()) {
        std::fprintf(stderr, "%s: %s\n", scene->program, p.renderer.error().c_str());
        return false;
    }
    if (counts.fanTriangles == 0 || counts.visibleTriangles == 0)
        std::fprintf(stderr, "%s: warning: no triangles counted\n",
                     scene->program);

    // Allocations are counted only while frames are being drawn.
    std::vector<int64_t> frameNs(static_cast<size_t>(frames));
    resetHeapCount();
    setHeapCounting(true);
    playFrames(p, keys, warmupFrames(options, keys), options.msPerFrame, [](long) {});
    setHeapCounting(false);
    std::vector<double> runNs;
    int64_t worstFrame = 0;
    for (int r = 0; r < options.runs; ++r) {
        setHeapCounting(true);
        bench_play_frames(&p, keys, frames, options.msPerFrame, frameNs.data());
        setHeapCounting(false);
        int64_t total = 0;
        for (int64_t ns : frameNs) {
            total += ns;
            worstFrame = std::max(worstFrame, ns);
        }
        runNs.push_back(static_cast<double>(total) / static_cast<double>(frames));
    }
    const long loopFrames = warmupFrames(options, keys) + frames * options.runs;

    const Summary ns = summarise(runNs);
    const Summary load = summarise(loadMs);
    const double counted = static_cast<double>(counts.frames);
    const double visible = static_cast<double>(counts.visibleTriangles) / counted;
    const double fan = static_cast<double>(counts.fanTriangles) / counted;
    const double pixels = static_cast<double>(counts.pixels) / counted;
    const double covered = static_cast<double>(counts.coveredPixels) / counted;
    const double spans = static_cast<double>(counts.spans) / counted;

    std::printf("%s: %ld frames per run (%ld keys), %d runs, clock step %u ms, %d x %d on %d threads, data %s\n",
                scene->program, frames, static_cast<long>(keys), options.runs, options.msPerFrame,
                static_cast<int>(p.renderer.width()), static_cast<int>(p.renderer.height()),
                static_cast<int>(p.renderer.threads()), options.dataDir.c_str());
    json->add("name", scene->program);
    json->add("keys", keys);
    json->add("frames_per_run", static_cast<double>(frames));
    json->add("runs", options.runs);
    json->add("ms_per_frame", options.msPerFrame);
    json->add("width", p.renderer.width());
    json->add("height", p.renderer.height());
    json->add("threads", p.renderer.threads());

    // Each figure is printed as a line and written to the JSON report under
    // its name; a summary gives NAME_median, NAME_min and NAME_max.
    Report report{json};
    report.summary("load", "load_ms", "ms", load, 2);
    report.summary("frames per second", "fps", "", {1e9 / ns.median, 1e9 / ns.max, 1e9 / ns.min}, 1);
    report.summary("ns per frame", "ns_per_frame", "", ns, 0,
                   "; slowest single frame " + std::to_string(worstFrame));
    json->add("ns_slowest_frame", static_cast<double>(worstFrame));
    report.figure("visible triangles", "visible_triangles_per_frame", visible, 1, "per frame");
    report.figure("fan triangles drawn", "fan_triangles_per_frame", fan, 1, "per frame");
    report.figure("pixels written", "pixels_per_frame", pixels, 1,
                  "per frame (" + fixedText(pixels / (static_cast<double>(p.renderer.width()) * p.renderer.height()), 2) +
                      " of the screen)");
    report.figure("pixels depth-tested", "pixels_tested_per_frame", covered, 1,
                  "per frame (" + fixedText(covered > 0 ? 100.0 * pixels / covered : 0.0, 0) + "% of them pass)");
    report.figure("spans", "spans_per_frame", spans, 1,
                  "per frame (" + fixedText(spans > 0 ? covered / spans : 0.0, 1) + " pixels each)");
    report.figure("ns per visible triangle", "ns_per_visible_triangle", visible > 0 ? ns.median / visible : 0.0, 1);
    report.figure("ns per drawn pixel", "ns_per_pixel", pixels > 0 ? ns.median / pixels : 0.0, 2);
    std::printf("  heap allocations in the frame loop: %" PRIu64 " (frees %" PRIu64 ") in %ld frames\n",
                heapAllocations(), heapFrees(), loopFrames);
    json->add("allocations_in_loop", static_cast<double>(heapAllocations()));
    json->add("frees_in_loop", static_cast<double>(heapFrees()));
    json->add("loop_frames", static_cast<double>(loopFrames));
    return true;
}

void usage()
{
    std::printf("usage: bench_scenes [options]\n%s", sharedUsage());
}

}  // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    for (int i = 1; i < argc; ++i) {
        const int shared = parseSharedOption(argc, argv, i, options);
        if (shared < 0)
            return 2;
        if (shared > 0)
            continue;
        usage();
        return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
    finishOptions(options, HALVANE_DATA_DIR);
    Renderer renderer(RendererOptions{options.width, options.height, options.threads});
    if (!renderer.error().empty()) {
        std::fprintf(stderr, "bench_scenes: %s\n", renderer.error().c_str());
        return 1;
    }

    // The counters must see a C and a C++ allocation, or their zero means nothing.
    installHeapCount();
    resetHeapCount();
    setHeapCounting(true);
    void* volatile block = std::malloc(16);
    std::free(block);
    void* volatile object = ::operator new(16);
    ::operator delete(object);
    setHeapCounting(false);
    if (heapAllocations() != 2) {
        std::fprintf(stderr, "bench_scenes: the allocation counters saw %" PRIu64 " of 2 test allocations\n",
                     heapAllocations());
        return 1;
    }

    std::printf("processor: %s, %d online\n", processorName().c_str(), processorCount());
    std::vector<JsonObject> demos;
    for (const SceneTable* scene : options.scenes) {
        Player player(renderer);
        JsonObject demo;
        if (!benchScene(player, scene, options, &demo))
            return 1;
        demos.push_back(demo);
    }

    if (!options.jsonPath.empty()) {
        JsonObject top;
        top.add("program", "bench_scenes");
        top.add("processor", processorName());
        top.add("processors", processorCount());
        top.addObjects("demos", demos);
        if (!writeTextFile(options.jsonPath, top.text() + "\n"))
            return 1;
    }
    return 0;
}
