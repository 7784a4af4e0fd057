// The demos in a web page: the C functions the page calls (index.html). A
// page makes one demo with halvane_create, gives it a frame size if it wants
// another than 320 x 240, loads a demo and plays, draws or times it. The
// scene files are in the module's file system under /data (preloaded).

#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "demo_scenes.h"
#include <3dengine/platform/headless.h>
#include <3dengine/platform/web.h>

using namespace halvane;

namespace {

struct WebDemo {
    const SceneTable* table = nullptr;  // the demo loaded, if any
    Scene scene;
    // The page has one thread.
    Renderer renderer{RendererOptions{kDefaultWidth, kDefaultHeight, 1}};
    WebHost host;       // the live loop
    Headless headless;  // frames at a fixed clock, as snapshot draws them
    std::string error;
};

// The demo as a program that has just started finds it: from key 0 on a
// black frame, so no frame drawn before shows through where temple_demo's
// frame is not cleared.
void freshStart(WebDemo& demo)
{
    demo.renderer.clearFrame();
    demo.renderer.key = 0;
}

void restartDemo(void* user)
{
    freshStart(*static_cast<WebDemo*>(user));
}

void stepDemo(void* user, const Shell& shell)
{
    WebDemo& demo = *static_cast<WebDemo*>(user);
    stepScene(demo.renderer, demo.scene, shell);
    if (!demo.renderer.error().empty()) {
        webStop(demo.host);
        std::fprintf(stderr, "%s: %s\n", demo.table->program, demo.renderer.error().c_str());
    }
}

bool loaded(WebDemo& demo)
{
    if (demo.table)
        return true;
    demo.error = "no demo loaded";
    return false;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE WebDemo* halvane_create()
{
    WebDemo* demo = new WebDemo;
    demo->host.user = demo;
    demo->host.start = restartDemo;
    demo->host.frame = stepDemo;
    return demo;
}

// The frame's size, each side kMinFrameSide to kMaxFrameSide. 1 on success; 0
// with halvane_error saying why.
EMSCRIPTEN_KEEPALIVE int halvane_set_size(WebDemo* demo, int width, int height)
{
    webStop(demo->host);
    if (!demo->renderer.setSize(width, height)) {
        demo->error = demo->renderer.error();
        return 0;
    }
    return 1;
}

EMSCRIPTEN_KEEPALIVE int halvane_width(WebDemo* demo)
{
    return demo->renderer.width();
}

EMSCRIPTEN_KEEPALIVE int halvane_height(WebDemo* demo)
{
    return demo->renderer.height();
}

// Loads temple_demo or tie_demo. 1 on success; 0 with halvane_error saying why.
EMSCRIPTEN_KEEPALIVE int halvane_load(WebDemo* demo, const char* program)
{
    webStop(demo->host);
    demo->table = nullptr;
    const SceneTable* table = findScene(program);
    if (!table) {
        demo->error = std::string("unknown demo ") + program + " (temple_demo or tie_demo)";
        return 0;
    }
    if (!loadScene(demo->scene, *table, &demo->error))
        return 0;
    demo->table = table;
    freshStart(*demo);
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* halvane_error(WebDemo* demo)
{
    return demo->error.c_str();
}

// Plays the demo live from key 0, a frame per animation frame; a key press or
// a click on the page stops and restarts it.
EMSCRIPTEN_KEEPALIVE int halvane_play(WebDemo* demo)
{
    if (!loaded(*demo))
        return 0;
    webToggleOnInput(demo->host);
    webStart(demo->host);
    return 1;
}

EMSCRIPTEN_KEEPALIVE int halvane_playing(WebDemo* demo)
{
    return demo->host.looping ? 1 : 0;
}

// Frames shown on the canvas so far (a double: JavaScript has no 64-bit int).
EMSCRIPTEN_KEEPALIVE double halvane_frames_shown(WebDemo* demo)
{
    return static_cast<double>(demo->host.framesShown);
}

// Draws keys 0..lastKey in order with the clock fixed at lightMs, as
// snapshot --key lastKey --light-ms lightMs does, and shows the last frame.
EMSCRIPTEN_KEEPALIVE int halvane_draw_keys(WebDemo* demo, int lastKey, uint32_t lightMs)
{
    if (!loaded(*demo))
        return 0;
    webStop(demo->host);
    const int32_t keys = demo->table->keyCount;
    if (lastKey < 0 || lastKey >= keys) {
        demo->error = std::string(demo->table->program) + " has keys 0 to " + std::to_string(keys - 1);
        return 0;
    }
    freshStart(*demo);
    const Shell shell = headlessShell(demo->headless);
    demo->headless.clock = lightMs;
    for (int32_t k = 0; k <= lastKey; ++k)
        drawSceneFrame(demo->renderer, demo->scene, k, shell);
    if (!demo->renderer.error().empty()) {
        demo->error = demo->renderer.error();
        return 0;
    }
    webShowFrame(demo->host, demo->headless.lastFrame.data(), demo->headless.width, demo->headless.height,
                 demo->headless.width);
    return 1;
}

// The RGB565 frame last drawn (halvane_width x halvane_height, top row first,
// rows packed).
EMSCRIPTEN_KEEPALIVE const uint16_t* halvane_frame(WebDemo* demo)
{
    return demo->renderer.pixels();
}

// Times frames as the native benchmark does: from key 0 with the clock at 0,
// stepped msPerFrame after each frame, presented into memory. A first pass
// over every key is not timed. Returns frames per second (0 when no demo is
// loaded) and shows the last frame.
EMSCRIPTEN_KEEPALIVE double halvane_bench(WebDemo* demo, int frames, uint32_t msPerFrame)
{
    if (!loaded(*demo) || frames <= 0)
        return 0.0;
    webStop(demo->host);
    const Shell shell = headlessShell(demo->headless);
    const int32_t keys = demo->table->keyCount;
    auto play = [&](int count) {
        demo->headless.clock = 0;
        for (int i = 0; i < count; ++i) {
            drawSceneFrame(demo->renderer, demo->scene, i % keys, shell);
            demo->headless.clock += msPerFrame;
        }
    };
    play(keys);
    const double start = emscripten_get_now();
    play(frames);
    const double ms = emscripten_get_now() - start;
    webShowFrame(demo->host, demo->headless.lastFrame.data(), demo->headless.width, demo->headless.height,
                 demo->headless.width);
    return ms > 0.0 ? frames * 1000.0 / ms : 0.0;
}

}  // extern "C"
