// The Win32 backend: the program's window, the message loop on the main thread,
// the render thread that draws the program's frames, the presentation of finished
// frames and the millisecond clock.
#include <windows.h>
#include <process.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "3dengine/colour.h"
#include "3dengine/raster.h"
#include "../window_common.h"
#include "resource.h"

namespace halvane {

// Shared between the main thread and the render thread. Each is a std::atomic,
// so a value written on one thread is always read whole on the other.
static std::atomic<int> g_running{0};
// The display mode as presentation reads it (the full-screen key changes it).
static std::atomic<int32_t> g_presentMode{0};
static std::atomic<HWND> g_hwnd{nullptr};
static std::atomic<HDC> g_hdc{nullptr};  // null: nothing may be drawn any more

// Set by the render thread when the scene could not be loaded; read by the main
// thread after the render thread has ended.
static std::atomic<bool> g_sceneFailed{false};

// Render thread only.
static uint32_t g_startTicks = 0;

// Set before the render thread starts.
static const WindowProgram* g_program = nullptr;

// Main thread only: the window's placement before it went full screen.
static WINDOWPLACEMENT g_windowedPlacement = {};
static DWORD g_windowedStyle = 0;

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

static uint32_t elapsedMs(void*)
{
    return GetTickCount() - g_startTicks;  // unsigned: wraps after 2^32 ms
}

static void presentFrame(void*, const uint16_t* pixels)
{
    HDC hdc = g_hdc.load();
    if (!hdc)
        return;
    const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(g_bitmapInfo);
    if (g_presentMode.load() != 0) {
        RECT client;
        GetClientRect(g_hwnd.load(), &client);
        StretchDIBits(hdc, 0, 0, client.right, client.bottom, 0, 0, kScreenWidth, kScreenHeight, pixels,
                      info, DIB_RGB_COLORS, SRCCOPY);
    } else {
        SetDIBitsToDevice(hdc, 0, 0, kScreenWidth, kScreenHeight, 0, 0, 0, kScreenHeight, pixels, info,
                          DIB_RGB_COLORS);
    }
    // Paced by the display where it has a refresh: wait for the compositor to
    // take the frame.
    BOOL composing = FALSE;
    if (g_dwmFlush && SUCCEEDED(g_dwmIsCompositionEnabled(&composing)) && composing)
        g_dwmFlush();
}

// The window's end: the context is taken away before it is released, so the
// render thread cannot pick up a context that is already gone. A second
// ending (a close request after a key press) finds it null and changes nothing.
static void endWindow()
{
    HDC hdc = g_hdc.exchange(nullptr);
    if (hdc)
        ReleaseDC(g_hwnd.load(), hdc);
    g_running = 0;
    PostQuitMessage(0);
}

static int32_t keyCode(WPARAM key)
{
    if (key == VK_ESCAPE)
        return kKeyEscape;
    if (key == VK_F11)
        return kKeyF11;
    if (key == VK_SPACE)
        return kKeySpace;
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        return key >= 'A' ? static_cast<int32_t>(key - 'A' + 'a') : static_cast<int32_t>(key);
    return kKeyOther;
}

// A client-area position in frame pixels: one to one in mode 0, scaled otherwise.
static void framePosition(LPARAM lParam, int32_t* x, int32_t* y)
{
    const int wx = static_cast<short>(LOWORD(lParam)), wy = static_cast<short>(HIWORD(lParam));
    RECT client = {0, 0, kScreenWidth, kScreenHeight};
    if (g_presentMode.load() != 0)
        GetClientRect(g_hwnd.load(), &client);
    *x = client.right > 0 ? static_cast<int32_t>(static_cast<int64_t>(wx) * kScreenWidth / client.right) : wx;
    *y = client.bottom > 0 ? static_cast<int32_t>(static_cast<int64_t>(wy) * kScreenHeight / client.bottom) : wy;
}

// Between the unscaled window and a borderless window over the whole screen.
static void toggleFullScreen(HWND window)
{
    if (g_presentMode.load() != 2) {
        g_windowedStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
        g_windowedPlacement.length = sizeof g_windowedPlacement;
        GetWindowPlacement(window, &g_windowedPlacement);
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
        SetWindowPos(window, HWND_TOP, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                     SWP_FRAMECHANGED);
        g_presentMode = 2;
    } else {
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(g_windowedStyle | WS_VISIBLE));
        SetWindowPlacement(window, &g_windowedPlacement);
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        g_presentMode = g_displayMode;
    }
    InvalidateRect(window, nullptr, TRUE);
}

// The program's event for a window message, if the message makes one.
static bool windowEvent(UINT message, WPARAM wParam, LPARAM lParam, WindowEvent* out)
{
    *out = {};
    switch (message) {
    case WM_KEYDOWN:
        out->type = WindowEvent::KeyDown;
        out->key = keyCode(wParam);
        return true;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
        const bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
        out->type = down ? WindowEvent::PointerDown : WindowEvent::PointerUp;
        out->button = (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)   ? 1
                      : (message == WM_MBUTTONDOWN || message == WM_MBUTTONUP) ? 2
                                                                               : 3;
        framePosition(lParam, &out->x, &out->y);
        if (down)
            SetCapture(g_hwnd.load());
        else
            ReleaseCapture();
        return true;
    }
    case WM_MOUSEMOVE:
        out->type = WindowEvent::PointerMove;
        framePosition(lParam, &out->x, &out->y);
        return true;
    case WM_MOUSEWHEEL:
        out->type = WindowEvent::Wheel;
        out->wheel = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        return out->wheel != 0;
    default:
        return false;
    }
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        endWindow();
        return DefWindowProcA(window, message, wParam, lParam);
    }
    WindowEvent event;
    if (g_program && windowEvent(message, wParam, lParam, &event)) {
        const WindowAction action = defaultInput(*g_program, event);
        if (action == WindowAction::Quit)
            endWindow();
        else if (action == WindowAction::ToggleFullScreen)
            toggleFullScreen(window);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The outer window size whose client area is exactly the frame's with these
// styles. Summing caption and border metrics by hand gives a smaller client
// area on current Windows (thicker frames, padded borders), which cut off the
// right and bottom of the frame in the unscaled mode.
static void outerSizeForClient(DWORD style, DWORD exStyle, int* width, int* height)
{
    RECT rect = {0, 0, kScreenWidth, kScreenHeight};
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

    HWND window = CreateWindowExA(exStyle, "demo", g_program->title, style, x, y, width, height,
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
    // g_running was set to 1 before this thread was started (see runWindow).
    g_startTicks = GetTickCount();
    if (!renderFrames(*g_program, elapsedMs, presentFrame, g_running))
        g_sceneFailed = true;
    PostMessageA(g_hwnd.load(), WM_CLOSE, 0, 0);  // the window closes as if by its close box
    return 0;  // returning ends the thread through the run-time library's thread end
}

int runWindow(const WindowProgram& program)
{
    g_program = &program;
    if (!startDisplay(program))
        return 1;
    g_presentMode = g_displayMode;
    // The program module and the show command WinMain would have been given.
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    const int showCommand = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    if (!initWindow(GetModuleHandleA(nullptr), showCommand)) {
        reportFailure(program, "the window cannot be created");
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

    // The render thread still uses the program's state and the window handle:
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

}  // namespace halvane
