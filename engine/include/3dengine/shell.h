// The shell contract: what the frame loop needs from whatever shows its
// frames (a window, a browser canvas, memory). Every platform backend fills
// one of these; the engine calls nothing of a backend's by name.
#pragma once

#include <atomic>
#include <cstdint>

namespace halvane {

struct Shell {
    void* user = nullptr;  // handed back to both calls
    // Milliseconds since the frame loop started, unsigned, wrapping.
    uint32_t (*elapsedMs)(void* user) = nullptr;
    // Shows a finished frame: width x height RGB565 pixels, top row first,
    // pixel (x, y) at pixels[y * stride + x]. The pixels are valid during the
    // call only.
    void (*presentFrame)(void* user, const uint16_t* pixels, int32_t width, int32_t height, int32_t stride) = nullptr;
    // Nonzero while frames may be drawn; the blocking loop tests it before every
    // frame. Written by the window's thread, read by the render thread. Null for
    // a host that drives frames itself and never stops a blocking loop.
    const std::atomic<int>* running = nullptr;
};

}  // namespace halvane
