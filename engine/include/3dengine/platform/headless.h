// The headless backend: frames are presented into memory and the clock reads
// whatever the caller sets. For tests, tools, benchmarks and programs that
// draw frames without a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "3dengine/shell.h"

namespace halvane {

struct Headless {
    uint32_t clock = 0;                  // what elapsedMs reads
    uint64_t frames = 0;                 // frames presented
    // The last presented frame, rows packed (width pixels each), and its size.
    std::vector<uint16_t> lastFrame;
    int32_t width = 0, height = 0;
    std::atomic<int> running{1};         // the blocking loop's stop flag
    // Called after each presented frame (may clear running to end a run).
    void (*onPresent)(const uint16_t* pixels, int32_t width, int32_t height, int32_t stride, void* user) = nullptr;
    void* onPresentUser = nullptr;
};

// A shell over h (which must outlive it).
Shell headlessShell(Headless& h);

}  // namespace halvane
