// The temple_demo program: its scene table over the shared frame loop.
#include "../demo_app.h"

HALVANE_DEMO(g_templeScene)
