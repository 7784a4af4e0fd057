#include "../demo_scenes.h"

using namespace halvane;

// Four objects from one keyframe file; the frame is not cleared between frames.
static const SceneObject kTempleObjects[] = {
    {"Boden", "data\\Boden.3d", "data\\sand.bmp"},
    {"Ding", "data\\Ding.3d", "data\\metal7.bmp"},
    {"Kuppel", "data\\Kuppel.3d", "data\\sky.bmp"},
    {"Tempel", "data\\Tempel.3d", "data\\travine.bmp"},
};

const SceneTable g_templeScene = {
    "temple_demo", "data\\halvane.vue", 501, kTempleObjects, 4, false,
};
