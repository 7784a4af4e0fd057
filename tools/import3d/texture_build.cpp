// Texture images: decoding, resampling to 256 x 256, and the bitmap file.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "import.h"
#include "quantise.h"


namespace import3d {

namespace {

// Image files the importer reads at most.
constexpr uintmax_t kMaxImageFileBytes = uintmax_t(256) << 20;

// The decoder's reason for its last failure; it may give none.
std::string failureReason()
{
    const char* reason = stbi_failure_reason();
    return reason && *reason ? reason : "not an image the decoder reads";
}

// RGBA texels from the decoder into image: the alpha kept only where some
// texel is not fully opaque.
bool fromStb(stbi_uc* pixels, int w, int h, RgbImage* image, std::string* why)
{
    // A null buffer means the decoder failed, so the sizes are not looked at and there is nothing
    // to free.
    if (!pixels) {
        *why = failureReason();
        return false;
    }
    // Widening w before the multiplication keeps the texel count out of int arithmetic.
    const size_t n = static_cast<size_t>(w) * h;
    image->width = w;
    image->height = h;
    image->rgb.resize(n * 3);
    image->alpha.resize(n);
    bool opaque = true;
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(&image->rgb[3 * i], pixels + 4 * i, 3);
        image->alpha[i] = pixels[4 * i + 3];
        opaque = opaque && pixels[4 * i + 3] == 255;
    }
    // This function takes over the decoder's buffer and releases it once the texels are copied.
    stbi_image_free(pixels);
    // An empty alpha vector is the sign for a fully opaque image; resampleTexture tests for it and
    // then leaves its own alpha empty.
    if (opaque)
        image->alpha.clear();
    return true;
}

// Weights of the source samples that make up each of n outputs along an axis
// of `size` source samples: a tent as wide as one output step (at least one
// source sample), its taps wrapped or clamped at the edges.
struct Taps {
    std::vector<int> first, count;  // per output: offsets into index and weight
    std::vector<int> index;
    std::vector<double> weight;
};

Taps taps(int size, int n, bool wrap)
{
    Taps t;
    const double step = static_cast<double>(size) / n;
    // When enlarging, the step is below 1 and the radius stays 1, which is plain linear
    // interpolation. From 128 to 256, output 1 is centred at 0.25 and takes 0.75 of sample 0 and
    // 0.25 of sample 1.
    const double radius = std::max(1.0, step);
    for (int o = 0; o < n; ++o) {
        const double centre = (o + 0.5) * step - 0.5;
        const int lo = static_cast<int>(std::floor(centre - radius)) + 1;
        const int hi = static_cast<int>(std::ceil(centre + radius)) - 1;
        t.first.push_back(static_cast<int>(t.index.size()));
        double total = 0;
        const size_t begin = t.weight.size();
        for (int s = lo; s <= hi; ++s) {
            const double w = 1.0 - std::fabs(s - centre) / radius;
            if (w <= 0)
                continue;
            // The remainder of a negative number is negative or zero in C++, hence the added size
            // and second remainder when wrapping. Clamping may list the same edge sample several
            // times, and its weights then add up.
            int at = s;
            if (wrap)
                at = ((s % size) + size) % size;
            else
                at = std::clamp(s, 0, size - 1);
            t.index.push_back(at);
            t.weight.push_back(w);
            total += w;
        }
        // Weights that sum to 1 leave a flat colour unchanged, wherever the output falls between
        // samples.
        for (size_t i = begin; i < t.weight.size(); ++i)
            t.weight[i] /= total;
        t.count.push_back(static_cast<int>(t.index.size()) - t.first.back());
    }
    return t;
}

// Writes the low byte first, the order the bitmap format uses, whatever the byte order of the
// machine.
void put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 255);
    out += static_cast<char>((v >> 8) & 255);
}

void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

bool decodeImage(const uint8_t* data, size_t size, RgbImage* image, std::string* why)
{
    // The decoder takes its length as an int, so 0x7FFFFFFF is the largest size that survives the
    // casts below.
    if (size == 0 || size > 0x7FFFFFFF) {
        *why = "empty or too large";
        return false;
    }
    int w = 0, h = 0, channels = 0;
    // The size the header states, before the decoder allocates for it.
    if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels)) {
        *why = failureReason();
        return false;
    }
    // Both sides and their product are limited; the product is formed in 64 bits so that it cannot
    // wrap.
    if (w <= 0 || h <= 0 || static_cast<uint64_t>(w) > kMaxImageSide || static_cast<uint64_t>(h) > kMaxImageSide ||
        static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxImageTexels) {
        *why = std::to_string(w) + " x " + std::to_string(h) + " texels is too large";
        return false;
    }
    // The final 4 asks for four channels whatever the file holds, which is the layout fromStb
    // steps through.
    stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
    return fromStb(pixels, w, h, image, why);
}

bool loadImageFile(const std::string& path, RgbImage* image, std::string* why)
{
    std::error_code ec;
    // On failure file_size returns the largest value, so ec is tested first; otherwise a missing
    // file would be reported as too large. The open below reports it instead.
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (!ec && bytes > kMaxImageFileBytes) {
        *why = "larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read straight from the stream buffer, so this mainly catches a failed open. An
    // empty file passes and is turned down by decodeImage.
    if (!in && !in.eof()) {
        *why = "cannot be read";
        return false;
    }
    return decodeImage(reinterpret_cast<const uint8_t*>(content.data()), content.size(), image, why);
}

RgbImage resampleTexture(const RgbImage& image, bool wrapU, bool wrapV)
{
    if (image.width == kTextureSize && image.height == kTextureSize)
        return image;  // each output texel is its input texel
    const Taps tx = taps(image.width, kTextureSize, wrapU), ty = taps(image.height, kTextureSize, wrapV);
    const bool hasAlpha = !image.alpha.empty();
    // Rows first, then columns, in double: red, green, blue premultiplied by
    // the coverage, and the coverage.
    constexpr int kChannels = 4;
    // One row per source row, already 256 wide, kept unrounded so that rounding happens once, at
    // the very end.
    std::vector<double> rows(static_cast<size_t>(image.height) * kTextureSize * kChannels);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < kTextureSize; ++x) {
            double s[kChannels] = {0, 0, 0, 0};
            for (int i = 0; i < tx.count[x]; ++i) {
                const int at = tx.first[x] + i;
                const size_t texel = static_cast<size_t>(y) * image.width + tx.index[at];
                // Colour is weighted by coverage so that the hidden colour of transparent texels
                // does not bleed into visible neighbours.
                const double a = hasAlpha ? image.alpha[texel] / 255.0 : 1.0;
                const double w = tx.weight[at];
                for (int c = 0; c < 3; ++c)
                    s[c] += w * a * image.rgb[texel * 3 + c];
                s[3] += w * a;
            }
            std::copy(s, s + kChannels, &rows[(static_cast<size_t>(y) * kTextureSize + x) * kChannels]);
        }
    RgbImage out;
    out.width = out.height = kTextureSize;
    out.rgb.resize(kTexels * 3);
    if (hasAlpha)
        out.alpha.resize(kTexels);
    auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < kTextureSize; ++y)
        for (int x = 0; x < kTextureSize; ++x) {
            double s[kChannels] = {0, 0, 0, 0};
            for (int i = 0; i < ty.count[y]; ++i) {
                const int at = ty.first[y] + i;
                const double* from = &rows[(static_cast<size_t>(ty.index[at]) * kTextureSize + x) * kChannels];
                for (int c = 0; c < kChannels; ++c)
                    s[c] += ty.weight[at] * from[c];
            }
            const int texel = y * kTextureSize + x;
            // Dividing by the coverage undoes the premultiplication. Opaque red and fully
            // transparent green in equal parts give s[0] = 127.5 and s[3] = 0.5, so red is 255
            // again and alpha rounds to 128. With no coverage the colour is black.
            for (int c = 0; c < 3; ++c)
                out.rgb[texel * 3 + c] = byte(s[3] > 0 ? s[c] / s[3] : 0.0);
            if (hasAlpha)
                out.alpha[texel] = byte(255.0 * s[3]);
        }
    return out;
}

std::string bitmapBytes(const IndexedImage& image)
{
    // File header, info header and 256 palette entries of four bytes make 1078 bytes, which is
    // also the offset of the pixels.
    constexpr uint32_t kHeaderBytes = 14 + 40 + 256 * 4;
    std::string out;
    out.reserve(kHeaderBytes + kTexels);
    out += "BM";
    put32(out, kHeaderBytes + kTexels);
    put32(out, 0);
    put32(out, kHeaderBytes);
    put32(out, 40);
    put32(out, kTextureSize);
    put32(out, kTextureSize);  // positive: bottom-up rows
    // One colour plane, then 8 bits per pixel: each pixel is an index into the palette.
    put16(out, 1);
    put16(out, 8);
    put32(out, 0);  // no compression
    put32(out, kTexels);
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, 256);
    put32(out, 0);
    // Palette entries are stored blue, green, red and a zero byte, the reverse of the order in
    // image.palette.
    for (const auto& c : image.palette) {
        out += static_cast<char>(c[2]);
        out += static_cast<char>(c[1]);
        out += static_cast<char>(c[0]);
        out += '\0';
    }
    // The last image row goes first to match the positive height. Rows need no padding, as their
    // length is already a multiple of four.
    for (int y = kTextureSize - 1; y >= 0; --y)
        out.append(reinterpret_cast<const char*>(image.pixels.data()) + y * kTextureSize, kTextureSize);
    return out;
}

}  // namespace import3d
