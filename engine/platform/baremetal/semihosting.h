// Semihosting: requests a Cortex-M program makes of the debugger or emulator
// that runs it (qemu's -semihosting-config enable=on). Each request is a
// BKPT 0xAB with the operation in r0 and its argument (a value, or the address
// of a block of words) in r1; the answer comes back in r0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvane::mcu::semihosting {

enum Op : uint32_t {
    kOpen = 0x01,
    kClose = 0x02,
    kWrite0 = 0x04,
    kWrite = 0x05,
    kRead = 0x06,
    kIsTty = 0x09,
    kSeek = 0x0a,
    kFileLength = 0x0c,
    kRemove = 0x0e,
    kErrno = 0x13,
    kGetCmdline = 0x15,
    kExitExtended = 0x20,
};

// The open modes of SYS_OPEN, in the order of fopen's mode strings.
enum Mode : uint32_t {
    kModeRead = 1,         // "rb"
    kModeReadWrite = 3,    // "r+b"
    kModeWrite = 5,        // "wb": created or truncated
    kModeWriteRead = 7,    // "w+b"
    kModeAppend = 9,       // "ab"
    kModeAppendRead = 11,  // "a+b"
};

// The reason code of a normal exit; SYS_EXIT_EXTENDED carries the status.
inline constexpr uint32_t kApplicationExit = 0x20026;

inline int32_t call(uint32_t op, const void* arg)
{
    register uint32_t r0 asm("r0") = op;
    register const void* r1 asm("r1") = arg;
    asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return static_cast<int32_t>(r0);
}

// The console: a string to the host's standard error (SYS_WRITE0; usable
// before anything is set up, as the fault handler does).
void write0(const char* text);

// Host files. open returns a handle, or -1; write and read return the bytes
// they did not transfer (0: all of them), or -1.
int32_t open(const char* path, uint32_t mode);
int32_t close(int32_t handle);
int32_t write(int32_t handle, const void* data, size_t size);
int32_t read(int32_t handle, void* data, size_t size);
int32_t seek(int32_t handle, uint32_t position);
int32_t fileLength(int32_t handle);
bool isTty(int32_t handle);
int32_t remove(const char* path);
int32_t hostErrno();

// The command line qemu was given (-semihosting-config ...,arg=A,arg=B: "A B"),
// into buffer; false when there is none or it does not fit.
bool commandLine(char* buffer, size_t size);

// Ends the emulation; qemu exits with status.
[[noreturn]] void exit(int status);

} // namespace halvane::mcu::semihosting
