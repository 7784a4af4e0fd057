// Long runs of both demos, headless: loads each scene, plays it for N frames
// through the programs' own frame loop, and reports the peak resident memory
// after 1,000 frames and at the end, and the heap allocations made inside the
// frame loop. Fails when the anonymous resident memory grew after frame 1,000
// or anything was allocated in the loop. The scene is released at the end, so
// that a build with AddressSanitizer reports whatever was not given back (leak
// check at exit).
//
//   soak [--frames N] [--data DIR]   (default 100,000 frames of each demo)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <3dengine/fileio.h>
#include "heap_count.h"
#include "demo_scenes.h"
#include <3dengine/platform/headless.h>
#include <3dengine/scene.h>

using namespace halvane;

namespace {

bool soak(const SceneTable* scene, long frames)
{
    Scene loaded;
    if (!loadScene(loaded, *scene)) {
        std::fprintf(stderr, "%s: %s\n", scene->program, loaded.error);
        return false;
    }
    static Headless headless;
    const Shell shell = headlessShell(headless);
    constexpr long kEarly = 1000;
    long earlyKb = -1;
    long earlyAnonKb = -1;
    headless.clock = 0;
    resetHeapCount();
    setHeapCounting(true);
    int32_t k = 0;
    for (long i = 0; i < frames; ++i) {
        drawSceneFrame(loaded, k, shell);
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
    std::printf("%s: %ld frames; peak resident memory %ld kB after %ld frames, %ld kB at the end "
                "(anonymous %ld kB, %ld kB); heap allocations in the frame loop: %" PRIu64 "\n",
                scene->program, frames, earlyKb, kEarly, endKb, earlyAnonKb, endAnonKb, allocations);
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
    const long stackPagesKb = 4L * renderThreads(loaded);
    if (frames > kEarly && endAnonKb - earlyAnonKb > stackPagesKb) {
        std::fprintf(stderr, "%s: the anonymous resident memory grew by %ld kB after frame %ld\n", scene->program,
                     endAnonKb - earlyAnonKb, kEarly);
        ok = false;
    } else if (frames > kEarly && endAnonKb != earlyAnonKb) {
        std::printf("%s: %ld kB of anonymous memory first touched after frame %ld (stack pages of %d drawing "
                    "threads; nothing allocated)\n",
                    scene->program, endAnonKb - earlyAnonKb, kEarly, renderThreads(loaded));
    } else if (frames > kEarly && endKb != earlyKb) {
        std::printf("%s: the peak grew by %ld kB of file pages (code read in), not by memory taken\n",
                    scene->program, endKb - earlyKb);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    long frames = 100000;
    const char* data = HALVANE_DATA_DIR;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            data = argv[++i];
        } else {
            std::fprintf(stderr, "usage: soak [--frames N] [--data DIR]\n");
            return 2;
        }
    }
    installHeapCount();
    setDataDirectory(data);
    bool ok = true;
    for (const SceneTable* scene : {&g_templeScene, &g_tieScene})
        ok = soak(scene, frames) && ok;
    return ok ? 0 : 1;
}
