// The bare-metal harness as a program sees it: the board it runs on, an
// instruction counter, the memory it used, and output to the host. main(argc,
// argv) receives the words of qemu's semihosting command line; its return
// value (or exit()'s status) becomes qemu's exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace halvane::mcu {

// "mps2-an500" and "cortex-m7", and so on.
const char* boardName();
const char* coreName();

// Instructions executed since reset. Under qemu -icount shift=0 every
// instruction advances the virtual clock by one nanosecond; the board's timer
// counts that clock, so the count moves in steps of instructionsPerTick()
// instructions (40 at the 25 MHz of AN385/AN386/AN500, 50 at AN505's 20 MHz).
// The 32-bit timer wraps every 2^32 ticks (1.7e11 instructions or more): read
// it at least that often.
uint64_t instructionCount();
uint32_t instructionsPerTick();

// Memory taken by the program, in bytes.
struct MemoryUse {
    size_t code;          // flash: code, read-only data, tables
    size_t dataImage;     // flash: the initial values of .data and .tdata
    size_t data;          // RAM: initialised data (.data, .tdata)
    size_t bss;           // RAM: zeroed data (.bss, .tbss)
    size_t heapUsed;      // RAM: the highest break the heap reached
    size_t heapCapacity;  // RAM: all of it between the zeroed data and the stack
    size_t stackUsed;     // RAM: the deepest the stack went since reset
    size_t stackCapacity;
    size_t psram;         // PSRAM: what section .psram holds
};
MemoryUse memoryUse();

// Whether an object lies in flash (code and constant data), or in the block
// of thread-locals.
bool inFlash(const void* p);
bool inThreadLocals(const void* p);

// Text to the host's standard output, unbuffered (no newline added).
void print(std::string_view text);

// Writes a file on the host, relative to qemu's working directory.
bool writeHostFile(const char* path, const void* data, size_t size);

// Small formatting for print, without printf (newlib-nano's printf has no
// 64-bit or floating-point conversions). Each returns a view of buffer.
std::string_view decimal(char (&buffer)[24], uint64_t value);
std::string_view hex(char (&buffer)[24], uint64_t value, int digits);

// One line of output, gathered and printed at once when it goes out of
// scope (a newline added); what does not fit is dropped.
class Line {
public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line()
    {
        *this << "\n";
        print({text_, length_});
    }

    Line& operator<<(std::string_view s)
    {
        const size_t n = s.size() < sizeof text_ - length_ ? s.size() : sizeof text_ - length_;
        std::memcpy(text_ + length_, s.data(), n);
        length_ += n;
        return *this;
    }
    Line& operator<<(uint64_t v)
    {
        char b[24];
        return *this << decimal(b, v);
    }
    Line& hex(uint64_t v, int digits)
    {
        char b[24];
        return *this << mcu::hex(b, v, digits);
    }

private:
    char text_[256];
    size_t length_ = 0;
};

} // namespace halvane::mcu
