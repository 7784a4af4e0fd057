// The depth test: the 32-bit comparison of a pixel's depth with its stored
// entry and its left neighbour's, one pixel after the other and in blocks of
// eight. Private to the engine.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvane {

namespace raster_internal {

// The 32-bit number compared against a pixel's depth: the stored entry of the
// pixel in the upper half, the entry just before it in the lower half.
// `entry` points at the pixel's entry; entry[-1] must be addressable (for
// pixel (0, 0) it is the permanent 0 in front of the depth buffer).
inline int32_t loadDepthPair(const int16_t* entry)
{
    if constexpr (std::endian::native == std::endian::little) {
        int32_t pair;
        std::memcpy(&pair, entry - 1, sizeof pair);
        return pair;
    } else {
        return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(entry[0])) << 16) |
                                    static_cast<uint16_t>(entry[-1]));
    }
}

// The same depth test for a run of pixels from left to right, without the
// 32-bit load: the neighbour's entry is carried over from the previous pixel
// (the old entry, or the one just stored). A 32-bit load that spans the entry
// stored for the previous pixel cannot be served from that 16-bit store and
// waits for it to reach the cache: measured, that made spans of drawn pixels
// three to four times slower than this form.
class DepthPair {
public:
    // first: the entry of the run's first pixel; first[-1] must be addressable.
    explicit DepthPair(const int16_t* first) : left_(static_cast<uint16_t>(first[-1])) {}
    // left: the entry of the pixel before the run's first.
    explicit DepthPair(uint32_t left) : left_(left) {}

    // Whether depth passes against the pixel's stored entry `own`; on a fail
    // the entry becomes the next pixel's neighbour.
    bool passes(int16_t own, uint32_t depth)
    {
        const uint32_t entry = static_cast<uint16_t>(own);
        const bool pass = static_cast<int32_t>(depth) > static_cast<int32_t>(entry << 16 | left_);
        left_ = entry;
        return pass;
    }
    // The entry to store for a depth that passed, kept as the next neighbour.
    int16_t store(uint32_t depth)
    {
        left_ = depth >> 16;
        return static_cast<int16_t>(left_);
    }
    uint32_t left() const { return left_; }

private:
    uint32_t left_;
};

// Pixels i .. count - 1 of a run, one after the other: pixel j has depth
// `depth` + (j - i) * depthStep and `pair` holds the entry of pixel i - 1.
// A pixel that passes gets write(j, entry), entry its depth's integer part,
// which says whether it was drawn: a drawn pixel gets that entry when
// kStoreDepth, and otherwise its stored entry stays, and stays the next
// pixel's neighbour. step() runs after every pixel, pass or not. Returns the
// number of pixels drawn.
template <bool kStoreDepth, class Write, class Step>
[[gnu::always_inline]] inline uint32_t testPixelsDrawn(int16_t* entries, int32_t i, int32_t count, uint32_t depth,
                                                       uint32_t depthStep, DepthPair pair, Write&& write, Step&& step)
{
    uint32_t written = 0;
    for (; i < count; ++i) {
        if (pair.passes(entries[i], depth) && write(i, depth >> 16)) {
            if constexpr (kStoreDepth)
                entries[i] = pair.store(depth);
            ++written;
        }
        step();
        depth += depthStep;
    }
    return written;
}

// The same where every pixel that passes gets write(j) and its entry.
template <class Write, class Step>
[[gnu::always_inline]] inline uint32_t testPixels(int16_t* entries, int32_t i, int32_t count, uint32_t depth,
                                                  uint32_t depthStep, DepthPair pair, Write&& write, Step&& step)
{
    return testPixelsDrawn<true>(
        entries, i, count, depth, depthStep, pair,
        [&write](int32_t j, uint32_t) {
            write(j);
            return true;
        },
        step);
}

// --- Blocks of eight pixels --------------------------------------------------
//
// The fast span loops test the depth of eight pixels at once. The neighbour's
// entry is needed only to break a tie of integer parts: where the depth's
// integer part is above or below the stored entry, the neighbour (the 16 bits
// below) cannot change the outcome. A block with a tie is decided one pixel
// after the other.

// The pixels among `valid` (bit j: pixel j of the block) that pass, decided
// one after the other as the plain loop does. depths: the eight depths;
// entries: the block's first entry (entries[-1] is its left neighbour's).
// Out of line and rare; "span" in its name puts it with the span loops in a
// profile.
uint32_t spanBlockPassesWithTies(const int16_t* entries, const uint32_t* depths, uint32_t valid);
// The same where only the pixels among `keeps` that pass store their depth
// (a cut-out texel, a translucent surface store none): a pixel that passes
// without storing leaves its entry the next pixel's neighbour.
uint32_t spanBlockPassesKeeping(const int16_t* entries, const uint32_t* depths, uint32_t valid, uint32_t keeps);

// Runs block(x, whole, valid) over a span of count >= 1 pixels in blocks of
// eight from x = 0: whole is std::true_type for a block of eight, and
// valid has a bit for each pixel of the block (0xFF for a whole one).
// next() moves the per-pixel values on by eight pixels between blocks.
template <class Block, class Next>
[[gnu::always_inline]] inline void forEachBlock(int32_t count, Block&& block, Next&& next)
{
    for (int32_t x = 0;;) {
        if (count - x < 8) {
            block(x, std::false_type{}, (1u << (count - x)) - 1);
            return;
        }
        block(x, std::true_type{}, 0xFFu);
        x += 8;
        if (x == count)
            return;
        next();
    }
}

#if defined(__SSE2__)

struct DepthBlock {
    __m128i own;       // the eight stored entries
    __m128i high;      // the eight depths' integer parts, the entries to store
    uint32_t decided;  // bits 0..7: integer part above the entry; bits 8..15: below
};

// d0, d1: the depths of pixels 0..3 and 4..7. Reads eight entries from
// `entries` even where fewer pixels are left: inside the row, or, on the
// last row, inside the buffer's 64-entry tail.
inline DepthBlock testDepthBlock(const int16_t* entries, __m128i d0, __m128i d1)
{
    DepthBlock b;
    b.own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
    b.high = _mm_packs_epi32(_mm_srai_epi32(d0, 16), _mm_srai_epi32(d1, 16));
    b.decided = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(b.high, b.own), _mm_cmpgt_epi16(b.own, b.high))));
    return b;
}

// The pixels among `valid` that pass.
inline uint32_t passingPixels(const DepthBlock& b, const int16_t* entries, __m128i d0, __m128i d1, uint32_t valid)
{
    if (((b.decided | b.decided >> 8) & valid) == valid)
        return b.decided & valid;
    alignas(16) uint32_t depths[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(depths), d0);
    _mm_store_si128(reinterpret_cast<__m128i*>(depths + 4), d1);
    return spanBlockPassesWithTies(entries, depths, valid);
}

// passingPixels where only the pixels among `keeps` store their depth.
inline uint32_t passingPixelsKeeping(const DepthBlock& b, const int16_t* entries, __m128i d0, __m128i d1,
                                     uint32_t valid, uint32_t keeps)
{
    if (((b.decided | b.decided >> 8) & valid) == valid)
        return b.decided & valid;
    alignas(16) uint32_t depths[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(depths), d0);
    _mm_store_si128(reinterpret_cast<__m128i*>(depths + 4), d1);
    return spanBlockPassesKeeping(entries, depths, valid, keeps);
}

// Writes the entries of the pixels in `pass`; the others get their own entry
// again (so the eight entries read are written back whatever they are).
inline void storeDepthBlock(int16_t* entries, const DepthBlock& b, uint32_t pass)
{
    const __m128i elementBit = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i passed =
        _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<short>(pass)), elementBit), elementBit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(entries),
                     _mm_or_si128(_mm_and_si128(passed, b.high), _mm_andnot_si128(passed, b.own)));
}

// A block whose pixels are not all decided one way: the pixels among `valid`
// that pass get colour(j) in out[j] and their entries. Returns the number of
// pixels written.
template <class Colour>
[[gnu::always_inline]] inline uint32_t drawPassingPixels(const DepthBlock& b, uint16_t* out, int16_t* entries,
                                                         __m128i d0, __m128i d1, uint32_t valid, Colour&& colour)
{
    const uint32_t pass = passingPixels(b, entries, d0, d1, valid);
    if (!pass)
        return 0;
    uint32_t written = 0;
    for (uint32_t bits = pass; bits; bits &= bits - 1, ++written) {
        const int j = std::countr_zero(bits);
        out[j] = colour(j);
    }
    storeDepthBlock(entries, b, pass);
    return written;
}

// Lane j of the result: j * step, for lanes 0..3 (first = 0) or 4..7 (first = 4).
inline __m128i laneSteps(uint32_t step, uint32_t first)
{
    return _mm_setr_epi32(static_cast<int>(first * step), static_cast<int>((first + 1) * step),
                          static_cast<int>((first + 2) * step), static_cast<int>((first + 3) * step));
}

#endif  // __SSE2__

}  // namespace raster_internal

}  // namespace halvane
