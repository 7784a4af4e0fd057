// The Win32 backend: the program's window, the message loop on the main thread,
// the render thread that runs the scene script, the presentation of finished
// frames and the millisecond clock.
#include <windows.h>
#include <process.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "../../colour.h"
#include "../../scene.h"
#include "../app.h"
#include "../shell.h"
#include "resource.h"

// Shared between the main thread and the render thread. Each is a std::atomic,
// so a value written on one thread is always read whole on the other.
std::atomic<int> g_running{0};
static std::atomic<HWND> g_hwnd{nullptr};
static std::atomic<HDC> g_hdc{nullptr};  // null: nothing may be drawn any more

// Set by the render thread when the scene could not be loaded; read by the main
// thread after the render thread has ended.
static std::atomic<bool> g_sceneFailed{false};

// Render thread only.
static uint32_t g_startTicks = 0;

// Pacing by the compositor: DwmFlush waits for the next composition pass. The
// library is looked up at run time, so the program also runs where there is no
// compositor; there the pointers stay null and frames are not paced.
using DwmIsCompositionEnabledFn = HRESULT(WINAPI*)(BOOL*);
using DwmFlushFn = HRESULT(WINAPI*)();
static DwmIsCompositionEnabledFn g_dwmIsCompositionEnabled = nullptr;
static DwmFlushFn g_dwmFlush = nullptr;

static void loadCompositor()
{
    HMODULE dwm = LoadLibraryA("dwmapi.dll");
    if (!dwm)
        return;
    void* isEnabled = reinterpret_cast<void*>(GetProcAddress(dwm, "DwmIsCompositionEnabled"));
    void* flush = reinterpret_cast<void*>(GetProcAddress(dwm, "DwmFlush"));
    if (!isEnabled || !flush)
        return;
    g_dwmIsCompositionEnabled = reinterpret_cast<DwmIsCompositionEnabledFn>(isEnabled);
    g_dwmFlush = reinterpret_cast<DwmFlushFn>(flush);
}

// One line on standard error and to an attached debugger.
static void reportFailure(const char* problem)
{
    char line[512];
    std::snprintf(line, sizeof line, "%s: %s\n", g_scene ? g_scene->program : "demo", problem);
    std::fputs(line, stderr);
    std::fflush(stderr);
    OutputDebugStringA(line);
}

uint32_t elapsedMs()
{
    return GetTickCount() - g_startTicks;  // unsigned: wraps after 2^32 ms
}

void presentFrame(const uint16_t* pixels)
{
    HDC hdc = g_hdc.load();
    if (!hdc)
        return;
    const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(g_bitmapInfo);
    if (g_displayMode != 0) {
        RECT client;
        GetClientRect(g_hwnd.load(), &client);
        StretchDIBits(hdc, 0, 0, client.right, client.bottom, 0, 0, 320, 240, pixels, info,
                      DIB_RGB_COLORS, SRCCOPY);
    } else {
        SetDIBitsToDevice(hdc, 0, 0, 320, 240, 0, 0, 0, 240, pixels, info, DIB_RGB_COLORS);
    }
    // Paced by the display where it has a refresh: wait for the compositor to
    // take the frame.
    BOOL composing = FALSE;
    if (g_dwmFlush && SUCCEEDED(g_dwmIsCompositionEnabled(&composing)) && composing)
        g_dwmFlush();
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY || message == WM_KEYDOWN) {
        // The context is taken away before it is released, so the render thread
        // cannot pick up a context that is already gone. A second ending (a
        // close request after a key press) finds it null and changes nothing.
        HDC hdc = g_hdc.exchange(nullptr);
        if (hdc)
            ReleaseDC(g_hwnd.load(), hdc);
        g_running = 0;
        PostQuitMessage(0);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The outer window size whose client area is exactly 320 x 240 with these
// styles. Summing caption and border metrics by hand gives a smaller client
// area on current Windows (thicker frames, padded borders), which cut off the
// right and bottom of the frame in the unscaled mode.
static void outerSizeForClient(DWORD style, DWORD exStyle, int* width, int* height)
{
    RECT rect = {0, 0, 320, 240};
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
}

static int initWindow(HINSTANCE instance, int showCommand)
{
    WNDCLASSA windowClass = {};
    windowClass.style = CS_BYTEALIGNCLIENT;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_DEMO));
    windowClass.hCursor = LoadCursorA(instance, MAKEINTRESOURCEA(IDC_DEMO));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = "demo";
    RegisterClassA(&windowClass);

    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    int width, height;
    DWORD style, exStyle = 0;
    switch (g_displayMode) {
    case 1:
        style = WS_OVERLAPPED | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
        outerSizeForClient(style, exStyle, &width, &height);
        break;
    case 2:
        x = 0;
        y = 0;
        width = GetSystemMetrics(SM_CXSCREEN);
        height = GetSystemMetrics(SM_CYSCREEN);
        style = WS_POPUP;
        exStyle = WS_EX_TOPMOST;
        break;
    default:
        style = WS_OVERLAPPED | WS_SYSMENU;
        outerSizeForClient(style, exStyle, &width, &height);
        break;
    }

    HWND window = CreateWindowExA(exStyle, "demo", "Halvane Demo", style, x, y, width, height,
                                  nullptr, nullptr, instance, nullptr);
    g_hwnd = window;
    if (!window)
        return 0;
    ShowWindow(window, showCommand);
    g_hdc = GetDC(window);  // held until the window ends
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    return 1;
}

static unsigned __stdcall renderThreadMain(void*)
{
    // g_running was set to 1 before this thread was started (see runDemo).
    g_startTicks = GetTickCount();
    if (!runScene()) {
        g_sceneFailed = true;
        reportFailure(sceneError());
    }
    g_running = 0;
    PostMessageA(g_hwnd.load(), WM_CLOSE, 0, 0);  // the window closes as if by its close box
    return 0;  // returning ends the thread through the run-time library's thread end
}

int runDemo(const SceneTable& scene, HINSTANCE instance, int showCommand)
{
    g_scene = &scene;
    if (!initDisplay()) {
        reportFailure("the display header cannot be allocated");
        return 1;
    }
    if (!chooseDisplayMode())
        return 1;
    if (!initWindow(instance, showCommand)) {
        reportFailure("the window cannot be created");
        return 1;
    }
    loadCompositor();

    // Set here rather than on the render thread, so that a key press arriving
    // before the thread gets to run cannot be overwritten by its start.
    g_running = 1;
    HANDLE renderThread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0x100000, renderThreadMain, nullptr, 0, nullptr));

    // GetMessageA returns 0 for the quit message; an error (-1) ends the loop too.
    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        Sleep(40);  // leave the processor to the render thread
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }

    // The render thread still uses the scene, the camera and the window handle:
    // stop it and wait for it before anything is destroyed by the exit processing.
    g_running = 0;
    if (renderThread) {
        WaitForSingleObject(renderThread, INFINITE);
        CloseHandle(renderThread);
    }
    if (g_sceneFailed)
        return 1;
    return static_cast<int>(message.wParam);
}
