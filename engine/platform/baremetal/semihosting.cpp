/*
 * Turns each host request into a small block of 32-bit words on the stack and passes its address
 * to call(). The block need only outlive the call, since the host answers before the program
 * resumes, and the memory clobber in call() has the words stored before the breakpoint. Most
 * answers are returned raw, for the caller to interpret.
 */
#include "semihosting.h"

#include <cstring>

namespace halvane::mcu::semihosting {

namespace {

uint32_t word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

} // namespace

void write0(const char* text) { call(kWrite0, text); }

int32_t open(const char* path, uint32_t mode)
{
    const uint32_t block[3] = {word(path), mode, static_cast<uint32_t>(std::strlen(path))};
    return call(kOpen, block);
}

int32_t close(int32_t handle)
{
    const uint32_t block[1] = {static_cast<uint32_t>(handle)};
    return call(kClose, block);
}

int32_t write(int32_t handle, const void* data, size_t size)
{
    const uint32_t block[3] = {static_cast<uint32_t>(handle), word(data), static_cast<uint32_t>(size)};
    return call(kWrite, block);
}

// The answer is the shortfall: asking for 100 bytes with 30 left in the file returns 70, and at
// its end 100.
int32_t read(int32_t handle, void* data, size_t size)
{
    const uint32_t block[3] = {static_cast<uint32_t>(handle), word(data), static_cast<uint32_t>(size)};
    return call(kRead, block);
}

int32_t seek(int32_t handle, uint32_t position)
{
    const uint32_t block[2] = {static_cast<uint32_t>(handle), position};
    return call(kSeek, block);
}

int32_t fileLength(int32_t handle)
{
    const uint32_t block[1] = {static_cast<uint32_t>(handle)};
    return call(kFileLength, block);
}

bool isTty(int32_t handle)
{
    const uint32_t block[1] = {static_cast<uint32_t>(handle)};
    return call(kIsTty, block) == 1;
}

int32_t remove(const char* path)
{
    const uint32_t block[2] = {word(path), static_cast<uint32_t>(std::strlen(path))};
    return call(kRemove, block);
}

int32_t hostErrno() { return call(kErrno, nullptr); }

bool commandLine(char* buffer, size_t size)
{
    if (size == 0)
        return false;
    // The host writes the line and its length (without the terminating zero)
    // back into the block.
    uint32_t block[2] = {word(buffer), static_cast<uint32_t>(size)};
    // A length equal to size is refused too, as the terminating zero needs a byte: 1024 bytes take
    // at most 1023 characters.
    if (call(kGetCmdline, block) != 0 || block[1] >= size)
        return false;
    buffer[block[1]] = '\0';
    return true;
}

void exit(int status)
{
    const uint32_t block[2] = {kApplicationExit, static_cast<uint32_t>(status)};
    // Repeats the request if the host ever resumes the program, because this function must not
    // return.
    for (;;)
        call(kExitExtended, block);
}

} // namespace halvane::mcu::semihosting
