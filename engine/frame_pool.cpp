// The parallel frame. Its phases, each ended by the pool's barrier:
//
// 1. Every thread copies its band's rows of the depth buffer into its own
//    depth rows; faces are culled in items claimed from a shared counter,
//    each visible face marking its corners (relaxed atomic stores: several
//    faces mark one vertex).
// 2. The marked vertices are lit, transformed and classified, in items.
// 3. Rounds, until every chunk of faces is drawn: the chunks of the round are
//    clipped into their slots of triangles (claimed); then every thread draws
//    the round's triangles, in slot order, into its band of rows.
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
#include <chrono>
#include <cstring>
#include <new>

#include "private/frame_pool.h"
#include "private/raster_rows.h"
#include "private/raster_setup.h"
#include "private/scan_state.h"
#include "scene.h"

using namespace raster_internal;

namespace {

constexpr uint32_t kRoundDone = UINT32_MAX;

FramePool::TriangleRows rowsOf(const ScreenTriangle& t, int32_t object)
{
    const int32_t minY = std::min({t.y0, t.y1, t.y2}), maxY = std::max({t.y0, t.y1, t.y2});
    const int32_t first = std::clamp(fixedCeil(minY), 0, kScreenHeight - 1);
    const int32_t end = std::clamp(fixedCeil(maxY), first + 1, kScreenHeight);
    return FramePool::TriangleRows{static_cast<int16_t>(first), static_cast<int16_t>(end),
                                   static_cast<uint16_t>(object)};
}

// What a band's first-column callback needs: the band, the one above, and
// the triangle being drawn.
struct ColumnZero {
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
    FramePool::Band& band = *z.band;
    int16_t* const entry = band.depth + band.firstRow * kScreenWidth;
    if (depth && static_cast<int16_t>(*depth >> 16) != *entry)
        return;
    band.progress.store(z.triangle, std::memory_order_release);
    uint32_t spins = 0;
    while (z.above->progress.load(std::memory_order_acquire) <= z.triangle)
        relaxWait(spins);
    const uint32_t logged = z.above->logCount.load(std::memory_order_acquire);
    while (band.cursor < logged && z.above->log[band.cursor].triangle <= z.triangle) {
        band.above = z.above->log[band.cursor].entry;
        ++band.cursor;
    }
    entry[-1] = static_cast<int16_t>(band.above);
}

// Work claimed from the pool's counter: each thread claims until a claim
// fails, so every thread makes count + threads claims in all and each
// thread's next base is known without another synchronisation.
template <class Work>
void claimEach(FramePool& pool, uint32_t& base, uint32_t count, Work&& work)
{
    for (;;) {
        const uint32_t k = pool.claims.fetch_add(1, std::memory_order_relaxed) - base;
        if (k >= count)
            break;
        work(k);
    }
    base += count + static_cast<uint32_t>(pool.threads.size());
}

// Clips chunk c into slot k; the chunk's first face is `top` - 1.
void clipChunk(FramePool& pool, Scene& scene, int32_t k, const FramePool::Range& c, int32_t top)
{
    Object3D& object = *scene.objects[c.object];
    FramePool::ObjectWork& work = pool.objects[c.object];
    ScreenTriangle* out = &pool.triangles[static_cast<size_t>(k) * FramePool::kSlotTriangles];
    FramePool::TriangleRows* rows = &pool.rows[static_cast<size_t>(k) * FramePool::kSlotTriangles];
    int32_t count = 0, faces = 0, stop = -1;
    auto emit = [&](const ScreenTriangle& t) {
        out[count] = t;
        rows[count] = rowsOf(t, c.object);
        ++count;
    };
    for (int32_t f = top - 1; f >= c.first; --f) {
        if (!work.visible[f])
            continue;
        if (count > FramePool::kSlotTriangles - FramePool::kFanMax) {
            stop = f;
            break;
        }
        Face* face = &object.faces[f];
        setCornerLight(face, object);
        clip_detail::drawClassifiedWith(face, &object, work.clips.get(), emit);
        ++faces;
    }
    pool.slotCount[k] = count;
    pool.slotFaces[k] = faces;
    pool.slotStop[k] = stop;
}

// Band `index` draws slots 0 .. used - 1 of the round.
void drawBand(FramePool& pool, Scene& scene, int index, int32_t used)
{
    const auto start = std::chrono::steady_clock::now();
    FramePool::Band& band = pool.bands[index];
    FramePool::Band* above = index > 0 ? &pool.bands[index - 1] : nullptr;
    const bool logs = index + 1 < pool.threads.size();
    const int32_t y0 = band.firstRow, y1 = band.endRow;
    ColumnZero zero{&band, above, 0};
    RasterTarget target{scene.frameBuffer, band.depth, y0, y1, false, above ? fillGuard : nullptr, &zero};
    const int16_t* const lastEntry = band.depth + y1 * kScreenWidth - 1;
    uint32_t logCount = 0;
    for (int32_t k = 0; k < used; ++k) {
        const int32_t count = pool.slotCount[k];
        const uint32_t slot = static_cast<uint32_t>(k) * FramePool::kSlotTriangles;
        for (int32_t j = 0; j < count; ++j) {
            const FramePool::TriangleRows& r = pool.rows[slot + j];
            if (r.end <= y0 || r.first >= y1)
                continue;
            const uint32_t t = slot + static_cast<uint32_t>(j);
            zero.triangle = t;
            target.countsDrawn = r.first >= y0;
            const Object3D& object = *scene.objects[r.object];
            drawTexturedTriangleIn(&pool.triangles[t], target, object.texture.pixels, object.shades.entries,
                                   band.counts);
            if (logs && r.end >= y1 && *lastEntry != band.logged) {
                band.logged = *lastEntry;
                band.log[logCount++] = FramePool::LogEntry{t, band.logged};
                band.logCount.store(logCount, std::memory_order_release);
            }
            band.progress.store(t + 1, std::memory_order_release);
        }
    }
    band.progress.store(kRoundDone, std::memory_order_release);
    band.drawNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Moves the bands' boundaries so that each thread gets about the same share
// of the drawing time measured so far (per row, a running average over
// frames). The boundaries change which thread draws a row, never what is
// drawn there.
void balanceBands(FramePool& pool)
{
    const int n = pool.threads.size();
    for (int b = 0; b < n; ++b) {
        FramePool::Band& band = pool.bands[b];
        const double perRow = band.drawNs / (band.endRow - band.firstRow);
        for (int32_t y = band.firstRow; y < band.endRow; ++y)
            pool.rowCost[y] = 0.5 * pool.rowCost[y] + 0.5 * perRow;
        band.drawNs = 0;
    }
    double total = 0;
    for (int32_t y = 0; y < kScreenHeight; ++y)
        total += pool.rowCost[y];
    // A floor under every row's cost keeps rows that cost nothing from
    // gathering in one band.
    const double floor = total * 0.05 / kScreenHeight + 1e-9;
    total += floor * kScreenHeight;
    double sum = 0;
    int32_t y = 0;
    for (int b = 1; b < n; ++b) {
        const double target = total * b / n;
        while (y < kScreenHeight && sum + pool.rowCost[y] + floor <= target)
            sum += pool.rowCost[y++] + floor;
        const int32_t boundary = std::clamp(y, pool.bands[b - 1].firstRow + 1, kScreenHeight - (n - b));
        pool.bands[b - 1].endRow = boundary;
        pool.bands[b].firstRow = boundary;
        while (y < boundary)
            sum += pool.rowCost[y++] + floor;
    }
    pool.bands[n - 1].endRow = kScreenHeight;
}

void frameJob(void* context, int index)
{
    FramePool& pool = *static_cast<FramePool*>(context);
    Scene& scene = *pool.scene;
    FramePool::Band& band = pool.bands[index];
    // The band's rows are fixed for the frame: balanceBands runs between frames.
    const size_t bandFirst = static_cast<size_t>(band.firstRow) * kScreenWidth;
    const size_t bandEntries = static_cast<size_t>(band.endRow - band.firstRow) * kScreenWidth;
    std::memcpy(band.depth + bandFirst, g_depthBuffer + bandFirst, bandEntries * sizeof(int16_t));

    uint32_t base = 0;
    claimEach(pool, base, static_cast<uint32_t>(pool.cullItems.size()), [&](uint32_t k) {
        const FramePool::Range& r = pool.cullItems[k];
        Object3D& object = *scene.objects[r.object];
        FramePool::ObjectWork& work = pool.objects[r.object];
        for (int32_t f = r.first; f < r.end; ++f) {
            const Face& face = object.faces[f];
            const bool visible = faceFacesEye(face, work.frame.eye);
            work.visible[f] = visible;
            if (visible) {
                for (int c = 0; c < 3; ++c)
                    __atomic_store_n(&object.vertexMarks[face.indices[c]], uint8_t{1}, __ATOMIC_RELAXED);
            }
        }
    });
    pool.threads.barrier();
    claimEach(pool, base, static_cast<uint32_t>(pool.lightItems.size()), [&](uint32_t k) {
        const FramePool::Range& r = pool.lightItems[k];
        Object3D& object = *scene.objects[r.object];
        FramePool::ObjectWork& work = pool.objects[r.object];
        for (int32_t i = r.first; i < r.end; ++i) {
            if (!object.vertexMarks[i])
                continue;
            object.vertexMarks[i] = 0;
            lightVertex(object, work.frame, work.clips.get(), i);
        }
    });
    pool.threads.barrier();

    const auto chunkCount = static_cast<int32_t>(pool.chunks.size());
    int32_t chunk = 0, resume = -1;  // resume: the face the round's first chunk starts from, or -1
    while (chunk < chunkCount) {
        const int32_t slots = std::min(pool.roundSlots, chunkCount - chunk);
        // No band draws between the barriers: the round's starting values
        // are read here.
        band.progress.store(0, std::memory_order_relaxed);
        band.logCount.store(0, std::memory_order_relaxed);
        band.cursor = 0;
        band.logged = band.depth[static_cast<size_t>(band.endRow) * kScreenWidth - 1];
        if (index > 0)
            band.above = pool.bands[index - 1].depth[bandFirst - 1];
        claimEach(pool, base, static_cast<uint32_t>(slots), [&](uint32_t k) {
            const FramePool::Range& c = pool.chunks[static_cast<size_t>(chunk) + k];
            clipChunk(pool, scene, static_cast<int32_t>(k), c, k == 0 && resume >= 0 ? resume + 1 : c.end);
        });
        pool.threads.barrier();
        int32_t used = slots, stop = -1;
        for (int32_t k = 0; k < slots; ++k) {
            if (pool.slotStop[k] >= 0) {
                used = k + 1;
                stop = pool.slotStop[k];
                break;
            }
        }
        if (index == 0) {
            for (int32_t k = 0; k < used; ++k) {
                band.counts.trianglesSetUp += static_cast<uint32_t>(pool.slotCount[k]);
                band.visibleFaces += static_cast<uint32_t>(pool.slotFaces[k]);
            }
        }
        drawBand(pool, scene, index, used);
        pool.threads.barrier();
        if (stop >= 0) {
            chunk += used - 1;
            resume = stop;
        } else {
            chunk += slots;
            resume = -1;
        }
    }
    std::memcpy(g_depthBuffer + bandFirst, band.depth + bandFirst, bandEntries * sizeof(int16_t));
}

}  // namespace

FramePool* makeFramePool(Scene& scene, int threads)
{
    const auto objectCount = static_cast<int32_t>(scene.objects.size());
    if (objectCount > UINT16_MAX + 1)
        return nullptr;
    try {
        std::unique_ptr<FramePool> pool(new FramePool(std::min(threads, kScreenHeight)));
        const int n = pool->threads.size();
        if (n <= 1)
            return nullptr;
        pool->bands.reset(new FramePool::Band[static_cast<size_t>(n)]);
        const size_t depthEntries = 1 + static_cast<size_t>(n - 1) * FramePool::kDepthGap + kScreenPixels + kDepthTail;
        pool->depthStorage.reset(new int16_t[depthEntries]());
        pool->objects.resize(static_cast<size_t>(objectCount));
        for (int32_t j = 0; j < objectCount; ++j) {
            Object3D& object = *scene.objects[j];
            if (!object.drawable())
                continue;
            FramePool::ObjectWork& work = pool->objects[j];
            work.visible.reset(new uint8_t[static_cast<size_t>(object.faceCount)]());
            work.clips.reset(new VertexClip[static_cast<size_t>(object.vertexCount)]);
            for (int32_t f = 0; f < object.faceCount; f += FramePool::kRangeItems)
                pool->cullItems.push_back({j, f, std::min(f + FramePool::kRangeItems, object.faceCount)});
            for (int32_t i = 0; i < object.vertexCount; i += FramePool::kRangeItems)
                pool->lightItems.push_back({j, i, std::min(i + FramePool::kRangeItems, object.vertexCount)});
            for (int32_t end = object.faceCount; end > 0; end -= FramePool::kChunkFaces)
                pool->chunks.push_back({j, std::max(0, end - FramePool::kChunkFaces), end});
        }
        pool->roundSlots = std::min<int32_t>(128, static_cast<int32_t>(pool->chunks.size()));
        const size_t triangles = static_cast<size_t>(pool->roundSlots) * FramePool::kSlotTriangles;
        pool->triangles.reset(new ScreenTriangle[triangles]);
        pool->rows.reset(new FramePool::TriangleRows[triangles]);
        pool->slotCount.reset(new int32_t[static_cast<size_t>(pool->roundSlots)]());
        pool->slotFaces.reset(new int32_t[static_cast<size_t>(pool->roundSlots)]());
        pool->slotStop.reset(new int32_t[static_cast<size_t>(pool->roundSlots)]());
        for (int b = 0; b < n; ++b) {
            FramePool::Band& band = pool->bands[b];
            band.firstRow = b * kScreenHeight / n;
            band.endRow = (b + 1) * kScreenHeight / n;
            band.depth = pool->depthStorage.get() + 1 + static_cast<size_t>(b) * FramePool::kDepthGap;
            if (b + 1 < n)
                band.log.reset(new FramePool::LogEntry[triangles]);
        }
        return pool.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void drawFrameParallel(FramePool& pool, Scene& scene)
{
    const auto count = static_cast<int32_t>(scene.objects.size());
    for (int32_t j = 0; j < count; ++j) {
        if (scene.objects[j]->drawable())
            beginObjectFrame(*scene.objects[j], scene.camera, scene.lightDir, &pool.objects[j].frame);
    }
    const int n = pool.threads.size();
    for (int b = 0; b < n; ++b) {
        pool.bands[b].counts = RasterStats{};
        pool.bands[b].visibleFaces = 0;
    }
    pool.scene = &scene;
    pool.claims.store(0, std::memory_order_relaxed);
    pool.threads.run(frameJob, &pool);
    balanceBands(pool);
    if (scene.stats) {
        for (int b = 0; b < n; ++b) {
            const FramePool::Band& band = pool.bands[b];
            scene.stats->visibleFaces += band.visibleFaces;
            if (RasterStats* r = scene.stats->raster) {
                r->trianglesSetUp += band.counts.trianglesSetUp;
                r->trianglesDrawn += band.counts.trianglesDrawn;
                r->spans += band.counts.spans;
                r->pixelsTested += band.counts.pixelsTested;
                r->pixelsWritten += band.counts.pixelsWritten;
            }
        }
    }
}
