// A program in a window: what the window backends (SDL2 on Linux, Win32 on
// Windows) run. The backend opens a resizable window, starts a render thread
// that calls load once and then frame after frame until the window ends,
// shows each presented frame scaled to the window with its aspect kept (black
// bars beside or above and below it), and hands key, pointer and size events
// to the program.
#pragma once

#include <cstdint>

#include "3dengine/raster.h"
#include "3dengine/shell.h"

namespace halvane {

// Key codes: printable keys as their lower-case ASCII code, and these.
enum : int32_t {
    kKeyEscape = 27,
    kKeySpace = ' ',
    kKeyF11 = 0x10000 + 11,
    kKeyOther = 0x20000,  // any key not named here
};

struct WindowEvent {
    enum Type { KeyDown, PointerDown, PointerUp, PointerMove, Wheel, Resize } type;
    int32_t key;     // KeyDown: the key code
    // Pointer events: the position in pixels of the frame on show (0..width-1,
    // 0..height-1); a position over the black bars is clamped to the frame's edge.
    int32_t x, y;
    int32_t button;  // PointerDown/Up: 1 left, 2 middle, 3 right
    int32_t wheel;   // Wheel: notches, positive away from the user
    // Resize: the window's new client area in pixels (never 0: a minimised
    // window sends none). A program whose frame follows the window sets its
    // renderer to this size on the render thread.
    int32_t width, height;
};

enum class WindowAction { None, Quit, ToggleFullScreen };

struct WindowProgram {
    const char* name = "demo";           // names the program in messages
    const char* title = "Halvane Demo";  // window title
    // The window opens with a client area of this size, the size of the
    // frames the program is expected to present (any presented size is shown).
    int32_t width = kDefaultWidth;
    int32_t height = kDefaultHeight;
    void* user = nullptr;                // handed back to every call
    // Render thread, once: loads the scene. 1 to go on; 0 ends the program
    // with exit code 1 and error(user) on standard error.
    int (*load)(void* user) = nullptr;
    // Render thread: draws one frame and presents it through the shell.
    void (*frame)(void* user, const Shell& shell) = nullptr;
    // Render thread: why the program cannot go on, empty (or null) while it
    // can. Read after load and after every frame: a message then ends the
    // program with exit code 1 and the message on standard error.
    const char* (*error)(void* user) = nullptr;
    // Main thread: an event of the window; state it shares with the render
    // thread must be atomic. Null: any key press ends the program.
    WindowAction (*input)(void* user, const WindowEvent& event) = nullptr;
};

// Runs the program in a window until a key press (or the input handler), the
// window's close, or SIGINT or SIGTERM (where the backend has signals) ends
// it. The process exit code: 0 when ended so, 1 when no window could be
// opened, the render thread could not be started, memory ran out, or load or
// a frame failed (each with a message on standard error).
int runWindow(const WindowProgram& program);

}  // namespace halvane
