/*
 * Counts the process's heap allocations and frees while counting is switched on, and reads memory
 * figures from the Linux proc files. With AddressSanitizer the counts come from hooks in its
 * allocator, registered by installHeapCount; otherwise the C allocation functions are replaced
 * here, and each notes the call before passing it to glibc. Both routes end in the same two atomic
 * counters. A measurement installs, resets, switches counting on, runs the code, switches it off
 * and reads the totals.
 */
#include "heap_count.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro under the sanitizer, while Clang answers through __has_feature, so both are
// asked.
#define HEAP_COUNT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_COUNT_ASAN 1
#endif
#endif

namespace {
// Atomic: a frame drawn by several threads counts their allocations too.
std::atomic<bool> s_counting{false};
std::atomic<uint64_t> s_allocations{0};
std::atomic<uint64_t> s_frees{0};

// Runs inside malloc itself, so it must not allocate, or it would call itself without end. Relaxed
// order is enough because the counters guard no other data.
inline void noteAllocation()
{
    if (s_counting.load(std::memory_order_relaxed))
        s_allocations.fetch_add(1, std::memory_order_relaxed);
}

// Freeing null releases nothing and is not counted. The signature is the one the sanitizer's free
// hook needs, so this is registered directly.
inline void noteFree(const volatile void* block)
{
    if (block && s_counting.load(std::memory_order_relaxed))
        s_frees.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// The switch holds for all threads. Frees of blocks allocated before it was turned on count too,
// so the two totals need not balance.
void setHeapCounting(bool on)
{
    s_counting = on;
}

void resetHeapCount()
{
    s_allocations = 0;
    s_frees = 0;
}

uint64_t heapAllocations()
{
    return s_allocations;
}

uint64_t heapFrees()
{
    return s_frees;
}

#ifdef HEAP_COUNT_ASAN
// The sanitizer's allocator calls these hooks for every allocation and release
// (declared here: not every compiler ships sanitizer/allocator_interface.h).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

static void onMalloc(const volatile void*, size_t)
{
    noteAllocation();
}

void installHeapCount()
{
    __sanitizer_install_malloc_and_free_hooks(onMalloc, noteFree);
}
#else
// The replacements below take effect by being linked in, so there is nothing to register.
void installHeapCount() {}

// Every C allocation function counted, then handed to glibc's allocator; the
// C++ operators go through the same counted functions.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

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
// Counts as one allocation and no free, even when the block moves.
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
void free(void* block) noexcept
{
    noteFree(block);
    __libc_free(block);
}
}

namespace {
// A size of 0 becomes 1, since operator new must return a non-null pointer and malloc(0) may
// return null.
void* newBlock(size_t size)
{
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* newAligned(size_t size, std::align_val_t alignment)
{
    if (void* block = aligned_alloc(static_cast<size_t>(alignment), size ? size : 1))
        return block;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return newBlock(size); }
void* operator new[](size_t size) { return newBlock(size); }
void* operator new(size_t size, std::align_val_t a) { return newAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return newAligned(size, a); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
// Every form of delete can end in free, because glibc's free takes blocks from malloc and memalign
// alike; size and alignment are not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

// Returns the number after a field's name, or -1 when the file can't be read or has no such field.
// For "VmHWM:\t 1234 kB" and the field "VmHWM", the colon is at index 5 and strtol starts at 6,
// skips the blanks and stops before "kB", giving 1234.
long statusKb(const char* field)
{
    const int file = open("/proc/self/status", O_RDONLY);
    if (file < 0)
        return -1;
    // A stack buffer and plain system calls keep the reading itself off the heap.
    char text[8192];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0)
        return -1;
    text[length] = '\0';
    const size_t name = std::strlen(field);
    for (const char* line = text; *line;) {
        // The colon check keeps a name from matching a longer one that begins with it.
        if (std::strncmp(line, field, name) == 0 && line[name] == ':')
            return std::strtol(line + name + 1, nullptr, 10);
        const char* next = std::strchr(line, '\n');
        if (!next)
            break;
        line = next + 1;
    }
    return -1;
}

void resetPeakResidentSize()
{
    const int file = open("/proc/self/clear_refs", O_WRONLY);
    if (file < 0)
        return;
    // Writing 5 makes the kernel lower the peak to the present resident size. Failure is silent
    // and leaves the old peak.
    const ssize_t written = write(file, "5", 1);
    (void)written;
    close(file);
}
