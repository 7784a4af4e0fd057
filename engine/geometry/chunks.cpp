// Cutting meshes into chunks, and the scratch a chunk is prepared in.
#include "geometry/chunks.h"

#include <new>

namespace halvane {

bool buildChunks(const Mesh* const* meshes, int32_t objectCount, int32_t chunkFaces, ChunkTable* table)
{
    if (chunkFaces < 1 || chunkFaces > ChunkTable::kMaxChunkFaces)
        chunkFaces = ChunkTable::kMaxChunkFaces;
    *table = ChunkTable{};
    table->chunkFaces = chunkFaces;
#if defined(__cpp_exceptions)
    try {
#endif
        std::vector<int32_t> place;  // a vertex's place in the chunk being made, or -1
        std::vector<int32_t> made;   // the vertices of that chunk
        for (int32_t j = 0; j < objectCount; ++j) {
            const Mesh* mesh = meshes[j];
            if (!mesh)
                continue;
            place.assign(static_cast<size_t>(mesh->vertexCount), -1);
            // Chunks from the highest faces down: the drawing order.
            for (int32_t end = mesh->faceCount; end > 0; end -= chunkFaces) {
                ChunkTable::Chunk c{j,
                                    end > chunkFaces ? end - chunkFaces : 0,
                                    end,
                                    static_cast<int32_t>(table->vertices.size()),
                                    0,
                                    static_cast<int32_t>(table->corners.size())};
                for (int32_t f = c.first; f < c.end; ++f) {
                    for (int k = 0; k < 3; ++k) {
                        const int32_t v = mesh->faces[f].indices[k];
                        if (place[v] < 0) {
                            place[v] = c.vertexCount++;
                            made.push_back(v);
                            table->vertices.push_back(v);
                        }
                        table->corners.push_back(static_cast<uint16_t>(place[v]));
                    }
                }
                for (int32_t v : made)
                    place[v] = -1;
                made.clear();
                if (c.vertexCount > table->mostVertices)
                    table->mostVertices = c.vertexCount;
                if (c.end - c.first > table->mostFaces)
                    table->mostFaces = c.end - c.first;
                table->chunks.push_back(c);
            }
        }
#if defined(__cpp_exceptions)
    } catch (const std::bad_alloc&) {
        *table = ChunkTable{};
        return false;
    }
#endif
    return true;
}

bool reserveScratch(const ChunkTable& table, ChunkScratch* s)
{
    if (s->faces >= table.mostFaces && s->vertices >= table.mostVertices)
        return true;
    const size_t faces = static_cast<size_t>(table.mostFaces > s->faces ? table.mostFaces : s->faces);
    const size_t vertices = static_cast<size_t>(table.mostVertices > s->vertices ? table.mostVertices : s->vertices);
    // Cleared, so that every page is the process's from the start: memory
    // does not grow when a thread first draws, frames later.
    ChunkScratch n;
    n.seen.reset(new (std::nothrow) uint16_t[faces]());
    n.marks.reset(new (std::nothrow) uint8_t[vertices]());
    n.light.reset(new (std::nothrow) float[vertices]());
    n.camera.reset(new (std::nothrow) Vec3[vertices]());
    n.texCoords.reset(new (std::nothrow) TexCoord[vertices]());
    n.clips.reset(new (std::nothrow) VertexClip[vertices]());
    if (!n.seen || !n.marks || !n.light || !n.camera || !n.texCoords || !n.clips)
        return false;
    n.faces = static_cast<int32_t>(faces);
    n.vertices = static_cast<int32_t>(vertices);
    *s = std::move(n);
    return true;
}

}  // namespace halvane
