/*
 * Finds a demo's scene table by comparing program names exactly, letter case included.
 */
#include "demo_scenes.h"

#include <cstring>

using namespace halvane;

const SceneTable* findScene(const char* program)
{
    for (const SceneTable* table : {&g_templeScene, &g_tieScene})
        if (std::strcmp(table->program, program) == 0)
            return table;
    return nullptr;
}
