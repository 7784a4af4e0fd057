// What both window backends do alike: failure messages, the render thread's
// body, and where a frame goes in the window.
#pragma once

#include <atomic>
#include <cstdint>

#include "3dengine/platform/window.h"

namespace halvane {

// One line on standard error (and, on Windows, to an attached debugger):
// "name: problem" or "name: problem: detail".
void reportFailure(const WindowProgram& program, const char* problem, const char* detail = nullptr);

// The render thread's body over the backend's clock and presentation: load,
// then frames while running stays set; running is cleared at the end. False
// when loading or a frame failed or memory ran out (reported already).
bool renderFrames(const WindowProgram& program, uint32_t (*elapsedMs)(void*),
                  void (*presentFrame)(void*, const uint16_t*, int32_t, int32_t, int32_t),
                  std::atomic<int>& running);

// The default input handler's rule: any key press ends the program.
WindowAction defaultInput(const WindowProgram& program, const WindowEvent& event);

// Where a frame is shown in a window's client area: as large as fits with
// its aspect kept, centred; the rest of the area is black.
struct FrameView {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
FrameView fitFrame(int32_t frameWidth, int32_t frameHeight, int32_t areaWidth, int32_t areaHeight);
// A client-area position in pixels of the frame shown in view, clamped to
// the frame (0..frameWidth-1, 0..frameHeight-1).
void framePoint(const FrameView& view, int32_t frameWidth, int32_t frameHeight, int32_t areaX, int32_t areaY,
                int32_t* x, int32_t* y);

}  // namespace halvane
