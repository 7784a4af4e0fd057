// first_frame: the smallest whole program on the engine. It makes a cube in
// code, places it and the camera, draws one frame without a window and writes
// it as a PNG file.
//
//   first_frame OUT.png
//
// A frame's life, in the order the engine needs it:
//   1. a Renderer: it owns the frame (RGB565 pixels, 320 x 240 unless asked
//      otherwise), its depth buffer and its camera, once;
//   2. a mesh with its texture (from files with Object3D::load and
//      attachTexture, or made in code as here), once;
//   3. per frame: clear the depth buffer (and the frame, if nothing covers
//      every pixel), set the camera, place each object, render each object;
//      the picture is then in renderer.pixels(), renderer.stride() pixels a
//      row.
#include <cstdio>

#include <3dengine/3dengine.h>

#include "../common/cube.h"
#include "../common/png_out.h"

using namespace halvane;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: first_frame OUT.png\n");
        return 2;
    }

    // 1. The renderer: a 320 x 240 frame of RGB565 pixels, top row first,
    //    drawn on this thread alone (threads 1; 0 would use every hardware
    //    thread, with the same pixels).
    Renderer renderer(RendererOptions{320, 240, 1});
    if (!renderer.error().empty()) {
        std::fprintf(stderr, "first_frame: %s\n", renderer.error().c_str());
        return 1;
    }

    // 2. A cube of half size 1.5, textured.
    Object3D cube;
    if (!makeCube(cube, 1.5f)) {
        std::fprintf(stderr, "first_frame: %s\n", cube.error.c_str());
        return 1;
    }

    // 3. One frame. World space has z up. The camera stands at its position
    //    and looks at its target; its focal length is 256 pixels, so the
    //    320-pixel-wide frame spans about 64 degrees. Nothing nearer than
    //    z = 1 in front of the eye is drawn, and depth is exact down to z = 2.
    renderer.clearDepthBuffer();
    renderer.clearFrame();
    Camera& camera = renderer.camera();
    camera.setPosition(4.0f, -6.0f, 3.5f);
    camera.setTarget(0.0f, 0.0f, 0.0f);
    camera.setRoll(0.0f);

    // The object's placement: a rotation (three rows) and a position.
    const ObjectKey key = turnedKey(0.4f, {0.0f, 0.0f, 0.0f});  // radians about the world z axis
    cube.place(key, key.position);

    // The light: the unit direction it travels, here down and away from the
    // camera's side. Each vertex gets the cosine between its normal and it,
    // never less than 0.1.
    Vec3 light = {-0.3f, 0.5f, -0.8f};
    vecNormalize(&light);
    renderer.render(cube, light);

    if (!writePng(argv[1], renderer.pixels(), renderer.width(), renderer.height(), renderer.stride())) {
        std::fprintf(stderr, "first_frame: %s: cannot be written\n", argv[1]);
        return 1;
    }
    std::printf("first_frame: wrote %s (%d x %d)\n", argv[1], static_cast<int>(renderer.width()),
                static_cast<int>(renderer.height()));
    return 0;
}
