// scenegen: writes the scene files of both demo programs into a directory.
//
//   scenegen OUTDIR [--detail N]
//
// N (1, 2, 4 or 8, default 1) tessellates the same shapes N times finer in
// each direction; 1 is what the programs ship with. The output is the same,
// byte for byte, on every run and every machine.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "demo_scenes.h"
#include <3dengine/manifest.h>
#include "scenegen.h"

using namespace halvane;

using namespace scenegen;

static const char kUsage[] =
    "usage: scenegen OUTDIR [--detail N]\n"
    "\n"
    "Writes the scene files of temple_demo (halvane.vue, Boden.3d, Ding.3d,\n"
    "Kuppel.3d, Tempel.3d, sand.bmp, metal7.bmp, sky.bmp, travine.bmp) and of\n"
    "tie_demo (vornik.vue, vornik.3d) into OUTDIR, creating it when missing.\n"
    "\n"
    "  --detail N  tessellate every mesh N times finer (1, 2, 4 or 8; default 1)\n";

static bool writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "scenegen: %s: cannot be created: %s\n", path.string().c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "scenegen: %s: write failed\n", path.string().c_str());
        return false;
    }
    return true;
}

// The command line: the output directory and the detail factor. Returns the
// exit code when the program is to end at once (help, or a bad argument).
static int parseArguments(int argc, char** argv, const char** outDir, Detail* detail)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--detail") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "scenegen: --detail needs a value (1, 2, 4 or 8)\n");
                return 2;
            }
            const std::string value = argv[++i];
            if (value != "1" && value != "2" && value != "4" && value != "8") {
                std::fprintf(stderr, "scenegen: --detail %s: must be 1, 2, 4 or 8\n", value.c_str());
                return 2;
            }
            detail->factor = value[0] - '0';
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "scenegen: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (!*outDir) {
            *outDir = argv[i];
        } else {
            std::fprintf(stderr, "scenegen: more than one output directory given\n%s", kUsage);
            return 2;
        }
    }
    if (!*outDir) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return -1;
}

// A demo's compiled table as a manifest beside its files, so that the viewer
// and snapshot play the demo's folder as they play any scene folder.
static std::string demoManifest(const SceneTable& table)
{
    // "data\Boden.3d" -> "Boden.3d": the files lie beside the manifest.
    const auto local = [](const char* path) { return std::string(path).substr(5); };
    SceneManifest manifest;
    manifest.title = table.program;
    manifest.keyframes = local(table.keyframePath);
    manifest.keys = table.keyCount;
    manifest.clear = table.clearsFrame;
    for (int32_t j = 0; j < table.objectCount; ++j)
        manifest.objects.push_back(
            {table.objects[j].name, local(table.objects[j].meshPath), local(table.objects[j].texturePath)});
    return manifestText(manifest);
}

int main(int argc, char** argv)
{
    const char* outDir = nullptr;
    Detail detail;
    if (const int code = parseArguments(argc, argv, &outDir, &detail); code >= 0)
        return code;

    const std::filesystem::path dir(outDir);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "scenegen: %s: cannot be created: %s\n", outDir, error.message().c_str());
        return 1;
    }

    struct Output {
        const char* name;
        std::string (*make)(const Detail&);
    };
    static const Output outputs[] = {
        {"halvane.vue", [](const Detail&) { return templeKeyframes(); }},
        {"Boden.3d", [](const Detail& d) { return buildFloor(d).text(); }},
        {"Ding.3d", [](const Detail& d) { return buildSculpture(d).text(); }},
        {"Kuppel.3d", [](const Detail& d) { return buildDome(d).text(); }},
        {"Tempel.3d", [](const Detail& d) { return buildTemple(d).text(); }},
        {"sand.bmp", [](const Detail&) { return bitmapBytes(makeSand()); }},
        {"metal7.bmp", [](const Detail&) { return bitmapBytes(makeMetal()); }},
        {"sky.bmp", [](const Detail&) { return bitmapBytes(makeSky()); }},
        {"travine.bmp", [](const Detail&) { return bitmapBytes(makeTravertine()); }},
        {"vornik.vue", [](const Detail&) { return shipKeyframes(); }},
        {"vornik.3d", [](const Detail& d) { return buildShip(d).text(); }},
        {"temple_demo.scene", [](const Detail&) { return demoManifest(g_templeScene); }},
        {"tie_demo.scene", [](const Detail&) { return demoManifest(g_tieScene); }},
    };
    for (const Output& output : outputs)
        if (!writeFile(dir / output.name, output.make(detail)))
            return 1;
    return 0;
}
