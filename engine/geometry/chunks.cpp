// Cutting meshes into chunks, and the scratch a chunk is prepared in.
#include "geometry/chunks.h"

#include <new>

namespace halvane {

// Turns indexed meshes into a table of small face ranges, each with its own compact vertex list,
// and sizes the per-thread scratch from that table. buildChunks clears the table and walks the
// objects; each range goes through appendChunk, which makes room at the end of the shared arrays
// and has cutChunk fill it. The place array carries state between these calls: it must hold
// kNoPlace for each vertex when a cut starts. reserveScratch relies on the largest counts recorded
// during the build, so it comes after it.
int32_t cutChunk(const Mesh& mesh, int32_t first, int32_t end, uint16_t* place, uint16_t* corners, int32_t* vertices)
{
    const Face* const faces = mesh.faces;
    int32_t count = 0;
    for (int32_t f = first; f < end; ++f) {
        const int32_t* const k = faces[f].indices;
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            const int32_t v = k[i];
            // Places are given in order of first use: faces (5, 7, 9) and (7, 9, 4) list vertices
            // 5, 7, 9, 4 and give corners 0, 1, 2, 1, 2, 3.
            uint32_t at = place[v];
            if (at == kNoPlace) {
                at = static_cast<uint32_t>(count);
                place[v] = static_cast<uint16_t>(count);
                vertices[count++] = v;
            }
            *corners++ = static_cast<uint16_t>(at);
        }
    }
    // Undoes just the entries this chunk set, so the cost follows the chunk and not the mesh. A
    // stale entry would give the next chunk a place in the wrong list.
    for (int32_t i = 0; i < count; ++i)
        place[vertices[i]] = kNoPlace;
    return count;
}

void appendChunk(const Mesh& mesh, int32_t object, int32_t first, int32_t end, uint16_t* place, ChunkTable* table)
{
    ChunkTable::Chunk c{object, first, end, static_cast<int32_t>(table->vertices.size()), 0,
                        static_cast<int32_t>(table->corners.size())};
    // A chunk lists at most three vertices a face, and at most the mesh's.
    const auto corners = static_cast<size_t>(3 * (end - first));
    const auto meshVertices = static_cast<size_t>(mesh.vertexCount);
    const size_t most = corners < meshVertices ? corners : meshVertices;
    table->corners.resize(table->corners.size() + corners);
    table->vertices.resize(table->vertices.size() + most);
    // The pointers are taken after both resizes, since growing a vector may move its storage.
    c.vertexCount = cutChunk(mesh, first, end, place, &table->corners[static_cast<size_t>(c.cornerStart)],
                             &table->vertices[static_cast<size_t>(c.vertexStart)]);
    // Gives back the unused part of the upper bound, so the next chunk's vertexStart follows
    // directly.
    table->vertices.resize(static_cast<size_t>(c.vertexStart + c.vertexCount));
    if (c.vertexCount > table->mostVertices)
        table->mostVertices = c.vertexCount;
    if (end - first > table->mostFaces)
        table->mostFaces = end - first;
    table->chunks.push_back(c);
}

namespace {

void cutMeshes(const Mesh* const* meshes, int32_t objectCount, int32_t chunkFaces, ChunkTable* table)
{
    // Room for the corners and chunks, and for the vertices as if no chunk
    // shared one: growing by doubling would take up to three times the room.
    size_t faces = 0, vertices = 0, chunks = 0;
    for (int32_t j = 0; j < objectCount; ++j) {
        if (meshes[j]) {
            faces += static_cast<size_t>(meshes[j]->faceCount);
            vertices += static_cast<size_t>(meshes[j]->vertexCount);
            // Rounds up: 10 faces in chunks of 4 make 3, cut as 6 to 10, 2 to 6 and 0 to 2.
            chunks += static_cast<size_t>((meshes[j]->faceCount + chunkFaces - 1) / chunkFaces);
        }
    }
    table->corners.reserve(3 * faces);
    table->vertices.reserve(vertices);
    table->chunks.reserve(chunks);
    std::vector<uint16_t> place;
    for (int32_t j = 0; j < objectCount; ++j) {
        const Mesh* mesh = meshes[j];
        if (!mesh)
            continue;
        place.assign(static_cast<size_t>(mesh->vertexCount), kNoPlace);
        // Chunks from the highest faces down: the drawing order.
        forEachChunk(mesh->faceCount, chunkFaces,
                     [&](int32_t first, int32_t end) { appendChunk(*mesh, j, first, end, place.data(), table); });
    }
}

}  // namespace

bool buildChunks(const Mesh* const* meshes, int32_t objectCount, int32_t chunkFaces, ChunkTable* table)
{
    // At the limit a chunk has 3 * 16384 = 49152 corners, so no place can reach kNoPlace.
    if (chunkFaces < 1 || chunkFaces > ChunkTable::kMaxChunkFaces)
        chunkFaces = ChunkTable::kMaxChunkFaces;
    *table = ChunkTable{};
    table->chunkFaces = chunkFaces;
#if defined(__cpp_exceptions)
    try {
        cutMeshes(meshes, objectCount, chunkFaces, table);
    } catch (const std::bad_alloc&) {
        *table = ChunkTable{};
        return false;
    }
#else
    cutMeshes(meshes, objectCount, chunkFaces, table);
#endif
    return true;
}

bool reserveScratch(const ChunkTable& table, ChunkScratch* s)
{
    if (s->faces >= table.mostFaces && s->vertices >= table.mostVertices)
        return true;
    // Neither size shrinks: room for 100 faces and 80 vertices, asked for 60 and 120, becomes 100
    // and 120.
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
    // On failure the arrays that were obtained are freed with n, and *s keeps its old room.
    if (!n.seen || !n.marks || !n.light || !n.camera || !n.texCoords || !n.clips)
        return false;
    n.faces = static_cast<int32_t>(faces);
    n.vertices = static_cast<int32_t>(vertices);
    *s = std::move(n);
    return true;
}

}  // namespace halvane
