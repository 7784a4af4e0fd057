// A program in a window: what the window backends (SDL2 on Linux, Win32 on
// Windows) run. The backend opens the window, starts a render thread that
// calls load once and then frame after frame until the window ends, shows
// each presented frame, and hands key and pointer events to the program.
#pragma once

#include <cstdint>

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
    enum Type { KeyDown, PointerDown, PointerUp, PointerMove, Wheel } type;
    int32_t key;     // KeyDown: the key code
    int32_t x, y;    // pointer events: position in frame pixels (0..width-1, 0..height-1)
    int32_t button;  // PointerDown/Up: 1 left, 2 middle, 3 right
    int32_t wheel;   // Wheel: notches, positive away from the user
};

enum class WindowAction { None, Quit, ToggleFullScreen };

struct WindowProgram {
    const char* name = "demo";           // names the program in messages
    const char* title = "Halvane Demo";  // window title
    void* user = nullptr;                // handed back to every call
    // Render thread, once: loads the scene. 1 to go on; 0 ends the program
    // with exit code 1 and error(user) on standard error.
    int (*load)(void* user) = nullptr;
    // Render thread: draws one frame and presents it through the shell.
    void (*frame)(void* user, const Shell& shell) = nullptr;
    const char* (*error)(void* user) = nullptr;
    // Main thread: an event of the window; state it shares with the render
    // thread must be atomic. Null: any key press ends the program.
    WindowAction (*input)(void* user, const WindowEvent& event) = nullptr;
};

// Runs the program in a window until a key press (or the input handler) or
// the window's close ends it. The process exit code: 0 when ended by the user
// or by the program's own end, 1 when loading failed or no window could be
// opened.
int runWindow(const WindowProgram& program);

}  // namespace halvane
