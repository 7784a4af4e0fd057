// The inverse-depth buffer: one 16-bit entry per pixel plus a 64-entry tail.
#include "private/depth_buffer.h"

#include <cstdlib>
#include <cstring>

#include "private/clear_memory.h"

namespace halvane {

namespace {

size_t entryCount(const DepthBuffer& buffer)
{
    return static_cast<size_t>(buffer.width) * static_cast<size_t>(buffer.height) + kDepthTail;
}

}  // namespace

DepthBuffer::~DepthBuffer()
{
    freeDepthBuffer(*this);
}

int allocDepthBuffer(DepthBuffer& buffer, int32_t width, int32_t height)
{
    freeDepthBuffer(buffer);  // a second allocation replaces the first instead of leaking it
    if (width <= 0 || height <= 0)
        return 0;
    // The depth test of a pixel reads the entry just before the pixel's own;
    // for pixel (0, 0) that is the entry before the buffer. One extra entry in
    // front of entry 0 holds a permanent 0 for it: it is written here, never
    // cleared over and never drawn to, so (0, 0) compares against "far".
    const size_t entries = static_cast<size_t>(width) * static_cast<size_t>(height) + kDepthTail;
    auto* storage = static_cast<int16_t*>(std::malloc((entries + 1) * sizeof(int16_t)));
    if (!storage)
        return 0;
    storage[0] = 0;
    buffer.entries = storage + 1;
    buffer.width = width;
    buffer.height = height;
    return 1;
}

void clearDepthBuffer(DepthBuffer& buffer)
{
    // Entries 0 to the end of the tail; the guard entry in front stays 0.
    if (buffer.entries)
        clearMemory(buffer.entries, entryCount(buffer) * sizeof(int16_t));
}

void freeDepthBuffer(DepthBuffer& buffer)
{
    if (buffer.entries) {
        std::free(buffer.entries - 1);
        buffer.entries = nullptr;
    }
    buffer.width = 0;
    buffer.height = 0;
}

}  // namespace halvane
