// The SDL2 backend: the program's window and event loop on the main thread, the
// render thread that draws the program's frames, the presentation of finished
// frames and the millisecond clock.
//
// SDL's renderer may only be used from the thread that created it, so the
// render thread does not draw into the window itself: presentFrame copies the
// finished frame into a hand-over buffer and posts an event; the main thread
// uploads it into an RGB565 streaming texture (the frame's own format, so there
// is no conversion pass of ours) and presents it with vertical sync.
#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "3dengine/colour.h"
#include "3dengine/raster.h"
#include "../window_common.h"

namespace halvane {

// Shared between the main thread and the render thread; std::atomic, so that a
// value written on one thread is always read whole on the other.
static std::atomic<int> g_running{0};
// False once the window has ended: presentFrame then shows nothing.
static std::atomic<bool> g_presenting{false};
// Set by the render thread when the scene could not be loaded.
static std::atomic<bool> g_sceneFailed{false};

// The hand-over of finished frames. g_handOverFrame and g_framePending are
// guarded by g_handOverLock.
static std::mutex g_handOverLock;
static std::condition_variable g_frameTaken;
static uint16_t g_handOverFrame[kScreenPixels];
static bool g_framePending = false;

// Events of the render thread: a frame is ready; the scene script has returned.
static uint32_t g_frameEvent = 0;
static uint32_t g_closeEvent = 0;

// Render thread only.
static uint32_t g_startTicks = 0;
static const WindowProgram* g_program = nullptr;

// Main thread only.
static SDL_Window* g_window = nullptr;
static SDL_Renderer* g_renderer = nullptr;
static SDL_Texture* g_texture = nullptr;

static uint32_t elapsedMs(void*)
{
    return SDL_GetTicks() - g_startTicks;  // unsigned: wraps after 2^32 ms
}

static void presentFrame(void*, const uint16_t* pixels)
{
    std::unique_lock<std::mutex> lock(g_handOverLock);
    if (!g_presenting)
        return;
    std::memcpy(g_handOverFrame, pixels, sizeof g_handOverFrame);
    g_framePending = true;
    SDL_Event event = {};
    event.type = g_frameEvent;
    if (SDL_PushEvent(&event) <= 0) {
        g_framePending = false;  // the queue is full: this frame is not shown
        return;
    }
    // Wait until the main thread has taken the frame, so drawing keeps pace with
    // presentation (the display's refresh where it has one). The window's end
    // releases the wait.
    g_frameTaken.wait(lock, [] { return !g_framePending || !g_presenting; });
}

// Main thread: shows the texture, unscaled at the top-left corner in mode 0,
// stretched over the whole window in modes 1 and 2, on black.
static void showTexture()
{
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    if (g_displayMode != 0) {
        SDL_RenderCopy(g_renderer, g_texture, nullptr, nullptr);
    } else {
        const SDL_Rect topLeft = {0, 0, kScreenWidth, kScreenHeight};
        SDL_RenderCopy(g_renderer, g_texture, nullptr, &topLeft);
    }
    SDL_RenderPresent(g_renderer);
}

// Main thread: takes the pending frame, if any, and shows it.
static void showPendingFrame()
{
    {
        std::lock_guard<std::mutex> lock(g_handOverLock);
        if (!g_framePending)
            return;
        SDL_UpdateTexture(g_texture, nullptr, g_handOverFrame, kScreenWidth * sizeof(uint16_t));
        g_framePending = false;
    }
    g_frameTaken.notify_one();
    showTexture();
}

// Main thread: the window has ended; nothing more is shown and the render
// thread stops before its next frame.
static void endPresentation()
{
    g_running = 0;
    {
        std::lock_guard<std::mutex> lock(g_handOverLock);
        g_presenting = false;
    }
    g_frameTaken.notify_one();
}

static int SDLCALL renderThreadMain(void*)
{
    // g_running was set to 1 before this thread was started (see runWindow).
    g_startTicks = SDL_GetTicks();
    if (!renderFrames(*g_program, elapsedMs, presentFrame, g_running))
        g_sceneFailed = true;
    SDL_Event event = {};
    event.type = g_closeEvent;  // the window closes as if by its close box
    SDL_PushEvent(&event);
    return 0;
}

static bool createWindow()
{
    // Created hidden and shown once the renderer is there: a renderer may
    // replace the window it is given, and the window is mapped only once.
    uint32_t flags = SDL_WINDOW_HIDDEN;
    int width = kScreenWidth, height = kScreenHeight;
    if (g_displayMode == 1) {
        flags |= SDL_WINDOW_RESIZABLE;
    } else if (g_displayMode == 2) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP;
        SDL_DisplayMode desktop;
        if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
            width = desktop.w;
            height = desktop.h;
        }
    }
    g_window = SDL_CreateWindow(g_program->title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                width, height, flags);
    if (!g_window)
        return false;
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!g_renderer)
        return false;
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                                  kScreenWidth, kScreenHeight);
    if (!g_texture)
        return false;
    SDL_ShowWindow(g_window);
    // Black until the first frame arrives.
    static const uint16_t black[kScreenPixels] = {};
    SDL_UpdateTexture(g_texture, nullptr, black, kScreenWidth * sizeof(uint16_t));
    showTexture();
    return true;
}

static void destroyWindow()
{
    if (g_texture)
        SDL_DestroyTexture(g_texture);
    if (g_renderer)
        SDL_DestroyRenderer(g_renderer);
    if (g_window)
        SDL_DestroyWindow(g_window);
    g_texture = nullptr;
    g_renderer = nullptr;
    g_window = nullptr;
}

// Keys that Windows reports as system keys (Alt held, or F10) keep their usual
// meaning for the desktop and never reach the program.
static bool isSystemKey(const SDL_KeyboardEvent& key)
{
    if (key.keysym.mod & KMOD_ALT)
        return true;
    SDL_Keycode code = key.keysym.sym;
    return code == SDLK_F10 || code == SDLK_LALT || code == SDLK_RALT;
}

static int32_t keyCode(SDL_Keycode code)
{
    if (code == SDLK_ESCAPE)
        return kKeyEscape;
    if (code == SDLK_F11)
        return kKeyF11;
    if (code >= 32 && code < 127)
        return code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code;
    return kKeyOther;
}

// A window position in frame pixels: one to one in mode 0, scaled otherwise.
static void framePosition(int wx, int wy, int32_t* x, int32_t* y)
{
    int w = kScreenWidth, h = kScreenHeight;
    if (g_displayMode != 0)
        SDL_GetRendererOutputSize(g_renderer, &w, &h);
    *x = w > 0 ? static_cast<int32_t>(static_cast<int64_t>(wx) * kScreenWidth / w) : wx;
    *y = h > 0 ? static_cast<int32_t>(static_cast<int64_t>(wy) * kScreenHeight / h) : wy;
}

// The program's event, if the SDL event makes one.
static bool windowEvent(const SDL_Event& e, WindowEvent* out)
{
    *out = {};
    switch (e.type) {
    case SDL_KEYDOWN:
        if (isSystemKey(e.key))
            return false;
        out->type = WindowEvent::KeyDown;
        out->key = keyCode(e.key.keysym.sym);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out->type = e.type == SDL_MOUSEBUTTONDOWN ? WindowEvent::PointerDown : WindowEvent::PointerUp;
        out->button = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_MIDDLE ? 2 : 3;
        framePosition(e.button.x, e.button.y, &out->x, &out->y);
        return true;
    case SDL_MOUSEMOTION:
        out->type = WindowEvent::PointerMove;
        framePosition(e.motion.x, e.motion.y, &out->x, &out->y);
        return true;
    case SDL_MOUSEWHEEL:
        out->type = WindowEvent::Wheel;
        out->wheel = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        return out->wheel != 0;
    default:
        return false;
    }
}

// Between the unscaled window and the scaled full screen.
static void toggleFullScreen()
{
    const bool full = g_displayMode == 2;
    if (SDL_SetWindowFullscreen(g_window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        return;
    g_displayMode = full ? 0 : 2;
    if (full)
        SDL_SetWindowSize(g_window, kScreenWidth, kScreenHeight);
    showTexture();
}

// Without a display SDL falls back to drivers whose windows nobody sees and
// which take no key press, so the program could never be ended. Those count
// only when asked for by name (SDL_VIDEODRIVER).
static bool hasVisibleWindows()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver)
        return false;
    if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0)
        return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return asked && std::strcmp(asked, driver) == 0;
}

int runWindow(const WindowProgram& program)
{
    g_program = &program;
    if (!startDisplay(program))
        return 1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        reportFailure(program, "the display cannot be opened", SDL_GetError());
        return 1;
    }
    if (!hasVisibleWindows()) {
        reportFailure(program, "the display cannot be opened", "no display (set DISPLAY or WAYLAND_DISPLAY)");
        SDL_Quit();
        return 1;
    }
    g_frameEvent = SDL_RegisterEvents(2);
    g_closeEvent = g_frameEvent + 1;
    if (g_frameEvent == static_cast<uint32_t>(-1) || !createWindow()) {
        reportFailure(program, "the window cannot be created", SDL_GetError());
        destroyWindow();
        SDL_Quit();
        return 1;
    }

    // Set here rather than on the render thread, so that a key press arriving
    // before the thread gets to run cannot be overwritten by its start.
    g_running = 1;
    g_presenting = true;
    SDL_Thread* renderThread =
        SDL_CreateThreadWithStackSize(renderThreadMain, "render", 0x100000, nullptr);

    // The main thread sleeps in SDL_WaitEvent between events, so it takes no
    // processor time from the render thread.
    bool ended = false, lost = false;
    SDL_Event event;
    while (!ended) {
        if (!SDL_WaitEvent(&event)) {
            reportFailure(program, "waiting for window events failed", SDL_GetError());
            lost = true;
            break;
        }
        if (event.type == g_frameEvent) {
            showPendingFrame();
        } else if (event.type == g_closeEvent || event.type == SDL_QUIT) {
            ended = true;
        } else if (event.type == SDL_WINDOWEVENT) {
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                ended = true;
            else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                     event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                showTexture();  // the last frame again, over the new window area
        } else {
            WindowEvent mine;
            if (windowEvent(event, &mine)) {
                const WindowAction action = defaultInput(program, mine);
                if (action == WindowAction::Quit)
                    ended = true;
                else if (action == WindowAction::ToggleFullScreen)
                    toggleFullScreen();
            }
        }
    }
    endPresentation();

    // The render thread still uses the program's state: wait for it before
    // anything is destroyed by the exit processing.
    if (renderThread)
        SDL_WaitThread(renderThread, nullptr);
    destroyWindow();
    SDL_Quit();
    return g_sceneFailed || lost ? 1 : 0;
}

}  // namespace halvane
