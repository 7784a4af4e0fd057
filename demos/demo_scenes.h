// The two demo programs' scene tables, shared by the programs, the tools,
// the tests and the benchmarks.
#pragma once

#include "scene.h"

extern const SceneTable g_templeScene;
extern const SceneTable g_tieScene;
// Looks a table up by program name; null when there is none.
const SceneTable* findScene(const char* program);
