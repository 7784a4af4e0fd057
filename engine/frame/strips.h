// Frames drawn in strips (StripOptions): the strip buffers, the logs of each
// strip's last depth entry, the triangles kept for the strips below the
// first, and the chunks of faces cut as they are clipped. Private to the
// engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "3dengine/renderer.h"
#include "geometry/chunks.h"

namespace halvane {

struct StripFrame {
    // The faces are clipped in chunks of this many, each cut when it is
    // clipped (no table of every chunk's corners is kept): the scratch of
    // one chunk, and the rows its triangles touch, is what a strip needs
    // when it clips faces again.
    static constexpr int32_t kChunkFaces = 128;

    StripOptions options;
    int32_t width = 0, height = 0;
    int32_t rows = 0;  // of every strip but maybe the last: options.rows, at most the height
    std::unique_ptr<uint16_t[]> colour;  // options.buffers strips of rows x width
    // The guard entry in front of the strip's first row (its depth test of
    // column 0 reads it), rows x width entries, the tail the block depth
    // test reads past a span's end.
    std::unique_ptr<int16_t[]> depthStorage;
    int16_t* depth = nullptr;  // row 0 of the strip: depthStorage + 1
    std::atomic<bool> released[2];

    // Successive values of a strip's last entry, (width - 1, y1 - 1), with
    // the triangle that made each: logs[0] and logs[1] take turns as the log
    // being written and the one the next strip reads.
    struct LogEntry {
        uint32_t triangle;
        int32_t value;
    };
    struct Log {
        std::unique_ptr<LogEntry[]> entries;
        int32_t count = 0;
        bool overflowed = false;
    };
    Log logs[2];

    // The triangles of the frame that reach below its first strip, in
    // drawing order, with their numbers in that order and their rows; those
    // of object j end at objectEnd[j]. When they do not all fit, the first
    // that did not is triangle resumeNumber of chunk resumeChunk, and the
    // strips below clip the faces again from there.
    struct StoredTriangle {
        ScreenTriangle triangle;
        uint32_t number;
        int16_t firstRow, endRow;
    };
    std::unique_ptr<StoredTriangle[]> stored;
    std::unique_ptr<uint8_t[]> levels;  // each kept triangle's mip level (a scene with mip levels only)
    int32_t storedCount = 0;
    bool storeFull = false;
    int32_t resumeChunk = 0;
    uint32_t resumeNumber = 0;
    std::vector<int32_t> objectEnd;

    // The chunk being clipped, cut from its mesh with place (kNoPlace for
    // every vertex between cuts); per chunk of the frame, from the first
    // strip, the number of its first triangle and the rows its triangles
    // touch.
    ChunkTable chunk;
    std::vector<uint16_t> place;
    struct ChunkRows {
        uint32_t firstTriangle;
        int32_t firstRow, endRow;
    };
    std::vector<ChunkRows> chunkRows;
};

// Strip buffers for frames of width x height; null when options are out of
// range (*error says why) or the heap refuses.
std::unique_ptr<StripFrame> makeStripFrame(const StripOptions& options, int32_t width, int32_t height,
                                           std::string* error);
// Makes what drawing the meshes of a scene (per object; null: not drawn) in
// strips takes, scratch included (levels: some object picks mip levels);
// false when the heap refuses.
bool bindStrips(StripFrame& strips, const Mesh* const* meshes, int32_t objectCount, bool levels,
                ChunkScratch* scratch);
// Draws the bound scene's frame strip by strip (camera set, instances placed
// and their frames begun) and hands each strip to options.present;
// objects: the frame's, in drawing order; a strip's problem goes to *error.
void drawFrameInStrips(StripFrame& strips, const std::vector<FrameObject>& objects, ChunkScratch& scratch,
                       FrameStats* stats, std::string* error);

}  // namespace halvane
