// Frame and depth buffers wrapped in guard zones, for the drawing targets.
// The guards hold a fixed pattern and, under AddressSanitizer, are poisoned as
// well, so that a stray write is reported where it happens; check() then
// confirms that the pattern is intact.
//
// The depth buffer has the layout the rasterisers rely on: a permanent 0 at
// entry -1 (read for pixel (0, 0)), 320 x 240 entries and a 64-entry tail, all
// of which the depth test may read; only the 320 x 240 entries may be written.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include <3dengine/raster.h>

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

template <typename T, size_t Size, size_t Guard>
class Guarded {
public:
    static constexpr T kPattern = static_cast<T>(0x5AC3A5E1u);

    Guarded() : block_(Guard + Size + Guard, kPattern) { poison(); }
    ~Guarded() { FUZZ_UNPOISON(block_.data(), block_.size() * sizeof(T)); }

    T* data() { return block_.data() + Guard; }
    const T* data() const { return block_.data() + Guard; }

    // Reads the poisoned guards directly, without the sanitizer's checks.
    FUZZ_PLAIN_LOOP void checkGuards(const char* what)
    {
        const T* block = block_.data();
        for (size_t i = 0; i < Guard; ++i) {
            FUZZ_CHECK(block[i] == kPattern, "%s: written %zu elements before its start", what, Guard - i);
            FUZZ_CHECK(block[Guard + Size + i] == kPattern, "%s: written %zu elements after its end", what, i);
        }
    }

private:
    void poison()
    {
        FUZZ_POISON(block_.data(), Guard * sizeof(T));
        FUZZ_POISON(block_.data() + Guard + Size, Guard * sizeof(T));
    }
    std::vector<T> block_;
};

constexpr size_t kFrameGuard = 2048;  // pixels on each side
using FrameBuffer = Guarded<uint16_t, halvane::kScreenPixels, kFrameGuard>;

// Entry -1, the screen's entries and the tail inside one guarded block.
class DepthBuffer {
public:
    static constexpr size_t kEntries = 1 + halvane::kScreenPixels + kDepthTail;

    int16_t* entries() { return block_.data() + 1; }
    // Makes this buffer the rasterisers' g_depthBuffer.
    void use() { g_depthBuffer = entries(); }
    // Makes it g_depthBuffer and clears it.
    void install()
    {
        use();
        entries()[-1] = 0;
        clearDepthBuffer();
    }
    FUZZ_NO_COVERAGE void check(const char* what)
    {
        block_.checkGuards(what);
        FUZZ_CHECK(entries()[-1] == 0, "%s: entry -1 written (%d)", what, entries()[-1]);
        for (int i = 0; i < kDepthTail; ++i)
            FUZZ_CHECK(entries()[halvane::kScreenPixels + i] == 0, "%s: tail entry %d written", what, i);
    }

private:
    Guarded<int16_t, kEntries, 2048> block_;
};

}  // namespace fuzz
