// quantise_compare IMAGE...: each image resampled to 256 x 256 and fitted to a
// mean luminance of 75 as import3d does, then quantised to 256 colours by
// giflib's GifQuantizeBuffer and by ours (Wu alone, Wu with k-means rounds).
// Prints the mean squared error per channel, the PSNR and the time of each.
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "import.h"
#include "quantise.h"


using namespace import3d;

namespace {

// An exact match would divide by zero, so it reports a fixed 99 dB. An MSE of 65.025 gives 10 *
// log10(65025 / 65.025) = 30 dB.
double psnr(double mse) { return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0; }

IndexedImage gifQuantise(const std::vector<uint8_t>& rgb)
{
    // giflib takes each channel as its own plane, so the interleaved bytes are split first: texel
    // 2 comes from rgb[6], rgb[7] and rgb[8].
    std::vector<GifByteType> r(kTexels), g(kTexels), b(kTexels), out(kTexels);
    for (int i = 0; i < kTexels; ++i)
        r[i] = rgb[3 * i], g[i] = rgb[3 * i + 1], b[i] = rgb[3 * i + 2];
    int size = 256;
    GifColorType map[256] = {};
    GifQuantizeBuffer(kTextureSize, kTextureSize, &size, r.data(), g.data(), b.data(), out.data(), map);
    IndexedImage image;
    image.pixels.assign(out.begin(), out.end());
    for (int k = 0; k < 256; ++k)
        image.palette[k] = {map[k].Red, map[k].Green, map[k].Blue};
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: quantise_compare IMAGE...\n");
        return 1;
    }
    const char* names[] = {"giflib", "wu", "wu+kmeans3", "wu+kmeans8"};
    double sum[4] = {}, ms[4] = {};
    int images = 0;
    std::printf("%-40s %14s %14s %14s %14s   (MSE per channel / PSNR dB)\n", "image", names[0], names[1], names[2],
                names[3]);
    for (int a = 1; a < argc; ++a) {
        RgbImage source;
        std::string why;
        if (!loadImageFile(argv[a], &source, &why)) {
            std::fprintf(stderr, "%s: %s\n", argv[a], why.c_str());
            continue;
        }
        RgbImage t = resampleTexture(source, true, true);
        // The gain is capped at 2, and the inner max keeps a black image from dividing by zero: a
        // mean of 150 gives 0.5, a mean of 20 would give 3.75 and gets 2.
        const double factor = std::min(2.0, 75.0 / std::max(1.0, meanLuminance(t)));
        for (uint8_t& c : t.rgb)
            c = static_cast<uint8_t>(std::min(255L, std::lround(c * factor)));
        // The tail of a long path is kept, since it holds the file name, and the columns stay
        // aligned.
        std::string label = argv[a];
        if (label.size() > 40)
            label = label.substr(label.size() - 40);
        std::printf("%-40s", label.c_str());
        // q must follow the order of names: 0 is giflib, 1 to 3 are ours with 0, 3 and 8 rounds.
        for (int q = 0; q < 4; ++q) {
            const auto start = std::chrono::steady_clock::now();
            const IndexedImage image = q == 0 ? gifQuantise(t.rgb) : quantise(t.rgb, q == 1 ? 0 : q == 2 ? 3 : 8);
            // The clock stops before the error is measured; giflib's time includes splitting the
            // planes and copying the result.
            ms[q] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const double mse = quantisationError(t.rgb, image);
            sum[q] += mse;
            std::printf(" %7.2f/%5.2f", mse, psnr(mse));
        }
        std::printf("\n");
        ++images;
    }
    if (images == 0)
        return 1;
    std::printf("%-40s", "mean");
    // This PSNR is taken from the mean MSE, not averaged over the images: errors of 10 and 30 give
    // 20, hence 35.12 dB.
    for (int q = 0; q < 4; ++q)
        std::printf(" %7.2f/%5.2f", sum[q] / images, psnr(sum[q] / images));
    std::printf("\n%-40s", "ms per image");
    for (int q = 0; q < 4; ++q)
        std::printf(" %14.1f", ms[q] / images);
    std::printf("\n");
    return 0;
}
