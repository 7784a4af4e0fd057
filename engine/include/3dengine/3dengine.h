// The 3dengine module: a real-time software renderer of textured, light-shaded
// meshes into a 320x240 RGB565 frame.
#pragma once

#include "3dengine/camera.h"
#include "3dengine/colour.h"
#include "3dengine/detmath.h"
#include "3dengine/fileio.h"
#include "3dengine/fixed.h"
#include "3dengine/keyframes.h"
#include "3dengine/math3d.h"
#include "3dengine/object3d.h"
#include "3dengine/shell.h"
#include "3dengine/raster.h"
#include "3dengine/scene.h"
#include "3dengine/texture.h"
