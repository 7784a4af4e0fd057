// import_seeds OUTDIR MODEL...: the seeds of fuzz_import, made from models
// the way import3d's reader process makes its output (read here in this
// process). Textures are cut down to at most 8 x 8 texels, so that the seeds
// stay small and the fuzzer's inputs short.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "import.h"
#include "reader_output.h"

namespace {

void shrink(import3d::RgbImage* image)
{
    const int w = std::min(image->width, 8), h = std::min(image->height, 8);
    std::vector<uint8_t> rgb, alpha;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(y * image->height / h) * image->width + x * image->width / w;
            rgb.insert(rgb.end(), image->rgb.begin() + 3 * at, image->rgb.begin() + 3 * at + 3);
            if (!image->alpha.empty())
                alpha.push_back(image->alpha[at]);
        }
    image->width = w;
    image->height = h;
    image->rgb = std::move(rgb);
    image->alpha = std::move(alpha);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: import_seeds OUTDIR MODEL...\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    for (int i = 2; i < argc; ++i) {
        import3d::Options options;
        options.model = argv[i];
        import3d::ReaderOutput read = import3d::readModelFile(options);
        for (import3d::RgbImage& image : read.images)
            shrink(&image);
        const std::string bytes = import3d::encodeReaderOutput(read);
        const std::filesystem::path seed = out / (std::filesystem::path(argv[i]).filename().string() + ".seed");
        std::ofstream(seed, std::ios::binary) << bytes;
        std::printf("%s: %zu bytes%s\n", seed.string().c_str(), bytes.size(), read.refusal.empty() ? "" : " (refused)");
    }
    return 0;
}
