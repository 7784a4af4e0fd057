// The SDL2 backend: the program's window and event loop on the main thread, the
// render thread that draws the program's frames, the presentation of finished
// frames and the millisecond clock.
//
// SDL's renderer may only be used from the thread that created it, so the
// render thread does not draw into the window itself: presentFrame hands the
// finished frame over and posts an event, then waits; the main thread uploads
// the frame into an RGB565 streaming texture (the frame's own format and row
// stride, so there is no conversion pass of ours), lets the render thread go
// on, and shows the texture scaled to the window with its aspect kept, with
// vertical sync.
//
// The window is the backend's one window: its state lives in this file.
#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#endif

#include "../window_common.h"

namespace halvane {

namespace {

// Shared between the main thread and the render thread; std::atomic, so that a
// value written on one thread is always read whole on the other.
std::atomic<int> g_running{0};
// Set by the render thread when loading or a frame failed.
std::atomic<bool> g_programFailed{false};

// The hand-over of finished frames, guarded by g_handOverLock. The pixels
// stay the render thread's: it waits in presentFrame until the main thread
// has uploaded them (or the window has ended).
std::mutex g_handOverLock;
std::condition_variable g_frameTaken;  // also: the window is ready, or has ended
enum class Presenting { NotYet, Yes, Ended };
// The render thread starts (and loads) while the window is made; its frames
// wait until the window can show them, and are dropped once it has ended.
Presenting g_presenting = Presenting::NotYet;
bool g_framePending = false;
const uint16_t* g_pendingPixels = nullptr;
int32_t g_pendingWidth = 0, g_pendingHeight = 0, g_pendingStride = 0;

// Events of the render thread: a frame is ready; the render thread has ended.
uint32_t g_frameEvent = 0;
uint32_t g_closeEvent = 0;

// Set before the render thread starts.
const WindowProgram* g_program = nullptr;

// Render thread only.
uint32_t g_startTicks = 0;

// Main thread only. The texture has the size of the frame last shown.
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
int32_t g_textureWidth = 0, g_textureHeight = 0;
bool g_fullScreen = false;

uint32_t elapsedMs(void*)
{
    return SDL_GetTicks() - g_startTicks;  // unsigned: wraps after 2^32 ms
}

void presentFrame(void*, const uint16_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    std::unique_lock<std::mutex> lock(g_handOverLock);
    g_frameTaken.wait(lock, [] { return g_presenting != Presenting::NotYet; });
    if (g_presenting == Presenting::Ended)
        return;
    g_pendingPixels = pixels;
    g_pendingWidth = width;
    g_pendingHeight = height;
    g_pendingStride = stride;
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
    g_frameTaken.wait(lock, [] { return !g_framePending || g_presenting == Presenting::Ended; });
}

// Main thread: a streaming texture for frames of this size.
bool makeTexture(int32_t width, int32_t height)
{
    SDL_Texture* texture =
        SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture)
        return false;
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);  // frame pixels stay square blocks
    if (g_texture)
        SDL_DestroyTexture(g_texture);
    g_texture = texture;
    g_textureWidth = width;
    g_textureHeight = height;
    return true;
}

// Main thread: where the texture goes in the window's drawing area (pixels).
FrameView textureView()
{
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(g_renderer, &w, &h);
    return fitFrame(g_textureWidth, g_textureHeight, w, h);
}

// Main thread: the texture scaled to the window with its aspect kept, on black.
void showTexture()
{
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    const FrameView view = textureView();
    const SDL_Rect target = {view.x, view.y, view.width, view.height};
    SDL_RenderCopy(g_renderer, g_texture, nullptr, &target);
    SDL_RenderPresent(g_renderer);
}

// Main thread: takes the pending frame, if any, and shows it. False (with a
// message) when a texture of the frame's size cannot be made.
bool showPendingFrame()
{
    {
        std::lock_guard<std::mutex> lock(g_handOverLock);
        if (!g_framePending || g_presenting != Presenting::Yes)
            return true;
        if ((g_pendingWidth != g_textureWidth || g_pendingHeight != g_textureHeight) &&
            !makeTexture(g_pendingWidth, g_pendingHeight)) {
            char problem[64];
            std::snprintf(problem, sizeof problem, "a %dx%d frame cannot be shown", static_cast<int>(g_pendingWidth),
                          static_cast<int>(g_pendingHeight));
            reportFailure(*g_program, problem, SDL_GetError());
            return false;
        }
        SDL_UpdateTexture(g_texture, nullptr, g_pendingPixels,
                          g_pendingStride * static_cast<int>(sizeof(uint16_t)));
        g_framePending = false;
    }
    g_frameTaken.notify_one();
    showTexture();
    return true;
}

// Main thread: the window shows frames from now on (Yes), or has ended
// (Ended: nothing more is shown and the render thread stops before its next
// frame).
void setPresenting(Presenting state)
{
    if (state == Presenting::Ended)
        g_running = 0;
    {
        std::lock_guard<std::mutex> lock(g_handOverLock);
        g_presenting = state;
        if (state == Presenting::Ended)
            g_framePending = false;
    }
    g_frameTaken.notify_one();
}

int SDLCALL renderThreadMain(void*)
{
    // g_running was set to 1 before this thread was started (see runWindow).
    g_startTicks = SDL_GetTicks();
    if (!renderFrames(*g_program, elapsedMs, presentFrame, g_running))
        g_programFailed = true;
    SDL_Event event = {};
    event.type = g_closeEvent;  // the window closes as if by its close box
    SDL_PushEvent(&event);
    return 0;
}

// The render thread, with SIGINT and SIGTERM blocked in it and so in every
// thread it starts (the drawing threads): the signals go to the main thread,
// whose wait for window events they interrupt, and SDL turns them into its
// quit event there.
SDL_Thread* startRenderThread()
{
#if defined(__unix__) || defined(__APPLE__)
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
#endif
    SDL_Thread* thread = SDL_CreateThreadWithStackSize(renderThreadMain, "render", 0x100000, nullptr);
#if defined(__unix__) || defined(__APPLE__)
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
    return thread;
}

// The window, hidden: it is shown once the renderer is there (a renderer may
// replace the window it is given, and the window is mapped only once).
bool createWindow(const WindowProgram& program)
{
    g_window = SDL_CreateWindow(program.title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, program.width,
                                program.height, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    return g_window != nullptr;
}

// The renderer and the texture, then the window shown, black until the first
// frame arrives.
bool showWindow(const WindowProgram& program)
{
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!g_renderer || !makeTexture(program.width, program.height))
        return false;
    SDL_ShowWindow(g_window);
    const std::vector<uint16_t> black(static_cast<size_t>(program.width) * static_cast<size_t>(program.height), 0);
    SDL_UpdateTexture(g_texture, nullptr, black.data(), program.width * static_cast<int>(sizeof(uint16_t)));
    showTexture();
    return true;
}

void destroyWindow()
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
bool isSystemKey(const SDL_KeyboardEvent& key)
{
    if (key.keysym.mod & KMOD_ALT)
        return true;
    SDL_Keycode code = key.keysym.sym;
    return code == SDLK_F10 || code == SDLK_LALT || code == SDLK_RALT;
}

int32_t keyCode(SDL_Keycode code)
{
    if (code == SDLK_ESCAPE)
        return kKeyEscape;
    if (code == SDLK_F11)
        return kKeyF11;
    if (code >= 32 && code < 127)
        return code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code;
    return kKeyOther;
}

// A window position (SDL's window coordinates, which may be fewer than the
// drawing area's pixels) in pixels of the frame on show.
void framePosition(int wx, int wy, int32_t* x, int32_t* y)
{
    int windowWidth = 0, windowHeight = 0, outputWidth = 0, outputHeight = 0;
    SDL_GetWindowSize(g_window, &windowWidth, &windowHeight);
    SDL_GetRendererOutputSize(g_renderer, &outputWidth, &outputHeight);
    if (windowWidth > 0 && windowHeight > 0) {
        wx = static_cast<int>(static_cast<int64_t>(wx) * outputWidth / windowWidth);
        wy = static_cast<int>(static_cast<int64_t>(wy) * outputHeight / windowHeight);
    }
    framePoint(textureView(), g_textureWidth, g_textureHeight, wx, wy, x, y);
}

// The program's event, if the SDL event makes one.
bool windowEvent(const SDL_Event& e, WindowEvent* out)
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
    case SDL_WINDOWEVENT: {
        if (e.window.event != SDL_WINDOWEVENT_SIZE_CHANGED)
            return false;
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(g_renderer, &w, &h);
        out->type = WindowEvent::Resize;
        out->width = w;
        out->height = h;
        return w > 0 && h > 0;
    }
    default:
        return false;
    }
}

// Between the window and the full screen (the desktop's size, borderless);
// leaving it gives the window its size and place back.
void toggleFullScreen()
{
    if (SDL_SetWindowFullscreen(g_window, g_fullScreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        return;
    g_fullScreen = !g_fullScreen;
    showTexture();
}

// Without a display SDL falls back to drivers whose windows nobody sees and
// which take no key press, so the program could never be ended. Those count
// only when asked for by name (SDL_VIDEODRIVER).
bool hasVisibleWindows()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver)
        return false;
    if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0)
        return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return asked && std::strcmp(asked, driver) == 0;
}

}  // namespace

int runWindow(const WindowProgram& program)
{
    g_program = &program;
    if (program.width < 1 || program.height < 1) {
        reportFailure(program, "the window cannot be created", "no frame size");
        return 1;
    }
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
    if (g_frameEvent == static_cast<uint32_t>(-1) || !createWindow(program)) {
        reportFailure(program, "the window cannot be created", SDL_GetError());
        destroyWindow();
        SDL_Quit();
        return 1;
    }

    // The render thread before the renderer: a process that cannot start
    // threads is told so, where a renderer that draws with threads of its
    // own (Mesa's) would wait for them for ever. g_running is set here rather
    // than on the render thread, so that a key press arriving before the
    // thread gets to run cannot be overwritten by its start.
    g_running = 1;
    SDL_Thread* renderThread = startRenderThread();
    if (!renderThread) {
        reportFailure(program, "the drawing thread cannot be started");
        destroyWindow();
        SDL_Quit();
        return 1;
    }
    if (!showWindow(program)) {
        reportFailure(program, "the window cannot be created", SDL_GetError());
        setPresenting(Presenting::Ended);
        SDL_WaitThread(renderThread, nullptr);
        destroyWindow();
        SDL_Quit();
        return 1;
    }
    setPresenting(Presenting::Yes);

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
            if (!showPendingFrame())
                lost = ended = true;
        } else if (event.type == g_closeEvent || event.type == SDL_QUIT) {
            ended = true;
        } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
            ended = true;
        } else {
            if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                  event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                showTexture();  // the last frame again, over the new window area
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
    setPresenting(Presenting::Ended);

    // The render thread still uses the program's state: wait for it before
    // anything is destroyed by the exit processing.
    SDL_WaitThread(renderThread, nullptr);
    destroyWindow();
    SDL_Quit();
    return g_programFailed || lost ? 1 : 0;
}

}  // namespace halvane
