// strip_display: the start of a board port. The scene is baked into flash
// (bakedScene, which tools/bake writes at build time) and drawn in place; the
// frame is drawn in strips of 40 rows into two strip buffers, so that the
// panel can be sent one strip while the next is drawn, and no whole frame is
// ever held in RAM. Each strip goes to the display (display.h) with the
// high byte of each pixel first, as SPI panels take RGB565.
//
//   strip_display [--key K] [--frames N] [--png PATH]
//
// draws N frames (default 1) from key K (default 0) on; the emulated
// display prints each frame's hash (`key K fnv1a64 H`, as snapshot --hash)
// and writes the first one to PATH on the host as a PNG.
#include <cstdlib>
#include <cstring>
#include <string>

#include <3dengine/baked.h>
#include <3dengine/renderer.h>
#include <3dengine/scene.h>

#include "baremetal/mcu.h"
#include "display.h"

extern const halvane::BakedScene bakedScene;

using namespace halvane;

namespace {

constexpr int32_t kWidth = 320, kHeight = 240;  // the panel
constexpr int32_t kStripRows = 40;

int fail(const std::string& problem)
{
    mcu::print("strip_display: " + problem + "\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int32_t first = 0, frames = 1;
    const char* png = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--key") == 0)
            first = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--png") == 0)
            png = argv[i + 1];
    }

    // The scene: checked (counts, indices, checksum), then drawn where it lies.
    Scene scene;
    std::string error;
    if (!openBakedScene(scene, bakedScene, &error))
        return fail(error);

    // The renderer draws strips into its two buffers and hands each to the
    // display, which hands the buffer back when the panel has it.
    Display display(kWidth, kHeight);
    StripOptions strips;
    strips.rows = kStripRows;
    strips.buffers = 2;
    strips.bigEndian = true;
    strips.present = Display::present;
    strips.wait = Display::wait;
    strips.user = &display;
    strips.storedTriangles = 3072;
    Renderer renderer(RendererOptions{kWidth, kHeight, 1}, strips);
    display.attach(&renderer);
    if (!renderer.error().empty() || !prepareScene(renderer, scene))
        return fail(renderer.error());

    display.writePng(png);
    for (int32_t n = 0; n < frames; ++n) {
        const int32_t key = (first + n) % scene.keyCount;
        // The light as the desktop's frame loop forms it from its clock; a
        // board would read its own millisecond timer here.
        renderer.lightDir = scene.light.fixed ? scene.light.direction : lightDirection(0, 0);
        display.beginFrame(key);
        renderSceneFrame(renderer, scene, key, nullptr, FrameClears{true, scene.clearsFrame});
        display.endFrame();
    }
    return 0;
}
