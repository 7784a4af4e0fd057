#include "../demo_scenes.h"

using namespace halvane;

// One ship; the frame is cleared to black before every frame.
static const SceneObject kTieObjects[] = {
    {"tie", "data\\vornik.3d", "data\\travine.bmp"},
};

const SceneTable g_tieScene = {
    "tie_demo", "data\\vornik.vue", 401, kTieObjects, 1, true,
};
