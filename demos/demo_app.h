// A demo program is its scene table played in a window: the program's main.cpp
// only names its table with HALVANE_DEMO(table).
#pragma once

#include "demo_scenes.h"

// Plays the scene in a 320 x 240 frame, in a window of the platform's backend
// (scaled when the window is resized), until a key press, the window's close
// or SIGINT or SIGTERM. The scene is read from data/ below the current
// directory or, when that does not hold it, from the data folder beside the
// program. Returns the process exit code: 0 when ended so, 1 when the scene
// could not be loaded, memory ran out or no window could be opened, 2 for a
// bad HALVANE_THREADS.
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
