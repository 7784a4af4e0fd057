#include "demo_app.h"

#include <cstdio>
#include <cstdlib>

#include <3dengine/platform/window.h>

using namespace halvane;

namespace {

struct Demo {
    const SceneTable* table;
    Scene scene;
};

int loadDemo(void* user)
{
    Demo& demo = *static_cast<Demo*>(user);
    return loadScene(demo.scene, *demo.table);
}

void drawDemoFrame(void* user, const Shell& shell)
{
    stepScene(static_cast<Demo*>(user)->scene, shell);
}

const char* demoError(void* user)
{
    return static_cast<Demo*>(user)->scene.error;
}

}  // namespace

int runDemo(const SceneTable& table)
{
    // Static: the scene stays put until the process ends, and the window
    // backend waits for the render thread before runWindow returns.
    static Demo demo;
    demo.table = &table;
    // The demos take no command line: HALVANE_THREADS sets the drawing
    // threads (0 or unset: every hardware thread).
    if (const char* threads = std::getenv("HALVANE_THREADS")) {
        if (!parseRenderThreads(threads, &demo.scene.threads)) {
            std::fprintf(stderr, "%s: HALVANE_THREADS='%s' is not a thread count from 0 to %d\n", table.program,
                         threads, kMaxRenderThreads);
            return 2;
        }
    }
    WindowProgram program;
    program.name = table.program;
    program.user = &demo;
    program.load = loadDemo;
    program.frame = drawDemoFrame;
    program.error = demoError;
    return runWindow(program);
}
