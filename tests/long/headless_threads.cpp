// The shell's two threads on the headless backend: a render thread runs the
// scene script (runScene, on a renderer made by the main thread) while the
// main thread waits for a number of frames and then clears the shell's
// running flag while the next frame is being drawn, as a key press does. The
// scene script must stop before the frame after that one and return 1.
// Built with ThreadSanitizer by scripts/tsan.sh; a plain run checks the
// stopping rule.
//
//   headless_threads [--frames N] [--data DIR] [--threads N]
//                    (default 300 frames of each demo, every hardware thread)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "demo_scenes.h"
#include <3dengine/platform/headless.h>
#include <3dengine/scene.h>

using namespace halvane;

namespace {

// Written by the render thread in the present hook, read by the main thread.
std::atomic<uint64_t> s_presented{0};

void onPresent(const uint16_t*, int32_t, int32_t, int32_t, void* user)
{
    // The clock (read by the frame loop for the light) belongs to the render
    // thread: it is only stepped here.
    static_cast<Headless*>(user)->clock += 20;
    s_presented.fetch_add(1, std::memory_order_release);
}

bool play(const SceneTable* scene, uint64_t frames, const SceneFiles& files, int32_t threads)
{
    s_presented = 0;
    Headless headless;
    headless.clock = 0;
    headless.onPresent = onPresent;
    headless.onPresentUser = &headless;
    // Set before the thread starts, as the backends do, so that a stop that
    // comes early is not overwritten by the thread's start.
    headless.running = 1;
    const Shell shell = headlessShell(headless);
    Renderer renderer(RendererOptions{kDefaultWidth, kDefaultHeight, threads});
    if (!renderer.error().empty()) {
        std::fprintf(stderr, "%s: %s\n", scene->program, renderer.error().c_str());
        return false;
    }
    Scene loaded;
    std::string error;
    int result = -1;
    std::thread render([&] { result = runScene(renderer, loaded, *scene, shell, &error, files); });

    // The frame after `frames` is under way once `frames` have been presented.
    while (s_presented.load(std::memory_order_acquire) < frames)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    headless.running = 0;
    const uint64_t atStop = s_presented.load(std::memory_order_acquire);
    render.join();
    const uint64_t total = s_presented.load();
    std::printf("%s: %llu frames on %d threads, stopped after frame %llu, %llu frame(s) after the stop, runScene gave %d\n",
                scene->program, static_cast<unsigned long long>(total), static_cast<int>(renderer.threads()),
                static_cast<unsigned long long>(atStop),
                static_cast<unsigned long long>(total - atStop), result);
    if (result != 1) {
        std::fprintf(stderr, "%s: %s\n", scene->program, result == 0 ? error.c_str() : "runScene did not return");
        return false;
    }
    // The frame being drawn when g_running was cleared is the last one.
    if (total - atStop > 1) {
        std::fprintf(stderr, "%s: %llu frames drawn after the stop\n", scene->program,
                     static_cast<unsigned long long>(total - atStop));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t frames = 300;
    SceneFiles files{HALVANE_DATA_DIR};
    int32_t threads = 0;
    // Every option takes a value.
    for (int i = 1; i < argc; i += 2) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool good = value != nullptr;
        if (good && std::strcmp(argv[i], "--frames") == 0) {
            char* end = nullptr;
            frames = std::strtoull(value, &end, 10);
            good = *value && !*end;
        } else if (good && std::strcmp(argv[i], "--data") == 0) {
            files.dataDirectory = value;
        } else if (good && std::strcmp(argv[i], "--threads") == 0) {
            good = parseRenderThreads(value, &threads);
        } else {
            good = false;
        }
        if (!good) {
            std::fprintf(stderr, "usage: headless_threads [--frames N] [--data DIR] [--threads N]\n");
            return 2;
        }
    }
    bool ok = true;
    for (const SceneTable* scene : {&g_templeScene, &g_tieScene})
        ok = play(scene, frames, files, threads) && ok;
    return ok ? 0 : 1;
}
