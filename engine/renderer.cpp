// The renderer value: its frame, depth buffer, camera and threads, the
// low-level drawing calls, and the one-thread frame (the parallel one is in
// frame_pool.cpp). Both frames run the same geometry stage (geometry/chunks.h).
#include "3dengine/renderer.h"

#include <chrono>
#include <cstring>
#include <new>

#include "3dengine/object3d.h"
#include "3dengine/scene.h"
#include "private/clip_internal.h"
#include "frame/renderer_state.h"
#include "private/scan_state.h"

namespace halvane {

using namespace raster_internal;

namespace {

// The upper limit for a lent buffer's stride in lendPixels. It counts 16-bit pixels, not bytes;
// the lower limit there is the frame's width.
constexpr int32_t kMaxStride = 65536;
// Meshes drawn one at a time whose chunks a renderer keeps.
constexpr size_t kMeshChunksKept = 64;

bool sideInRange(int32_t side)
{
    return side >= kMinFrameSide && side <= kMaxFrameSide;
}

std::string sizeProblem(int32_t width, int32_t height)
{
    return "frame size " + std::to_string(width) + "x" + std::to_string(height) + ": each side must be " +
           std::to_string(kMinFrameSide) + " to " + std::to_string(kMaxFrameSide) + " pixels";
}

// A frame of the renderer's own for its size; false when the heap refuses.
bool ownFrame(RendererState& s)
{
    // Both sides are widened before the product, so it is not formed in 32 bits.
    const size_t pixels = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    // The new frame stays in a local until it is certain. When the heap refuses, the old pixels,
    // stride and lent flag are untouched, and setSize, lendPixels and setStrips rely on that to
    // fail without losing the frame they had.
    std::unique_ptr<uint16_t[]> frame(new (std::nothrow) uint16_t[pixels]);
    if (!frame)
        return false;
    std::memset(frame.get(), 0, pixels * sizeof(uint16_t));
    s.ownPixels = std::move(frame);
    s.pixels = s.ownPixels.get();
    s.stride = s.width;
    s.lent = false;
    return true;
}

// Whatever the renderer keeps for a scene is made again at the next frame
// (the picture options' tables are kept for it to take up again).
void forgetScene(RendererState& s)
{
    // With the pointer null, bindScene's first test fails and the scene is bound anew. The objects
    // point into the surfaces, so these go together. The chunks kept for render() stay: they
    // depend on the mesh alone, not on the size, picture or threads.
    s.scene = nullptr;
    s.instances.clear();
    s.objects.clear();
    s.meshes.clear();
    s.order.clear();
    s.surfaces.clear();
    s.sceneBlends.clear();
    s.sceneDrawable = false;
    s.chunks = ChunkTable{};
    s.chunksReady = false;
    // The pool was made on the renderer's threads, so setThreads calls this function before it
    // replaces them.
    s.pool.reset();
    s.tuner.reset();
}

// The two clears are independent: a scene that does not clear its frame still starts with fresh
// depth and draws over the last picture.
void clearFrameAndDepth(RendererState& s, FrameClears clears)
{
    if (clears.depth)
        clearDepthBuffer(s.depth);
    if (clears.frame)
        clearFrameRows(s.target(), 0, s.height);
}

// Hands each triangle of a surface's object to the rasteriser of surfaces,
// with its face's mip level.
struct RasteriseSurface {
    // Target and surface are held by reference, so an emitter must not outlive the loop step that
    // makes it.
    const RasterTarget& target;
    const SurfaceDraw& surface;
    RasterStats* stats;  // null: nothing is counted (into `unused`)
    RasterStats unused{};

    void operator()(const ScreenTriangle& t, int32_t level = 0)
    {
        RasterStats& counts = stats ? *stats : unused;
        ++counts.trianglesSetUp;
        drawSurfaceTriangleIn(&t, level, target, surface, counts);
    }
};

// The chunks of a frame's objects, culled, lit, clipped and drawn on this thread.
void drawChunksOnThisThread(const ChunkTable& table, const FrameObject* objects, ChunkScratch& scratch,
                            const RasterTarget& target, FrameStats* stats)
{
    // The raster counters are optional within optional stats: either pointer may be null, and then
    // the rasteriser's counts go nowhere.
    RasterStats* raster = stats ? stats->raster : nullptr;
    int32_t faces = 0;
    for (const ChunkTable::Chunk& c : table.chunks) {
        // A chunk names its object by its place in the array given to buildChunks, so the objects
        // here must be in that same order: the drawing order for a scene, a single entry for
        // render().
        const FrameObject& o = objects[c.object];
        // A null surface means that no picture option applies, and the material's own texels and
        // shades are drawn directly.
        if (!o.surface) {
            prepareChunk(table, c, *o.mesh, o.frame, scratch);
            clip_detail::Rasterise emit(target, o.material->texels, o.material->shades, raster);
            clipFaces(table, c, c.end, o.frame, scratch, emit, [] { return false; }, &faces);
            continue;
        }
        // withFaces turns the surface's run-time settings into a type. prepareChunk and clipFaces
        // must be given the same type, since the second reads from the scratch what the first put
        // there.
        withFaces(o.surface, [&](auto kind) {
            using Faces = decltype(kind);
            prepareChunk<Faces>(table, c, *o.mesh, o.frame, scratch);
            RasteriseSurface emit{target, *o.surface, raster};
            clipFaces<Faces>(table, c, c.end, o.frame, scratch, emit, [] { return false; }, &faces);
        });
    }
    // Added to the caller's total, not stored over it, so several render() calls with the same
    // stats sum up. Nothing here sets the total back to zero.
    if (stats)
        stats->visibleFaces += static_cast<uint64_t>(faces);
}

}  // namespace

Renderer::Renderer() : Renderer(RendererOptions{}) {}

// Options that cannot be met do not stop construction: the renderer falls back to the default
// size, whole frames or the default thread count, and error() tells why.
Renderer::Renderer(const RendererOptions& options, const StripOptions& strips) : state_(new RendererState)
{
    RendererState& s = *state_;
    s.width = kDefaultWidth;
    s.height = kDefaultHeight;
    // The reason is gathered here because setSize, setStrips and setThreads each clear the
    // renderer's error when they start. It is stored as the very last step; a thread count out of
    // range replaces any earlier reason.
    std::string why;
    if (strips.rows != 0) {
        // Strips take only the strip buffers: no whole frame is made, not
        // even for a moment. A size out of range leaves the default one.
        if (sideInRange(options.width) && sideInRange(options.height)) {
            s.width = options.width;
            s.height = options.height;
        } else {
            why = sizeProblem(options.width, options.height);
        }
        // setStrips makes its buffers for the state's width and height and leaves the camera
        // alone, so both are set before it is called.
        s.camera.setScreenSize(s.width, s.height);
        s.camera.setFocal(frameFocal(s.width, s.height));
        // Refused strips put the default size back, and the block below then builds a whole frame
        // as if none had been asked for.
        if (!setStrips(strips)) {
            why = s.error;
            s.width = kDefaultWidth;
            s.height = kDefaultHeight;
            s.camera.setScreenSize(s.width, s.height);
            s.camera.setFocal(frameFocal(s.width, s.height));
        }
    }
    if (!s.strips) {
        // The default size first: a renderer always has a frame to draw into,
        // black, and a depth buffer with every entry far. Memory short for it
        // stays the error unless the size asked for is made.
        const std::string stripsRefused = why;
        if (!ownFrame(s) || !allocDepthBuffer(s.depth, s.width, s.height))
            why = "out of memory for the frame";
        // Qualified because the member function of the same name would otherwise hide the one that
        // takes a buffer.
        halvane::clearDepthBuffer(s.depth);
        if (options.width != kDefaultWidth || options.height != kDefaultHeight) {
            if (setSize(options.width, options.height))
                why.clear();
            else if (why.empty())
                why = s.error;
        }
        // The refusal of the strips is reported even when the whole frame of the size asked for
        // was made, since the caller did not get what it asked for.
        if (!stripsRefused.empty())
            why = stripsRefused;
    }
    if (options.threads < 0 || options.threads > kMaxRenderThreads) {
        why = "threads: " + std::to_string(options.threads) + " is not a count from 0 to " +
              std::to_string(kMaxRenderThreads);
        setThreads(0);
    } else {
        setThreads(options.threads);
    }
    s.error = why;
}

// Defaulted here, after renderer_state.h is included, so that the state is a complete type where
// it is destroyed.
Renderer::~Renderer() = default;

// Either everything changes to the new size or nothing does: new buffers are made before the old
// ones are let go. A change of size also replaces the camera's focal length, so one set by the
// caller must be set again.
bool Renderer::setSize(int32_t width, int32_t height)
{
    RendererState& s = *state_;
    s.error.clear();
    if (!sideInRange(width) || !sideInRange(height)) {
        s.error = sizeProblem(width, height);
        return false;
    }
    if (s.strips) {
        std::string why;
        // New strips take the options of the present ones, which stay in place until the new ones
        // exist.
        std::unique_ptr<StripFrame> strips = makeStripFrame(s.strips->options, width, height, &why);
        if (!strips) {
            s.error = why;
            return false;
        }
        s.strips = std::move(strips);
        s.width = width;
        s.height = height;
        s.stride = width;
        s.camera.setScreenSize(width, height);
        s.camera.setFocal(frameFocal(width, height));
        forgetScene(s);
        return true;
    }
    // The same size keeps the picture, the bound scene and a lent buffer as they are. The tests
    // for null let a renderer whose first allocation failed try again at the same size.
    if (width == s.width && height == s.height && s.depth.entries && s.pixels)
        return true;
    DepthBuffer depth;
    if (!allocDepthBuffer(depth, width, height)) {
        s.error = "out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " frame";
        return false;
    }
    const int32_t oldWidth = s.width, oldHeight = s.height;
    // ownFrame reads the size from the state, so it is set first. A failed ownFrame changes
    // nothing, so putting back these two numbers undoes the whole step.
    s.width = width;
    s.height = height;
    // A lent buffer was lent for the old size: the renderer draws into its
    // own again until another is lent.
    if (!ownFrame(s)) {
        s.width = oldWidth;
        s.height = oldHeight;
        s.error = "out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " frame";
        return false;
    }
    std::swap(s.depth.entries, depth.entries);
    std::swap(s.depth.width, depth.width);
    std::swap(s.depth.height, depth.height);
    clearDepthBuffer();
    s.camera.setScreenSize(width, height);
    s.camera.setFocal(frameFocal(width, height));
    forgetScene(s);  // the pool's bands and depth rows follow the size
    return true;
}

int32_t Renderer::width() const { return state_->width; }
int32_t Renderer::height() const { return state_->height; }

// A lent buffer remains the caller's: the renderer never frees it and must not be left drawing
// into it once it is gone. Passing null ends the loan.
bool Renderer::lendPixels(uint16_t* pixels, int32_t stride)
{
    RendererState& s = *state_;
    s.error.clear();
    if (s.strips) {
        s.error = "a renderer that draws strips keeps no frame to draw into";
        return false;
    }
    if (!pixels) {
        // Ending a loan makes a new black frame. Without a loan there is nothing to do and the
        // picture stays; if memory is short, the lent buffer stays in use.
        if (s.lent && !ownFrame(s)) {
            s.error = "out of memory for the frame";
            return false;
        }
        return true;
    }
    // For a frame 640 wide, strides from 640 to 65536 pass and 639 is refused, as its rows would
    // overlap.
    if (stride < s.width || stride > kMaxStride) {
        s.error = "stride " + std::to_string(stride) + ": must be " + std::to_string(s.width) + " (the width) to " +
                  std::to_string(kMaxStride) + " pixels";
        return false;
    }
    // This frees the renderer's own frame, so a pointer taken earlier from pixels() is no longer
    // valid. The bound scene can stay, because the target is read anew at each frame.
    s.ownPixels.reset();
    s.pixels = pixels;
    s.stride = stride;
    s.lent = true;
    return true;
}

// Null while the renderer draws strips. setSize, setStrips and lendPixels can each change the
// pointer, so ask again after them.
uint16_t* Renderer::pixels() { return state_->pixels; }
const uint16_t* Renderer::pixels() const { return state_->pixels; }
int32_t Renderer::stride() const { return state_->stride; }

// Returns the count really in use, which may be lower than the one asked for when threads cannot
// be had. A count out of range changes nothing but the error.
int32_t Renderer::setThreads(int32_t threads)
{
    RendererState& s = *state_;
    s.error.clear();
    if (threads < 0 || threads > kMaxRenderThreads) {
        s.error = "threads: " + std::to_string(threads) + " is not a count from 0 to " +
                  std::to_string(kMaxRenderThreads);
        return this->threads();
    }
    // The request is kept as given, 0 included, because bindScene makes a tuner only when the
    // count was left to the renderer.
    s.threadsAsked = threads;
    const int32_t count = threads == 0 ? hardwareThreads() : threads;
    forgetScene(s);
    if (count <= 1) {
        s.threads.reset();
        return 1;
    }
    if (!s.threads || s.threads->size() != count) {
        // The old threads are let go before new ones are made, so the two sets never exist
        // together.
        s.threads.reset();
        s.threads.reset(new (std::nothrow) ThreadPool(count));
        // A pool of one brings nothing, so it is dropped: null threads is how the other functions
        // know to draw on the calling thread.
        if (s.threads && s.threads->size() <= 1)
            s.threads.reset();
    }
    return this->threads();
}

int32_t Renderer::threads() const
{
    return state_->threads ? state_->threads->size() : 1;
}

bool Renderer::setPicture(const PictureSettings& forced)
{
    RendererState& s = *state_;
    s.error.clear();
    const FogSettings& fog = forced.fog;
    // The subtraction tests that the far distance is finite: infinity minus itself is not a number
    // and does not equal 0. So near 100 with far infinite is refused although near is less than
    // far, and a NaN fails the comparisons too.
    if (fog.on && !(fog.nearZ > 0.0f && fog.nearZ < fog.farZ && fog.farZ - fog.farZ == 0.0f)) {
        s.error = "fog: the distances must have 0 < near < far";
        return false;
    }
    if (forced.cutout < -1 || forced.cutout > 255) {
        s.error = "cutout: " + std::to_string(forced.cutout) + " is not a palette index (0 to 255) or -1";
        return false;
    }
    // Setting the same options again, even at every frame, costs no new binding of the scene.
    if (!(forced == s.picture)) {
        s.picture = forced;
        forgetScene(s);
    }
    return true;
}

const PictureSettings& Renderer::picture() const { return state_->picture; }

bool Renderer::setStrips(const StripOptions& strips)
{
    RendererState& s = *state_;
    s.error.clear();
    if (strips.rows == 0) {
        if (!s.strips)
            return true;
        // Whole frames again: a frame and a depth buffer of the size.
        DepthBuffer depth;
        // ownFrame comes last because it changes the state when it succeeds. If either allocation
        // fails, the strips go on as before.
        if (!allocDepthBuffer(depth, s.width, s.height) || !ownFrame(s)) {
            s.error = "out of memory for a " + std::to_string(s.width) + "x" + std::to_string(s.height) + " frame";
            return false;
        }
        std::swap(s.depth.entries, depth.entries);
        std::swap(s.depth.width, depth.width);
        std::swap(s.depth.height, depth.height);
        clearDepthBuffer();
        s.strips.reset();
        forgetScene(s);
        return true;
    }
    std::string why;
    std::unique_ptr<StripFrame> made = makeStripFrame(strips, s.width, s.height, &why);
    if (!made) {
        s.error = why;
        return false;
    }
    s.strips = std::move(made);
    s.ownPixels.reset();
    // Null pixels tell clearFrame and drawSceneFrame that there is no whole frame to clear or
    // present.
    s.pixels = nullptr;
    s.stride = s.width;
    s.lent = false;
    freeDepthBuffer(s.depth);
    forgetScene(s);
    return true;
}

const StripOptions& Renderer::strips() const
{
    // Static, so that the reference returned stays valid. With strips it refers into the strip
    // frame, which setSize and setStrips replace.
    static const StripOptions kWholeFrames{};
    return state_->strips ? state_->strips->options : kWholeFrames;
}

void Renderer::stripDone(int32_t buffer)
{
    // The release order makes all that the caller did with the buffer before this call visible to
    // a thread that reads the flag with acquire. Other buffer numbers are ignored.
    if (state_->strips && (buffer == 0 || buffer == 1))
        state_->strips->released[buffer].store(true, std::memory_order_release);
}

Camera& Renderer::camera() { return state_->camera; }
const Camera& Renderer::camera() const { return state_->camera; }

void Renderer::clearDepthBuffer()
{
    halvane::clearDepthBuffer(state_->depth);
}

void Renderer::clearFrame()
{
    if (state_->pixels)
        clearFrameAndDepth(*state_, FrameClears{false, true});
}

void Renderer::drawTexturedTriangle(const ScreenTriangle& triangle, const uint8_t* texels, const uint16_t* shades,
                                    RasterStats* stats)
{
    if (state_->strips)
        return;
    RasterStats unused{};
    RasterStats& counts = stats ? *stats : unused;
    // Counted before the rasteriser runs, so a triangle that covers no pixel counts too.
    ++counts.trianglesSetUp;
    drawTexturedTriangleIn(&triangle, state_->target(), texels, shades, counts);
}

void Renderer::drawFlatTriangle(const ScreenTriangle& triangle, uint32_t colour, RasterStats* stats)
{
    if (state_->strips)
        return;
    RasterStats unused{};
    RasterStats& counts = stats ? *stats : unused;
    ++counts.trianglesSetUp;
    drawFlatTriangleIn(&triangle, state_->target(), colour, counts);
}

// Draws on the calling thread whatever the thread count, and clears neither frame nor depth, so
// that successive objects hide one another; the caller clears both between pictures.
void Renderer::render(Object3D& object, const Vec3& lightDir, FrameStats* stats)
{
    // Without a mesh there is nothing to walk, and without a material the
    // rasteriser would have no texels.
    if (!object.drawable() || state_->strips)
        return;
    RendererState& s = *state_;
    RendererState::MeshChunks* found = nullptr;
    for (RendererState::MeshChunks& m : s.objectChunks)
        if (m.mesh == object.mesh)
            found = &m;
    if (!found) {
        RendererState::MeshChunks made;
        const Mesh* mesh = object.mesh.get();
        if (!buildChunks(&mesh, 1, ChunkTable::kMaxChunkFaces, &made.table)) {
            s.error = "out of memory for the mesh's chunks";
            return;
        }
        // Sharing ownership keeps the mesh alive while its chunks are kept. Otherwise a new mesh
        // at the same address could be taken for the old one and drawn with the wrong chunks.
        made.mesh = object.mesh;
        // The entry made first goes, however recently it was used: the 65th mesh pushes out the
        // first.
        if (s.objectChunks.size() >= kMeshChunksKept)
            s.objectChunks.erase(s.objectChunks.begin());
        s.objectChunks.push_back(std::move(made));
        // Taken only after the push, which may move the entries.
        found = &s.objectChunks.back();
    }
    if (!reserveScratch(found->table, &s.scratch)) {
        s.error = "out of memory for the mesh's scratch";
        return;
    }
    FrameObject o;
    o.mesh = object.mesh.get();
    o.material = object.material.get();
    SurfaceDraw surface;
    if (!makeSurface(s.tables, s.tables, object.material, s.picture, BlendMode::opaque, &surface)) {
        s.error = "out of memory for the picture options' tables";
        return;
    }
    if (surface.any())
        o.surface = &surface;
    object.computeToCamera(s.camera);
    beginObjectFrame(object, s.camera.frustum, lightDir, LightLevels{}, &o.frame);
    drawChunksOnThisThread(found->table, &o, s.scratch, s.target(), stats);
}

const std::string& Renderer::error() const
{
    return state_->error;
}

// Prepares all that depends on the scene but not on the key, and returns at once when nothing has
// changed. Meshes and materials are compared by pointer, so contents altered behind the same
// pointer do not cause a new binding.
bool bindScene(RendererState& s, const Scene& scene)
{
    const PictureSettings picture = combinedPicture(scene.picture, s.picture);
    // The instances have the scene's count only after a full binding, so the order can be read for
    // every place. A refusal leaves them empty, and a scene with objects is then checked afresh at
    // the next call.
    if (s.scene == &scene && s.instances.size() == scene.objects.size() && s.scenePicture == picture) {
        bool same = true;
        for (size_t p = 0; p < scene.objects.size() && same; ++p) {
            const Scene::Object& o = scene.objects[static_cast<size_t>(s.order[p])];
            same = s.instances[p].mesh == o.mesh && s.instances[p].material == o.material && s.sceneBlends[p] == o.blend;
        }
        if (same)
            return s.sceneDrawable;
    }
    forgetScene(s);
    s.scene = &scene;
    std::string why;
    if (!checkScene(scene, &why)) {
        s.error = why;
        return false;
    }
    const size_t n = scene.objects.size();
#if defined(__cpp_exceptions)
    try {
#endif
        s.instances.assign(n, Object3D{});
        s.objects.assign(n, FrameObject{});
        s.meshes.assign(n, nullptr);
        s.order.clear();
        // Sized in full here because the objects keep pointers to its elements; growing it later
        // would leave them dangling.
        s.surfaces.assign(n, SurfaceDraw{});
        s.sceneBlends.assign(n, BlendMode::opaque);
#if defined(__cpp_exceptions)
    } catch (const std::bad_alloc&) {
        forgetScene(s);
        s.scene = &scene;
        s.error = "out of memory for the scene's objects";
        return false;
    }
#endif
    // The opaque objects first, then the translucent ones, each in the
    // scene's order.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t j = 0; j < n; ++j)
            if ((scene.objects[j].blend != BlendMode::opaque) == (pass == 1))
                s.order.push_back(static_cast<int32_t>(j));
    // Tables still wanted are taken over from the old set into this one, which replaces it only
    // once every surface is made; those no longer used go with the old set.
    SurfaceTables made;
    for (size_t p = 0; p < n; ++p) {
        // p is a place in drawing order, and order[p] the index in the scene. With objects 0 and 2
        // translucent and 1 and 3 opaque, the order is 1, 3, 0, 2.
        const Scene::Object& object = scene.objects[static_cast<size_t>(s.order[p])];
        s.instances[p].mesh = object.mesh;
        s.instances[p].material = object.material;
        s.sceneBlends[p] = object.blend;
        s.objects[p].mesh = object.mesh.get();
        s.objects[p].material = object.material.get();
        s.meshes[p] = s.objects[p].mesh;
        if (!makeSurface(s.tables, made, object.material, picture, object.blend, &s.surfaces[p])) {
            forgetScene(s);
            s.scene = &scene;
            s.error = "out of memory for the picture options' tables";
            return false;
        }
        if (s.surfaces[p].any())
            s.objects[p].surface = &s.surfaces[p];
    }
    s.tables = std::move(made);
    s.scenePicture = picture;
    // No pool is not an error: drawBoundScene then draws the frame on one thread.
    if (s.threads && !s.strips)
        s.pool = makeFramePool(s.meshes.data(), static_cast<int32_t>(n), *s.threads, s.width, s.height);
    // An explicit thread count is obeyed with all bands; only a count of 0 lets timing choose. If
    // the tuner cannot be made, all bands are used as well.
    if (s.pool && s.threadsAsked == 0)
        s.tuner.reset(new (std::nothrow) ThreadTuner(s.pool->bandCount));
    if (s.strips) {
        // Strips cut their chunks as they clip them: no table of them all.
        bool levels = false;
        for (const SurfaceDraw& surface : s.surfaces)
            levels = levels || surface.levels;
        if (!bindStrips(*s.strips, s.meshes.data(), static_cast<int32_t>(n), levels, &s.scratch)) {
            forgetScene(s);
            s.scene = &scene;
            s.error = "out of memory for the scene's strips";
            return false;
        }
        s.sceneDrawable = true;
        return true;
    }
    // One thread's chunks: as large as the local corners allow, so that a
    // vertex is lit once unless its mesh is larger than a chunk. The tuner
    // may give a frame to one thread even where there is a pool.
    if (!buildChunks(s.meshes.data(), static_cast<int32_t>(n), ChunkTable::kMaxChunkFaces, &s.chunks) ||
        !reserveScratch(s.chunks, &s.scratch)) {
        forgetScene(s);
        s.scene = &scene;
        s.error = "out of memory for the scene's chunks";
        return false;
    }
    s.chunksReady = true;
    s.sceneDrawable = true;
    return true;
}

// Needs a scene that bindScene has accepted and instances already placed. Every object gets its
// transform for this camera first; then one of three ways draws them: strips, the pool's bands or
// this thread.
void drawBoundScene(RendererState& s, const Vec3& lightDir, const LightLevels& levels, FrameClears clears,
                    FrameStats* stats)
{
    const size_t n = s.instances.size();
    for (size_t j = 0; j < n; ++j) {
        Object3D& o = s.instances[j];
        o.computeToCamera(s.camera);
        beginObjectFrame(o, s.camera.frustum, lightDir, levels, &s.objects[j].frame);
    }
    if (s.strips) {
        // The clears are not passed on: they concern the whole frame and depth buffer, which a
        // renderer of strips does not have.
        drawFrameInStrips(*s.strips, s.objects, s.scratch, stats, &s.error);
        return;
    }
    const RasterTarget target = s.target();
    if (s.pool) {
        const int32_t bands = s.tuner ? s.tuner->count() : s.pool->bandCount;
        // Timed from before the clears on both paths, so that the tuner compares like with like.
        const auto start = std::chrono::steady_clock::now();
        if (bands > 1) {
            FrameInputs in;
            in.objects = s.objects.data();
            in.target = target;
            in.depth = &s.depth;
            in.clears = clears;
            in.stats = stats;
            drawFrameParallel(*s.pool, in, bands);
        } else {
            clearFrameAndDepth(s, clears);
            drawChunksOnThisThread(s.chunks, s.objects.data(), s.scratch, target, stats);
        }
        if (s.tuner)
            s.tuner->record(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
        return;
    }
    clearFrameAndDepth(s, clears);
    drawChunksOnThisThread(s.chunks, s.objects.data(), s.scratch, target, stats);
}

bool prepareScene(Renderer& renderer, const Scene& scene)
{
    return bindScene(renderer.state(), scene);
}

void renderSceneFrame(Renderer& renderer, const Scene& scene, int32_t k, const CameraKey* camera, FrameClears clears)
{
    RendererState& s = renderer.state();
    // Must start empty: drawSceneFrame presents the picture only if there is no error after this
    // call, so an old one would hold back a good frame.
    s.error.clear();
    if (!bindScene(s, scene)) {
        // A scene refused at an earlier frame is found refused again without
        // a reason: give it once more.
        if (s.error.empty())
            checkScene(scene, &s.error);
        return;
    }
    if (k < 0 || k >= scene.keyCount) {
        s.error = (scene.program.empty() ? std::string("scene") : scene.program) + ": key " + std::to_string(k) +
                  " is not one of its " + std::to_string(scene.keyCount) + " keys";
        return;
    }
    // A camera given by the caller replaces only the scene's camera key; k still chooses the keys
    // of the objects.
    const CameraKey& c = camera ? *camera : scene.cameraKey(k);
    s.camera.setPosition(c.position.x, c.position.y, c.position.z);
    s.camera.setTarget(c.target.x, c.target.y, c.target.z);
    s.camera.setRoll(c.roll);

    // A light that keeps its direction to the camera: from the camera's
    // space (rows of the view rotation are its axes) into the world's.
    if (scene.light.fixed && scene.light.followsCamera) {
        // Read after the camera is set, so the light follows this frame's view. The sums multiply
        // by the transposed rotation, which is its inverse: a direction (0, 0, 1) becomes (v[8],
        // v[9], v[10]), the camera's third axis in the world.
        const float* v = s.camera.viewMatrix()->m;
        const Vec3 d = scene.light.direction;
        Vec3 w = {v[0] * d.x + v[4] * d.y + v[8] * d.z, v[1] * d.x + v[5] * d.y + v[9] * d.z,
                  v[2] * d.x + v[6] * d.y + v[10] * d.z};
        vecNormalize(&w);
        renderer.lightDir = w;
    }

    // Every object is placed before the first one is drawn (the renderer
    // keeps them in drawing order).
    const size_t count = scene.objects.size();
    for (size_t p = 0; p < count; ++p) {
        // The key is looked up by the scene's index and the instance by its place in drawing
        // order; mixing the two would move the wrong object whenever translucent ones were put
        // last.
        const ObjectKey& key = scene.objects[static_cast<size_t>(s.order[p])].key(k);
        s.instances[p].place(key, key.position);
    }
    drawBoundScene(s, renderer.lightDir, LightLevels{scene.light.full, scene.light.least}, clears, renderer.stats);
}

}  // namespace halvane
