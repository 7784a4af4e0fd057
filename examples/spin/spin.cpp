// spin: the cube of first_frame turning in a window until Esc.
//
// A window backend (3dengine::sdl here) owns the window and a render thread.
// The program gives it three calls: load (once, on the render thread), frame
// (draw one frame and present it through the shell) and input (key and
// pointer events, on the window's thread).
#include <cstdio>

#include <3dengine/3dengine.h>
#include <3dengine/platform/window.h>

#include "../common/cube.h"

using namespace halvane;

namespace {

// The renderer (a 320 x 240 frame) and the cube. Renderer::render draws on
// the thread that calls it, so the renderer takes no drawing threads.
struct Spin {
    Renderer renderer{RendererOptions{kDefaultWidth, kDefaultHeight, 1}};
    Object3D cube;
};

int load(void* user)
{
    Spin& spin = *static_cast<Spin*>(user);
    if (!spin.renderer.error().empty()) {
        spin.cube.error = spin.renderer.error();
        return 0;
    }
    if (!makeCube(spin.cube, 1.5f))
        return 0;
    spin.renderer.camera().setPosition(4.0f, -6.0f, 3.5f);
    spin.renderer.camera().setTarget(0.0f, 0.0f, 0.0f);
    return 1;
}

void frame(void* user, const Shell& shell)
{
    Spin& spin = *static_cast<Spin*>(user);
    // The turn follows the clock: a quarter turn a second about world z.
    const float angle = static_cast<float>(shell.elapsedMs(shell.user) % 4000u) * (6.2831853f / 4000.0f);
    const ObjectKey key = turnedKey(angle, {0.0f, 0.0f, 0.0f});

    // The cube does not cover the frame: clear both buffers every frame.
    Renderer& r = spin.renderer;
    r.clearFrame();
    r.clearDepthBuffer();
    spin.cube.place(key, key.position);
    Vec3 light = {-0.3f, 0.5f, -0.8f};
    vecNormalize(&light);
    r.render(spin.cube, light);
    shell.presentFrame(shell.user, r.pixels(), r.width(), r.height(), r.stride());
}

const char* error(void* user)
{
    return static_cast<Spin*>(user)->cube.error.c_str();
}

// Only Esc ends the program; the window's close box always does.
WindowAction input(void*, const WindowEvent& event)
{
    return event.type == WindowEvent::KeyDown && event.key == kKeyEscape ? WindowAction::Quit
                                                                         : WindowAction::None;
}

}  // namespace

int main()
{
    static Spin spin;  // outlives the render thread
    WindowProgram program;
    program.name = "spin";
    program.title = "spin";
    program.user = &spin;
    program.load = load;
    program.frame = frame;
    program.error = error;
    program.input = input;
    return runWindow(program);
}
