// The small contract that every platform backend (Win32, SDL2, headless)
// implements for the frame loop.
#pragma once

#include <atomic>
#include <cstdint>

// Nonzero while frames may be drawn; tested by the frame loop before every frame.
extern std::atomic<int> g_running;

// Milliseconds since the render thread started, unsigned, wrapping.
uint32_t elapsedMs();

// Shows a finished 320x240 RGB565 frame (top row first).
void presentFrame(const uint16_t* pixels);
