#include "3dengine/platform/headless.h"

#include <cstring>

namespace halvane {

namespace {

uint32_t headlessElapsed(void* user)
{
    return static_cast<Headless*>(user)->clock;
}

void headlessPresent(void* user, const uint16_t* pixels)
{
    Headless& h = *static_cast<Headless*>(user);
    std::memcpy(h.lastFrame, pixels, sizeof h.lastFrame);
    ++h.frames;
    if (h.onPresent)
        h.onPresent(pixels, h.onPresentUser);
}

}  // namespace

Shell headlessShell(Headless& h)
{
    Shell shell;
    shell.user = &h;
    shell.elapsedMs = headlessElapsed;
    shell.presentFrame = headlessPresent;
    shell.running = &h.running;
    return shell;
}

}  // namespace halvane
