// Frames drawn in strips. The frame's first strip culls, lights and clips
// every face, in chunks, and keeps the triangles that reach below it, so the
// strips below only rasterise: a triangle is set up again in every strip it
// touches, but geometry is done once a frame. RAM is what a display fed in
// strips lacks, so the triangles kept are bounded (StripOptions::
// storedTriangles); past the bound, the strips below clip the remaining
// faces again, chunk by chunk, only the chunks whose triangles touch their
// rows (noted per chunk by the first strip).
//
// The triangles reach each pixel in the whole frame's order, and a triangle
// entering a strip is stepped there from its top (see walkRows), so every
// value matches but one: the depth test of column 0 reads the entry before
// it, pixel (width - 1, y - 1), which for a strip's first row lies in the
// strip above. Each strip logs the successive values of its last row's last
// entry with the number of the triangle that made each; the strip below,
// about to test pixel (0, y0) for triangle t with a tie of integer parts,
// puts the value as of t (after t's own rows above) in the guard entry in
// front of its first row. The parallel frame's bands do the same across
// threads.
#include "frame/strips.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "private/clear_memory.h"
#include "private/clip_internal.h"
#include "private/depth_buffer.h"
#include "private/raster_rows.h"
#include "private/scan_state.h"

namespace halvane {

using namespace raster_internal;

namespace {

constexpr int32_t kMaxLogEntries = 1 << 20;
constexpr int32_t kMaxStoredTriangles = 1 << 24;

// What drawing one strip keeps: its target, the log of the strip above (null
// for the first) with how far it has been read, and its own log (null for the
// last strip, which has no strip below).
struct StripDraw {
    int16_t* firstEntry;  // pixel (0, y0)
    const StripFrame::Log* above;
    int32_t cursor = 0;
    int32_t aboveValue = 0;  // (width - 1, y0 - 1) as of the entries read; a cleared strip above starts at 0
    uint32_t triangle = 0;   // the number of the triangle being drawn
    StripFrame::Log* own;
    int32_t logged = 0;      // the last value logged
    int32_t logEntries;
};

// Before pixel (0, y0) is tested: the guard entry must hold
// (width - 1, y0 - 1) as the whole frame leaves it when this triangle reaches
// the pixel. Only a tie of integer parts reads it.
void fillStripGuard(void* context, const uint32_t* depth)
{
    StripDraw& d = *static_cast<StripDraw*>(context);
    if (depth && static_cast<int16_t>(*depth >> 16) != *d.firstEntry)
        return;
    const StripFrame::Log& log = *d.above;
    while (d.cursor < log.count && log.entries[d.cursor].triangle <= d.triangle)
        d.aboveValue = log.entries[d.cursor++].value;
    d.firstEntry[-1] = static_cast<int16_t>(d.aboveValue);
}

// After a triangle that may reach the strip's last row: its last entry's
// value, when it changed.
void logLastEntry(StripDraw& d, int32_t value)
{
    if (value == d.logged)
        return;
    d.logged = value;
    StripFrame::Log& log = *d.own;
    if (log.count == d.logEntries) {
        log.overflowed = true;
        return;
    }
    log.entries[log.count++] = StripFrame::LogEntry{d.triangle, value};
}

// The pixels with their bytes exchanged.
void swapBytes(uint16_t* pixels, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<uint16_t>(pixels[i] << 8 | pixels[i] >> 8);
}

// A triangle kept for the strips below, copied in pieces of 16 bytes (a
// copy of the whole record is a call of the C library's memcpy).
void keep(StripFrame::StoredTriangle& to, const ScreenTriangle& t, uint32_t number, RowSpan rows)
{
    static_assert(sizeof(ScreenTriangle) == 72);
    auto* out = reinterpret_cast<unsigned char*>(&to.triangle);
    const auto* in = reinterpret_cast<const unsigned char*>(&t);
    for (int i = 0; i < 4; ++i)
        std::memcpy(out + 16 * i, in + 16 * i, 16);
    std::memcpy(out + 64, in + 64, 8);
    to.number = number;
    to.firstRow = static_cast<int16_t>(rows.first);
    to.endRow = static_cast<int16_t>(rows.end);
}

void waitForBuffer(StripFrame& f, int32_t buffer)
{
    while (!f.released[buffer].load(std::memory_order_acquire))
        if (f.options.wait)
            f.options.wait(f.options.user);
}

}  // namespace

std::unique_ptr<StripFrame> makeStripFrame(const StripOptions& options, int32_t width, int32_t height,
                                           std::string* error)
{
    if (options.rows < 1 || options.rows > kMaxFrameSide || (options.buffers != 1 && options.buffers != 2) ||
        options.logEntries < 1 || options.logEntries > kMaxLogEntries || options.storedTriangles < 0 ||
        options.storedTriangles > kMaxStoredTriangles || !options.present) {
        *error = "strips of " + std::to_string(options.rows) + " rows in " + std::to_string(options.buffers) +
                 " buffers, " + std::to_string(options.logEntries) + " log entries and " +
                 std::to_string(options.storedTriangles) + " stored triangles" +
                 (options.present ? "" : " without a present call") + ": rows 1 to " + std::to_string(kMaxFrameSide) +
                 ", 1 or 2 buffers, 1 to " + std::to_string(kMaxLogEntries) + " log entries, 0 to " +
                 std::to_string(kMaxStoredTriangles) + " stored triangles and a present call";
        return nullptr;
    }
    std::unique_ptr<StripFrame> f(new (std::nothrow) StripFrame);
    if (!f) {
        *error = "out of memory for the strips";
        return nullptr;
    }
    f->options = options;
    f->width = width;
    f->height = height;
    f->rows = options.rows < height ? options.rows : height;
    const size_t stripPixels = static_cast<size_t>(f->rows) * static_cast<size_t>(width);
    f->colour.reset(new (std::nothrow) uint16_t[static_cast<size_t>(options.buffers) * stripPixels]);
    f->depthStorage.reset(new (std::nothrow) int16_t[1 + stripPixels + kDepthTail]);
    const auto logEntries = static_cast<size_t>(options.logEntries);
    for (StripFrame::Log& log : f->logs)
        log.entries.reset(new (std::nothrow) StripFrame::LogEntry[logEntries]);
    if (options.storedTriangles > 0)
        f->stored.reset(new (std::nothrow) StripFrame::StoredTriangle[static_cast<size_t>(options.storedTriangles)]);
    if (!f->colour || !f->depthStorage || !f->logs[0].entries || !f->logs[1].entries ||
        (options.storedTriangles > 0 && !f->stored)) {
        *error = "out of memory for strips of " + std::to_string(f->rows) + " x " + std::to_string(width) + " pixels";
        return nullptr;
    }
    f->depth = f->depthStorage.get() + 1;
    f->released[0].store(true, std::memory_order_relaxed);
    f->released[1].store(true, std::memory_order_relaxed);
    return f;
}

namespace {

// Cuts faces first .. end - 1 of an object into the one-chunk table, whose
// arrays have the room for any chunk.
const ChunkTable::Chunk& cutInto(StripFrame& f, const Mesh& mesh, int32_t object, int32_t first, int32_t end)
{
    ChunkTable::Chunk& c = f.chunk.chunks[0];
    c = ChunkTable::Chunk{object, first, end, 0, 0, 0};
    c.vertexCount = cutChunk(mesh, first, end, f.place.data(), f.chunk.corners.data(), f.chunk.vertices.data());
    if (c.vertexCount > f.chunk.mostVertices)
        f.chunk.mostVertices = c.vertexCount;
    if (end - first > f.chunk.mostFaces)
        f.chunk.mostFaces = end - first;
    return c;
}

bool makeRoom(StripFrame& f, const Mesh* const* meshes, int32_t objectCount, bool levels, ChunkScratch* scratch)
{
    // A kept triangle's mip level, only for a scene that picks levels.
    f.levels.reset();
    if (levels && f.options.storedTriangles > 0) {
        f.levels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(f.options.storedTriangles)]);
        if (!f.levels)
            return false;
    }
    size_t vertices = 0, chunks = 0;
    for (int32_t j = 0; j < objectCount; ++j) {
        if (!meshes[j])
            continue;
        vertices = std::max(vertices, static_cast<size_t>(meshes[j]->vertexCount));
        forEachChunk(meshes[j]->faceCount, StripFrame::kChunkFaces, [&](int32_t, int32_t) { ++chunks; });
    }
    f.place.assign(vertices, kNoPlace);
    f.chunkRows.assign(chunks, StripFrame::ChunkRows{});
    f.objectEnd.assign(static_cast<size_t>(objectCount), 0);
    f.chunk = ChunkTable{};
    f.chunk.corners.resize(3 * StripFrame::kChunkFaces);
    f.chunk.vertices.resize(3 * StripFrame::kChunkFaces);
    f.chunk.chunks.resize(1);
    // Every chunk cut once for the scratch the largest takes.
    for (int32_t j = 0; j < objectCount; ++j)
        if (meshes[j])
            forEachChunk(meshes[j]->faceCount, StripFrame::kChunkFaces,
                         [&](int32_t first, int32_t end) { cutInto(f, *meshes[j], j, first, end); });
    return reserveScratch(f.chunk, scratch);
}

}  // namespace

bool bindStrips(StripFrame& f, const Mesh* const* meshes, int32_t objectCount, bool levels, ChunkScratch* scratch)
{
#if defined(__cpp_exceptions)
    try {
        return makeRoom(f, meshes, objectCount, levels, scratch);
    } catch (const std::bad_alloc&) {
        return false;
    }
#else
    return makeRoom(f, meshes, objectCount, levels, scratch);
#endif
}

void drawFrameInStrips(StripFrame& f, const std::vector<FrameObject>& objects, ChunkScratch& scratch,
                       FrameStats* stats, std::string* error)
{
    RasterStats unused{};
    RasterStats& counts = stats && stats->raster ? *stats->raster : unused;
    const int32_t width = f.width, height = f.height;
    const auto objectCount = static_cast<int32_t>(objects.size());
    const size_t stripPixels = static_cast<size_t>(f.rows) * static_cast<size_t>(width);
    const bool swap = f.options.bigEndian != (std::endian::native == std::endian::big);
    int32_t faces = 0;
    bool overflowed = false;
    f.storedCount = 0;
    f.storeFull = false;
    for (int32_t y0 = 0, k = 0; y0 < height; y0 += f.rows, ++k) {
        const int32_t y1 = y0 + f.rows < height ? y0 + f.rows : height;
        const size_t pixels = static_cast<size_t>(y1 - y0) * static_cast<size_t>(width);
        const int32_t buffer = k % f.options.buffers;
        waitForBuffer(f, buffer);
        uint16_t* const colour = f.colour.get() + static_cast<size_t>(buffer) * stripPixels;
        clearMemory(colour, pixels * sizeof(uint16_t));
        clearMemory(f.depthStorage.get(), (1 + pixels + kDepthTail) * sizeof(int16_t));

        const bool first = k == 0, last = y1 == height;
        StripFrame::Log& own = f.logs[k % 2];
        own.count = 0;
        own.overflowed = false;
        StripDraw d{f.depth, first ? nullptr : &f.logs[(k + 1) % 2], 0, 0, 0, &own, 0, f.options.logEntries};
        RasterTarget target{colour, width, f.depth, width, height, y0, y1, false,
                            first ? nullptr : fillStripGuard, &d, y0};
        int16_t* const lastEntry = f.depth + (y1 - 1 - y0) * width + width - 1;
        // A triangle of object o; level: its face's mip level.
        auto draw = [&](const ScreenTriangle& t, RowSpan r, uint32_t number, const FrameObject& o, int32_t level) {
            d.triangle = number;
            target.countsDrawn = r.first >= y0;
            if (o.surface)
                drawSurfaceTriangleIn(&t, level, target, *o.surface, counts);
            else
                drawTexturedTriangleIn(&t, target, o.material->texels, o.material->shades, counts);
            if (!last && r.end >= y1)
                logLastEntry(d, *lastEntry);
        };

        // The kept triangles, then (after the first strip) the faces clipped
        // again from the first triangle that was not kept.
        if (!first) {
            int32_t i = 0;
            for (int32_t j = 0; j < objectCount; ++j) {
                const FrameObject& o = objects[static_cast<size_t>(j)];
                for (; i < f.objectEnd[static_cast<size_t>(j)]; ++i) {
                    const StripFrame::StoredTriangle& st = f.stored[static_cast<size_t>(i)];
                    if (st.endRow > y0 && st.firstRow < y1)
                        draw(st.triangle, RowSpan{st.firstRow, st.endRow}, st.number, o,
                             f.levels ? f.levels[static_cast<size_t>(i)] : 0);
                }
            }
        }
        if (first || f.storeFull) {
            uint32_t number = 0;  // the frame's triangles, in drawing order
            int32_t ci = 0;
            for (int32_t j = 0; j < objectCount; ++j) {
                const FrameObject& o = objects[static_cast<size_t>(j)];
                forEachChunk(o.mesh->faceCount, StripFrame::kChunkFaces, [&](int32_t from, int32_t to) {
                    const int32_t chunkIndex = ci++;
                    StripFrame::ChunkRows& rows = f.chunkRows[static_cast<size_t>(chunkIndex)];
                    if (first)
                        rows = StripFrame::ChunkRows{number, height, 0};
                    else if (chunkIndex < f.resumeChunk || rows.endRow <= y0 || rows.firstRow >= y1)
                        return;  // kept, or no triangle of the chunk touches the strip
                    number = rows.firstTriangle;
                    const ChunkTable::Chunk& c = cutInto(f, *o.mesh, j, from, to);
                    auto emit = [&](const ScreenTriangle& t, int32_t level = 0) {
                        const RowSpan r = triangleRowSpan(t, height);
                        const uint32_t n = number++;
                        if (first) {
                            rows.firstRow = r.first < rows.firstRow ? r.first : rows.firstRow;
                            rows.endRow = r.end > rows.endRow ? r.end : rows.endRow;
                            ++counts.trianglesSetUp;
                            if (r.end > y1 && !f.storeFull) {
                                if (f.storedCount < f.options.storedTriangles) {
                                    if (f.levels)
                                        f.levels[static_cast<size_t>(f.storedCount)] = static_cast<uint8_t>(level);
                                    keep(f.stored[static_cast<size_t>(f.storedCount++)], t, n, r);
                                } else {
                                    f.storeFull = true;
                                    f.resumeChunk = chunkIndex;
                                    f.resumeNumber = n;
                                }
                            }
                        } else if (n < f.resumeNumber) {
                            return;  // kept, or above the strip
                        }
                        if (r.end > y0 && r.first < y1)
                            draw(t, r, n, o, level);
                    };
                    int32_t clipped = 0;
                    withFaces(o.surface, [&](auto kind) {
                        using Faces = decltype(kind);
                        prepareChunk<Faces>(f.chunk, c, *o.mesh, o.frame, scratch);
                        clipFaces<Faces>(f.chunk, c, c.end, o.frame, scratch, emit, [] { return false; }, &clipped);
                    });
                    if (first)
                        faces += clipped;
                });
                if (first)
                    f.objectEnd[static_cast<size_t>(j)] = f.storedCount;
            }
        }
        overflowed = overflowed || own.overflowed;

        if (swap)
            swapBytes(colour, pixels);
        f.released[buffer].store(false, std::memory_order_relaxed);
        f.options.present(f.options.user, Strip{colour, y0, y1, width, buffer, f.options.bigEndian});
    }
    if (stats)
        stats->visibleFaces += static_cast<uint64_t>(faces);
    if (overflowed)
        *error = "strips: a strip's last depth entry changed more than " + std::to_string(f.options.logEntries) +
                  " times in a frame (StripOptions::logEntries): ties at column 0 below it may differ from the "
                  "whole frame";
}

}  // namespace halvane
