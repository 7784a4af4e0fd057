// A demo program is its scene table played in a window: the program's main.cpp
// only names its table with HALVANE_DEMO(table).
#pragma once

#include "demo_scenes.h"

// Plays the scene in a window of the platform's backend until a key press or
// the window's close. Returns the process exit code: 0 when ended by the user,
// 1 when the scene could not be loaded or no window could be opened.
int runDemo(const halvane::SceneTable& table);

#if defined(_WIN32)
#include <windows.h>
#define HALVANE_DEMO(table)                         \
    int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) \
    {                                               \
        return runDemo(table);                      \
    }
#else
#define HALVANE_DEMO(table) \
    int main()              \
    {                       \
        return runDemo(table); \
    }
#endif
