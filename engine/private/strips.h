// Frames drawn in strips (StripOptions): the strip buffers, the logs of each
// strip's last depth entry, and for each chunk of the bound scene the
// triangles it makes and the rows they touch. Private to the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "3dengine/renderer.h"
#include "geometry/chunks.h"

namespace halvane {

struct RendererState;

struct StripFrame {
    // Faces are culled, lit and clipped again for every strip that a chunk's
    // triangles touch: small chunks keep the scratch small and skip more.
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

    // Per chunk of the bound scene, from the frame's first strip (which
    // clips every chunk): the number of its first triangle in the frame's
    // order and the rows its triangles touch.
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
// Room for the rows of every chunk of table; false when the heap refuses.
bool reserveStripChunks(StripFrame& strips, const ChunkTable& table);
// Draws the bound scene's frame strip by strip (camera set, instances placed
// and their frames begun) and hands each strip to options.present.
void drawFrameInStrips(RendererState& state, FrameStats* stats);

}  // namespace halvane
