// A demo program is its scene table over the shared frame loop: the program's
// main.cpp only names its table with HALVANE_DEMO(table), and the backend the
// program links (Win32 or SDL2) supplies runDemo.
#pragma once

#include "../scene.h"

#if defined(_WIN32)
#include <windows.h>

// Sets g_scene, opens the window, runs the render thread and the message loop.
// Returns the process exit code: 0 when ended by a key press or by closing the
// window, 1 when the scene could not be loaded (or the window not be created).
int runDemo(const SceneTable& scene, HINSTANCE instance, int showCommand);

#define HALVANE_DEMO(table)                                               \
    int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) \
    {                                                                     \
        return runDemo(table, instance, showCommand);                     \
    }
#else
int runDemo(const SceneTable& scene);

#define HALVANE_DEMO(table) \
    int main()              \
    {                       \
        return runDemo(table); \
    }
#endif
