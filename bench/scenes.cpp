// bench_scenes: plays the demo scenes headless and prints, for each demo, the
// load time, frames per second and time per frame, the visible triangles, fan
// triangles and pixels a frame draws, and the heap allocations made inside the
// frame loop. --soak N plays N frames and reports the peak resident memory.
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

#include "3dengine.h"
#include "demo_scenes.h"
#include "bench_common.h"
#include "platform/headless/headless.h"
#include "png_writer.h"

// ---------------------------------------------------------------------------
// Heap allocations: every allocation function of the C and C++ run-time
// libraries is replaced by one that counts while counting is switched on and
// then hands over to glibc's allocator.

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {
// The scene being played and the headless shell it is shown on.
Scene s_scene;
int s_threads = 0;  // --threads
Headless s_headless;
const Shell s_shell = headlessShell(s_headless);

bool s_countHeap = false;
uint64_t s_allocations = 0;
uint64_t s_frees = 0;

inline void noteAllocation()
{
    if (s_countHeap)
        ++s_allocations;
}

inline void noteFree(void* block)
{
    if (s_countHeap && block)
        ++s_frees;
}

void* newBlock(size_t size)
{
    noteAllocation();
    void* block = __libc_malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void* newAlignedBlock(size_t size, std::align_val_t alignment)
{
    noteAllocation();
    void* block = __libc_memalign(static_cast<size_t>(alignment), size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}
}  // namespace

extern "C" {
void* malloc(size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    noteAllocation();
    void* block = __libc_memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}

void free(void* block) noexcept
{
    noteFree(block);
    __libc_free(block);
}
}

void* operator new(size_t size) { return newBlock(size); }
void* operator new[](size_t size) { return newBlock(size); }
void* operator new(size_t size, std::align_val_t a) { return newAlignedBlock(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return newAlignedBlock(size, a); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc(size ? size : 1);
}
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_memalign(static_cast<size_t>(a), size ? size : 1);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_memalign(static_cast<size_t>(a), size ? size : 1);
}
void operator delete(void* p) noexcept { noteFree(p), __libc_free(p); }
void operator delete[](void* p) noexcept { noteFree(p), __libc_free(p); }
void operator delete(void* p, size_t) noexcept { noteFree(p), __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { noteFree(p), __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { noteFree(p), __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { noteFree(p), __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { noteFree(p), __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { noteFree(p), __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { noteFree(p), __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { noteFree(p), __libc_free(p); }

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
inline void playFrames(int32_t keyCount, long frames, uint32_t msPerFrame, AfterFrame afterFrame)
{
    s_headless.clock = 0;
    int32_t k = 0;
    for (long i = 0; i < frames; ++i) {
        drawSceneFrame(s_scene, k, s_shell);
        afterFrame(i);
        s_headless.clock += msPerFrame;
        if (++k == keyCount)
            k = 0;
    }
}

// The timed frames: the time of frame i goes to frameNs[i]. Kept out of line
// so that a profiler can collect exactly these frames (bench/callgrind.sh).
extern "C" __attribute__((noinline)) void bench_play_frames(int32_t keyCount, long frames,
                                                           uint32_t msPerFrame, int64_t* frameNs)
{
    Clock::time_point start = Clock::now();
    playFrames(keyCount, frames, msPerFrame, [&](long i) {
        const Clock::time_point end = Clock::now();
        frameNs[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
        start = end;
    });
}

// The counting pass over the frames of one timed run. The counts depend on the
// key alone, so when the run is made of whole passes over the keys one pass
// gives the same averages.
Counts countFrames(int32_t keyCount, long frames, uint32_t msPerFrame)
{
    const long counted = frames % keyCount == 0 ? keyCount : frames;
    RasterStats raster{};
    FrameStats stats;
    stats.raster = &raster;
    s_scene.stats = &stats;
    playFrames(keyCount, counted, msPerFrame, [](long) {});
    s_scene.stats = nullptr;
    Counts counts;
    counts.frames = counted;
    counts.visibleTriangles = stats.visibleFaces;
    counts.fanTriangles = raster.trianglesSetUp;
    counts.pixels = raster.pixelsWritten;
    counts.coveredPixels = raster.pixelsTested;
    counts.spans = raster.spans;
    return counts;
}

// Peak and current resident set size in kB from /proc/self/status.
long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    return -1;
}

// Starts a new peak: writing 5 to clear_refs resets the peak resident size.
void resetPeakRss()
{
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

bool loadTimed(const SceneTable* scene, double* ms)
{
    const Clock::time_point start = Clock::now();
    s_scene.threads = s_threads;
    const int ok = loadScene(s_scene, *scene);
    *ms = nanosecondsSince(start) / 1e6;
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", scene->program, s_scene.error);
        return false;
    }
    return true;
}

bool savePng(const SceneTable* scene, const BenchOptions& options)
{
    // Frames 0 to the key are drawn in order, as the program would draw them:
    // temple_demo keeps pixels of earlier frames that no object covers.
    playFrames(scene->keyCount, options.pngKey % scene->keyCount + 1, options.msPerFrame, [](long) {});
    std::vector<uint8_t> rgb(kScreenPixels * 3);
    rgb565ToRgb888(s_headless.lastFrame, kScreenPixels, rgb.data());
    const std::string path = options.pngDir + "/ours_" + scene->program + "_key" + std::to_string(options.pngKey) + ".png";
    std::string error;
    if (!writePng(path.c_str(), kScreenWidth, kScreenHeight, rgb.data(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::printf("%s: key %d saved to %s\n", scene->program, options.pngKey, path.c_str());
    return true;
}

bool benchScene(const SceneTable* scene, const BenchOptions& options, JsonObject* json)
{
    const int32_t keys = scene->keyCount;
    const long frames = framesPerRun(options, keys);

    std::vector<double> loadMs;
    for (int r = 0; r < options.runs; ++r) {
        double ms = 0;
        if (!loadTimed(scene, &ms))
            return false;
        loadMs.push_back(ms);
    }

    if (options.pngKey >= 0 && !savePng(scene, options))
        return false;

    const Counts counts = countFrames(keys, frames, options.msPerFrame);
    if (counts.fanTriangles == 0 || counts.visibleTriangles == 0)
        std::fprintf(stderr, "%s: warning: no triangles counted\n",
                     scene->program);

    // Allocations are counted only while frames are being drawn.
    std::vector<int64_t> frameNs(static_cast<size_t>(frames));
    s_allocations = s_frees = 0;
    s_countHeap = true;
    playFrames(keys, warmupFrames(options, keys), options.msPerFrame, [](long) {});
    s_countHeap = false;
    std::vector<double> runNs;
    int64_t worstFrame = 0;
    for (int r = 0; r < options.runs; ++r) {
        s_countHeap = true;
        bench_play_frames(keys, frames, options.msPerFrame, frameNs.data());
        s_countHeap = false;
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

    std::printf("%s: %ld frames per run (%ld keys), %d runs, clock step %u ms, data %s\n", scene->program, frames,
                static_cast<long>(keys), options.runs, options.msPerFrame, options.dataDir.c_str());
    std::printf("  load                   %10.2f ms      (min %.2f, max %.2f)\n", load.median, load.min, load.max);
    std::printf("  frames per second      %10.1f         (min %.1f, max %.1f)\n", 1e9 / ns.median, 1e9 / ns.max,
                1e9 / ns.min);
    std::printf("  ns per frame           %10.0f         (min %.0f, max %.0f; slowest single frame %" PRId64 ")\n",
                ns.median, ns.min, ns.max, worstFrame);
    std::printf("  visible triangles      %10.1f per frame\n", visible);
    std::printf("  fan triangles drawn    %10.1f per frame\n", fan);
    std::printf("  pixels written         %10.1f per frame (%.2f of the screen)\n", pixels, pixels / kScreenPixels);
    std::printf("  pixels depth-tested    %10.1f per frame (%.0f%% of them pass)\n", covered,
                covered > 0 ? 100.0 * pixels / covered : 0.0);
    std::printf("  spans                  %10.1f per frame (%.1f pixels each)\n", spans, spans > 0 ? covered / spans : 0.0);
    std::printf("  ns per visible triangle%10.1f\n", visible > 0 ? ns.median / visible : 0.0);
    std::printf("  ns per drawn pixel     %10.2f\n", pixels > 0 ? ns.median / pixels : 0.0);
    std::printf("  heap allocations in the frame loop: %" PRIu64 " (frees %" PRIu64 ") in %ld frames\n",
                s_allocations, s_frees, loopFrames);

    json->add("name", scene->program);
    json->add("keys", keys);
    json->add("frames_per_run", static_cast<double>(frames));
    json->add("runs", options.runs);
    json->add("ms_per_frame", options.msPerFrame);
    json->add("load_ms_median", load.median);
    json->add("load_ms_min", load.min);
    json->add("load_ms_max", load.max);
    json->add("fps_median", 1e9 / ns.median);
    json->add("fps_min", 1e9 / ns.max);
    json->add("fps_max", 1e9 / ns.min);
    json->add("ns_per_frame_median", ns.median);
    json->add("ns_per_frame_min", ns.min);
    json->add("ns_per_frame_max", ns.max);
    json->add("ns_slowest_frame", static_cast<double>(worstFrame));
    json->add("visible_triangles_per_frame", visible);
    json->add("fan_triangles_per_frame", fan);
    json->add("pixels_per_frame", pixels);
    json->add("pixels_tested_per_frame", covered);
    json->add("spans_per_frame", spans);
    json->add("ns_per_visible_triangle", visible > 0 ? ns.median / visible : 0.0);
    json->add("ns_per_pixel", pixels > 0 ? ns.median / pixels : 0.0);
    json->add("allocations_in_loop", static_cast<double>(s_allocations));
    json->add("frees_in_loop", static_cast<double>(s_frees));
    json->add("loop_frames", static_cast<double>(loopFrames));
    return true;
}

bool soakScene(const SceneTable* scene, const BenchOptions& options, long soakFrames, JsonObject* json)
{
    resetPeakRss();
    double loadMs = 0;
    if (!loadTimed(scene, &loadMs))
        return false;
    const long afterLoadKb = statusKb("VmHWM");
    constexpr long kEarly = 1000;
    long earlyKb = -1;
    s_allocations = s_frees = 0;
    s_countHeap = true;
    const Clock::time_point start = Clock::now();
    playFrames(scene->keyCount, soakFrames, options.msPerFrame, [&](long i) {
        if (i + 1 == kEarly) {
            s_countHeap = false;  // reading /proc allocates; not the engine's doing
            earlyKb = statusKb("VmHWM");
            s_countHeap = true;
        }
    });
    s_countHeap = false;
    const double seconds = nanosecondsSince(start) / 1e9;
    const long endKb = statusKb("VmHWM");
    const long rssKb = statusKb("VmRSS");
    std::printf("%s: soak of %ld frames in %.1f s; peak RSS %ld kB after loading, %s%s%ld kB at the end "
                "(current %ld kB); heap allocations in the loop %" PRIu64 ", frees %" PRIu64 "\n",
                scene->program, soakFrames, seconds, afterLoadKb, earlyKb >= 0 ? std::to_string(earlyKb).c_str() : "",
                earlyKb >= 0 ? " kB after 1,000 frames, " : "", endKb, rssKb, s_allocations, s_frees);
    json->add("name", scene->program);
    json->add("soak_frames", static_cast<double>(soakFrames));
    json->add("seconds", seconds);
    json->add("peak_rss_kb_after_load", static_cast<double>(afterLoadKb));
    json->add("peak_rss_kb_at_1000", static_cast<double>(earlyKb));
    json->add("peak_rss_kb_at_end", static_cast<double>(endKb));
    json->add("rss_kb_at_end", static_cast<double>(rssKb));
    json->add("allocations_in_loop", static_cast<double>(s_allocations));
    json->add("frees_in_loop", static_cast<double>(s_frees));
    return true;
}

void usage()
{
    std::printf("usage: bench_scenes [options]\n%s"
                "  --soak N        play N frames of each demo and report peak memory instead\n",
                sharedUsage());
}

}  // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    long soakFrames = 0;
    for (int i = 1; i < argc; ++i) {
        const int shared = parseSharedOption(argc, argv, i, options);
        if (shared < 0)
            return 2;
        if (shared > 0)
            continue;
        if (std::strcmp(argv[i], "--soak") == 0 && i + 1 < argc) {
            soakFrames = std::strtol(argv[++i], nullptr, 10);
            if (soakFrames < 1) {
                std::fprintf(stderr, "--soak needs a number of frames of at least 1\n");
                return 2;
            }
        } else {
            usage();
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    finishOptions(options, HALVANE_DATA_DIR);
    s_threads = options.threads;
    setDataDirectory(options.dataDir.c_str());

    // The counters must see a C and a C++ allocation, or their zero means nothing.
    s_allocations = 0;
    s_countHeap = true;
    void* volatile block = std::malloc(16);
    std::free(block);
    void* volatile object = ::operator new(16);
    ::operator delete(object);
    s_countHeap = false;
    if (s_allocations != 2) {
        std::fprintf(stderr, "bench_scenes: the allocation counters saw %" PRIu64 " of 2 test allocations\n",
                     s_allocations);
        return 1;
    }

    std::printf("processor: %s, %d online\n", processorName().c_str(), processorCount());
    std::vector<JsonObject> demos;
    for (const SceneTable* scene : options.scenes) {
        JsonObject demo;
        const bool ok = soakFrames > 0 ? soakScene(scene, options, soakFrames, &demo)
                                       : benchScene(scene, options, &demo);
        if (!ok)
            return 1;
        demos.push_back(demo);
    }

    if (!options.jsonPath.empty()) {
        JsonObject top;
        top.add("program", soakFrames > 0 ? "bench_scenes --soak" : "bench_scenes");
        top.add("processor", processorName());
        top.add("processors", processorCount());
        top.addObjects("demos", demos);
        if (!writeTextFile(options.jsonPath, top.text() + "\n"))
            return 1;
    }
    return 0;
}
