// The parallel frame. Every thread draws the triangles of all chunks of
// faces, in chunk order, into its own band of rows; a thread whose next
// chunk is not clipped yet culls, lights and clips the next unclaimed one
// into the ring of slots (once every band has drawn the chunk that held the
// slot before). There is no barrier inside the frame.
//
// The triangles reach each pixel in the one-thread order, and a triangle
// entering a band is stepped there from its top (see walkRows), so every
// value matches but one: the depth test of column 0 reads the entry before
// it, pixel (319, y - 1), which for a band's first row lies in the band
// above. Each band logs the successive values of its last row's last entry
// with the triangle that made each, and publishes how far it has come
// (release); a band about to test pixel (0, first row) for triangle t with
// a tie of integer parts waits (acquire) until the band above is past t and
// puts the value as of t in its own guard entry in front of its first row.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/frame_pool.h"
#include "private/raster_rows.h"
#include "private/raster_setup.h"
#include "private/scan_state.h"

#if HALVANE_HAS_THREADS

namespace halvane {

using namespace raster_internal;

// HALVANE_FRAME_PROFILE: each band's thread times its phases; the pool prints
// them per frame when it is deleted.
#if defined(HALVANE_FRAME_PROFILE)
#define FRAME_PROFILE(...) __VA_ARGS__
#else
#define FRAME_PROFILE(...)
#endif

namespace {

constexpr uint32_t kFrameDone = UINT32_MAX;

double nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

FramePool::TriangleRows rowsOf(const ScreenTriangle& t, int32_t object, int32_t height)
{
    const RowSpan rows = triangleRowSpan(t, height);
    return FramePool::TriangleRows{static_cast<int16_t>(rows.first), static_cast<int16_t>(rows.end),
                                   static_cast<uint16_t>(object)};
}

// The entries of the band above's log for triangles up to `last`, the value
// of the latest kept; the space they took is handed back.
void readLog(FramePool& pool, FramePool::Band& band, const FramePool::Band& above, uint32_t last)
{
    const uint32_t written = above.logCount.load(std::memory_order_acquire);
    const uint32_t start = band.cursor;
    while (band.cursor != written) {
        const FramePool::LogEntry& e = above.log[band.cursor % FramePool::kLogEntries];
        if (e.triangle > last)
            break;
        band.above = e.entry;
        ++band.cursor;
    }
    if (band.cursor != start) {
        band.cursorShared.store(band.cursor, std::memory_order_release);
        pool.event.signal();  // the band above may wait for the space
    }
}

// What a band's first-column callback needs: the pool, the band, the one
// above, and the triangle being drawn.
struct ColumnZero {
    FramePool* pool;
    FramePool::Band* band;
    FramePool::Band* above;
    uint32_t triangle;
};

// Before pixel (0, firstRow) is tested: the guard entry in front of the row
// must hold (319, firstRow - 1) as the one-thread order leaves it when this
// triangle reaches the pixel, which is after the triangle's own rows above.
// Only a tie of integer parts reads it: otherwise nothing is waited for.
void fillGuard(void* context, const uint32_t* depth)
{
    ColumnZero& z = *static_cast<ColumnZero*>(context);
    FramePool& pool = *z.pool;
    FramePool::Band& band = *z.band;
    int16_t* const entry = band.depth + band.firstRow * pool.width;
    if (depth && static_cast<int16_t>(*depth >> 16) != *entry)
        return;
    band.progress.store(z.triangle, std::memory_order_release);
    FRAME_PROFILE(const auto waitStart = std::chrono::steady_clock::now();)
    // Reading the log while waiting frees its space for the band above. The
    // band above signals at the end of each chunk, while it waits and when it
    // is done, not after each triangle: a sleeper here wakes at the latest
    // when the chunk it waits in is drawn.
    pool.event.waitUntil([&] {
        if (z.above->progress.load(std::memory_order_acquire) > z.triangle)
            return true;
        readLog(pool, band, *z.above, z.triangle);
        return false;
    });
    FRAME_PROFILE(band.phaseNs[FramePool::Band::kGuardWait] += nanosecondsSince(waitStart);)
    readLog(pool, band, *z.above, z.triangle);
    entry[-1] = static_cast<int16_t>(band.above);
}

// Culls chunk s and lights the vertices its visible faces use, into scratch,
// as its object's kind of faces takes them.
template <class Faces>
const ChunkTable::Chunk& prepare(const FramePool& pool, uint32_t s, ChunkScratch& scratch)
{
    const ChunkTable::Chunk& c = pool.chunks.chunks[s];
    const FrameInputs& in = *pool.inputs;
    prepareChunk<Faces>(pool.chunks, c, *in.objects[c.object].mesh, in.objects[c.object].frame, scratch);
    return c;
}

inline void storeSlotTriangle(FramePool::SlotTriangle* out, const ScreenTriangle& t, const FramePool::TriangleRows& r,
                              int32_t level)
{
    FramePool::SlotTriangle record;
    record.triangle = t;
    record.rows = r;
    record.level = static_cast<uint16_t>(level);
#if defined(__SSE2__)
    const auto* from = reinterpret_cast<const __m128i*>(&record);
    auto* to = reinterpret_cast<__m128i*>(out);
    for (int i = 0; i < 5; ++i)
        _mm_stream_si128(to + i, _mm_load_si128(from + i));
#else
    *out = record;
#endif
}

// Culls, lights and clips chunk s into its slot. Faces that do not fit are
// left to the bands.
template <class Faces>
void clipChunkAs(FramePool& pool, FramePool::Band& band, uint32_t s)
{
    const ChunkTable::Chunk& c = prepare<Faces>(pool, s, band.scratch);
    const size_t slot = s % static_cast<uint32_t>(pool.ringSlots);
    FramePool::SlotTriangle* out = &pool.triangles[slot * static_cast<size_t>(pool.slotTriangles)];
    const auto maskWords = static_cast<size_t>(pool.maskWords);
    const auto bandCount = static_cast<size_t>(pool.bandCount);
    uint64_t* const masks = &pool.masks[slot * bandCount * maskWords];
    std::memset(masks, 0, bandCount * maskWords * sizeof(uint64_t));
    int32_t count = 0, faces = 0;
    int32_t firstRow = pool.height, endRow = 0;
    const int32_t height = pool.height;
    auto emit = [&](const ScreenTriangle& t, int32_t level = 0) {
        const FramePool::TriangleRows r = rowsOf(t, c.object, height);
        storeSlotTriangle(&out[count], t, r, level);
        firstRow = std::min<int32_t>(firstRow, r.first);
        endRow = std::max<int32_t>(endRow, r.end);
        const uint64_t bit = uint64_t{1} << (count & 63);
        for (int32_t b = pool.bandOfRow[r.first], last = pool.bandOfRow[r.end - 1]; b <= last; ++b)
            masks[static_cast<size_t>(b) * maskWords + static_cast<size_t>(count >> 6)] |= bit;
        ++count;
    };
    const int32_t stop = clipFaces<Faces>(
        pool.chunks, c, c.end, pool.inputs->objects[c.object].frame, band.scratch, emit,
        [&] { return count > pool.slotTriangles - FramePool::kFanMax; }, &faces);
    if (stop >= 0) {
        firstRow = 0;
        endRow = height;
    }
    band.counts.trianglesSetUp += static_cast<uint32_t>(count);
    band.visibleFaces += static_cast<uint32_t>(faces);
    FramePool::Slot& out_slot = pool.slots[slot];
    out_slot.count = count;
    out_slot.stop = stop;
    out_slot.firstRow = firstRow;
    out_slot.endRow = endRow;
#if defined(__SSE2__)
    _mm_sfence();  // the streaming stores are ordered before the release by this fence
#endif
    out_slot.ready.store(s + 1, std::memory_order_release);
    pool.event.signal();
}

void clipChunk(FramePool& pool, FramePool::Band& band, uint32_t s)
{
    const FrameObject& o = pool.inputs->objects[pool.chunks.chunks[s].object];
    withFaces(o.surface, [&](auto faces) { clipChunkAs<decltype(faces)>(pool, band, s); });
}

// Whether chunk `next` may be clipped now: its slot is free, every band has
// drawn the chunk that held it.
bool slotFree(const FramePool& pool, FramePool::Band& band, uint32_t next)
{
    const auto ring = static_cast<uint32_t>(pool.ringSlots);
    // The chunks every band has drawn, read again only when the last
    // reading no longer frees the slot.
    if (next >= band.drawnFloor + ring) {
        uint32_t drawn = UINT32_MAX;
        for (int32_t b = 0; b < pool.activeBands; ++b)
            drawn = std::min(drawn, pool.bands[b].consumed.load(std::memory_order_acquire));
        band.drawnFloor = drawn;
        if (next >= drawn + ring)
            return false;
    }
    return true;
}

// Whether some chunk could be claimed and clipped now.
bool clippable(const FramePool& pool, FramePool::Band& band)
{
    const uint32_t next = pool.nextChunk.load(std::memory_order_relaxed);
    return next < pool.chunks.chunks.size() && slotFree(pool, band, next);
}

// Claims and clips the next chunk when its slot is free: every band has drawn
// the chunk that held it. False when there is none to clip now.
bool clipNext(FramePool& pool, FramePool::Band& band)
{
    const auto chunkCount = static_cast<uint32_t>(pool.chunks.chunks.size());
    uint32_t next = pool.nextChunk.load(std::memory_order_relaxed);
    for (;;) {
        if (next >= chunkCount || !slotFree(pool, band, next))
            return false;
        if (pool.nextChunk.compare_exchange_weak(next, next + 1, std::memory_order_relaxed))
            break;
    }
    FRAME_PROFILE(const auto clipStart = std::chrono::steady_clock::now();)
    clipChunk(pool, band, next);
    FRAME_PROFILE(band.phaseNs[FramePool::Band::kClip] += nanosecondsSince(clipStart); ++band.chunksClipped;)
    return true;
}

// What drawing one triangle into a band takes.
struct BandDraw {
    FramePool& pool;
    FramePool::Band& band;
    FramePool::Band* above;
    FramePool::Band* below;
    size_t index;  // the band's
    RasterTarget target;
    ColumnZero zero;

    void draw(const ScreenTriangle& t, const FramePool::TriangleRows& r, int32_t level, uint32_t number)
    {
        if (r.end <= band.firstRow || r.first >= band.endRow)
            return;
        zero.triangle = number;
        target.countsDrawn = r.first >= band.firstRow;
        const FrameObject& o = pool.inputs->objects[r.object];
        if (o.surface)
            drawSurfaceTriangleIn(&t, level, target, *o.surface, band.counts);
        else
            drawTexturedTriangleIn(&t, target, o.material->texels, o.material->shades, band.counts);
        if (below && r.end >= band.endRow) {
            const int32_t entry = band.depth[band.endRow * pool.width - 1];
            if (entry != band.logged) {
                if (band.logWritten - below->cursorShared.load(std::memory_order_acquire) >= FramePool::kLogEntries) {
                    // The band below may wait for this band's progress while
                    // it reads the log that makes room here: wake it.
                    band.progress.store(number, std::memory_order_release);
                    pool.event.signal();
                    FRAME_PROFILE(const auto waitStart = std::chrono::steady_clock::now();)
                    pool.event.waitUntil([&] {
                        return band.logWritten - below->cursorShared.load(std::memory_order_acquire) <
                               FramePool::kLogEntries;
                    });
                    FRAME_PROFILE(band.phaseNs[FramePool::Band::kLogWait] += nanosecondsSince(waitStart);)
                }
                band.logged = entry;
                band.log[band.logWritten % FramePool::kLogEntries] = FramePool::LogEntry{number, entry};
                band.logCount.store(++band.logWritten, std::memory_order_release);
            }
        }
        band.progress.store(number + 1, std::memory_order_release);
    }
};

// The band clips the faces of chunk s from face `stop` down (those that did
// not fit in its slot), numbering their triangles from `number`, and draws
// them.
template <class Faces>
void drawRestOfChunk(BandDraw& d, uint32_t s, uint32_t number, int32_t stop)
{
    FramePool& pool = d.pool;
    const ChunkTable::Chunk& c = prepare<Faces>(pool, s, d.band.scratch);
    const bool counts = d.band.firstRow == 0;  // one band counts what it clips
    const int32_t height = pool.height;
    auto emit = [&](const ScreenTriangle& t, int32_t level = 0) {
        const ScreenTriangle copy = t;
        d.draw(copy, rowsOf(copy, c.object, height), level, number++);
        d.band.counts.trianglesSetUp += counts;
    };
    int32_t faces = 0;
    clipFaces<Faces>(pool.chunks, c, stop + 1, pool.inputs->objects[c.object].frame, d.band.scratch, emit,
                     [] { return false; }, &faces);
    if (counts)
        d.band.visibleFaces += static_cast<uint32_t>(faces);
}

// The band draws chunk s: the triangles of its slot, then those of the faces
// that did not fit, clipped again here.
void drawChunk(BandDraw& d, uint32_t s)
{
    FramePool& pool = d.pool;
    const size_t slot = s % static_cast<uint32_t>(pool.ringSlots);
    if (pool.slots[slot].endRow <= d.band.firstRow || pool.slots[slot].firstRow >= d.band.endRow)
        return;  // nothing of the chunk in this band's rows
    const int32_t count = pool.slots[slot].count;
    const uint32_t first = s * FramePool::kChunkNumbers;
    const FramePool::SlotTriangle* triangles = &pool.triangles[slot * static_cast<size_t>(pool.slotTriangles)];
    const uint64_t* mask =
        &pool.masks[(slot * static_cast<size_t>(pool.bandCount) + d.index) * static_cast<size_t>(pool.maskWords)];
    for (int32_t w = 0, words = (count + 63) >> 6; w < words; ++w) {
        for (uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) {
            const int32_t j = w * 64 + std::countr_zero(bits);
            d.draw(triangles[j].triangle, triangles[j].rows, triangles[j].level, first + static_cast<uint32_t>(j));
        }
    }
    const int32_t stop = pool.slots[slot].stop;
    if (stop < 0)
        return;
    const FrameObject& o = pool.inputs->objects[pool.chunks.chunks[s].object];
    withFaces(o.surface, [&](auto kind) { drawRestOfChunk<decltype(kind)>(d, s, first + static_cast<uint32_t>(count), stop); });
}

void drawChunks(FramePool& pool, int index)
{
    const auto start = std::chrono::steady_clock::now();
    double waitedNs = 0, clippedNs = 0;  // clipping while waiting for a slot
    FramePool::Band& band = pool.bands[index];
    FRAME_PROFILE(const double clipBefore = band.phaseNs[FramePool::Band::kClip];
                  const double waitsBefore =
                      band.phaseNs[FramePool::Band::kGuardWait] + band.phaseNs[FramePool::Band::kLogWait];)
    const int32_t n = pool.activeBands;
    FramePool::Band* above = index > 0 ? &pool.bands[index - 1] : nullptr;
    const RasterTarget& frame = pool.inputs->target;
    BandDraw d{pool,
               band,
               above,
               index + 1 < n ? &pool.bands[index + 1] : nullptr,
               static_cast<size_t>(index),
               RasterTarget{frame.frame, frame.stride, band.depth, frame.width, frame.height, band.firstRow,
                            band.endRow, false, above ? fillGuard : nullptr, nullptr},
               ColumnZero{&pool, &band, above, 0}};
    d.target.context = &d.zero;
    const auto chunkCount = static_cast<uint32_t>(pool.chunks.chunks.size());
    for (uint32_t s = 0; s < chunkCount; ++s) {
        const FramePool::Slot& slot = pool.slots[s % static_cast<uint32_t>(pool.ringSlots)];
        if (slot.ready.load(std::memory_order_acquire) != s + 1) {
            const auto waitStart = std::chrono::steady_clock::now();
            auto clipStart = waitStart;
            while (slot.ready.load(std::memory_order_acquire) != s + 1) {
                if (clipNext(pool, band)) {
                    const auto now = std::chrono::steady_clock::now();
                    clippedNs += std::chrono::duration<double, std::nano>(now - clipStart).count();
                    clipStart = now;
                } else {
                    pool.event.waitUntil([&] {
                        return slot.ready.load(std::memory_order_acquire) == s + 1 || clippable(pool, band);
                    });
                    clipStart = std::chrono::steady_clock::now();
                }
            }
            waitedNs += nanosecondsSince(waitStart);
        }
        drawChunk(d, s);
        band.progress.store((s + 1) * FramePool::kChunkNumbers, std::memory_order_release);
        band.consumed.store(s + 1, std::memory_order_release);
        pool.event.signal();  // a band may wait for this progress or for the slot freed
        if (above)
            readLog(pool, band, *above, (s + 1) * FramePool::kChunkNumbers - 1);
    }
    band.progress.store(kFrameDone, std::memory_order_release);
    pool.event.signal();
    band.busyNs += nanosecondsSince(start) - waitedNs + clippedNs;
    FRAME_PROFILE({
        using B = FramePool::Band;
        double* p = band.phaseNs;
        const double clip = p[B::kClip] - clipBefore, waits = p[B::kGuardWait] + p[B::kLogWait] - waitsBefore;
        p[B::kSlotWait] += waitedNs - clip;
        p[B::kDraw] += nanosecondsSince(start) - waitedNs - waits;
    })
}

// The bands' boundaries for the active bands, from the cost of each row
// measured so far: each band gets about the same share.
void placeBands(FramePool& pool)
{
    const int32_t n = pool.activeBands;
    const int32_t height = pool.height;
    double total = 0;
    for (int32_t y = 0; y < height; ++y)
        total += pool.rowCost[y];
    // A floor under every row's cost keeps rows that cost nothing from
    // gathering in one band.
    const double floor = total * 0.05 / height + 1e-9;
    total += floor * height;
    double sum = 0;
    int32_t y = 0;
    pool.bands[0].firstRow = 0;
    for (int32_t b = 1; b < n; ++b) {
        const double target = total * b / n;
        while (y < height && sum + pool.rowCost[y] + floor <= target)
            sum += pool.rowCost[y++] + floor;
        const int32_t boundary = std::clamp<int32_t>(y, pool.bands[b - 1].firstRow + 1, height - (n - b));
        pool.bands[b - 1].endRow = boundary;
        pool.bands[b].firstRow = boundary;
        while (y < boundary)
            sum += pool.rowCost[y++] + floor;
    }
    pool.bands[n - 1].endRow = height;
}

// Moves the bands' boundaries so that each thread gets about the same share
// of the time measured so far (per row, a running average over frames): a
// band's drawing and the clipping it did, which falls to bands ahead of the
// others and so leaves them behind at the frame's end. The boundaries change
// which thread draws a row, never what is drawn there.
void balanceBands(FramePool& pool)
{
    for (int32_t b = 0; b < pool.activeBands; ++b) {
        FramePool::Band& band = pool.bands[b];
        const double perRow = band.busyNs / (band.endRow - band.firstRow);
        for (int32_t y = band.firstRow; y < band.endRow; ++y)
            pool.rowCost[y] = 0.5 * pool.rowCost[y] + 0.5 * perRow;
        band.busyNs = 0;
    }
    placeBands(pool);
}

void frameJob(void* context, int index)
{
    FramePool& pool = *static_cast<FramePool*>(context);
    FramePool::Band& band = pool.bands[index];
    FRAME_PROFILE(const auto entry = std::chrono::steady_clock::now();
                  band.phaseNs[FramePool::Band::kStart] +=
                  std::chrono::duration<double, std::nano>(entry - pool.frameStart).count();)
    // The band's rows are fixed for the frame: balanceBands runs between
    // frames. No other thread reads or writes these rows of the depth buffer.
    const FrameInputs& in = *pool.inputs;
    const size_t width = static_cast<size_t>(pool.width);
    const size_t bandFirst = static_cast<size_t>(band.firstRow) * width;
    const size_t bandEntries = static_cast<size_t>(band.endRow - band.firstRow) * width;
    int16_t* const depth = in.depth->entries;
    if (in.clears.depth)
        std::memset(band.depth + bandFirst, 0, bandEntries * sizeof(int16_t));
    else
        std::memcpy(band.depth + bandFirst, depth + bandFirst, bandEntries * sizeof(int16_t));
    if (in.clears.frame)
        clearFrameRows(in.target, band.firstRow, band.endRow);
    FRAME_PROFILE(band.phaseNs[FramePool::Band::kClear] += nanosecondsSince(entry);)
    drawChunks(pool, index);
    FRAME_PROFILE(const auto copyStart = std::chrono::steady_clock::now();)
    std::memcpy(depth + bandFirst, band.depth + bandFirst, bandEntries * sizeof(int16_t));
    FRAME_PROFILE(band.phaseNs[FramePool::Band::kCopy] += nanosecondsSince(copyStart);
                  band.exitNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() -
                                                                         pool.frameStart).count();)
}

}  // namespace

int32_t poolChunkFaces(int64_t faces, int32_t threads)
{
    int32_t chunkFaces = FramePool::kMinChunkFaces;
    while (chunkFaces < FramePool::kMaxChunkFaces &&
           faces / (2 * chunkFaces) >= int64_t{FramePool::kChunksPerThread} * threads)
        chunkFaces *= 2;
    return chunkFaces;
}

namespace {

// makeFramePool's pool, for n bands; where the build has exceptions, a heap
// that refuses throws std::bad_alloc out of it.
std::unique_ptr<FramePool> buildFramePool(const Mesh* const* meshes, int32_t objectCount, ThreadPool& threads,
                                          int32_t width, int32_t height, int32_t n)
{
    std::unique_ptr<FramePool> pool(new FramePool);
    pool->threads = &threads;
    pool->bandCount = n;
    pool->activeBands = n;
    pool->width = width;
    pool->height = height;
    pool->bands.reset(new FramePool::Band[static_cast<size_t>(n)]);
    const size_t depthEntries = 1 + static_cast<size_t>(n - 1) * FramePool::kDepthGap +
                                static_cast<size_t>(width) * static_cast<size_t>(height) + kDepthTail;
    pool->depthStorage.reset(new int16_t[depthEntries]());
    int64_t faces = 0;
    for (int32_t j = 0; j < objectCount; ++j)
        faces += meshes[j] ? meshes[j]->faceCount : 0;
    const int32_t chunkFaces = poolChunkFaces(faces, n);
    if (!buildChunks(meshes, objectCount, chunkFaces, &pool->chunks))
        return nullptr;
    pool->slotTriangles = 2 * chunkFaces;
    pool->maskWords = pool->slotTriangles / 64;
    // Chunk numbers times kChunkNumbers must stay below the round-done mark.
    if (pool->chunks.chunks.size() >= kFrameDone / FramePool::kChunkNumbers)
        return nullptr;
    pool->ringSlots = std::clamp<int32_t>(static_cast<int32_t>(pool->chunks.chunks.size()), 1,
                                          FramePool::kRingTriangles / pool->slotTriangles);
    const size_t triangles = static_cast<size_t>(pool->ringSlots) * static_cast<size_t>(pool->slotTriangles);
    pool->slots.reset(new FramePool::Slot[static_cast<size_t>(pool->ringSlots)]);
    pool->triangles.reset(new FramePool::SlotTriangle[triangles]());  // touched now, not in a later frame
    pool->masks.reset(new uint64_t[static_cast<size_t>(pool->ringSlots) * static_cast<size_t>(n) *
                                   static_cast<size_t>(pool->maskWords)]());
    pool->rowCost.assign(static_cast<size_t>(height), 0.0);
    pool->bandOfRow.assign(static_cast<size_t>(height), 0);
    for (int32_t b = 0; b < n; ++b) {
        FramePool::Band& band = pool->bands[b];
        band.firstRow = b * height / n;
        band.endRow = (b + 1) * height / n;
        band.depth = pool->depthStorage.get() + 1 + static_cast<size_t>(b) * FramePool::kDepthGap;
        if (b + 1 < n)
            band.log.reset(new FramePool::LogEntry[FramePool::kLogEntries]());
        if (!reserveScratch(pool->chunks, &band.scratch))
            return nullptr;
    }
    FRAME_PROFILE(pool->record.reserve(4096 * (1 + static_cast<size_t>(n) * (FramePool::Band::kPhases + 1)));)
    return pool;
}

}  // namespace

std::unique_ptr<FramePool> makeFramePool(const Mesh* const* meshes, int32_t objectCount, ThreadPool& threads,
                                         int32_t width, int32_t height)
{
    if (objectCount > UINT16_MAX + 1)
        return nullptr;
    const int32_t n = std::min<int32_t>(threads.size(), height);
    if (n <= 1)
        return nullptr;
#if defined(__cpp_exceptions)
    try {
        return buildFramePool(meshes, objectCount, threads, width, height, n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
#else
    return buildFramePool(meshes, objectCount, threads, width, height, n);
#endif
}

void drawFrameParallel(FramePool& pool, const FrameInputs& inputs, int32_t bands)
{
    bands = std::clamp<int32_t>(bands, 2, pool.bandCount);
    if (bands != pool.activeBands) {
        pool.activeBands = bands;
        for (int32_t b = 0; b < pool.bandCount; ++b)
            pool.bands[b].busyNs = 0;
        placeBands(pool);
    }
    const int32_t n = pool.activeBands;
    for (int32_t b = 0; b < n; ++b) {
        FramePool::Band& band = pool.bands[b];
        band.counts = RasterStats{};
        band.visibleFaces = 0;
        band.logWritten = 0;
        band.cursor = 0;
        band.drawnFloor = 0;
        band.progress.store(0, std::memory_order_relaxed);
        band.logCount.store(0, std::memory_order_relaxed);
        band.consumed.store(0, std::memory_order_relaxed);
        band.cursorShared.store(0, std::memory_order_relaxed);
    }
    // The values the bands' logs start from, before any band draws or
    // copies its rows back.
    const int16_t* const depth = inputs.depth->entries;
    for (int32_t b = 0; b < n; ++b) {
        FramePool::Band& band = pool.bands[b];
        band.logged = inputs.clears.depth ? 0 : depth[band.endRow * pool.width - 1];
        band.above = inputs.clears.depth ? 0 : depth[band.firstRow * pool.width - 1];
    }
    for (int32_t b = 0; b < n; ++b)
        std::fill(pool.bandOfRow.begin() + pool.bands[b].firstRow, pool.bandOfRow.begin() + pool.bands[b].endRow,
                  static_cast<uint16_t>(b));
    for (int32_t k = 0; k < pool.ringSlots; ++k)
        pool.slots[k].ready.store(0, std::memory_order_relaxed);
    pool.inputs = &inputs;
    pool.nextChunk.store(0, std::memory_order_relaxed);
    FRAME_PROFILE(pool.frameStart = std::chrono::steady_clock::now();)
    pool.threads->run(frameJob, &pool, n);
    FRAME_PROFILE({
        const double frame = nanosecondsSince(pool.frameStart);
        if (pool.record.size() + 1 + n * (FramePool::Band::kPhases + 1) <= pool.record.capacity()) {
            pool.record.push_back(frame);
            for (int32_t b = 0; b < n; ++b) {
                FramePool::Band& band = pool.bands[b];
                band.phaseNs[FramePool::Band::kEnd] = frame - band.exitNs;
                pool.record.insert(pool.record.end(), band.phaseNs, band.phaseNs + FramePool::Band::kPhases);
                pool.record.push_back(static_cast<double>(band.chunksClipped));
            }
        }
        for (int32_t b = 0; b < n; ++b) {
            std::fill(std::begin(pool.bands[b].phaseNs), std::end(pool.bands[b].phaseNs), 0.0);
            pool.bands[b].chunksClipped = 0;
        }
    })
    pool.inputs = nullptr;
    balanceBands(pool);
    if (FrameStats* stats = inputs.stats) {
        for (int32_t b = 0; b < n; ++b) {
            const FramePool::Band& band = pool.bands[b];
            stats->visibleFaces += band.visibleFaces;
            if (RasterStats* r = stats->raster) {
                r->trianglesSetUp += band.counts.trianglesSetUp;
                r->trianglesDrawn += band.counts.trianglesDrawn;
                r->spans += band.counts.spans;
                r->pixelsTested += band.counts.pixelsTested;
                r->pixelsWritten += band.counts.pixelsWritten;
            }
        }
    }
}

#if defined(HALVANE_FRAME_PROFILE)

FramePool::~FramePool()
{
    // The mean over the frames no slower than the 90th percentile: a frame
    // the system took the threads from says nothing about the pool.
    const int n = activeBands;
    const size_t stride = 1 + static_cast<size_t>(n) * (Band::kPhases + 1);
    const size_t frames = record.size() / stride;
    if (frames == 0)
        return;
    std::vector<double> walls;
    for (size_t f = 0; f < frames; ++f)
        walls.push_back(record[f * stride]);
    std::sort(walls.begin(), walls.end());
    const double limit = walls[frames * 9 / 10];
    std::vector<double> sum(stride, 0.0);
    double kept = 0;
    for (size_t f = 0; f < frames; ++f) {
        if (record[f * stride] > limit)
            continue;
        for (size_t k = 0; k < stride; ++k)
            sum[k] += record[f * stride + k];
        ++kept;
    }
    std::fprintf(stderr, "frame pool: %d threads, %zu frames (%.0f kept), %.1f us per frame\n", n, frames, kept,
                 sum[0] / kept / 1e3);
    std::fprintf(stderr, "band  rows   start  clear   draw   clip  slotw guardw   logw   copy    end  chunks (us per frame)\n");
    for (int b = 0; b < n; ++b) {
        const double* p = &sum[1 + static_cast<size_t>(b) * (Band::kPhases + 1)];
        std::fprintf(stderr, "%4d %5d", b, bands[b].endRow - bands[b].firstRow);
        for (int k = 0; k < Band::kPhases; ++k)
            std::fprintf(stderr, " %6.1f", p[k] / kept / 1e3);
        std::fprintf(stderr, " %7.1f\n", p[Band::kPhases] / kept);
    }
}
#endif

}  // namespace halvane

#endif  // HALVANE_HAS_THREADS
