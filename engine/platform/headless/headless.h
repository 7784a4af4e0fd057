// The headless backend: frames are presented into memory and the clock is
// whatever the caller sets. Used by tests, tools and benchmarks.
#pragma once

#include <cstdint>

void headlessSetClock(uint32_t ms);
void headlessAdvanceClock(uint32_t ms);
// The last presented frame (320 x 240 RGB565), and how many frames were presented.
const uint16_t* headlessLastFrame();
uint64_t headlessFrameCount();
// Calls fn after each presented frame (null to stop); used to end a run after N frames.
void headlessSetPresentHook(void (*fn)(const uint16_t* pixels, void* user), void* user);
