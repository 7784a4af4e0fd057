// snapshot: renders frames of a demo program or of a scene folder on the
// headless backend, exactly as the programs' frame loop draws them, and writes
// them as PNG files and/or prints a hash of each frame.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <3dengine/platform/headless.h>
#include "png_writer.h"
#include <3dengine/raster.h>
#include <3dengine/renderer.h>
#include "demo_scenes.h"
#include <3dengine/scene.h>
#include <3dengine/scene_file.h>

using namespace halvane;

// Turns a command line into Options, opens the scene they name, then draws keys one after another
// and hashes or saves the wanted ones. Control runs from main through parseArguments to run, which
// checks the key range and prepares the outputs before it loads the scene, so a bad range or
// pattern is reported early. Each drawn frame reaches the hash and the PNG writer through the
// Headless object, whose clock is set before the draw and whose lastFrame is read after it.
// Helpers return 0 to continue or a nonzero code that is passed up to main.
static const char kUsage[] =
    "usage: snapshot SCENE [--data DIR] [--key K | --range A B] [--light-ms T]\n"
    "                [--advance-ms N] [--hash] [--threads N] [--size WxH] [-o OUTPUT]\n"
    "\n"
    "Renders frames of SCENE as the programs draw them and writes RGB PNG files\n"
    "(RGB565 widened by bit replication), 320x240 unless --size says otherwise. SCENE is a demo program\n"
    "(temple_demo or tie_demo), a scene folder holding one .scene manifest\n"
    "(what import3d writes, or the demos' data directory's own), or a .scene\n"
    "manifest file.\n"
    "Keys 0, 1, ... are drawn in order through the program's frame loop, so a\n"
    "program that does not clear its frame shows what the earlier frames left.\n"
    "\n"
    "  --data DIR      directory holding a demo program's scene files\n"
    "                  (default: ./data)\n"
    "  --key K         draw keys 0..K and write the frame of key K (default 0)\n"
    "  --range A B     draw keys 0..B and write the frame of every key A..B\n"
    "  --light-ms T    clock reading, in milliseconds, that sets the light\n"
    "                  (default 0)\n"
    "  --advance-ms N  advance the clock by N ms after each frame: the frame of\n"
    "                  key k reads T + k * N (default 0: every frame reads T)\n"
    "  -o OUTPUT       with --key: the PNG file (default frame.png);\n"
    "                  with --range: a name holding one %d (such as\n"
    "                  shots/key_%03d.png), replaced by the key number, or a\n"
    "                  directory (created when missing) that receives\n"
    "                  key_000.png, key_001.png, ... (default: .)\n"
"  --hash          print, for every frame written, a line\n"
"                  key K fnv1a64 HHHHHHHHHHHHHHHH\n"
    "                  (FNV-1a 64 of the frame's RGB565 pixels as little-endian\n"
    "                  bytes, row 0 first); no PNG is written unless -o is given\n"
    "  --threads N     threads that draw each frame (default 0: up to every\n"
    "                  hardware thread, as many as draw fastest; 1: the render\n"
    "                  thread alone); the pixels are the same for every count\n"
    "  --size WxH      the frame's size, each side 16 to 4096 (default 320x240);\n"
    "                  the focal length follows it: 256 * min(W / 320, H / 240)\n"
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 when every frame was written, 1 when the scene cannot be\n"
    "loaded or a file cannot be written, 2 for a bad command line.\n";

// Returns the exit status as well as printing, so a caller can end with it in one return
// statement.
static int usageError(const std::string& message)
{
    std::fprintf(stderr, "snapshot: %s (try --help)\n", message.c_str());
    return 2;
}

// A whole decimal number in 0 .. max, or false.
static bool parseNumber(const char* text, uint64_t max, uint64_t* value)
{
    // Testing the first character turns away a missing argument (null), and also the leading
    // spaces and signs that strtoull would accept: "-1" would otherwise come back as a huge
    // positive number.
    if (!text || *text < '0' || *text > '9')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // look like a failure here.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // The end test refuses trailing text such as "12x"; *value is written only after every test
    // has passed.
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    *value = parsed;
    return true;
}

// An output pattern: text before and after one %d conversion (optionally
// with a width, zero-padded when the width starts with 0).
struct OutputPattern {
    // For "shots/key_%03d.png", before is "shots/key_", after is ".png", width is 3 and zeroPad is
    // true.
    std::string before, after;
    int width = 0;
    bool zeroPad = false;
};

// May leave width and zeroPad changed when it returns false, so the pattern is usable only after
// true.
static bool parsePattern(const std::string& text, OutputPattern* pattern)
{
    const size_t percent = text.find('%');
    if (percent == std::string::npos)
        return false;
    size_t at = percent + 1;
    // Only the first 0 is the padding flag; later zeros count as width digits, so "%003d" also
    // gives width 3.
    if (at < text.size() && text[at] == '0') {
        pattern->zeroPad = true;
        ++at;
    }
    // Stops once the width reaches 100, which keeps it at 999 or less and clear of overflow.
    // "%1234d" stops at 123 with the 4 still unread, and the test for 'd' below then refuses it.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && pattern->width < 100)
        pattern->width = pattern->width * 10 + (text[at++] - '0');
    // "%%" fails here too, since the character after the first percent sign is not 'd'.
    if (at >= text.size() || text[at] != 'd' || text.find('%', at) != std::string::npos)
        return false;
    pattern->before = text.substr(0, percent);
    pattern->after = text.substr(at + 1);
    return true;
}

// FNV-1a 64 over the pixels as little-endian bytes, built by hand so that the
// value is the same on a big-endian host.
static uint64_t frameHash(const uint16_t* pixels, size_t count)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(pixels[i] & 0xff),
                                  static_cast<uint8_t>(pixels[i] >> 8)};
        for (uint8_t byte : bytes) {
            // FNV-1a mixes the byte in before multiplying; swapping the two steps would change
            // every hash.
            hash ^= byte;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

static std::string expandPattern(const OutputPattern& pattern, int32_t key)
{
    std::string digits = std::to_string(key);
    // Pads but never cuts: with "%03d" key 7 becomes "007" and key 1234 stays "1234"; with "%3d"
    // key 7 gets two leading spaces.
    if (static_cast<int>(digits.size()) < pattern.width)
        digits.insert(0, pattern.width - digits.size(), pattern.zeroPad ? '0' : ' ');
    return pattern.before + digits + pattern.after;
}

// The command line, checked.
struct Options {
    // These three point into argv, not at copies, so they hold as long as main runs.
    const char* scene = nullptr;
    const char* dataDirectory = nullptr;
    const char* output = nullptr;
    uint64_t key = 0, first = 0, last = 0, lightMs = 0, advanceMs = 0;
    bool haveKey = false, haveRange = false, printHash = false;
    int32_t threads = 0;
    int32_t width = kDefaultWidth, height = kDefaultHeight;
};

// 0 to go on; otherwise the exit code (the message printed).
static int parseArguments(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null after the last argument; each option that takes a value must refuse null before
        // using it.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // Negative because 0 means go on; main turns it into exit status 0.
            return -1;
        } else if (arg == "--data") {
            if (!next)
                return usageError("--data needs a directory");
            o->dataDirectory = next;
            ++i;
        } else if (arg == "--key") {
            if (!parseNumber(next, INT32_MAX, &o->key))
                return usageError("--key needs a key number");
            o->haveKey = true;
            ++i;
        } else if (arg == "--range") {
            // The order matters: argv[i + 2] is read only after the test that it lies inside the
            // argument list.
            if (!parseNumber(next, INT32_MAX, &o->first) || i + 2 >= argc ||
                !parseNumber(argv[i + 2], INT32_MAX, &o->last))
                return usageError("--range needs two key numbers");
            o->haveRange = true;
            i += 2;
        } else if (arg == "--light-ms") {
            if (!parseNumber(next, UINT32_MAX, &o->lightMs))
                return usageError("--light-ms needs a number of milliseconds (0 to 4294967295)");
            ++i;
        } else if (arg == "--advance-ms") {
            if (!parseNumber(next, UINT32_MAX, &o->advanceMs))
                return usageError("--advance-ms needs a number of milliseconds (0 to 4294967295)");
            ++i;
        } else if (arg == "--hash") {
            o->printHash = true;
        } else if (arg == "--threads") {
            if (!parseRenderThreads(next, &o->threads))
                return usageError("--threads needs a thread count (0 to " + std::to_string(kMaxRenderThreads) + ")");
            ++i;
        } else if (arg == "--size") {
            if (!parseFrameSize(next, &o->width, &o->height))
                return usageError("--size needs WxH, each side " + std::to_string(kMinFrameSide) + " to " +
                                  std::to_string(kMaxFrameSide));
            ++i;
        } else if (arg == "-o" || arg == "--output") {
            if (!next)
                return usageError("-o needs a file name");
            o->output = next;
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            // Reached only when no known option matched, so a scene whose name starts with a dash
            // has to be written with a path, such as ./-name.
            return usageError("unknown option " + arg);
        } else if (!o->scene) {
            o->scene = argv[i];
        } else {
            return usageError("more than one scene named");
        }
    }
    if (!o->scene)
        return usageError("no scene named");
    // Checked after the loop, so the result does not depend on the order of the options.
    if (o->haveKey && o->haveRange)
        return usageError("--key and --range exclude each other");
    // Equal ends are allowed: --range 4 4 writes key 4 alone.
    if (o->haveRange && o->first > o->last)
        return usageError("--range A B needs A <= B");
    // A single key becomes a range of one, so run needs only first and last; without --key both
    // are 0.
    if (!o->haveRange)
        o->first = o->last = o->key;
    return 0;
}

// Where the frames go: a PNG name per written key, or nothing with --hash alone.
struct Outputs {
    bool write = false;
    OutputPattern pattern;
    std::string directory;
};

static int prepareOutputs(const Options& o, Outputs* out)
{
    // Only --hash without -o turns the files off.
    out->write = !o.printHash || o.output;
    // A single key needs no preparation: outputPath uses its name as it stands, so a percent sign
    // there is an ordinary character.
    if (!o.haveRange || !out->write)
        return 0;
    const std::string name = o.output ? o.output : ".";
    // With --range, a percent sign anywhere makes the name a pattern, never a directory.
    // Directories named in a pattern are not created here.
    if (name.find('%') != std::string::npos) {
        if (!parsePattern(name, &out->pattern))
            return usageError("-o " + name + ": a pattern holds exactly one %d (or %0Nd)");
        return 0;
    }
    out->directory = name;
    std::error_code ec;
    // A directory that already exists is no error, and files already in it are left alone.
    std::filesystem::create_directories(out->directory, ec);
    if (ec) {
        std::fprintf(stderr, "snapshot: %s: cannot be created (%s)\n", name.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}

static std::string outputPath(const Options& o, const Outputs& out, int32_t k)
{
    if (!o.haveRange)
        return o.output ? o.output : "frame.png";
    // prepareOutputs sets directory only for a name without a percent sign, so an empty one
    // selects the pattern.
    if (out.directory.empty())
        return expandPattern(out.pattern, k);
    // Room enough for the longest name: 4 characters, up to 10 digits, 4 for the extension and the
    // final zero make 19.
    char name[32];
    std::snprintf(name, sizeof name, "key_%03d.png", static_cast<int>(k));
    return (std::filesystem::path(out.directory) / name).string();
}

static int run(const Options& o)
{
    // A demo's compiled table, or the table a manifest describes.
    const SceneTable* table = findScene(o.scene);
    // Declared outside the block because table may point into it and has to stay valid until the
    // scene is loaded.
    SceneFile file;
    if (!table) {
        std::string error;
        if (!openSceneFile(o.scene, &file, &error)) {
            std::fprintf(stderr, "snapshot: %s\n", error.c_str());
            // A path that exists but does not open is a loading failure (1); one that does not
            // exist is a bad command line (2).
            return std::filesystem::exists(o.scene) ? 1 : 2;
        }
        table = &file.table;
    }
    // Tested before prepareOutputs, so a key out of range leaves no new directory behind. It also
    // keeps last below the key count, so the loop counter cannot overflow.
    if (o.last >= static_cast<uint64_t>(table->keyCount))
        return usageError(std::string(o.scene) + " has keys 0 to " + std::to_string(table->keyCount - 1));
    Outputs outputs;
    if (const int code = prepareOutputs(o, &outputs))
        return code;

    SceneFiles files;
    if (o.dataDirectory)
        files.dataDirectory = o.dataDirectory;
    Scene scene;
    std::string error;
    // The address tells where the table came from and picks the matching overload; the data
    // directory is passed on only for a compiled table.
    const bool loaded = table == &file.table ? loadScene(scene, file, &error) : loadScene(scene, *table, &error, files);
    if (!loaded) {
        if (o.dataDirectory)
            std::fprintf(stderr, "snapshot: %s (data directory %s)\n", error.c_str(), o.dataDirectory);
        else
            std::fprintf(stderr, "snapshot: %s\n", error.c_str());
        return 1;
    }
    // The renderer reports trouble through error(), so that is read here and again after each
    // frame.
    Renderer renderer(RendererOptions{o.width, o.height, o.threads});
    if (!renderer.error().empty()) {
        std::fprintf(stderr, "snapshot: %s\n", renderer.error().c_str());
        return 1;
    }
    Headless headless;
    const Shell shell = headlessShell(headless);

    const size_t pixels = static_cast<size_t>(o.width) * static_cast<size_t>(o.height);
    // One buffer of 3 bytes per pixel, reused for every frame written.
    std::vector<uint8_t> rgb(pixels * 3);
    // Starts at 0 whatever first is: --range 3 5 draws keys 0 to 5 and puts out 3, 4 and 5.
    for (int32_t k = 0; k <= static_cast<int32_t>(o.last); ++k) {
        // Unsigned 32-bit arithmetic, so the clock wraps as the program's does.
        headless.clock = static_cast<uint32_t>(o.lightMs + static_cast<uint64_t>(k) * o.advanceMs);
        drawSceneFrame(renderer, scene, k, shell);
        if (!renderer.error().empty()) {
            std::fprintf(stderr, "snapshot: %s\n", renderer.error().c_str());
            return 1;
        }
        // Skips the output only; the draw above has to happen for the early keys as well.
        if (k < static_cast<int32_t>(o.first))
            continue;
        if (o.printHash)
            std::printf("key %d fnv1a64 %016llx\n", static_cast<int>(k),
                        static_cast<unsigned long long>(frameHash(headless.lastFrame.data(), pixels)));
        if (!outputs.write)
            continue;
        const std::string path = outputPath(o, outputs, k);
        rgb565ToRgb888(headless.lastFrame.data(), static_cast<int>(pixels), rgb.data());
        // The first failure ends the run; frames already written stay on disk.
        if (!writePng(path.c_str(), o.width, o.height, rgb.data(), &error)) {
            std::fprintf(stderr, "snapshot: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    Options o;
    // Negative comes only from --help, which counts as success.
    if (const int code = parseArguments(argc, argv, &o))
        return code < 0 ? 0 : code;
    // Memory running out anywhere (a huge scene under a memory limit) is
    // reported, not an abort.
    try {
        return run(o);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "snapshot: out of memory\n");
        return 1;
    }
}
