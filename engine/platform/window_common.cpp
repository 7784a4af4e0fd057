#include "window_common.h"

#include <cstdio>

#include "3dengine/colour.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace halvane {

void reportFailure(const WindowProgram& program, const char* problem, const char* detail)
{
    char line[768];
    std::snprintf(line, sizeof line, "%s: %s%s%s\n", program.name ? program.name : "demo", problem,
                  detail ? ": " : "", detail ? detail : "");
    std::fputs(line, stderr);
    std::fflush(stderr);
#if defined(_WIN32)
    OutputDebugStringA(line);
#endif
}

bool startDisplay(const WindowProgram& program)
{
    if (!initDisplay()) {
        reportFailure(program, "the display header cannot be allocated");
        return false;
    }
    return chooseDisplayMode() != 0;
}

bool renderFrames(const WindowProgram& program, uint32_t (*elapsedMs)(void*),
                  void (*presentFrame)(void*, const uint16_t*), std::atomic<int>& running)
{
    Shell shell;
    shell.elapsedMs = elapsedMs;
    shell.presentFrame = presentFrame;
    shell.running = &running;
    bool loaded = true;
    if (program.load && !program.load(program.user)) {
        const char* error = program.error ? program.error(program.user) : nullptr;
        reportFailure(program, error && error[0] ? error : "cannot be loaded");
        loaded = false;
    }
    while (loaded && running.load(std::memory_order_relaxed))
        program.frame(program.user, shell);
    running = 0;
    return loaded;
}

WindowAction defaultInput(const WindowProgram& program, const WindowEvent& event)
{
    if (program.input)
        return program.input(program.user, event);
    return event.type == WindowEvent::KeyDown ? WindowAction::Quit : WindowAction::None;
}

}  // namespace halvane
