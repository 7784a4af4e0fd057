/*
 * Connects a Headless to the frame loop through a Shell of plain function pointers, whose user
 * pointer leads each callback back to that object. Time is read from its clock field, and a
 * presented frame is copied into its lastFrame.
 */
#include "3dengine/platform/headless.h"

#include <cstring>

namespace halvane {

namespace {

uint32_t headlessElapsed(void* user)
{
    return static_cast<Headless*>(user)->clock;
}

void headlessPresent(void* user, const uint16_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    Headless& h = *static_cast<Headless*>(user);
    // The same size as the last frame takes no allocation.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (h.lastFrame.size() != count)
        h.lastFrame.assign(count, 0);
    // Strides count pixels. With width 320 and stride 322, row 2 is read from pixel 644 and stored
    // at 640, so lastFrame has no padding.
    if (stride == width)
        std::memcpy(h.lastFrame.data(), pixels, count * sizeof(uint16_t));
    else
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(h.lastFrame.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                        pixels + static_cast<size_t>(y) * static_cast<size_t>(stride),
                        static_cast<size_t>(width) * sizeof(uint16_t));
    h.width = width;
    h.height = height;
    ++h.frames;
    // Called last, so the hook already sees the new copy and count.
    if (h.onPresent)
        h.onPresent(pixels, width, height, stride, h.onPresentUser);
}

}  // namespace

// The shell points into h, which must outlive it and stay in place.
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
