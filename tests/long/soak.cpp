// Long runs of both demos, headless: loads each scene, plays it for N frames
// through the programs' own frame loop on a renderer of its own, and reports
// the peak resident memory after 1,000 frames and at the end, and the heap
// allocations made inside the frame loop. The renderer makes what it keeps
// for a scene (its placements, chunks and the drawing threads' bands) at the
// scene's first frame; every frame after that must take nothing. Fails when
// the anonymous resident memory grew after frame 1,000 or anything was
// allocated in the loop. The scene and the renderer are released at the end,
// so that a build with AddressSanitizer reports whatever was not given back
// (leak check at exit).
//
//   soak [--frames N] [--data DIR] [--threads N] [--size WxH]
//        (default 100,000 frames of each demo, every hardware thread, 320x240)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "heap_count.h"
#include "demo_scenes.h"
#include <3dengine/platform/headless.h>
#include <3dengine/scene.h>

using namespace halvane;

namespace {

struct Settings {
    long frames = 100000;
    SceneFiles files{HALVANE_DATA_DIR};
    RendererOptions renderer;
};

bool soak(const SceneTable* scene, const Settings& settings)
{
    const long frames = settings.frames;
    Scene loaded;
    std::string error;
    if (!loadScene(loaded, *scene, &error, settings.files)) {
        std::fprintf(stderr, "%s: %s\n", scene->program, error.c_str());
        return false;
    }
    Renderer renderer(settings.renderer);
    if (!renderer.error().empty()) {
        std::fprintf(stderr, "%s: %s\n", scene->program, renderer.error().c_str());
        return false;
    }
    Headless headless;
    const Shell shell = headlessShell(headless);
    constexpr long kEarly = 1000;
    long earlyKb = -1;
    long earlyAnonKb = -1;
    headless.clock = 0;
    // The first frame, uncounted: the renderer takes what it keeps for the scene.
    drawSceneFrame(renderer, loaded, 0, shell);
    if (!renderer.error().empty()) {
        std::fprintf(stderr, "%s: %s\n", scene->program, renderer.error().c_str());
        return false;
    }
    resetHeapCount();
    setHeapCounting(true);
    int32_t k = 0;
    for (long i = 0; i < frames; ++i) {
        drawSceneFrame(renderer, loaded, k, shell);
        headless.clock += 20;
        if (++k == scene->keyCount)
            k = 0;
        if (i + 1 == kEarly) {
            setHeapCounting(false);  // reading /proc is not the frame loop's doing
            earlyKb = statusKb("VmHWM");
            earlyAnonKb = statusKb("RssAnon");
            setHeapCounting(true);
        }
    }
    setHeapCounting(false);
    const uint64_t allocations = heapAllocations();
    const long endKb = statusKb("VmHWM");
    const long endAnonKb = statusKb("RssAnon");
    std::printf("%s: %ld frames of %d x %d on %d threads; peak resident memory %ld kB after %ld frames, %ld kB at the end "
                "(anonymous %ld kB, %ld kB); heap allocations in the frame loop: %" PRIu64 "\n",
                scene->program, frames, static_cast<int>(renderer.width()), static_cast<int>(renderer.height()),
                static_cast<int>(renderer.threads()), earlyKb, kEarly, endKb, earlyAnonKb, endAnonKb, allocations);
    bool ok = true;
    if (allocations != 0) {
        std::fprintf(stderr, "%s: the frame loop allocated\n", scene->program);
        ok = false;
    }
    // Anonymous memory (heap, stack, buffers) must not grow once the scene
    // runs. With nothing allocated in the loop, what may still appear late is
    // a page of a drawing thread's stack that a path first taken late reaches
    // (one page per thread at most); anything beyond that is memory taken.
    // The peak also counts the program's own code, whose pages are read in
    // when first run: a path first taken late adds a page without any memory
    // being taken.
    const long stackPagesKb = 4L * renderer.threads();
    if (frames > kEarly && endAnonKb - earlyAnonKb > stackPagesKb) {
        std::fprintf(stderr, "%s: the anonymous resident memory grew by %ld kB after frame %ld\n", scene->program,
                     endAnonKb - earlyAnonKb, kEarly);
        ok = false;
    } else if (frames > kEarly && endAnonKb != earlyAnonKb) {
        std::printf("%s: %ld kB of anonymous memory first touched after frame %ld (stack pages of %d drawing "
                    "threads; nothing allocated)\n",
                    scene->program, endAnonKb - earlyAnonKb, kEarly, static_cast<int>(renderer.threads()));
    } else if (frames > kEarly && endKb != earlyKb) {
        std::printf("%s: the peak grew by %ld kB of file pages (code read in), not by memory taken\n",
                    scene->program, endKb - earlyKb);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    // Every option takes a value.
    for (int i = 1; i < argc; i += 2) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool good = value != nullptr;
        if (good && std::strcmp(argv[i], "--frames") == 0) {
            char* end = nullptr;
            settings.frames = std::strtol(value, &end, 10);
            good = *value && !*end && settings.frames >= 1;
        } else if (good && std::strcmp(argv[i], "--data") == 0) {
            settings.files.dataDirectory = value;
        } else if (good && std::strcmp(argv[i], "--threads") == 0) {
            good = parseRenderThreads(value, &settings.renderer.threads);
        } else if (good && std::strcmp(argv[i], "--size") == 0) {
            good = parseFrameSize(value, &settings.renderer.width, &settings.renderer.height);
        } else {
            good = false;
        }
        if (!good) {
            std::fprintf(stderr, "usage: soak [--frames N] [--data DIR] [--threads N] [--size WxH]\n");
            return 2;
        }
    }
    installHeapCount();
    bool ok = true;
    for (const SceneTable* scene : {&g_templeScene, &g_tieScene})
        ok = soak(scene, settings) && ok;
    return ok ? 0 : 1;
}
