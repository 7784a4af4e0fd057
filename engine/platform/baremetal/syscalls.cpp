// The system calls newlib builds its stdio, malloc and exit on, served by
// semihosting: files are the host's (paths relative to qemu's working
// directory), descriptors 0, 1 and 2 the host's console, the clock the
// instruction counter (one virtual nanosecond per instruction), and the heap
// the RAM between the zeroed data and the stack.

#include "mcu.h"
#include "runtime.h"
#include "semihosting.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

extern "C" {
extern char __heap_start[], __heap_end[];

void* _sbrk(ptrdiff_t increment);
int _open(const char* path, int flags, ...);
int _close(int fd);
int _read(int fd, void* buffer, size_t size);
int _write(int fd, const void* buffer, size_t size);
off_t _lseek(int fd, off_t offset, int whence);
int _fstat(int fd, struct stat* st);
int _stat(const char* path, struct stat* st);
int _isatty(int fd);
int _unlink(const char* path);
int _gettimeofday(struct timeval* tv, void* tz);
clock_t _times(struct tms* t);
int _getpid();
int _kill(int pid, int sig);
[[noreturn]] void _exit(int status);
}

namespace sh = halvane::mcu::semihosting;

namespace {

char* g_break = __heap_start;
char* g_breakHighWater = __heap_start;

// Open descriptors: the host's handle and the position, which semihosting
// does not report (lseek needs it for SEEK_CUR).
struct Descriptor {
    int32_t handle = -1;
    uint32_t position = 0;
    bool tty = false;
};
constexpr int kDescriptors = 16;
Descriptor g_fds[kDescriptors];

Descriptor* descriptor(int fd)
{
    if (fd < 0 || fd >= kDescriptors || g_fds[fd].handle < 0) {
        errno = EBADF;
        return nullptr;
    }
    return &g_fds[fd];
}

uint32_t hostMode(int flags)
{
    const int access = flags & O_ACCMODE;
    if (flags & O_APPEND)
        return access == O_RDWR ? sh::kModeAppendRead : sh::kModeAppend;
    if (access == O_RDONLY)
        return sh::kModeRead;
    if (flags & O_TRUNC)
        return access == O_RDWR ? sh::kModeWriteRead : sh::kModeWrite;
    if (access == O_RDWR)
        return sh::kModeReadWrite;
    // Write-only without truncation: the host has no such mode.
    return (flags & O_CREAT) ? sh::kModeWrite : sh::kModeReadWrite;
}

int failWithHostErrno()
{
    errno = sh::hostErrno();
    return -1;
}

} // namespace

namespace halvane::mcu {

const char* heapHighWater() { return g_breakHighWater; }

void openStandardStreams()
{
    // The console is the file ":tt": read for standard input, write for
    // standard output, append for standard error.
    const uint32_t modes[3] = {0, 4, 8};
    for (int fd = 0; fd < 3; ++fd)
        g_fds[fd] = Descriptor{sh::open(":tt", modes[fd]), 0, true};
}

} // namespace halvane::mcu

extern "C" void* _sbrk(ptrdiff_t increment)
{
    if (increment > __heap_end - g_break || increment < __heap_start - g_break) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    char* const previous = g_break;
    g_break += increment;
    if (g_break > g_breakHighWater)
        g_breakHighWater = g_break;
    return previous;
}

extern "C" int _open(const char* path, int flags, ...)
{
    int fd = 3;
    while (fd < kDescriptors && g_fds[fd].handle >= 0)
        ++fd;
    if (fd == kDescriptors) {
        errno = EMFILE;
        return -1;
    }
    const int32_t handle = sh::open(path, hostMode(flags));
    if (handle < 0)
        return failWithHostErrno();
    g_fds[fd] = Descriptor{handle, 0, false};
    if (flags & O_APPEND) {
        const int32_t length = sh::fileLength(handle);
        g_fds[fd].position = length > 0 ? static_cast<uint32_t>(length) : 0;
    }
    return fd;
}

extern "C" int _close(int fd)
{
    Descriptor* d = descriptor(fd);
    if (!d)
        return -1;
    const int32_t handle = d->handle;
    *d = Descriptor{};
    // The console stays open for whoever else holds it.
    if (fd < 3)
        return 0;
    return sh::close(handle) == 0 ? 0 : failWithHostErrno();
}

extern "C" int _read(int fd, void* buffer, size_t size)
{
    Descriptor* d = descriptor(fd);
    if (!d)
        return -1;
    const int32_t left = sh::read(d->handle, buffer, size);
    if (left < 0 || static_cast<size_t>(left) > size)
        return failWithHostErrno();
    const size_t done = size - static_cast<size_t>(left);
    d->position += static_cast<uint32_t>(done);
    return static_cast<int>(done);
}

extern "C" int _write(int fd, const void* buffer, size_t size)
{
    Descriptor* d = descriptor(fd);
    if (!d)
        return -1;
    const int32_t left = sh::write(d->handle, buffer, size);
    if (left < 0 || static_cast<size_t>(left) > size)
        return failWithHostErrno();
    const size_t done = size - static_cast<size_t>(left);
    d->position += static_cast<uint32_t>(done);
    return static_cast<int>(done);
}

extern "C" off_t _lseek(int fd, off_t offset, int whence)
{
    Descriptor* d = descriptor(fd);
    if (!d)
        return -1;
    if (d->tty) {
        errno = ESPIPE;
        return -1;
    }
    off_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<off_t>(d->position);
    } else if (whence == SEEK_END) {
        const int32_t length = sh::fileLength(d->handle);
        if (length < 0)
            return failWithHostErrno();
        base = length;
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    const off_t target = base + offset;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    if (sh::seek(d->handle, static_cast<uint32_t>(target)) != 0)
        return failWithHostErrno();
    d->position = static_cast<uint32_t>(target);
    return target;
}

extern "C" int _fstat(int fd, struct stat* st)
{
    Descriptor* d = descriptor(fd);
    if (!d)
        return -1;
    *st = {};
    if (d->tty) {
        st->st_mode = S_IFCHR;
        return 0;
    }
    const int32_t length = sh::fileLength(d->handle);
    if (length < 0)
        return failWithHostErrno();
    st->st_mode = S_IFREG;
    st->st_size = length;
    return 0;
}

// Semihosting knows files only: a path that opens for reading is a regular
// file of its length, anything else does not exist.
extern "C" int _stat(const char* path, struct stat* st)
{
    const int32_t handle = sh::open(path, sh::kModeRead);
    if (handle < 0)
        return failWithHostErrno();
    const int32_t length = sh::fileLength(handle);
    sh::close(handle);
    *st = {};
    st->st_mode = S_IFREG;
    st->st_size = length > 0 ? length : 0;
    return 0;
}

extern "C" int _isatty(int fd)
{
    Descriptor* d = descriptor(fd);
    return d && d->tty ? 1 : 0;
}

extern "C" int _unlink(const char* path) { return sh::remove(path) == 0 ? 0 : failWithHostErrno(); }

extern "C" int _gettimeofday(struct timeval* tv, void*)
{
    if (tv) {
        const uint64_t ns = halvane::mcu::instructionCount();
        tv->tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        tv->tv_usec = static_cast<suseconds_t>(ns % 1'000'000'000 / 1000);
    }
    return 0;
}

extern "C" clock_t _times(struct tms* t)
{
    // clock() divides by CLOCKS_PER_SEC: count in its units.
    const auto now = static_cast<clock_t>(halvane::mcu::instructionCount() / (1'000'000'000 / CLOCKS_PER_SEC));
    if (t)
        *t = tms{now, 0, 0, 0};
    return now;
}

extern "C" int _getpid() { return 1; }

// raise() and abort() end here: the status a host shell reports for a program
// killed by that signal (134 for abort).
extern "C" int _kill(int, int sig) { sh::exit(128 + sig); }

extern "C" void _exit(int status) { sh::exit(status); }
