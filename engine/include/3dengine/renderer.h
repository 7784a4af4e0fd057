// The renderer: one value that owns everything a frame needs and writes — its
// size, the pixels (its own or lent by the caller), the depth buffer, the
// camera with its frustum, the drawing threads and their scratch. Meshes,
// materials and scenes are only read, so several renderers, each on its own
// thread, may draw the same ones at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "3dengine/camera.h"
#include "3dengine/math3d.h"
#include "3dengine/picture.h"
#include "3dengine/raster.h"

namespace halvane {

class Object3D;
class Scene;
struct CameraKey;
struct RendererState;

// What drawing a frame took, summed over the objects rendered with it.
struct FrameStats {
    uint64_t visibleFaces = 0;      // faces that passed the back-face test
    RasterStats* raster = nullptr;  // the rasterisers' counts, when wanted
};

// What a frame clears before it is drawn.
struct FrameClears {
    bool depth = false;  // the depth buffer, as clearDepthBuffer
    bool frame = false;  // the frame, to black
};

// The most drawing threads a renderer takes.
constexpr int32_t kMaxRenderThreads = 1024;

// A finished strip of a frame drawn in strips: rows y0 .. y1 - 1, width
// pixels each, one row after the other.
struct Strip {
    const uint16_t* pixels;
    int32_t y0, y1;
    int32_t width;
    int32_t buffer;  // the strip buffer that holds them: 0, or 1 of two
    bool bigEndian;  // each pixel with its high byte first in memory
};

// Frames drawn in strips, for a display fed a strip at a time (an SPI panel):
// the frame's rows are drawn in turn on the calling thread into a strip of
// colour and depth, and each finished strip is handed to present. Every
// strip starts black, with its depth cleared: the strips of a frame hold
// exactly the pixels of the whole frame drawn after a frame clear, at every
// strip height. The renderer then keeps no whole frame (pixels() is null),
// and draws only scenes (renderSceneFrame); the low-level calls and render
// draw nothing.
struct StripOptions {
    // 0: whole frames. Otherwise the rows of a strip (1 .. the frame's
    // height; the last strip takes what is left).
    int32_t rows = 0;
    // Strip buffers: 1, or 2 to draw into one while the display sends the
    // other.
    int32_t buffers = 1;
    // Pixels handed over with the high byte first, as SPI panels take RGB565.
    bool bigEndian = false;
    // Called with each finished strip. Its buffer is not drawn into again
    // until Renderer::stripDone(strip.buffer) is called: inside present by a
    // display that copies the strip at once, later (from an interrupt, when
    // its transfer ends) by one that sends it while the next strip is drawn.
    void (*present)(void* user, const Strip& strip) = nullptr;
    // Called over and over while the renderer waits for a buffer to be
    // released (a display might sleep until an interrupt); null: it polls.
    void (*wait)(void* user) = nullptr;
    void* user = nullptr;
    // The depth test of a strip's pixel (0, y0) may read pixel
    // (width - 1, y0 - 1) of the strip above as it stood when the same
    // triangle reached it: the renderer keeps the successive values of that
    // entry, up to this many per strip. A frame that changes it more often
    // (thousands of nearer and nearer triangles over the one pixel) is drawn
    // on with the values kept, and error() says so.
    int32_t logEntries = 256;
    // Triangles kept from the first strip's geometry for the strips below it
    // (80 bytes each), so that culling, lighting and clipping are done once a
    // frame. A frame that makes more clips the rest again in every strip
    // they touch; 0 clips the faces again for every strip.
    int32_t storedTriangles = 1024;
};

struct RendererOptions {
    int32_t width = kDefaultWidth;    // kMinFrameSide .. kMaxFrameSide
    int32_t height = kDefaultHeight;  // kMinFrameSide .. kMaxFrameSide
    // 0: the default, a pool of every hardware thread the process may run
    // on, of which each frame uses the count (1, 2, 4, ... or all) that the
    // renderer's own timing of its frames finds fastest; 1: the thread that
    // calls draw alone; N: N threads, up to kMaxRenderThreads. Every count
    // draws the same pixels.
    int32_t threads = 0;
};

class Renderer {
public:
    // A 320 x 240 frame on the default threads.
    Renderer();
    // A renderer with the given options; options it cannot take (a size out
    // of range, too many threads) leave it at 320 x 240 on the default
    // threads with error() saying why. With strips (rows > 0) it draws frames
    // in strips and never allocates a whole frame; strips it cannot take
    // leave it drawing whole frames, with error() saying why.
    explicit Renderer(const RendererOptions& options, const StripOptions& strips = {});
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The frame's size. setSize keeps the scene being drawn (nothing is
    // reloaded), takes a new depth buffer and frame of its own (a buffer lent
    // for the old size is no longer used: lend one again), and sets the
    // camera's focal length to frameFocal(width, height). False (nothing
    // changed, error() set) for a side outside kMinFrameSide ..
    // kMaxFrameSide or when memory is short.
    bool setSize(int32_t width, int32_t height);
    int32_t width() const;
    int32_t height() const;

    // Frames drawn into the caller's pixels: pixel (x, y) at
    // pixels[y * stride + x], stride in pixels from the width up to 65,536.
    // The buffer must outlive its use and hold height rows. Null pixels give
    // the renderer its own buffer again. False (error() set) for a stride out
    // of range.
    bool lendPixels(uint16_t* pixels, int32_t stride);
    uint16_t* pixels();
    const uint16_t* pixels() const;
    int32_t stride() const;  // pixels per row

    // The drawing threads: as RendererOptions::threads. Returns the count in
    // effect (1 where threads cannot be made; strips are drawn on one).
    int32_t setThreads(int32_t threads);
    int32_t threads() const;

    // Picture options forced on for whatever is drawn (none at first): a
    // scene is drawn with combinedPicture(its own settings, these). False,
    // with nothing changed and error() set, for fog without 0 < nearZ < farZ
    // (finite) or a cut-out index outside -1 .. 255.
    bool setPicture(const PictureSettings& forced);
    const PictureSettings& picture() const;
    // Whole frames (rows 0) or strips: the buffers of the one are released,
    // those of the other taken. False (nothing changed,
    // error() set) for options out of range or when memory is short.
    bool setStrips(const StripOptions& strips);
    const StripOptions& strips() const;
    // Releases strip buffer `buffer` (0 or 1) for drawing again: the display
    // is done with the strip it held. Safe to call from an interrupt handler
    // while the renderer waits for the buffer.
    void stripDone(int32_t buffer);

    // The camera frames are drawn through; its focal length follows the
    // frame's size (frameFocal) unless set after the size.
    Camera& camera();
    const Camera& camera() const;

    // The frame loop's state: the key the next stepScene draws, the light
    // direction of the frame being drawn (unit, world space, the way it
    // travels), and counts added to by every frame when set.
    int32_t key = 0;
    Vec3 lightDir = {0.0f, 1.0f, 0.0f};
    FrameStats* stats = nullptr;

    // Low level: the depth buffer cleared (every entry infinitely far), the
    // frame filled with black.
    void clearDepthBuffer();
    void clearFrame();
    // One screen triangle into the frame and the depth buffer: textured with
    // texels (256 x 256 palette indices) and shades (a ShadeTable's 32 rows),
    // or flat in the low 16 bits of colour. Any triangle: what lies beyond the
    // frame is stepped over.
    void drawTexturedTriangle(const ScreenTriangle& triangle, const uint8_t* texels, const uint16_t* shades,
                              RasterStats* stats = nullptr);
    void drawFlatTriangle(const ScreenTriangle& triangle, uint32_t colour, RasterStats* stats = nullptr);
    // Culls, lights (lightDir as above) and draws one object into the frame
    // as the camera sees it, on the calling thread. Its toCamera is set.
    void render(Object3D& object, const Vec3& lightDir, FrameStats* stats = nullptr);

    // Why the last call that could fail did (empty when it did not).
    const std::string& error() const;

    // The engine's own state of the renderer (private headers).
    RendererState& state() { return *state_; }
    const RendererState& state() const { return *state_; }

private:
    std::unique_ptr<RendererState> state_;
};

}  // namespace halvane
