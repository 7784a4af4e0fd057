// Frame and depth buffers of any frame size wrapped in guard zones, for the
// drawing targets. The guards hold a fixed pattern and, under
// AddressSanitizer, are poisoned as well, so that a stray access is reported
// where it happens; check() then confirms that the pattern is intact.
//
// The frame has rows of stride pixels; the pixels between the width and the
// stride hold the pattern too, which no drawing may change. The depth buffer
// has the layout the rasterisers rely on: a permanent 0 at entry -1 (read for
// pixel (0, 0)), width x height entries and a kDepthTail-entry tail, all of
// which the depth test may read; only the width x height entries may be
// written.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "fuzz_support.h"
#include <3dengine/raster.h>
#include "private/depth_buffer.h"
#include "private/raster_setup.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef FUZZ_POISON
#define FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using namespace halvane;  // test code: the engine's names unqualified

namespace fuzz {

// Size elements between two guard zones of Guard elements (a multiple of 4,
// so that the front zone ends on a boundary of the sanitizer's granules).
template <typename T, size_t Guard>
class Guarded {
public:
    static constexpr T kPattern = static_cast<T>(0x5AC3A5E1u);

    ~Guarded() { FUZZ_UNPOISON(block_.data(), block_.size() * sizeof(T)); }

    // Room for size elements; the old contents are lost unless the size stays.
    void resize(size_t size)
    {
        if (size == size_ && !block_.empty())
            return;
        FUZZ_UNPOISON(block_.data(), block_.size() * sizeof(T));
        size_ = size;
        block_.assign(Guard + size + Guard, kPattern);
        FUZZ_POISON(block_.data(), Guard * sizeof(T));
        FUZZ_POISON(block_.data() + Guard + size, Guard * sizeof(T));
    }
    size_t size() const { return size_; }

    T* data() { return block_.data() + Guard; }
    const T* data() const { return block_.data() + Guard; }

    // Reads the poisoned guards directly, without the sanitizer's checks.
    FUZZ_PLAIN_LOOP void checkGuards(const char* what)
    {
        const T* block = block_.data();
        for (size_t i = 0; i < Guard; ++i) {
            FUZZ_CHECK(block[i] == kPattern, "%s: written %zu elements before its start", what, Guard - i);
            FUZZ_CHECK(block[Guard + size_ + i] == kPattern, "%s: written %zu elements after its end", what, i);
        }
    }

private:
    std::vector<T> block_;
    size_t size_ = 0;
};

// A frame of width x height pixels in rows of stride pixels.
class FrameBuffer {
public:
    static constexpr size_t kGuard = 2048;  // pixels on each side

    void resize(int32_t width, int32_t height, int32_t stride)
    {
        width_ = width;
        height_ = height;
        stride_ = stride;
        block_.resize(static_cast<size_t>(height) * static_cast<size_t>(stride));
    }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t stride() const { return stride_; }
    uint16_t* pixels() { return block_.data(); }
    const uint16_t* pixels() const { return block_.data(); }
    uint16_t at(int32_t x, int32_t y) const { return block_.data()[static_cast<size_t>(y) * stride_ + x]; }

    // Every pixel 0, the pixels beyond the width the pattern.
    FUZZ_PLAIN_LOOP void clear()
    {
        for (int32_t y = 0; y < height_; ++y) {
            uint16_t* row = pixels() + static_cast<size_t>(y) * stride_;
            std::memset(row, 0, static_cast<size_t>(width_) * sizeof(uint16_t));
            for (int32_t x = width_; x < stride_; ++x)
                row[x] = kPattern;
        }
    }
    // The same rows, the pixels beyond the width included.
    bool sameAs(const FrameBuffer& o) const
    {
        return block_.size() == o.block_.size() &&
               std::memcmp(pixels(), o.pixels(), block_.size() * sizeof(uint16_t)) == 0;
    }
    FUZZ_PLAIN_LOOP void check(const char* what)
    {
        block_.checkGuards(what);
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = width_; x < stride_; ++x)
                FUZZ_CHECK(at(x, y) == kPattern, "%s: pixel (%d, %d) beyond the width of %d written", what, x, y,
                           width_);
    }

private:
    static constexpr uint16_t kPattern = Guarded<uint16_t, kGuard>::kPattern;
    Guarded<uint16_t, kGuard> block_;
    int32_t width_ = 0, height_ = 0, stride_ = 0;
};

// Entry -1, the frame's entries and the tail inside one guarded block.
class DepthEntries {
public:
    void resize(int32_t width, int32_t height)
    {
        pixels_ = static_cast<size_t>(width) * static_cast<size_t>(height);
        block_.resize(1 + pixels_ + kDepthTail);
    }
    int16_t* entries() { return block_.data() + 1; }
    const int16_t* entries() const { return block_.data() + 1; }
    size_t pixels() const { return pixels_; }

    // Every entry 0, entry -1 and the tail included.
    void clear() { std::memset(block_.data(), 0, block_.size() * sizeof(int16_t)); }
    // The same entries, entry -1 and the tail included, as another buffer of
    // this size (entries from its entry 0).
    bool sameAs(const int16_t* other) const
    {
        return std::memcmp(entries() - 1, other - 1, block_.size() * sizeof(int16_t)) == 0;
    }
    FUZZ_NO_COVERAGE void check(const char* what)
    {
        block_.checkGuards(what);
        FUZZ_CHECK(entries()[-1] == 0, "%s: entry -1 written (%d)", what, entries()[-1]);
        for (int i = 0; i < kDepthTail; ++i)
            FUZZ_CHECK(entries()[pixels_ + i] == 0, "%s: tail entry %d written", what, i);
    }

private:
    Guarded<int16_t, 2048> block_;
    size_t pixels_ = 0;
};

// A frame and its depth buffer, as a rasteriser's target.
struct Target {
    FrameBuffer frame;
    DepthEntries depth;

    void resize(int32_t width, int32_t height, int32_t stride)
    {
        frame.resize(width, height, stride);
        depth.resize(width, height);
    }
    void clear()
    {
        frame.clear();
        depth.clear();
    }
    raster_internal::RasterTarget target()
    {
        return raster_internal::frameTarget(frame.pixels(), frame.stride(), depth.entries(), frame.width(),
                                            frame.height());
    }
    void check(const char* what)
    {
        frame.check(what);
        depth.check(what);
    }
};

// The frame size a drawing target takes from its input: one of a few sizes
// of interest (the demos' first, which an input that ends early gets), or any
// width and height up to a few hundred pixels; and a stride of the width or a
// few pixels more.
struct FrameSize {
    int32_t width, height, stride;
};

inline FrameSize readFrameSize(Bytes& in)
{
    static const FrameSize kSizes[] = {{320, 240, 320}, {16, 16, 16}, {317, 203, 317}, {17, 16, 17},
                                       {640, 480, 640}, {64, 33, 64}, {4096, 16, 4096}, {16, 1000, 16}};
    const uint8_t pick = in.byte();
    FrameSize s;
    if (pick < 128) {
        s = kSizes[pick % std::size(kSizes)];
    } else {
        s.width = kMinFrameSide + in.u16() % 500;
        s.height = kMinFrameSide + in.u16() % 400;
        s.stride = s.width;
    }
    s.stride += in.byte() % 8;
    return s;
}

}  // namespace fuzz
