// The 3dengine module: a real-time software renderer of textured, light-shaded
// meshes into a 320x240 RGB565 frame.
#pragma once

#include "camera.h"
#include "clip.h"
#include "colour.h"
#include "detmath.h"
#include "fileio.h"
#include "fixed.h"
#include "keyframes.h"
#include "math3d.h"
#include "object3d.h"
#include "shell.h"
#include "raster.h"
#include "scene.h"
#include "texture.h"
