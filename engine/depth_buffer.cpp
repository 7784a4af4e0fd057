// The inverse-depth buffer: one 16-bit entry per pixel plus a 64-entry tail.
#include <cstdlib>
#include <cstring>

#include "3dengine/raster.h"

namespace halvane {

int16_t* g_depthBuffer = nullptr;

namespace {

constexpr size_t kDepthEntries = kScreenPixels + kDepthTail;
constexpr size_t kDepthBytes = kDepthEntries * sizeof(int16_t);  // 153,728

}  // namespace

int allocDepthBuffer()
{
    freeDepthBuffer();  // a second allocation replaces the first instead of leaking it
    // The depth test of a pixel reads the entry just before the pixel's own;
    // for pixel (0, 0) that is the entry before the buffer. One extra entry in
    // front of entry 0 holds a permanent 0 for it: it is written here, never
    // cleared over and never drawn to, so (0, 0) compares against "far".
    auto* storage = static_cast<int16_t*>(std::malloc(kDepthBytes + sizeof(int16_t)));
    if (!storage)
        return 0;
    storage[0] = 0;
    g_depthBuffer = storage + 1;
    return 1;
}

void clearDepthBuffer()
{
    // Entries 0 to the end of the tail; the guard entry in front stays 0.
    if (g_depthBuffer)
        std::memset(g_depthBuffer, 0, kDepthBytes);
}

void freeDepthBuffer()
{
    if (g_depthBuffer) {
        std::free(g_depthBuffer - 1);
        g_depthBuffer = nullptr;
    }
}

}  // namespace halvane
