// Long runs of both demos, headless: loads each scene, plays it for N frames
// through the programs' own frame loop, and reports the peak resident memory
// after 1,000 frames and at the end, and the heap allocations made inside the
// frame loop. Fails when the anonymous resident memory grew after frame 1,000
// or anything was allocated in the loop. The scene is released at the end, so
// that a build with AddressSanitizer reports whatever was not given back (leak
// check at exit).
//
//   soak [--frames N] [--data DIR]   (default 100,000 frames of each demo)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "fileio.h"
#include "demo_scenes.h"
#include "platform/headless/headless.h"
#include "scene.h"

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif

namespace {

bool s_counting = false;
uint64_t s_allocations = 0;

}  // namespace

#ifdef SOAK_ASAN
// The sanitizer's allocator calls these hooks for every allocation and release
// (declared here: not every compiler ships sanitizer/allocator_interface.h).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

static void onMalloc(const volatile void*, size_t)
{
    if (s_counting)
        ++s_allocations;
}
static void onFree(const volatile void*) {}
static void countAllocations()
{
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}
#else
// Every C allocation function counted, then handed to glibc's allocator; the
// C++ operators new take their memory through malloc.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

static void noteAllocation()
{
    if (s_counting)
        ++s_allocations;
}
void* malloc(size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    noteAllocation();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12;  // ENOMEM
}
}
static void countAllocations() {}
#endif

namespace {

// A field of /proc/self/status in kB, read with plain system calls into a
// buffer on the stack, so that the reading itself takes no heap memory (a
// stdio stream's buffer would be new memory each time under ASan's quarantine).
long statusKb(const char* field)
{
    const int file = open("/proc/self/status", O_RDONLY);
    if (file < 0)
        return -1;
    char text[8192];
    ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0)
        return -1;
    text[length] = '\0';
    const size_t name = std::strlen(field);
    for (const char* line = text; line && *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : nullptr)
        if (std::strncmp(line, field, name) == 0 && line[name] == ':')
            return std::strtol(line + name + 1, nullptr, 10);
    return -1;
}

bool soak(const SceneTable* scene, long frames)
{
    Scene loaded;
    if (!loadScene(loaded, *scene)) {
        std::fprintf(stderr, "%s: %s\n", scene->program, loaded.error);
        return false;
    }
    static Headless headless;
    const Shell shell = headlessShell(headless);
    constexpr long kEarly = 1000;
    long earlyKb = -1;
    long earlyAnonKb = -1;
    headless.clock = 0;
    s_allocations = 0;
    s_counting = true;
    int32_t k = 0;
    for (long i = 0; i < frames; ++i) {
        drawSceneFrame(loaded, k, shell);
        headless.clock += 20;
        if (++k == scene->keyCount)
            k = 0;
        if (i + 1 == kEarly) {
            s_counting = false;  // reading /proc is not the frame loop's doing
            earlyKb = statusKb("VmHWM");
            earlyAnonKb = statusKb("RssAnon");
            s_counting = true;
        }
    }
    s_counting = false;
    const long endKb = statusKb("VmHWM");
    const long endAnonKb = statusKb("RssAnon");
    std::printf("%s: %ld frames; peak resident memory %ld kB after %ld frames, %ld kB at the end "
                "(anonymous %ld kB, %ld kB); heap allocations in the frame loop: %" PRIu64 "\n",
                scene->program, frames, earlyKb, kEarly, endKb, earlyAnonKb, endAnonKb, s_allocations);
    bool ok = true;
    if (s_allocations != 0) {
        std::fprintf(stderr, "%s: the frame loop allocated\n", scene->program);
        ok = false;
    }
    // Anonymous memory (heap, stack, buffers) must not grow once the scene
    // runs. The peak also counts the program's own code, whose pages are read
    // in when first run: a path first taken late adds a page without any
    // memory being taken.
    if (frames > kEarly && endAnonKb != earlyAnonKb) {
        std::fprintf(stderr, "%s: the anonymous resident memory grew after frame %ld\n", scene->program, kEarly);
        ok = false;
    } else if (frames > kEarly && endKb != earlyKb) {
        std::printf("%s: the peak grew by %ld kB of file pages (code read in), not by memory taken\n",
                    scene->program, endKb - earlyKb);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    long frames = 100000;
    const char* data = HALVANE_DATA_DIR;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            data = argv[++i];
        } else {
            std::fprintf(stderr, "usage: soak [--frames N] [--data DIR]\n");
            return 2;
        }
    }
    countAllocations();
    setDataDirectory(data);
    bool ok = true;
    for (const SceneTable* scene : {&g_templeScene, &g_tieScene})
        ok = soak(scene, frames) && ok;
    return ok ? 0 : 1;
}
