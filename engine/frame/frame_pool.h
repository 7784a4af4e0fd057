// The parallel frame: a scene's objects culled, lit and clipped by all the
// renderer's threads, the resulting triangles drawn band by band of frame
// rows, every pixel and depth entry as the one-thread frame gives them.
// Private to the engine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "3dengine/raster.h"
#include "3dengine/renderer.h"
#include "geometry/chunks.h"
#include "private/build_config.h"
#include "private/depth_buffer.h"
#include "private/raster_setup.h"
#include "private/surface.h"
#include "private/thread_pool.h"
#if HALVANE_HAS_THREADS
#include "private/wait_event.h"
#endif

namespace halvane {

// What one frame of the parallel frame draws, filled by the renderer.
struct FrameInputs {
    const FrameObject* objects = nullptr;    // in drawing order
    raster_internal::RasterTarget target{};  // the whole frame
    DepthBuffer* depth = nullptr;            // the renderer's, read and written back by the bands
    FrameClears clears;
    FrameStats* stats = nullptr;             // counts added here when set
};

#if HALVANE_HAS_THREADS

struct FramePool {
    // Faces are clipped in chunks (see ChunkTable) of chunkFaces, chunk s
    // into slot s % ringSlots of slotTriangles triangles. A chunk that would
    // overfill its slot stops at a face; every band clips the rest of the
    // chunk itself (the same triangles on every thread) and draws what falls
    // in its rows. Larger chunks light fewer vertices twice (a vertex of two
    // chunks is lit in both) where there are faces enough to keep every
    // thread busy.
    static constexpr int32_t kMinChunkFaces = 128, kMaxChunkFaces = 1024;
    static constexpr int32_t kChunksPerThread = 16;  // at least, for a chunk size above the least
    static constexpr int32_t kFanMax = kClipBufferSize - 2;  // a face's triangles at most
    // Triangle t of chunk s is numbered s * kChunkNumbers + t: a chunk's faces
    // make at most kMaxChunkFaces * kFanMax triangles.
    static constexpr uint32_t kChunkNumbers = 32768;
    static_assert(kMaxChunkFaces * kFanMax <= kChunkNumbers);
    static constexpr int32_t kRingTriangles = 1024 * 256;  // the ring's slots share these
    static constexpr uint32_t kLogEntries = 4096;  // a ring
    // Entries between bands' depth rows: the band's tail and the next band's guard.
    static constexpr int32_t kDepthGap = kDepthTail + 8;

    // The rows a triangle may draw in, confined to the frame (every triangle
    // falls in at least one row), and its object.
    struct TriangleRows {
        int16_t first, end;
        uint16_t object;
    };
    // A triangle in a slot: five 16-byte blocks, written with streaming
    // stores where the target has them (the bands that read a slot hold its
    // lines; a store that fetched them first would wait on every one).
    struct alignas(16) SlotTriangle {
        ScreenTriangle triangle;
        TriangleRows rows;
        uint16_t level;  // its face's mip level (0 without)
    };
    static_assert(sizeof(SlotTriangle) == 80);
    struct LogEntry {
        uint32_t triangle;
        int32_t entry;
    };
    struct Slot {
        int32_t count = 0;   // triangles stored
        int32_t stop = -1;   // the face the chunk stopped at, or -1
        int32_t firstRow = 0, endRow = 0;  // the rows its triangles may draw in (all rows after a stop)
        alignas(64) std::atomic<uint32_t> ready{0};  // s + 1 once chunk s is stored
    };
    // A band of rows, drawn by one thread into its own depth rows. The band
    // below reads this band's last entry (width - 1, endRow - 1) through the
    // log.
    struct alignas(64) Band {
        int32_t firstRow = 0, endRow = 0;
        int16_t* depth = nullptr;  // addressed as the depth buffer for rows firstRow .. endRow - 1
        std::unique_ptr<LogEntry[]> log;
        uint32_t logWritten = 0;   // the band's own count of log entries
        int32_t logged = 0;        // the last entry value logged
        uint32_t cursor = 0;       // into the band above's log
        int32_t above = 0;         // (width - 1, firstRow - 1) as of the entries read
        uint32_t drawnFloor = 0;   // chunks every band had drawn when last read
        RasterStats counts{};
        uint64_t visibleFaces = 0;
        ChunkScratch scratch;
        double busyNs = 0;         // time spent drawing and clipping since the bands were last balanced
#if defined(HALVANE_FRAME_PROFILE)
        // Where the band's thread spends the frame (ns).
        enum Phase { kStart, kClear, kDraw, kClip, kSlotWait, kGuardWait, kLogWait, kCopy, kEnd, kPhases };
        double phaseNs[kPhases] = {};
        uint64_t chunksClipped = 0;
        double exitNs = 0;  // since the frame's start, this frame
#endif
        // Each on its own cache line: progress changes with every triangle.
        alignas(64) std::atomic<uint32_t> progress{0};      // triangles before this number are done
        alignas(64) std::atomic<uint32_t> logCount{0};      // entries written
        alignas(64) std::atomic<uint32_t> consumed{0};      // chunks drawn
        alignas(64) std::atomic<uint32_t> cursorShared{0};  // cursor, for the band above's space
    };

    ThreadPool* threads = nullptr;  // the renderer's
    int32_t bandCount = 0;          // min(threads, height): the bands made
    int32_t activeBands = 0;        // 2 .. bandCount: the bands that draw frames
    int32_t width = 0, height = 0;
    std::unique_ptr<Band[]> bands;
    std::unique_ptr<int16_t[]> depthStorage;
    ChunkTable chunks;
    std::vector<double> rowCost;        // drawing time per row, a running average
    std::vector<uint16_t> bandOfRow;    // for the frame being drawn
    int32_t slotTriangles = 2 * kMinChunkFaces;
    int32_t maskWords = 2 * kMinChunkFaces / 64;  // a band's bits of a slot's triangles
    int32_t ringSlots = 0;
    std::unique_ptr<Slot[]> slots;
    std::unique_ptr<SlotTriangle[]> triangles;  // ringSlots * slotTriangles
    // Slot k, band b: bit j of words (k * bands + b) * maskWords .. is set
    // when triangle j of the slot may draw in the band's rows, so a band
    // reads only the triangles it draws.
    std::unique_ptr<uint64_t[]> masks;
    // The frame being drawn (set by the render thread before the job).
    const FrameInputs* inputs = nullptr;
    alignas(64) std::atomic<uint32_t> nextChunk{0};  // the next chunk to clip
    // Signalled whenever a band may be able to go on: a slot stored, a chunk
    // drawn, a chunk's progress or a band's end published, log entries read.
    WaitEvent event;

    FramePool() = default;
#if defined(HALVANE_FRAME_PROFILE)
    std::chrono::steady_clock::time_point frameStart;
    // Per frame: its time, then each band's phases and chunks clipped.
    std::vector<double> record;
    ~FramePool();  // prints the bands' phases
#endif
};

// The chunk size for faces on threads: the largest that still gives every
// thread kChunksPerThread chunks, within kMinChunkFaces .. kMaxChunkFaces.
int32_t poolChunkFaces(int64_t faces, int32_t threads);
// A pool for the meshes (per object, null: not drawn) on the threads of
// `threads` (more than one) into a frame of width x height; null when memory
// is short (the renderer then draws on one thread).
std::unique_ptr<FramePool> makeFramePool(const Mesh* const* meshes, int32_t objectCount, ThreadPool& threads,
                                         int32_t width, int32_t height);
// Draws a frame with `bands` of the pool's bands (2 .. bandCount), each on
// its own thread: objects placed and their frames set.
void drawFrameParallel(FramePool& pool, const FrameInputs& inputs, int32_t bands);
// The parallel frame. Every thread draws the triangles of all chunks of
// faces, in chunk order, into its own band of rows; a thread whose next
// chunk is not clipped yet culls, lights and clips the next unclaimed one
// into the ring of slots (once every band has drawn the chunk that held the
// slot before). There is no barrier inside the frame.
//
// The triangles reach each pixel in the one-thread order, and a triangle
// entering a band is stepped there from its top (see walkRows), so every
// value matches but one: the depth test of column 0 reads the entry before
// it, pixel (width - 1, y - 1), which for a band's first row lies in the
// band above. Each band logs the successive values of its last row's last
// entry with the triangle that made each, and publishes how far it has come
// (release); a band about to test pixel (0, first row) for triangle t with
// a tie of integer parts waits (acquire) until the band above is past t and
// puts the value as of t in its own guard entry in front of its first row.

#else

// A build without threads draws every frame on the calling thread: no pool
// is ever made.
struct FramePool {
    int32_t bandCount = 1;
    ChunkTable chunks;
};

inline std::unique_ptr<FramePool> makeFramePool(const Mesh* const*, int32_t, ThreadPool&, int32_t, int32_t)
{
    return nullptr;
}

inline void drawFrameParallel(FramePool&, const FrameInputs&, int32_t) {}

#endif  // HALVANE_HAS_THREADS

}  // namespace halvane
