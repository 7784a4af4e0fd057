// The parallel frame: a scene's objects culled, lit and clipped by all the
// pool's threads, the resulting triangles drawn band by band of screen rows,
// every pixel and depth entry as the one-thread frame gives them. Private to
// the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "../raster.h"
#include "../thread_pool.h"
#include "object_frame.h"

struct Scene;

struct FramePool {
    // Faces are clipped in chunks of kChunkFaces (of one object, drawn from
    // the highest index down); a chunk's triangles go into a slot of
    // kSlotTriangles. A chunk that would overfill its slot stops at a face,
    // and the next round starts there.
    static constexpr int32_t kChunkFaces = 128;
    static constexpr int32_t kSlotTriangles = 256;
    static constexpr int32_t kFanMax = kClipBufferSize - 2;  // a face's triangles at most
    static constexpr int32_t kRangeItems = 512;               // faces or vertices of a cull or light item
    static constexpr int32_t kDepthGap = 72;  // entries between bands' depth rows: the guard and a tail of 64

    struct Range {
        int32_t object, first, end;
    };
    struct ObjectWork {
        ObjectFrame frame;
        std::unique_ptr<uint8_t[]> visible;  // per face, this frame
        std::unique_ptr<VertexClip[]> clips;
    };
    // The rows a triangle may draw in, confined to the screen (every triangle
    // falls in at least one row), and its object.
    struct TriangleRows {
        int16_t first, end;
        uint16_t object;
    };
    struct LogEntry {
        uint32_t triangle;
        int32_t entry;
    };
    // A band of rows, drawn by one thread into its own depth rows. The band
    // below reads this band's last entry (319, endRow - 1) through the log.
    struct alignas(64) Band {
        int32_t firstRow = 0, endRow = 0;
        int16_t* depth = nullptr;  // addressed as g_depthBuffer for rows firstRow .. endRow - 1
        std::unique_ptr<LogEntry[]> log;
        int32_t logged = 0;        // the last entry value logged (the band's own)
        uint32_t cursor = 0;       // into the band above's log (the band's own)
        int32_t above = 0;         // (319, firstRow - 1) as far as read
        RasterStats counts{};
        double drawNs = 0;         // time spent drawing since the bands were last balanced
        uint64_t visibleFaces = 0;
        alignas(64) std::atomic<uint32_t> progress{0};  // triangles of the round done (or passed)
        std::atomic<uint32_t> logCount{0};
    };

    ThreadPool threads;
    std::unique_ptr<Band[]> bands;  // one per thread
    std::unique_ptr<int16_t[]> depthStorage;
    std::vector<ObjectWork> objects;
    std::vector<Range> cullItems, lightItems, chunks;
    double rowCost[kScreenHeight] = {};  // drawing time per row, a running average
    int32_t roundSlots = 0;
    std::unique_ptr<ScreenTriangle[]> triangles;  // roundSlots * kSlotTriangles
    std::unique_ptr<TriangleRows[]> rows;
    std::unique_ptr<int32_t[]> slotCount, slotFaces, slotStop;  // per slot: triangles, faces clipped, face stopped at or -1
    // The frame being drawn (set by the render thread before the job).
    Scene* scene = nullptr;
    alignas(64) std::atomic<uint32_t> claims{0};

    explicit FramePool(int threadCount) : threads(threadCount) {}
};

// A pool for scene's objects on `threads` threads (> 1); null when memory is
// short (the scene then draws on one thread).
FramePool* makeFramePool(Scene& scene, int threads);
// Draws the scene's frame (camera set, objects placed) with every thread.
void drawFrameParallel(FramePool& pool, Scene& scene);
