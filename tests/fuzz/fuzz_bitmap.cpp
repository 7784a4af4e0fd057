// loadBitmap, loadMaterial (Object3D::attachTexture) and buildShadeTable on
// arbitrary bytes,
// held against a plain model of the bitmap rules written from scratch here:
//   - accepted: "BM", an information header of 40, 52, 56, 108 or 124 bytes,
//     1 plane, at least 8 bits per pixel, no compression or 8-bit run-length
//     data at 8 bits, 1..16384 columns and rows, a pixel block of at most
//     64 MiB, at most 256 colours (biClrUsed, 0 meaning 256 at 8 bits), the
//     pixel offset not before the end of the colour table nor past the end of
//     the file, and a file long enough for the colour table and every row (or
//     run-length data that stays inside the image and reaches its end code);
//   - the colour table follows the information header, entries turned from
//     blue, green, red, reserved into red, green, blue, 0, missing entries 0;
//     the rows start at the pixel offset, the last row of the file first when
//     the height is positive;
//   - a material is made only of a 256 x 256 bitmap (either row order) at 8
//     bits with a colour table; its shade table entry (L, i) is RGB565 of each
//     channel * L / 12 plus 16 * (L - 24) from level 25 up, clamped to 0..255.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <3dengine/colour.h>
#include "fuzz_support.h"
#include <3dengine/object3d.h>
#include <3dengine/texture.h>

using namespace halvane;

namespace {

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

struct Model {
    int result = kBitmapNotAccepted;
    int32_t width = 0, height = 0, bits = 0, stride = 0;
    std::vector<uint8_t> palette;  // 1024 bytes, or empty without a colour table
    std::vector<uint8_t> pixels;
};

// 8-bit run-length data from d[at..size) into rows x width (file row order);
// false when it leaves the image or ends before its end code.
FUZZ_NO_COVERAGE bool runLength(const uint8_t* d, size_t size, size_t at, int64_t width, int64_t rows,
                                std::vector<uint8_t>& fileRows, int64_t stride)
{
    int64_t x = 0, y = 0;
    while (at + 2 <= size) {
        const uint8_t n = d[at], c = d[at + 1];
        at += 2;
        if (n > 0) {
            if (y >= rows || x + n > width)
                return false;
            for (int i = 0; i < n; ++i)
                fileRows[y * stride + x + i] = c;
            x += n;
        } else if (c == 0) {
            x = 0;
            if (++y > rows)
                return false;
        } else if (c == 1) {
            return true;
        } else if (c == 2) {
            if (at + 2 > size || x + d[at] > width || y + d[at + 1] > rows)
                return false;
            x += d[at];
            y += d[at + 1];
            at += 2;
        } else {
            const size_t padded = c + (c & 1u);
            if (y >= rows || x + c > width || at + padded > size)
                return false;
            for (int i = 0; i < c; ++i)
                fileRows[y * stride + x + i] = d[at + i];
            x += c;
            at += padded;
        }
    }
    return false;
}

FUZZ_NO_COVERAGE Model model(const uint8_t* d, size_t size)
{
    Model m;
    if (size < 18 || d[0] != 'B' || d[1] != 'M')
        return m;
    const uint32_t infoSize = le32(d + 14);
    if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
        return m;
    if (size < 14 + infoSize)
        return m;
    const uint32_t offBits = le32(d + 10);
    const int32_t width = static_cast<int32_t>(le32(d + 18));
    const int32_t height = static_cast<int32_t>(le32(d + 22));
    const uint32_t planes = le16(d + 26), bits = le16(d + 28), compression = le32(d + 30);
    uint32_t colours = le32(d + 46);
    if (planes != 1 || bits < 8 || !(compression == 0 || (compression == 1 && bits == 8)))
        return m;
    const int64_t rows = height < 0 ? -int64_t{height} : height;
    if (width < 1 || width > 16384 || rows < 1 || rows > 16384)
        return m;
    const int64_t stride = (int64_t{width} * bits + 31) / 32 * 4;
    if (stride * rows > 64 * 1024 * 1024)
        return m;
    if (colours == 0 && bits == 8)
        colours = 256;
    if (colours > 256)
        return m;
    const size_t tableStart = 14 + infoSize;
    const size_t tableEnd = tableStart + size_t{colours} * 4;
    if (offBits < tableEnd || size < tableEnd || offBits > size)
        return m;
    std::vector<uint8_t> fileRows(static_cast<size_t>(stride * rows), 0);
    if (compression == 1) {
        if (!runLength(d, size, offBits, width, rows, fileRows, stride))
            return m;
    } else {
        if (size < offBits + static_cast<size_t>(stride * rows))
            return m;
        std::memcpy(fileRows.data(), d + offBits, fileRows.size());
    }

    m.result = kBitmapOk;
    m.width = width;
    m.height = height;
    m.bits = static_cast<int32_t>(bits);
    m.stride = static_cast<int32_t>(stride);
    if (colours) {
        m.palette.assign(1024, 0);
        for (uint32_t i = 0; i < colours; ++i) {
            const uint8_t* e = d + tableStart + 4 * i;
            m.palette[4 * i + 0] = e[2];
            m.palette[4 * i + 1] = e[1];
            m.palette[4 * i + 2] = e[0];
        }
    }
    m.pixels.resize(static_cast<size_t>(stride * rows));
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t fileRow = height > 0 ? rows - 1 - r : r;
        std::memcpy(&m.pixels[r * stride], &fileRows[fileRow * stride], static_cast<size_t>(stride));
    }
    return m;
}

uint16_t rgb565(int r, int g, int b)
{
    auto clamp = [](int c) { return c < 0 ? 0 : c > 255 ? 255 : c; };
    return static_cast<uint16_t>((clamp(r) >> 3) << 11 | (clamp(g) >> 2) << 5 | clamp(b) >> 3);
}

FUZZ_NO_COVERAGE void checkShades(const ShadeTable& shades, const std::vector<uint8_t>& palette)
{
    for (int level = 0; level < 32; ++level) {
        const int extra = level >= 25 ? 16 * (level - 24) : 0;
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = palette.empty() ? nullptr : &palette[4 * i];
            const uint16_t expected =
                e ? rgb565(e[0] * level / 12 + extra, e[1] * level / 12 + extra, e[2] * level / 12 + extra) : 0;
            FUZZ_CHECK(shades.entries[level * 256 + i] == expected, "shade (%d, %d) is %04x, not %04x", level, i,
                       shades.entries[level * 256 + i], expected);
        }
    }
}

bool cleared(const Texture& t)
{
    return t.width == 0 && t.height == 0 && t.bitsPerPixel == 0 && t.stride == 0 && !t.pixels && !t.palette;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchFile file("texture.bmp");
    fuzz::writeFile(file.path, data, size);

    const Model expected = model(data, size);
    Texture texture;
    std::string reason;
    const int result = loadBitmap(file.c_str(), &texture, &reason);
    FUZZ_CHECK(result == expected.result, "loadBitmap gives %d, expected %d (%s)", result, expected.result,
               reason.c_str());
    if (result != kBitmapOk) {
        FUZZ_CHECK(cleared(texture), "a refused bitmap leaves the texture filled");
        FUZZ_CHECK(!reason.empty(), "refused without a reason");
    } else {
        FUZZ_CHECK(texture.width == expected.width && texture.height == expected.height &&
                       texture.bitsPerPixel == expected.bits && texture.stride == expected.stride,
                   "fields %d %d %d %d", texture.width, texture.height, texture.bitsPerPixel, texture.stride);
        FUZZ_CHECK(texture.pixels && std::memcmp(texture.pixels, expected.pixels.data(), expected.pixels.size()) == 0,
                   "pixel block differs");
        FUZZ_CHECK(expected.palette.empty() ? !texture.palette
                                            : texture.palette && std::memcmp(texture.palette, expected.palette.data(),
                                                                             1024) == 0,
                   "colour table differs");
        ShadeTable shades;
        buildShadeTable(&texture, &shades);
        checkShades(shades, expected.palette);

        if (texture.palette) {
            paletteToRGB565(&texture);
            const uint16_t* packed = reinterpret_cast<const uint16_t*>(texture.palette);
            for (int i = 0; i < 256; ++i) {
                const uint8_t* e = &expected.palette[4 * i];
                FUZZ_CHECK(packed[i] == rgb565(e[0], e[1], e[2]), "packed entry %d", i);
            }
        }
        freeBitmap(&texture);
        FUZZ_CHECK(cleared(texture), "freeBitmap leaves the texture filled");
    }

    // The material's checks on top: only a 256 x 256, 8-bit bitmap with a
    // colour table makes one; anything else is refused with the file's name.
    // The object attaches what loadMaterial gives.
    const bool usable = result == kBitmapOk && expected.bits == 8 && expected.width == 256 &&
                        (expected.height == 256 || expected.height == -256) && !expected.palette.empty();
    std::string error;
    const std::shared_ptr<const Material> material = loadMaterial(file.c_str(), &error);
    FUZZ_CHECK((material != nullptr) == usable, "loadMaterial gives %s", material ? "a material" : error.c_str());
    if (usable) {
        FUZZ_CHECK(error.empty(), "a material with an error '%s'", error.c_str());
        FUZZ_CHECK(std::memcmp(material->texels, expected.pixels.data(), 65536) == 0, "material texels");
        FUZZ_CHECK(std::memcmp(material->palette, expected.palette.data(), 1024) == 0, "material colour table");
        ShadeTable shades;
        std::memcpy(shades.entries, material->shades, sizeof shades.entries);
        checkShades(shades, expected.palette);
    } else {
        const std::string prefix = file.path + ": ";
        FUZZ_CHECK(error.compare(0, prefix.size(), prefix) == 0 && error.size() > prefix.size(),
                   "refusal without the file's name and a problem: '%s'", error.c_str());
    }
    static Object3D object;
    const int attached = object.attachTexture(file.c_str());
    FUZZ_CHECK(attached == (usable ? 1 : 0), "attachTexture gives %d", attached);
    FUZZ_CHECK((object.material != nullptr) == usable && object.error == error, "attachTexture: '%s'",
               object.error.c_str());
    FUZZ_CHECK(!usable || std::memcmp(object.material->texels, expected.pixels.data(), 65536) == 0, "attached texels");
    return 0;
}
