#include "3dengine/platform/web.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include "3dengine/colour.h"

namespace halvane {

void rgb565ToRgba8888(const uint16_t* pixels, int count, uint8_t* rgba)
{
    for (int i = 0; i < count; ++i) {
        widenRGB565(pixels[i], rgba + 4 * i);
        rgba[4 * i + 3] = 255;
    }
}

// Puts width x height RGBA pixels on the canvas the selector names, which
// takes that size first when it has another. The canvas is looked up once;
// the view over the heap is made anew every time because a growing heap
// replaces its buffer.
EM_JS(void, webPutPixels, (const char* selector, const uint8_t* rgba, int width, int height), {
    const name = UTF8ToString(selector);
    Module.webContexts = Module.webContexts || {};
    let context = Module.webContexts[name];
    if (!context) {
        const canvas = document.querySelector(name);
        if (!canvas)
            throw new Error("no canvas " + name + " on the page");
        context = canvas.getContext("2d");
        Module.webContexts[name] = context;
    }
    const canvas = context.canvas;
    if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
    }
    const pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
    context.putImageData(new ImageData(pixels, width, height), 0, 0);
});

void webShowFrame(WebHost& host, const uint16_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    host.rgba.resize(rowBytes * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        rgb565ToRgba8888(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride), width,
                         host.rgba.data() + static_cast<size_t>(y) * rowBytes);
    webPutPixels(host.canvas, host.rgba.data(), width, height);
    ++host.framesShown;
}

namespace {

uint32_t webElapsed(void* user)
{
    const double ms = emscripten_get_now() - static_cast<WebHost*>(user)->originMs;
    // Whole milliseconds, wrapping as the native clocks do.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms > 0.0 ? ms : 0.0));
}

void webPresent(void* user, const uint16_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    webShowFrame(*static_cast<WebHost*>(user), pixels, width, height, stride);
}

EM_BOOL webAnimationFrame(double, void* user)
{
    WebHost& host = *static_cast<WebHost*>(user);
    if (!host.looping) {
        host.requested = false;
        return EM_FALSE;  // ends this loop; webStart registers a new one
    }
    host.frame(host.user, webShell(host));
    return EM_TRUE;
}

void webToggle(WebHost& host)
{
    if (host.looping)
        webStop(host);
    else
        webStart(host);
}

EM_BOOL webKeyDown(int, const EmscriptenKeyboardEvent* event, void* user)
{
    if (event->repeat)
        return EM_FALSE;
    webToggle(*static_cast<WebHost*>(user));
    return EM_FALSE;
}

EM_BOOL webClick(int, const EmscriptenMouseEvent*, void* user)
{
    webToggle(*static_cast<WebHost*>(user));
    return EM_FALSE;
}

}  // namespace

Shell webShell(WebHost& host)
{
    Shell shell;
    shell.user = &host;
    shell.elapsedMs = webElapsed;
    shell.presentFrame = webPresent;
    shell.running = &host.running;
    return shell;
}

void webStart(WebHost& host)
{
    host.originMs = emscripten_get_now();
    host.running = 1;
    host.looping = true;
    if (host.start)
        host.start(host.user);
    // A loop stopped since the last animation frame is still registered and
    // simply goes on; a second one would draw two frames per animation frame.
    if (!host.requested) {
        host.requested = true;
        emscripten_request_animation_frame_loop(webAnimationFrame, &host);
    }
}

void webStop(WebHost& host)
{
    host.looping = false;
    host.running = 0;
}

void webToggleOnInput(WebHost& host)
{
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, &host, EM_TRUE, webKeyDown);
    emscripten_set_click_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, &host, EM_TRUE, webClick);
}

}  // namespace halvane
