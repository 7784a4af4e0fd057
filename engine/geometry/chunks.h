// The geometry stage of a frame, one for every thread count: the faces of the
// objects drawn are cut into chunks (of one object each, drawn from the
// highest face down, the objects in drawing order); a chunk is culled, the
// vertices its visible faces use are lit, transformed and classified into a
// thread's scratch, and its visible faces are clipped into triangles for a
// sink (the rasteriser, or a slot of the parallel frame). A vertex that two
// chunks use is lit in both, the same way. Private to the engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "geometry/object_frame.h"

namespace halvane {

// The faces of the objects drawn, in chunks. Faces first .. end - 1 of
// object `object` use vertices[vertexStart .. vertexStart + vertexCount - 1]
// (indices into the object's mesh); face f's corners are
// corners[cornerStart + 3 * (f - first) + k], places in that list.
struct ChunkTable {
    // Local corners are 16-bit: a chunk of at most kMaxChunkFaces faces uses
    // fewer than 65,536 vertices.
    static constexpr int32_t kMaxChunkFaces = 16384;

    struct Chunk {
        int32_t object, first, end;
        int32_t vertexStart, vertexCount;
        int32_t cornerStart;
    };
    std::vector<Chunk> chunks;
    std::vector<uint16_t> corners;
    std::vector<int32_t> vertices;
    int32_t chunkFaces = 0;
    int32_t mostVertices = 0;  // of any chunk
    int32_t mostFaces = 0;     // of any chunk
};

// Cuts the meshes (null: an object not drawn) into chunks of at most
// chunkFaces faces. False when the heap refuses.
bool buildChunks(const Mesh* const* meshes, int32_t objectCount, int32_t chunkFaces, ChunkTable* table);

// A vertex's place in the chunk being cut: kNoPlace for a vertex the chunk
// has not met, all of them between chunks.
constexpr uint16_t kNoPlace = UINT16_MAX;

// Cuts faces first .. end - 1 of mesh into a chunk: their corners as places
// in the chunk's vertex list (3 per face, into corners) and that list (into
// vertices, room for 3 per face or the mesh's vertex count, whichever is
// less); returns the vertices listed. place holds
// kNoPlace for every vertex of the mesh (and does again on return).
int32_t cutChunk(const Mesh& mesh, int32_t first, int32_t end, uint16_t* place, uint16_t* corners, int32_t* vertices);

// Appends the chunk of faces first .. end - 1 of object `object` (mesh) to
// table (see cutChunk).
void appendChunk(const Mesh& mesh, int32_t object, int32_t first, int32_t end, uint16_t* place, ChunkTable* table);

// The faces of an object in chunks as buildChunks makes them, from the
// highest face down: calls chunk(first, end) for each.
template <class Chunk>
void forEachChunk(int32_t faceCount, int32_t chunkFaces, Chunk&& chunk)
{
    for (int32_t end = faceCount; end > 0; end -= chunkFaces)
        chunk(end > chunkFaces ? end - chunkFaces : 0, end);
}

// A thread's scratch for one chunk at a time.
struct ChunkScratch {
    std::unique_ptr<uint16_t[]> seen;    // the visible faces (from the chunk's first), in order
    int32_t seenCount = 0;
    std::unique_ptr<uint8_t[]> marks;    // per vertex of the chunk
    std::unique_ptr<float[]> light;
    std::unique_ptr<Vec3[]> camera;
    std::unique_ptr<TexCoord[]> texCoords;
    std::unique_ptr<VertexClip[]> clips;
    int32_t faces = 0, vertices = 0;  // the room taken
};

// Room for the largest chunk of table; false when the heap refuses.
bool reserveScratch(const ChunkTable& table, ChunkScratch* scratch);

// Culls chunk c of mesh and lights the vertices its visible faces use, into
// scratch, as the faces of kind Faces take them.
template <class Faces = DefaultFaces>
inline void prepareChunk(const ChunkTable& table, const ChunkTable::Chunk& c, const Mesh& mesh,
                         const ObjectFrame& frame, ChunkScratch& scratch)
{
    uint8_t* const marks = scratch.marks.get();
    uint16_t* const seenList = scratch.seen.get();
    const uint16_t* const corners = &table.corners[static_cast<size_t>(c.cornerStart)];
    std::memset(marks, 0, static_cast<size_t>(c.vertexCount));
    const Face* const faces = mesh.faces + c.first;
    const Vec3 eye = frame.eye;
    const int32_t count = c.end - c.first;
    int32_t seenCount = 0;
    for (int32_t f = 0; f < count; ++f) {
        if (faceFacesEye(faces[f], eye)) {
            seenList[seenCount++] = static_cast<uint16_t>(f);
            const uint16_t* k = corners + 3 * f;
            marks[k[0]] = 1;
            marks[k[1]] = 1;
            marks[k[2]] = 1;
        }
    }
    scratch.seenCount = seenCount;
    const int32_t* const list = &table.vertices[static_cast<size_t>(c.vertexStart)];
    const Vec3* const positions = mesh.vertices;
    const Vec3* const normals = mesh.normals;
    const TexCoord* const texCoords = mesh.texCoords;
    float* const light = scratch.light.get();
    Vec3* const camera = scratch.camera.get();
    TexCoord* const uv = scratch.texCoords.get();
    VertexClip* const clips = scratch.clips.get();
    // A copy the stores below cannot alias: its values stay in registers.
    const ObjectFrame f = frame;
    for (int32_t i = 0; i < c.vertexCount; ++i) {
        if (!marks[i])
            continue;
        const int32_t v = list[i];
        uv[i] = texCoords[v];
        lightVertexInto<Faces>(f, positions[v], normals[v], uv[i], &light[i], &camera[i], &clips[i]);
    }
}

// Clips the visible faces of chunk c from face top - 1 down, as prepared in
// scratch, handing each triangle to emit (with its face's level, for faces
// with levels); stops before a face when full() says so and returns that
// face (else -1). *faces counts the faces clipped.
template <class Faces = DefaultFaces, class Emit, class Full>
int32_t clipFaces(const ChunkTable& table, const ChunkTable::Chunk& c, int32_t top, const ObjectFrame& frame,
                  const ChunkScratch& scratch, Emit& emit, Full&& full, int32_t* faces)
{
    const clip_detail::CornerSource source{scratch.camera.get(), scratch.texCoords.get()};
    const uint16_t* const corners = &table.corners[static_cast<size_t>(c.cornerStart)];
    const uint16_t* const seenList = scratch.seen.get();
    const float* const light = scratch.light.get();
    const VertexClip* const clips = scratch.clips.get();
    int32_t clipped = 0;
    int32_t i = scratch.seenCount;
    while (i > 0 && c.first + seenList[i - 1] >= top)
        --i;
    while (i > 0) {
        const int32_t local = seenList[--i];
        if (full()) {
            *faces += clipped;
            return c.first + local;
        }
        clip_detail::drawChunkFaceWith<Faces>(frame.frustum, corners + 3 * local, light, source, clips, emit);
        ++clipped;
    }
    *faces += clipped;
    return -1;
}

// Calls f with the kind of faces (see FaceKind) an object of surface
// `surface` (null: the default) is clipped as: with its corners' q for a
// perspective surface, with a level per face for one with mip levels.
template <class F>
inline void withFaces(const SurfaceDraw* surface, F&& f)
{
    if (!surface || (!surface->perspective && !surface->levels))
        f(DefaultFaces{});
    else if (surface->perspective && surface->levels)
        f(FaceKind<true, true>{});
    else if (surface->perspective)
        f(FaceKind<true, false>{});
    else
        f(FaceKind<false, true>{});
}

}  // namespace halvane
