// The two demo programs' scene tables, shared by the programs, the tools,
// the tests and the benchmarks.
#pragma once

#include <3dengine/scene.h>

extern const halvane::SceneTable g_templeScene;
extern const halvane::SceneTable g_tieScene;
// Looks a table up by program name; null when there is none.
const halvane::SceneTable* findScene(const char* program);
