// The inverse-depth buffer of a frame: one signed 16-bit entry per pixel,
// laid out like the frame (entry y * width + x), plus a tail. Private to the
// engine: a renderer owns one.
#pragma once

#include <cstdint>

namespace halvane {

// Entries after the last pixel: the block depth test reads eight entries from
// a span's first pixel, up to seven past its end, which on the last row lie
// here.
constexpr int32_t kDepthTail = 64;

struct DepthBuffer {
    // Entry y * width + x holds the integer part of the nearest inverse depth
    // drawn at pixel (x, y) this frame; 0 is infinitely far. entries[-1] is a
    // permanent 0, read by the depth test of pixel (0, 0) as its left
    // neighbour. Null until allocDepthBuffer succeeds.
    int16_t* entries = nullptr;
    int32_t width = 0, height = 0;

    DepthBuffer() = default;
    ~DepthBuffer();
    DepthBuffer(const DepthBuffer&) = delete;
    DepthBuffer& operator=(const DepthBuffer&) = delete;
};

// Takes width * height + kDepthTail entries (and the guard in front) from the
// heap, contents not cleared; a buffer held before is released. 1 on success,
// 0 when the heap refuses (entries stays null).
int allocDepthBuffer(DepthBuffer& buffer, int32_t width, int32_t height);
// Sets every entry, the tail included, to 0; does nothing without a buffer.
void clearDepthBuffer(DepthBuffer& buffer);
void freeDepthBuffer(DepthBuffer& buffer);

}  // namespace halvane
