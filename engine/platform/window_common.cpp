/*
 * Runs a program's load and frame callbacks until a shared flag is cleared or something fails, and
 * works out where a frame sits in the window. renderFrames hands the backend's callbacks and the
 * address of the running flag to each frame call through a Shell, and clears that flag itself at
 * the end. Failures become one printed line. fitFrame's view is what framePoint needs to turn
 * window positions back into frame pixels.
 */
#include "window_common.h"

#include <cstdio>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace halvane {

void reportFailure(const WindowProgram& program, const char* problem, const char* detail)
{
    // A fixed stack buffer, so reporting exhausted memory needs no allocation here; snprintf cuts
    // longer text to 767 characters.
    char line[768];
    std::snprintf(line, sizeof line, "%s: %s%s%s\n", program.name ? program.name : "demo", problem,
                  detail ? ": " : "", detail ? detail : "");
    std::fputs(line, stderr);
    std::fflush(stderr);
#if defined(_WIN32)
    OutputDebugStringA(line);
#endif
}

namespace {

// The program's own reason to stop, when it has one.
const char* programError(const WindowProgram& program)
{
    const char* error = program.error ? program.error(program.user) : nullptr;
    // An empty string counts as no error, just like null.
    return error && error[0] ? error : nullptr;
}

bool loadAndDraw(const WindowProgram& program, const Shell& shell, std::atomic<int>& running)
{
    if (program.load && !program.load(program.user)) {
        const char* error = programError(program);
        reportFailure(program, error ? error : "cannot be loaded");
        return false;
    }
    // Loading can return true and still leave an error, so it is checked before the first frame.
    if (const char* error = programError(program)) {
        reportFailure(program, error);
        return false;
    }
    // The flag is read between frames, so a stop request lets the current frame finish.
    while (running.load(std::memory_order_relaxed)) {
        program.frame(program.user, shell);
        if (const char* error = programError(program)) {
            reportFailure(program, error);
            return false;
        }
    }
    return true;
}

}  // namespace

bool renderFrames(const WindowProgram& program, uint32_t (*elapsedMs)(void*),
                  void (*presentFrame)(void*, const uint16_t*, int32_t, int32_t, int32_t),
                  std::atomic<int>& running)
{
    Shell shell;
    shell.elapsedMs = elapsedMs;
    shell.presentFrame = presentFrame;
    shell.running = &running;
    bool ok = false;
#if defined(__cpp_exceptions)
    // Nothing may leave the thread: memory running out while loading or
    // drawing ends the program with a message instead.
    try {
        ok = loadAndDraw(program, shell, running);
    } catch (const std::bad_alloc&) {
        reportFailure(program, "out of memory");
    }
#else
    ok = loadAndDraw(program, shell, running);
#endif
    // Cleared after failure too, so other holders of the flag see that drawing has ended.
    running = 0;
    return ok;
}

WindowAction defaultInput(const WindowProgram& program, const WindowEvent& event)
{
    if (program.input)
        return program.input(program.user, event);
    return event.type == WindowEvent::KeyDown ? WindowAction::Quit : WindowAction::None;
}

FrameView fitFrame(int32_t frameWidth, int32_t frameHeight, int32_t areaWidth, int32_t areaHeight)
{
    FrameView view;
    // The view stays all zero, which framePoint maps to pixel 0, 0.
    if (frameWidth <= 0 || frameHeight <= 0 || areaWidth <= 0 || areaHeight <= 0)
        return view;
    const int64_t fw = frameWidth, fh = frameHeight, aw = areaWidth, ah = areaHeight;
    // The area is relatively wider than the frame (bars left and right) or
    // not (bars above and below, or none); the other side rounded.
    if (aw * fh > ah * fw) {
        view.height = areaHeight;
        // For 320x200 in 1920x1080, 384000 > 345600, so the height is 1080, the width (345600 +
        // 100) / 200 = 1728 and x becomes 96.
        view.width = static_cast<int32_t>((ah * fw + fh / 2) / fh);
    } else {
        view.width = areaWidth;
        view.height = static_cast<int32_t>((aw * fh + fw / 2) / fw);
    }
    // Extreme aspects can round to 0: 1000x1 in 100x100 gives a height of 600 / 1000 = 0, raised
    // to 1.
    if (view.width < 1)
        view.width = 1;
    if (view.height < 1)
        view.height = 1;
    view.x = (areaWidth - view.width) / 2;
    view.y = (areaHeight - view.height) / 2;
    return view;
}

namespace {

int32_t frameCoordinate(int32_t at, int32_t viewStart, int32_t viewSize, int32_t frameSize)
{
    if (viewSize <= 0 || at < viewStart)
        return 0;
    // The product is taken in 64 bits to avoid overflow. With the view at 96, 1728 wide, and a 320
    // wide frame, position 1000 gives 904 * 320 / 1728 = 167; position 1824 gives 320, held to
    // 319.
    const int64_t scaled = static_cast<int64_t>(at - viewStart) * frameSize / viewSize;
    return scaled >= frameSize ? frameSize - 1 : static_cast<int32_t>(scaled);
}

}  // namespace

void framePoint(const FrameView& view, int32_t frameWidth, int32_t frameHeight, int32_t areaX, int32_t areaY,
                int32_t* x, int32_t* y)
{
    *x = frameCoordinate(areaX, view.x, view.width, frameWidth);
    *y = frameCoordinate(areaY, view.y, view.height, frameHeight);
}

}  // namespace halvane
