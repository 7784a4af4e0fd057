// Scan conversion of screen triangles into the 320x240 RGB565 frame with a
// 16-bit inverse-depth buffer, in 16.16 fixed point.
#pragma once

#include <cstdint>

#include "fixed.h"

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr int kScreenPixels = kScreenWidth * kScreenHeight;
// Entries of the depth buffer after the last pixel.
constexpr int kDepthTail = 64;

// Three positions, then u, v, light, depth for each vertex.
struct ScreenTriangle {
    Fixed x0, y0, x1, y1, x2, y2;
    Fixed u0, v0, light0, depth0;
    Fixed u1, v1, light1, depth1;
    Fixed u2, v2, light2, depth2;
};

// The rasterisers' working state, overwritten by every call.
struct ScanState {
    int32_t topIndex;
    int32_t bottomIndex;
    int32_t rightVertex;
    int32_t leftVertex;
    int32_t rightRows;
    int32_t leftRows;
    Fixed rightX;
    Fixed leftX;
    Fixed leftU, leftV, leftLight, leftDepth;
    Fixed uPerPixel, vPerPixel, lightPerPixel, depthPerPixel;
    Fixed rightXStep;
    Fixed leftXStep;
    Fixed leftUStep, leftVStep, leftLightStep, leftDepthStep;
    const ScreenTriangle* triangle;
};

extern ScanState g_scan;

// Entry y * 320 + x holds the integer part of the nearest inverse depth drawn
// at pixel (x, y) this frame; 0 is infinitely far. kScreenPixels + kDepthTail
// entries are addressable from g_depthBuffer, and so is entry -1 (see
// allocDepthBuffer). Null until allocDepthBuffer succeeds.
extern int16_t* g_depthBuffer;

// Returns 1 on success, 0 when the heap refuses (g_depthBuffer stays null).
int allocDepthBuffer();
// Sets every entry, the tail included, to 0; does nothing without a buffer.
void clearDepthBuffer();
void freeDepthBuffer();

// texels: 65,536 palette indices (256 x 256); shades: 32 rows of 256 RGB565.
void drawTexturedTriangle(const ScreenTriangle* triangle, uint16_t* frameBuffer,
                          const uint8_t* texels, const uint16_t* shades);
// Only the low 16 bits of colour are written.
void drawFlatTriangle(const ScreenTriangle* triangle, uint16_t* frameBuffer, uint32_t colour);

// Edge walkers over g_scan.
void advanceRightEdge();
void advanceLeftEdge();
void advanceFlatLeftEdge();
