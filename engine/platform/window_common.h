// What both window backends do alike: the display set-up before the window,
// failure messages, and the render thread's body.
#pragma once

#include <atomic>

#include "3dengine/platform/window.h"

namespace halvane {

// Builds the frame's bitmap header and channel tables and picks the display
// mode; false (with a message) when that fails.
bool startDisplay(const WindowProgram& program);
// One line on standard error (and, on Windows, to an attached debugger).
void reportFailure(const WindowProgram& program, const char* problem, const char* detail = nullptr);
// The render thread's body over the backend's clock and presentation: load,
// then frames while running stays set; running is cleared at the end. False
// when loading failed (reported already).
bool renderFrames(const WindowProgram& program, uint32_t (*elapsedMs)(void*),
                  void (*presentFrame)(void*, const uint16_t*), std::atomic<int>& running);
// The default input handler's rule: any key press ends the program.
WindowAction defaultInput(const WindowProgram& program, const WindowEvent& event);

}  // namespace halvane
