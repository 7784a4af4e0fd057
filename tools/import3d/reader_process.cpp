// The reader process. assimp and the image decoder take files of unknown
// origin, and on malformed ones some of their readers crash, abort, run for
// minutes or take all the memory there is. So they run in a child process
// with limits on its time, its address space and what it may hand back: the
// parent reads the child's output from a pipe, and whatever becomes of the
// child, import3d refuses the file with a message naming what happened and
// writes nothing.
//
// Windows has no fork. There the model is read in import3d's own process,
// without the limits: import3d is a Linux tool (the Windows build carries
// the viewer and the demos), and a crash in a reader there ends import3d.
#include "import.h"
#include "reader_output.h"

#ifdef _WIN32

namespace import3d {

bool readInChild(const Options& options, std::string* bytes, std::string* error)
{
    if (!options.testChildFault.empty()) {
        *error = "--test-child-fault needs the reader process, which this system cannot start";
        return false;
    }
    *bytes = encodeReaderOutput(readModelFile(options));
    return true;
}

}  // namespace import3d

#else

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define IMPORT3D_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMPORT3D_ASAN 1
#endif
#endif
#ifdef IMPORT3D_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace import3d {

namespace {

using Clock = std::chrono::steady_clock;

// The child's exit status when an allocation failed.
constexpr int kOutOfMemoryStatus = 3;

[[noreturn]] void outOfMemory() { _exit(kOutOfMemoryStatus); }

#ifdef IMPORT3D_ASAN
// AddressSanitizer reports a failed allocation instead of letting operator
// new fail; in the child that report means what the new handler means.
void sanitizerReport(const char* report)
{
    if (std::strstr(report, "out of memory") || std::strstr(report, "allocation-size-too-big"))
        outOfMemory();
}
#endif

// The address space the process holds now (0 when the system does not say).
uint64_t addressSpaceBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    const long pageSize = sysconf(_SC_PAGESIZE);
    return statm && pageSize > 0 ? pages * static_cast<uint64_t>(pageSize) : 0;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Where the memory test hook keeps what it takes.
std::vector<char*> taken;
volatile char lastTaken;

// The test hooks: the failures the limits exist for, on demand.
[[noreturn]] void fail(const std::string& fault, int fd)
{
    if (fault == "crash")
        raise(SIGSEGV);
    if (fault == "memory")
        for (;;) {
            constexpr size_t kBlock = size_t(64) << 20;
            char* block = new char[kBlock];
            std::memset(block, 1, kBlock);
            taken.push_back(block);
            lastTaken = block[kBlock - 1];
        }
    if (fault == "flood") {  // output without end
        std::string bytes(size_t(1) << 20, '\0');
        std::fill(bytes.begin(), bytes.begin() + 8, '\xFF');
        while (writeAll(fd, bytes.data(), bytes.size()))
            std::fill(bytes.begin(), bytes.begin() + 8, '\0');
    }
    for (;;)  // "hang"
        pause();
}

// The child: sets its limits, reads the model, writes the output's length
// (8 bytes, little-endian) and the output to fd, exits.
[[noreturn]] void runChild(const Options& options, int fd)
{
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no reader outlives import3d
#endif
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0)
        dup2(devNull, STDOUT_FILENO);  // import3d's output is its own
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Above what the process holds already: with a sanitizer that is a
    // great deal of reserved shadow memory.
    const rlim_t space = static_cast<rlim_t>(addressSpaceBytes() + (static_cast<uint64_t>(options.memoryMb) << 20));
    const rlimit memory = {space, space};
    setrlimit(RLIMIT_AS, &memory);
    std::set_new_handler(outOfMemory);
#ifdef IMPORT3D_ASAN
    __asan_set_error_report_callback(sanitizerReport);
#endif
    if (!options.testChildFault.empty())
        fail(options.testChildFault, fd);
    std::string bytes;
    try {
        bytes = encodeReaderOutput(readModelFile(options));
    } catch (const std::bad_alloc&) {
        outOfMemory();
    } catch (const std::exception& e) {
        ReaderOutput refused;
        refused.refusal = std::string("the reader failed on it (") + e.what() + ")";
        bytes = encodeReaderOutput(refused);
    }
    char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<char>((static_cast<uint64_t>(bytes.size()) >> (8 * i)) & 255);
    _exit(writeAll(fd, length, 8) && writeAll(fd, bytes.data(), bytes.size()) ? 0 : 1);
}

// Waits for the child until the deadline; true when it ended (status set).
bool reap(pid_t pid, int* status, Clock::time_point deadline)
{
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

}  // namespace

bool readInChild(const Options& options, std::string* bytes, std::string* error)
{
    bytes->clear();
    int fds[2];
    if (pipe(fds) != 0) {
        *error = options.model + ": cannot start the reader process (" + std::strerror(errno) + ")";
        return false;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid < 0) {
        *error = options.model + ": cannot start the reader process (" + std::strerror(errno) + ")";
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        runChild(options, fds[1]);
    }
    close(fds[1]);

    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));
    // A reading that takes longer than a second is announced once.
    const Clock::time_point announceAt = started + std::chrono::seconds(1);
    bool announcedReading = options.quiet;
    const uint64_t bound = static_cast<uint64_t>(options.memoryMb) << 20;
    enum { kEnded, kTimedOut, kTooLarge, kOverrun, kLost } outcome = kEnded;
    int lostErrno = 0;
    std::vector<char> chunk(size_t(1) << 16);
    uint8_t header[8];
    size_t headerBytes = 0;
    uint64_t announced = 0;
    for (;;) {
        const double left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
        if (left <= 0) {
            outcome = kTimedOut;
            break;
        }
        if (!announcedReading && Clock::now() >= announceAt) {
            std::fprintf(stderr, "import3d: reading %s ...\n", options.model.c_str());
            announcedReading = true;
        }
        const double untilAnnounce =
            announcedReading ? left : std::chrono::duration<double, std::milli>(announceAt - Clock::now()).count();
        pollfd p = {fds[0], POLLIN, 0};
        const int ready =
            poll(&p, 1, static_cast<int>(std::clamp(std::ceil(std::min(left, untilAnnounce)), 0.0, double(INT_MAX))));
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        const ssize_t n = ready < 0 ? -1 : read(fds[0], chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            lostErrno = errno;
            outcome = kLost;
            break;
        }
        if (n == 0)
            break;  // the child closed its end: it is ending
        const char* at = chunk.data();
        size_t got = static_cast<size_t>(n);
        if (headerBytes < 8) {
            const size_t take = std::min(got, 8 - headerBytes);
            std::memcpy(header + headerBytes, at, take);
            headerBytes += take;
            at += take;
            got -= take;
            if (headerBytes < 8)
                continue;
            for (int i = 0; i < 8; ++i)
                announced |= static_cast<uint64_t>(header[i]) << (8 * i);
            if (announced > bound) {
                outcome = kTooLarge;
                break;
            }
            bytes->reserve(static_cast<size_t>(announced));
        }
        if (bytes->size() + got > announced) {
            outcome = kOverrun;
            break;
        }
        bytes->append(at, got);
    }
    close(fds[0]);
    int status = 0;
    if (outcome == kEnded && !reap(pid, &status, deadline))
        outcome = kTimedOut;
    if (outcome != kEnded) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            ;
        bytes->clear();
    }
    const std::string& model = options.model;
    switch (outcome) {
    case kTimedOut:
        *error = model + ": reading took longer than " + seconds(options.timeoutSeconds) +
                 " s (the reader was stopped; --timeout sets the limit)";
        return false;
    case kTooLarge:
        *error = model + ": the reader handed back more than " + std::to_string(options.memoryMb) +
                 " MB (it was stopped; --memory sets the limit)";
        return false;
    case kOverrun:
        *error = model + ": the reader handed back more than the " + std::to_string(announced) +
                 " bytes it announced (it was stopped)";
        return false;
    case kLost:
        *error = model + ": lost the reader process (" + std::strerror(lostErrno) + ")";
        return false;
    case kEnded:
        break;
    }
    if (WIFSIGNALED(status)) {
        *error = model + ": the reader crashed on it (signal " + std::to_string(WTERMSIG(status)) + ")";
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryStatus) {
        *error = model + ": the reader ran out of memory on it (more than " + std::to_string(options.memoryMb) +
                 " MB; --memory sets the limit)";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = model + ": the reader crashed on it (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        return false;
    }
    if (headerBytes < 8 || bytes->size() != announced) {
        *error = model + ": the reader's output ends early (" + std::to_string(bytes->size()) + " of " +
                 std::to_string(announced) + " bytes)";
        return false;
    }
    return true;
}

}  // namespace import3d

#endif
