#include "headless.h"

#include <cstring>

#include "../shell.h"

std::atomic<int> g_running{0};

static uint32_t s_clock = 0;
static uint16_t s_lastFrame[320 * 240];
static uint64_t s_frames = 0;
static void (*s_hook)(const uint16_t*, void*) = nullptr;
static void* s_hookUser = nullptr;

uint32_t elapsedMs()
{
    return s_clock;
}

void presentFrame(const uint16_t* pixels)
{
    std::memcpy(s_lastFrame, pixels, sizeof s_lastFrame);
    ++s_frames;
    if (s_hook)
        s_hook(pixels, s_hookUser);
}

void headlessSetClock(uint32_t ms)
{
    s_clock = ms;
}

void headlessAdvanceClock(uint32_t ms)
{
    s_clock += ms;
}

const uint16_t* headlessLastFrame()
{
    return s_lastFrame;
}

uint64_t headlessFrameCount()
{
    return s_frames;
}

void headlessSetPresentHook(void (*fn)(const uint16_t*, void*), void* user)
{
    s_hook = fn;
    s_hookUser = user;
}
