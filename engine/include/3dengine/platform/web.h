// The browser backend: a WebAssembly program on a page's one thread. Frames
// are drawn on requestAnimationFrame, one per animation frame, and shown on a
// canvas; the clock is the browser's (performance.now) from the loop's start.
// A key press or a click on the page stops the loop, as a key press ends the
// native programs; the next one starts it afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "3dengine/shell.h"

namespace halvane {

struct WebHost {
    const char* canvas = "#screen";  // CSS selector of the canvas frames go to
    void* user = nullptr;            // handed back to both calls
    // Called when the loop starts, before its first frame (the clock reads 0).
    void (*start)(void* user) = nullptr;
    // Draws one frame and presents it through the shell.
    void (*frame)(void* user, const Shell& shell) = nullptr;

    // The loop's state.
    double originMs = 0.0;       // browser clock when elapsedMs read 0
    bool looping = false;        // frames wanted
    bool requested = false;      // an animation-frame loop is registered
    uint64_t framesShown = 0;
    std::vector<uint8_t> rgba;   // the canvas's copy of the last frame
    std::atomic<int> running{1};
};

// A shell over host (which must outlive it): the browser clock from the
// loop's start, frames shown on host.canvas.
Shell webShell(WebHost& host);
// Restarts the clock, calls host.start, then draws a frame every animation
// frame until webStop.
void webStart(WebHost& host);
void webStop(WebHost& host);
// From now on, a key press or a click anywhere on the page stops a running
// loop and starts a stopped one.
void webToggleOnInput(WebHost& host);
// Shows a width x height RGB565 frame (pixel (x, y) at pixels[y * stride + x])
// on host.canvas, which takes the frame's size: one canvas pixel a frame pixel.
void webShowFrame(WebHost& host, const uint16_t* pixels, int32_t width, int32_t height, int32_t stride);

// RGB565 to RGBA8888, each channel widened by bit replication (the top bits
// repeated below), alpha 255.
void rgb565ToRgba8888(const uint16_t* pixels, int count, uint8_t* rgba);

}  // namespace halvane
