// What a renderer keeps: its frame, depth buffer, camera and threads, and
// what it keeps for the scene it draws (the objects' placements and frames,
// the chunks of their faces and the parallel frame's pool). Private to the
// engine; a Renderer holds one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "3dengine/camera.h"
#include "3dengine/object3d.h"
#include "3dengine/renderer.h"
#include "geometry/chunks.h"
#include "frame/frame_pool.h"
#include "frame/strips.h"
#include "private/depth_buffer.h"
#include "private/raster_setup.h"
#include "frame/surface_cache.h"
#include "private/thread_pool.h"
#include "private/thread_tuner.h"

namespace halvane {

class Scene;

struct RendererState {
    int32_t width = kDefaultWidth, height = kDefaultHeight;
    std::unique_ptr<uint16_t[]> ownPixels;
    uint16_t* pixels = nullptr;  // ownPixels, or the caller's
    int32_t stride = kDefaultWidth;
    bool lent = false;
    DepthBuffer depth;
    Camera camera;
    int32_t threadsAsked = 0;  // 0: the default
    std::unique_ptr<ThreadPool> threads;  // when more than one
    // Frames in strips (then there is no whole frame: pixels is null and the
    // depth buffer is not allocated).
    std::unique_ptr<StripFrame> strips;
    std::string error;

    // The picture options forced on for everything drawn.
    PictureSettings picture;

    // The scene being drawn: its objects as this renderer places them (the
    // scene's meshes and materials, the renderer's matrices) and their frame.
    // Objects are drawn in the scene's order, the translucent ones after the
    // opaque ones: objects, meshes and surfaces are in drawing order, and
    // order[p] is the scene's object drawn p-th.
    const Scene* scene = nullptr;
    std::vector<Object3D> instances;
    std::vector<FrameObject> objects;
    std::vector<const Mesh*> meshes;  // per object, null when not drawn
    std::vector<int32_t> order;
    std::vector<SurfaceDraw> surfaces;
    PictureSettings scenePicture;     // what the scene was bound with
    std::vector<BlendMode> sceneBlends;
    SurfaceTables tables;
    bool sceneDrawable = false;
    // The one-thread frame's chunks and scratch (made when first needed) and
    // the parallel frame's pool (when there are threads).
    ChunkTable chunks;
    bool chunksReady = false;
    ChunkScratch scratch;
    std::unique_ptr<FramePool> pool;
    // The threads of each frame when the count is left to the renderer
    // (threadsAsked 0, and a pool); a count asked for is drawn with as it is.
    // Made only then: it keeps some 8 KB of timings.
    std::unique_ptr<ThreadTuner> tuner;

    // Objects drawn one at a time (Renderer::render): each mesh's chunks,
    // made at its first render.
    struct MeshChunks {
        std::shared_ptr<const Mesh> mesh;
        ChunkTable table;
    };
    std::vector<MeshChunks> objectChunks;

    raster_internal::RasterTarget target() const
    {
        return raster_internal::frameTarget(pixels, stride, depth.entries, width, height);
    }
};

// Makes what the renderer keeps for scene, unless it keeps it already (the
// same scene with the same meshes and materials). False when the scene cannot
// be drawn (state.error says why).
bool bindScene(RendererState& state, const Scene& scene);
// Draws the bound scene's frame: camera set, instances placed.
void drawBoundScene(RendererState& state, const Vec3& lightDir, const LightLevels& levels, FrameClears clears,
                    FrameStats* stats);

}  // namespace halvane
