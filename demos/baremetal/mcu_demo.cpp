// A demo on a bare-metal board: its scene baked into flash (bakedScene, which
// tools/bake writes), opened in place and drawn key by key, whole or in
// strips, under qemu-system-arm (scripts/mcu.sh):
//
//   DEMO [--key K | --range A B | --keys K,K,...] [--strip N] [--buffers 1|2]
//        [--spi] [--store N] [--size WxH] [--light-ms T]
//
// Prints, for every key drawn, `key K fnv1a64 H instructions N`: the FNV-1a
// 64 of the frame's RGB565 pixels as little-endian bytes (as snapshot --hash
// prints it) and the instructions the frame took (the display's share, the
// hashing of each strip, left out). A demo's frame does not depend on the
// keys before it, so any key may be drawn alone. Then `load instructions N`
// (opening the scene and making the renderer) and the memory the run took.
// --strip N draws strips of N rows in --buffers buffers (default 2), --spi
// hands them over with the high byte of each pixel first, --store N keeps N
// triangles from the first strip's geometry for the strips below it (by
// default half the scene's faces, at most 3,072). Exit status 0, 1 when the scene or the
// renderer cannot be made, 2 for a bad command line.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <3dengine/baked.h>
#include <3dengine/renderer.h>
#include <3dengine/scene.h>

#include "baremetal/mcu.h"

extern const halvane::BakedScene bakedScene;

namespace {

using namespace halvane;
using mcu::Line;

// FNV-1a 64 of pixels as little-endian bytes, row after row, fed a run of
// pixels at a time.
struct FrameHash {
    uint64_t h = 0xcbf29ce484222325ull;

    void add(const uint16_t* pixels, size_t count, bool bigEndian)
    {
        for (size_t i = 0; i < count; ++i) {
            const uint16_t p = bigEndian ? static_cast<uint16_t>(pixels[i] << 8 | pixels[i] >> 8) : pixels[i];
            h = (h ^ (p & 0xffu)) * 0x100000001b3ull;
            h = (h ^ (p >> 8)) * 0x100000001b3ull;
        }
    }
};

// The display of this board: it hashes each strip as it arrives and hands
// the buffer back at once.
struct Sink {
    Renderer* renderer = nullptr;
    FrameHash hash;
    uint64_t instructions = 0;  // spent here, left out of the frame's count
};

void present(void* user, const Strip& strip)
{
    Sink& sink = *static_cast<Sink*>(user);
    const uint64_t start = mcu::instructionCount();
    sink.hash.add(strip.pixels, static_cast<size_t>(strip.y1 - strip.y0) * static_cast<size_t>(strip.width),
                  strip.bigEndian);
    sink.renderer->stripDone(strip.buffer);
    sink.instructions += mcu::instructionCount() - start;
}

bool number(const char* text, uint32_t* value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*end != '\0' || v > 0x7fffffffu)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// "K,K,...": keys separated by commas.
bool keyList(const char* text)
{
    if (!text || !*text)
        return false;
    for (const char* c = text; *c; ++c)
        if ((*c < '0' || *c > '9') && !(*c == ',' && c[1] >= '0' && c[1] <= '9' && c != text))
            return false;
    return true;
}

struct Options {
    uint32_t first = 0, last = 0, lightMs = 0;
    const char* list = nullptr;  // --keys, in place of first .. last
    int32_t width = kDefaultWidth, height = kDefaultHeight;
    StripOptions strips;
};

int usage(const char* problem)
{
    Line() << "mcu_demo: " << problem;
    return 2;
}

int parse(int argc, char** argv, Options* o)
{
    o->strips.buffers = 2;
    o->strips.storedTriangles = -1;  // chosen for the scene
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        uint32_t n = 0;
        if (a == "--key" && number(next, &o->first)) {
            o->last = o->first;
            o->list = nullptr;
            ++i;
        } else if (a == "--keys" && keyList(next)) {
            o->list = next;
            ++i;
        } else if (a == "--range" && number(next, &o->first) && i + 2 < argc && number(argv[i + 2], &o->last)) {
            o->list = nullptr;
            i += 2;
        } else if (a == "--strip" && number(next, &n) && n >= 1) {
            o->strips.rows = static_cast<int32_t>(n);
            ++i;
        } else if (a == "--buffers" && number(next, &n) && (n == 1 || n == 2)) {
            o->strips.buffers = static_cast<int32_t>(n);
            ++i;
        } else if (a == "--store" && number(next, &n)) {
            o->strips.storedTriangles = static_cast<int32_t>(n);
            ++i;
        } else if (a == "--spi") {
            o->strips.bigEndian = true;
        } else if (a == "--size" && parseFrameSize(next, &o->width, &o->height)) {
            ++i;
        } else if (a == "--light-ms" && number(next, &o->lightMs)) {
            ++i;
        } else {
            return usage("usage: DEMO [--key K | --range A B | --keys K,K,...] [--strip N] [--buffers 1|2] [--spi] "
                         "[--store N] [--size WxH] [--light-ms T]");
        }
    }
    if (o->first > o->last)
        return usage("--range A B needs A <= B");
    return 0;
}

void printMemory()
{
    const mcu::MemoryUse m = mcu::memoryUse();
    const uint64_t ram = m.data + m.bss + m.heapUsed + m.stackUsed;
    Line() << "memory flash " << uint64_t{m.code + m.dataImage} << " data " << uint64_t{m.data} << " bss "
           << uint64_t{m.bss} << " heap " << uint64_t{m.heapUsed} << " stack " << uint64_t{m.stackUsed} << " ram "
           << ram;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (const int code = parse(argc, argv, &o))
        return code;

    const uint64_t loadStart = mcu::instructionCount();
    Scene scene;
    std::string error;
    if (!openBakedScene(scene, bakedScene, &error)) {
        Line() << "mcu_demo: " << error;
        return 1;
    }
    // The keys to draw: first .. last, or the list.
    std::vector<uint32_t> keys;
    if (o.list) {
        for (const char* c = o.list; *c;) {
            char* end = nullptr;
            keys.push_back(static_cast<uint32_t>(std::strtoul(c, &end, 10)));
            c = *end == ',' ? end + 1 : end;
        }
    } else {
        for (uint32_t k = o.first; k <= o.last; ++k)
            keys.push_back(k);
    }
    for (uint32_t k : keys) {
        if (k >= static_cast<uint32_t>(scene.keyCount)) {
            Line() << "mcu_demo: " << scene.program << " has keys 0 to " << uint64_t(scene.keyCount - 1);
            return 2;
        }
    }
    // Half the faces (a closed mesh shows about half of them), at most 3,072
    // triangles (240 KiB), unless --store says otherwise.
    if (o.strips.storedTriangles < 0) {
        int64_t faces = 0;
        for (const Scene::Object& object : scene.objects)
            faces += object.mesh->faceCount;
        o.strips.storedTriangles = static_cast<int32_t>(faces / 2 < 3072 ? faces / 2 : 3072);
    }
    Sink sink;
    o.strips.present = present;
    o.strips.user = &sink;
    Renderer renderer(RendererOptions{o.width, o.height, 1}, o.strips);
    sink.renderer = &renderer;
    if (!renderer.error().empty()) {
        Line() << "mcu_demo: " << renderer.error();
        return 1;
    }
    if (!prepareScene(renderer, scene)) {
        Line() << "mcu_demo: " << renderer.error();
        return 1;
    }
    renderer.lightDir = scene.light.fixed ? scene.light.direction : lightDirection(o.lightMs, o.lightMs);
    Line() << "load instructions " << (mcu::instructionCount() - loadStart);

    const size_t pixels = static_cast<size_t>(o.width) * static_cast<size_t>(o.height);
    for (uint32_t k : keys) {
        sink.hash = FrameHash{};
        sink.instructions = 0;
        const uint64_t start = mcu::instructionCount();
        renderSceneFrame(renderer, scene, static_cast<int32_t>(k), nullptr, FrameClears{true, scene.clearsFrame});
        const uint64_t instructions = mcu::instructionCount() - start - sink.instructions;
        if (!renderer.error().empty()) {
            Line() << "mcu_demo: " << renderer.error();
            return 1;
        }
        if (o.strips.rows == 0)
            sink.hash.add(renderer.pixels(), pixels, false);
        (Line() << "key " << uint64_t{k} << " fnv1a64 ").hex(sink.hash.h, 16) << " instructions " << instructions;
    }
    printMemory();
    return 0;
}
