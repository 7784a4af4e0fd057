// The parallel frame: a scene's objects culled, lit and clipped by all the
// pool's threads, the resulting triangles drawn band by band of screen rows,
// every pixel and depth entry as the one-thread frame gives them. Private to
// the engine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "3dengine/raster.h"
#include "private/thread_pool.h"
#include "../geometry/object_frame.h"

namespace halvane {

class Camera;
struct FrameStats;

// What the parallel frame draws: the scene's objects, in drawing order, and
// the frame's inputs. The scene loop fills one for each call.
struct FrameScene {
    Object3D* const* objects = nullptr;
    int32_t objectCount = 0;
    uint16_t* frameBuffer = nullptr;  // kScreenPixels RGB565
    Camera* camera = nullptr;
    Vec3 lightDir = {0.0f, 1.0f, 0.0f};
    FrameStats* stats = nullptr;  // counts added here when set
};

// What a frame clears before it is drawn; each band clears its own rows.
struct FrameClears {
    bool depth = false;  // the depth buffer's pixel entries, as clearDepthBuffer
    bool frame = false;  // the frame, to black
};

struct FramePool {
    // Faces are clipped in chunks of chunkFaces (of one object, drawn from
    // the highest index down), chunk s into slot s % ringSlots of
    // slotTriangles triangles. A chunk that would overfill its slot stops at
    // a face; every band clips the rest of the chunk itself (the same
    // triangles on every thread) and draws what falls in its rows.
    // Larger chunks light fewer vertices twice (a vertex of two chunks is lit
    // in both) where there are faces enough to keep every thread busy.
    static constexpr int32_t kMinChunkFaces = 128, kMaxChunkFaces = 1024;
    static constexpr int32_t kChunksPerThread = 16;  // at least, for a chunk size above the least
    static constexpr int32_t kFanMax = kClipBufferSize - 2;  // a face's triangles at most
    // Triangle t of chunk s is numbered s * kChunkNumbers + t: a chunk's faces
    // make at most kMaxChunkFaces * kFanMax triangles.
    static constexpr uint32_t kChunkNumbers = 32768;
    static_assert(kMaxChunkFaces * kFanMax <= kChunkNumbers);
    static constexpr int32_t kRingTriangles = 1024 * 256;  // the ring's slots share these
    static constexpr uint32_t kLogEntries = 4096;  // a ring
    static constexpr int32_t kDepthGap = 72;  // entries between bands' depth rows: the guard and a tail of 64

    // Faces first .. end - 1 of an object, and the vertices they use:
    // chunkVertices[vertexStart .. vertexStart + vertexCount - 1].
    struct Chunk {
        int32_t object, first, end;
        int32_t vertexStart, vertexCount;
    };
    // A face's plane and its corners' places in its chunk's vertices, packed
    // for the cull: a frame reads these instead of the object's faces.
    struct FacePlane {
        Vec3 normal;
        float distance;
        uint16_t corners[3];
    };
    // A chunk's vertex, packed likewise.
    struct ChunkVertex {
        Vec3 position, normal;
        TexCoord texCoord;
    };
    struct ObjectWork {
        ObjectFrame frame;
        std::unique_ptr<FacePlane[]> planes;  // per face
    };
    // A chunk culled and lit by one thread, in that thread's own scratch: no
    // vertex is shared with another thread, and a vertex of two chunks is
    // lit in both, the same way.
    struct ChunkScratch {
        static constexpr int32_t kVertices = 3 * kMaxChunkFaces;
        uint8_t visible[kMaxChunkFaces];
        uint8_t marks[kVertices];
        float light[kVertices];
        Vec3 camera[kVertices];
        TexCoord texCoords[kVertices];
        VertexClip clips[kVertices];
    };
    // The rows a triangle may draw in, confined to the screen (every triangle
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
        uint16_t unused;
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
    // below reads this band's last entry (319, endRow - 1) through the log.
    struct alignas(64) Band {
        int32_t firstRow = 0, endRow = 0;
        int16_t* depth = nullptr;  // addressed as g_depthBuffer for rows firstRow .. endRow - 1
        std::unique_ptr<LogEntry[]> log;
        uint32_t logWritten = 0;   // the band's own count of log entries
        int32_t logged = 0;        // the last entry value logged
        uint32_t cursor = 0;       // into the band above's log
        int32_t above = 0;         // (319, firstRow - 1) as of the entries read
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

    ThreadPool threads;
    std::unique_ptr<Band[]> bands;  // one per thread
    std::unique_ptr<int16_t[]> depthStorage;
    std::vector<ObjectWork> objects;
    std::vector<Chunk> chunks;
    std::vector<ChunkVertex> chunkVertices;
    double rowCost[kScreenHeight] = {};  // drawing time per row, a running average
    int32_t chunkFaces = kMinChunkFaces;
    int32_t slotTriangles = 2 * kMinChunkFaces;
    int32_t maskWords = 2 * kMinChunkFaces / 64;  // a band's bits of a slot's triangles
    int32_t ringSlots = 0;
    std::unique_ptr<Slot[]> slots;
    std::unique_ptr<SlotTriangle[]> triangles;  // ringSlots * slotTriangles
    // Slot k, band b: bit j of words (k * bands + b) * maskWords .. is set
    // when triangle j of the slot may draw in the band's rows, so a band
    // reads only the triangles it draws.
    std::unique_ptr<uint64_t[]> masks;
    uint8_t bandOfRow[kScreenHeight] = {};  // for the frame being drawn
    // The frame being drawn (set by the render thread before the job).
    const FrameScene* scene = nullptr;
    FrameClears clears;
    alignas(64) std::atomic<uint32_t> nextChunk{0};  // the next chunk to clip

    explicit FramePool(int threadCount) : threads(threadCount) {}
#if defined(HALVANE_FRAME_PROFILE)
    std::chrono::steady_clock::time_point frameStart;
    // Per frame: its time, then each band's phases and chunks clipped.
    std::vector<double> record;
    ~FramePool();  // prints the bands' phases
#endif
};

// A pool for scene's objects on `threads` threads (> 1); null when memory is
// short (the scene then draws on one thread).
FramePool* makeFramePool(const FrameScene& scene, int threads);
// Draws the scene's frame (camera set, objects placed) with every thread,
// after the clears.
void drawFrameParallel(FramePool& pool, const FrameScene& scene, FrameClears clears = {});

}  // namespace halvane
