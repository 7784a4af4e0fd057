// Frames drawn in strips. Geometry is done again for every strip, since RAM
// is what a display fed in strips lacks: the frame's first strip culls,
// lights and clips every chunk of faces and notes, per chunk, the number of
// its first triangle and the rows its triangles touch; a later strip clips
// only the chunks that touch its rows, and rasterises only the triangles that
// do. No triangle is stored from one strip to the next, so the RAM a frame
// takes is the strip buffers, the scratch of one chunk and the logs below,
// whatever the scene.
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
#include "private/strips.h"

#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "private/clip_internal.h"
#include "private/depth_buffer.h"
#include "private/raster_rows.h"
#include "private/renderer_state.h"
#include "private/scan_state.h"

namespace halvane {

using namespace raster_internal;

namespace {

constexpr int32_t kMaxLogEntries = 1 << 20;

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
        options.logEntries < 1 || options.logEntries > kMaxLogEntries || !options.present) {
        *error = "strips of " + std::to_string(options.rows) + " rows in " + std::to_string(options.buffers) +
                 " buffers with " + std::to_string(options.logEntries) + " log entries" +
                 (options.present ? "" : " and no present call") + ": rows 1 to " + std::to_string(kMaxFrameSide) +
                 ", 1 or 2 buffers, 1 to " + std::to_string(kMaxLogEntries) + " log entries and a present call";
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
    if (!f->colour || !f->depthStorage || !f->logs[0].entries || !f->logs[1].entries) {
        *error = "out of memory for strips of " + std::to_string(f->rows) + " x " + std::to_string(width) + " pixels";
        return nullptr;
    }
    f->depth = f->depthStorage.get() + 1;
    f->released[0].store(true, std::memory_order_relaxed);
    f->released[1].store(true, std::memory_order_relaxed);
    return f;
}

bool reserveStripChunks(StripFrame& strips, const ChunkTable& table)
{
#if defined(__cpp_exceptions)
    try {
        strips.chunkRows.assign(table.chunks.size(), StripFrame::ChunkRows{});
    } catch (const std::bad_alloc&) {
        return false;
    }
#else
    strips.chunkRows.assign(table.chunks.size(), StripFrame::ChunkRows{});
#endif
    return true;
}

void drawFrameInStrips(RendererState& s, FrameStats* stats)
{
    StripFrame& f = *s.strips;
    const ChunkTable& table = s.chunks;
    RasterStats unused{};
    RasterStats& counts = stats && stats->raster ? *stats->raster : unused;
    const int32_t width = f.width, height = f.height;
    const size_t stripPixels = static_cast<size_t>(f.rows) * static_cast<size_t>(width);
    const bool swap = f.options.bigEndian != (std::endian::native == std::endian::big);
    int32_t faces = 0;
    bool overflowed = false;
    for (int32_t y0 = 0, k = 0; y0 < height; y0 += f.rows, ++k) {
        const int32_t y1 = y0 + f.rows < height ? y0 + f.rows : height;
        const size_t pixels = static_cast<size_t>(y1 - y0) * static_cast<size_t>(width);
        const int32_t buffer = k % f.options.buffers;
        waitForBuffer(f, buffer);
        uint16_t* const colour = f.colour.get() + static_cast<size_t>(buffer) * stripPixels;
        std::memset(colour, 0, pixels * sizeof(uint16_t));
        std::memset(f.depthStorage.get(), 0, (1 + pixels + kDepthTail) * sizeof(int16_t));

        const bool first = k == 0, last = y1 == height;
        StripFrame::Log& own = f.logs[k % 2];
        own.count = 0;
        own.overflowed = false;
        StripDraw d{f.depth, first ? nullptr : &f.logs[(k + 1) % 2], 0, 0, 0, &own, 0, f.options.logEntries};
        RasterTarget target{colour, width, f.depth, width, height, y0, y1, false,
                            first ? nullptr : fillStripGuard, &d, y0};
        int16_t* const lastEntry = f.depth + (y1 - 1 - y0) * width + width - 1;

        uint32_t number = 0;  // the frame's triangles, in drawing order
        for (size_t ci = 0; ci < table.chunks.size(); ++ci) {
            const ChunkTable::Chunk& c = table.chunks[ci];
            StripFrame::ChunkRows& rows = f.chunkRows[ci];
            if (first)
                rows = StripFrame::ChunkRows{number, height, 0};
            else if (rows.endRow <= y0 || rows.firstRow >= y1)
                continue;  // no triangle of the chunk touches the strip
            number = rows.firstTriangle;
            const FrameObject& o = s.objects[static_cast<size_t>(c.object)];
            const Material& material = *o.material;
            prepareChunk(table, c, *o.mesh, o.frame, s.scratch);
            auto emit = [&](const ScreenTriangle& t) {
                const RowSpan r = triangleRowSpan(t, height);
                d.triangle = number++;
                if (first) {
                    rows.firstRow = r.first < rows.firstRow ? r.first : rows.firstRow;
                    rows.endRow = r.end > rows.endRow ? r.end : rows.endRow;
                    ++counts.trianglesSetUp;
                }
                if (r.end <= y0 || r.first >= y1)
                    return;
                target.countsDrawn = r.first >= y0;
                drawTexturedTriangleIn(&t, target, material.texels, material.shades, counts);
                if (!last && r.end >= y1)
                    logLastEntry(d, *lastEntry);
            };
            int32_t clipped = 0;
            clipFaces(table, c, c.end, o.frame, s.scratch, emit, [] { return false; }, &clipped);
            if (first)
                faces += clipped;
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
        s.error = "strips: a strip's last depth entry changed more than " + std::to_string(f.options.logEntries) +
                  " times in a frame (StripOptions::logEntries): ties at column 0 below it may differ from the "
                  "whole frame";
}

}  // namespace halvane
