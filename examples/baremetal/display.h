// The display a board port drives: the renderer hands it finished strips of
// the frame, and it hands each strip buffer back (Renderer::stripDone) once
// the panel has taken the pixels. A board's own file implements this; on
// the emulated boards, display_semihosting.cpp hashes the frame and writes
// it to the host as a PNG.
#pragma once

#include <cstdint>

#include <3dengine/renderer.h>

class Display {
public:
    // A panel of width x height pixels.
    Display(int32_t width, int32_t height);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // The renderer whose strip buffers the display hands back.
    void attach(halvane::Renderer* renderer) { renderer_ = renderer; }

    // Around each frame: key is what the frame shows (for the host's record).
    void beginFrame(int32_t key);
    void endFrame();

    // One strip of the frame, rows strip.y0 .. strip.y1 - 1, to the panel.
    void send(const halvane::Strip& strip);
    // Called while the renderer waits for a strip buffer: sleep until the
    // transfer's interrupt, say.
    void idle();

    // For the renderer's StripOptions.
    static void present(void* display, const halvane::Strip& strip) { static_cast<Display*>(display)->send(strip); }
    static void wait(void* display) { static_cast<Display*>(display)->idle(); }

    // Where the emulated display writes the next frame as a PNG (null: none).
    void writePng(const char* path) { pngPath_ = path; }

private:
    struct Output;
    halvane::Renderer* renderer_ = nullptr;
    int32_t width_, height_;
    int32_t key_ = 0;
    const char* pngPath_ = nullptr;
    Output* out_;
};
