// first_frame: the smallest whole program on the engine. It makes a cube in
// code, places it and the camera, draws one frame without a window and writes
// it as a PNG file.
//
//   first_frame OUT.png
//
// A frame's life, in the order the engine needs it:
//   1. memory for the frame (RGB565 pixels) and the depth buffer, once;
//   2. a mesh with its texture (from files with Object3D::load and
//      attachTexture, or made in code as here), once;
//   3. per frame: clear the depth buffer (and the frame, if nothing covers
//      every pixel), set the camera, place each object, render each object.
#include <png.h>

#include <cstdio>
#include <vector>

#include <3dengine/3dengine.h>

#include "../common/cube.h"

using namespace halvane;

// The engine's pixels are RGB565; PNG wants 8 bits per channel. Each channel
// is widened by repeating its top bits, so 0x1F becomes 0xFF, not 0xF8.
static bool writePng(const char* path, const uint16_t* frame)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(kScreenWidth * 3);
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const uint16_t p = frame[y * kScreenWidth + x];
            const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
            row[3 * x] = static_cast<png_byte>(r << 3 | r >> 2);
            row[3 * x + 1] = static_cast<png_byte>(g << 2 | g >> 4);
            row[3 * x + 2] = static_cast<png_byte>(b << 3 | b >> 2);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: first_frame OUT.png\n");
        return 2;
    }

    // 1. The frame: kScreenWidth x kScreenHeight RGB565 pixels, top row first.
    //    The depth buffer is the engine's own (one per process).
    std::vector<uint16_t> frame(kScreenPixels, 0);
    if (!allocDepthBuffer()) {
        std::fprintf(stderr, "first_frame: no memory for the depth buffer\n");
        return 1;
    }

    // 2. A cube of half size 1.5, textured.
    Object3D cube;
    if (!makeCube(cube, 1.5f)) {
        std::fprintf(stderr, "first_frame: %s\n", cube.error);
        return 1;
    }

    // 3. One frame. World space has z up. The camera stands at its position
    //    and looks at its target; its focal length is 256 pixels, so the
    //    320-pixel-wide frame spans about 64 degrees. Nothing nearer than
    //    z = 1 in front of the eye is drawn, and depth is exact down to z = 2.
    clearDepthBuffer();
    Camera camera;
    camera.setPosition(4.0f, -6.0f, 3.5f);
    camera.setTarget(0.0f, 0.0f, 0.0f);
    camera.setRoll(0.0f);

    // The object's placement: a rotation (three rows) and a position.
    Mat4 turn;
    matRotationZ(&turn, 0.4f);  // radians about the world z axis
    ObjectKey key = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            key.rotationRows[3 * r + c] = turn.m[4 * r + c];
    key.position = {0.0f, 0.0f, 0.0f};
    cube.place(key, key.position);

    // The light: the unit direction it travels, here down and away from the
    // camera's side. Each vertex gets the cosine between its normal and it,
    // never less than 0.1.
    Vec3 light = {-0.3f, 0.5f, -0.8f};
    vecNormalize(&light);
    cube.render(frame.data(), camera, light);

    if (!writePng(argv[1], frame.data())) {
        std::fprintf(stderr, "first_frame: %s: cannot be written\n", argv[1]);
        return 1;
    }
    std::printf("first_frame: wrote %s (%d x %d)\n", argv[1], kScreenWidth, kScreenHeight);
    return 0;
}
