#include "demo_app.h"

#include "platform/window.h"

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
    WindowProgram program;
    program.name = table.program;
    program.user = &demo;
    program.load = loadDemo;
    program.frame = drawDemoFrame;
    program.error = demoError;
    return runWindow(program);
}
