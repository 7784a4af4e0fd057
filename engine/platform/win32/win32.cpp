// The Win32 backend: the program's window, the message loop on the main thread,
// the render thread that draws the program's frames, the presentation of finished
// frames and the millisecond clock. The window is the backend's one window: its
// state lives in this file.
#include <windows.h>
#include <process.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../window_common.h"
#include "resource.h"

namespace halvane {

namespace {

// Shared between the main thread and the render thread. Each is a std::atomic,
// so a value written on one thread is always read whole on the other.
std::atomic<int> g_running{0};
std::atomic<HWND> g_hwnd{nullptr};
std::atomic<HDC> g_hdc{nullptr};  // null: nothing may be drawn any more
// The size of the frame last presented (the program's until the first), for
// the pointer's position in frame pixels.
std::atomic<int32_t> g_frameWidth{kDefaultWidth}, g_frameHeight{kDefaultHeight};

// Set by the render thread when loading or a frame failed; read by the main
// thread after the render thread has ended.
std::atomic<bool> g_programFailed{false};

// Set before the render thread starts.
const WindowProgram* g_program = nullptr;

// Render thread only.
uint32_t g_startTicks = 0;
// Rows of a frame whose stride is odd, copied to an even stride: a 16-bit
// device-independent bitmap's rows start on 4-byte boundaries.
std::vector<uint16_t> g_evenRows;

// Main thread only: full screen or not, and the window's placement before it
// went full screen.
bool g_fullScreen = false;
WINDOWPLACEMENT g_windowedPlacement = {};
DWORD g_windowedStyle = 0;

// Pacing by the compositor: DwmFlush waits for the next composition pass. The
// library is looked up at run time, so the program also runs where there is no
// compositor; there the pointers stay null and frames are not paced.
using DwmIsCompositionEnabledFn = HRESULT(WINAPI*)(BOOL*);
using DwmFlushFn = HRESULT(WINAPI*)();
DwmIsCompositionEnabledFn g_dwmIsCompositionEnabled = nullptr;
DwmFlushFn g_dwmFlush = nullptr;

void loadCompositor()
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

uint32_t elapsedMs(void*)
{
    return GetTickCount() - g_startTicks;  // unsigned: wraps after 2^32 ms
}

// The bitmap header of a frame: 16 bits a pixel in RGB565 bit fields, top row
// first, rows of stride pixels.
struct FrameBitmapInfo {
    BITMAPINFOHEADER header;
    DWORD masks[3];
};

FrameBitmapInfo frameBitmapInfo(int32_t stride, int32_t height)
{
    FrameBitmapInfo info;
    std::memset(&info, 0, sizeof info);
    info.header.biSize = sizeof info.header;
    info.header.biWidth = stride;
    info.header.biHeight = -height;  // negative: the top row comes first
    info.header.biPlanes = 1;
    info.header.biBitCount = 16;
    info.header.biCompression = BI_BITFIELDS;
    info.masks[0] = 0xF800;
    info.masks[1] = 0x07E0;
    info.masks[2] = 0x001F;
    return info;
}

// Fills the parts of the client area that the frame's view leaves with black.
void paintBars(HDC hdc, const RECT& client, const FrameView& view)
{
    const HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    const RECT bars[4] = {
        {0, 0, client.right, view.y},                                  // above
        {0, view.y + view.height, client.right, client.bottom},        // below
        {0, view.y, view.x, view.y + view.height},                     // left
        {view.x + view.width, view.y, client.right, view.y + view.height},  // right
    };
    for (const RECT& bar : bars)
        if (bar.right > bar.left && bar.bottom > bar.top)
            FillRect(hdc, &bar, black);
}

// The frame goes to the window in one call, in its own format: unscaled when
// the window's client area is the frame's size, else stretched into the
// largest rectangle of the frame's aspect that fits, on black.
void presentFrame(void*, const uint16_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    HDC hdc = g_hdc.load();
    if (!hdc)
        return;
    if (stride % 2 != 0) {
        const int32_t even = stride + 1;
        g_evenRows.resize(static_cast<size_t>(even) * static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(g_evenRows.data() + static_cast<size_t>(y) * static_cast<size_t>(even),
                        pixels + static_cast<size_t>(y) * static_cast<size_t>(stride),
                        static_cast<size_t>(width) * sizeof(uint16_t));
        pixels = g_evenRows.data();
        stride = even;
    }
    const FrameBitmapInfo info = frameBitmapInfo(stride, height);
    const BITMAPINFO* bitmap = reinterpret_cast<const BITMAPINFO*>(&info);
    RECT client = {0, 0, width, height};
    GetClientRect(g_hwnd.load(), &client);
    const FrameView view = fitFrame(width, height, client.right, client.bottom);
    paintBars(hdc, client, view);
    if (view.width == width && view.height == height)
        SetDIBitsToDevice(hdc, view.x, view.y, width, height, 0, 0, 0, height, pixels, bitmap, DIB_RGB_COLORS);
    else
        StretchDIBits(hdc, view.x, view.y, view.width, view.height, 0, 0, width, height, pixels, bitmap,
                      DIB_RGB_COLORS, SRCCOPY);
    g_frameWidth = width;
    g_frameHeight = height;
    // Paced by the display where it has a refresh: wait for the compositor to
    // take the frame.
    BOOL composing = FALSE;
    if (g_dwmFlush && SUCCEEDED(g_dwmIsCompositionEnabled(&composing)) && composing)
        g_dwmFlush();
}

// The window's end: the context is taken away before it is released, so the
// render thread cannot pick up a context that is already gone. A second
// ending (a close request after a key press) finds it null and changes nothing.
void endWindow()
{
    HDC hdc = g_hdc.exchange(nullptr);
    if (hdc)
        ReleaseDC(g_hwnd.load(), hdc);
    g_running = 0;
    PostQuitMessage(0);
}

int32_t keyCode(WPARAM key)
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

// A client-area position in pixels of the frame on show.
void framePosition(LPARAM lParam, int32_t* x, int32_t* y)
{
    const int wx = static_cast<short>(LOWORD(lParam)), wy = static_cast<short>(HIWORD(lParam));
    RECT client = {0, 0, 0, 0};
    GetClientRect(g_hwnd.load(), &client);
    const int32_t width = g_frameWidth.load(), height = g_frameHeight.load();
    framePoint(fitFrame(width, height, client.right, client.bottom), width, height, wx, wy, x, y);
}

// Between the window and a borderless window over the whole screen; leaving
// the full screen gives the window its style, size and place back.
void toggleFullScreen(HWND window)
{
    if (!g_fullScreen) {
        g_windowedStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
        g_windowedPlacement.length = sizeof g_windowedPlacement;
        GetWindowPlacement(window, &g_windowedPlacement);
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
        SetWindowPos(window, HWND_TOP, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                     SWP_FRAMECHANGED);
    } else {
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(g_windowedStyle | WS_VISIBLE));
        SetWindowPlacement(window, &g_windowedPlacement);
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
    g_fullScreen = !g_fullScreen;
    InvalidateRect(window, nullptr, TRUE);
}

// The program's event for a window message, if the message makes one.
bool windowEvent(UINT message, WPARAM wParam, LPARAM lParam, WindowEvent* out)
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
    case WM_SIZE:
        out->type = WindowEvent::Resize;
        out->width = LOWORD(lParam);
        out->height = HIWORD(lParam);
        return wParam != SIZE_MINIMIZED && out->width > 0 && out->height > 0;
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

// The outer window size whose client area is exactly width x height with
// these styles. Summing caption and border metrics by hand gives a smaller
// client area on current Windows (thicker frames, padded borders).
void outerSizeForClient(DWORD style, DWORD exStyle, int32_t width, int32_t height, int* outerWidth,
                        int* outerHeight)
{
    RECT rect = {0, 0, width, height};
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    *outerWidth = rect.right - rect.left;
    *outerHeight = rect.bottom - rect.top;
}

int initWindow(HINSTANCE instance, int showCommand)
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

    // A window with a sizing frame and the minimise and maximise boxes, its
    // client area the program's frame size.
    const DWORD style = WS_OVERLAPPEDWINDOW, exStyle = 0;
    int width, height;
    outerSizeForClient(style, exStyle, g_program->width, g_program->height, &width, &height);
    HWND window = CreateWindowExA(exStyle, "demo", g_program->title, style, CW_USEDEFAULT, CW_USEDEFAULT, width,
                                  height, nullptr, nullptr, instance, nullptr);
    g_hwnd = window;
    if (!window)
        return 0;
    ShowWindow(window, showCommand);
    HDC hdc = GetDC(window);  // held until the window ends
    // Scaled frames take the nearest pixel: no blending, no dropped rows.
    SetStretchBltMode(hdc, COLORONCOLOR);
    g_hdc = hdc;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    return 1;
}

unsigned __stdcall renderThreadMain(void*)
{
    // g_running was set to 1 before this thread was started (see runWindow).
    g_startTicks = GetTickCount();
    if (!renderFrames(*g_program, elapsedMs, presentFrame, g_running))
        g_programFailed = true;
    PostMessageA(g_hwnd.load(), WM_CLOSE, 0, 0);  // the window closes as if by its close box
    return 0;  // returning ends the thread through the run-time library's thread end
}

}  // namespace

int runWindow(const WindowProgram& program)
{
    g_program = &program;
    g_frameWidth = program.width;
    g_frameHeight = program.height;
    if (program.width < 1 || program.height < 1) {
        reportFailure(program, "the window cannot be created", "no frame size");
        return 1;
    }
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
    if (!renderThread) {
        reportFailure(program, "the drawing thread cannot be started");
        HDC hdc = g_hdc.exchange(nullptr);
        if (hdc)
            ReleaseDC(g_hwnd.load(), hdc);
        DestroyWindow(g_hwnd.load());
        return 1;
    }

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
    WaitForSingleObject(renderThread, INFINITE);
    CloseHandle(renderThread);
    if (g_programFailed)
        return 1;
    return static_cast<int>(message.wParam);
}

}  // namespace halvane
