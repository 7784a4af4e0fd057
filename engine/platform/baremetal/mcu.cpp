/*
 * Measures a program's instructions and memory, and sends its text and files to the host. The
 * reset handler calls paintStack() and startInstructionCounter() before main(); memoryUse() and
 * instructionCount() later interpret what those two set up. The count keeps its state in two plain
 * globals, so it assumes one calling context.
 */
#include "mcu.h"

#include "board.h"
#include "runtime.h"
#include "semihosting.h"

#include <unistd.h>

extern "C" {
extern char __flash_start[], __code_end[], __flash_end[];
extern char __data_start[], __data_end[], __tdata_start[], __tdata_end[];
extern char __tbss_start[], __tbss_end[], __bss_start[], __bss_end[];
extern char __heap_start[], __heap_end[], __stack_limit[], __stack_top[];
extern char __psram_start[], __psram_end[];
}

namespace halvane::mcu {

namespace {

// Written over the free stack at reset; the deepest word no longer holding it
// is as far as the stack went.
constexpr uint32_t kStackPaint = 0x5aa5c33c;

// The counter's upper half, and the timer's last reading: a reading below the
// last one means the timer wrapped.
uint64_t g_wraps = 0;
uint32_t g_lastTicks = 0;

size_t span(const char* begin, const char* end) { return static_cast<size_t>(end - begin); }

} // namespace

const char* boardName() { return board::kName; }
const char* coreName() { return board::kCore; }

// Loads the timer while it is stopped, so counting begins from full scale. Meant for reset alone:
// g_wraps and g_lastTicks are not cleared here, and a later restart would look like a wrap.
void startInstructionCounter()
{
    volatile board::Timer& t = board::timer();
    t.control = 0;
    t.reload = 0xffffffff;
    t.value = 0xffffffff;
    t.control = 1;
}

uint64_t instructionCount()
{
    // The timer counts down from 0xffffffff.
    const uint32_t ticks = 0xffffffffu - board::timer().value;
    // From g_wraps 0, a last reading of 0xfffffff0 and a new one of 0x10 give 0x100000010 ticks.
    if (ticks < g_lastTicks)
        g_wraps += uint64_t{1} << 32;
    g_lastTicks = ticks;
    return (g_wraps + ticks) * board::kInstructionsPerTick;
}

uint32_t instructionsPerTick() { return board::kInstructionsPerTick; }

// stackPointer must be the current one: a higher address would let the loop overwrite live frames.
void paintStack(const void* stackPointer)
{
    // Everything below the caller's frame, less a margin for the words this
    // loop itself keeps there.
    auto* word = reinterpret_cast<uint32_t*>(__stack_limit);
    auto* const end = static_cast<uint32_t*>(const_cast<void*>(stackPointer)) - 16;
    while (word < end)
        *word++ = kStackPaint;
}

MemoryUse memoryUse()
{
    const auto* word = reinterpret_cast<const uint32_t*>(__stack_limit);
    const auto* const top = reinterpret_cast<const uint32_t*>(__stack_top);
    // Scans up from the deep end, so stack that was reserved there but never written is not
    // counted.
    while (word < top && *word == kStackPaint)
        ++word;
    MemoryUse use{};
    use.code = span(__flash_start, __code_end);
    use.dataImage = span(__code_end, __flash_end);
    use.data = span(__data_start, __data_end) + span(__tdata_start, __tdata_end);
    use.bss = span(__tbss_start, __tbss_end) + span(__bss_start, __bss_end);
    use.heapUsed = span(__heap_start, heapHighWater());
    use.heapCapacity = span(__heap_start, __heap_end);
    use.stackUsed = span(reinterpret_cast<const char*>(word), __stack_top);
    use.stackCapacity = span(__stack_limit, __stack_top);
    use.psram = span(__psram_start, __psram_end);
    return use;
}

bool inFlash(const void* p)
{
    const auto* c = static_cast<const char*>(p);
    return c >= __flash_start && c < __code_end;
}

// One range covers both sections, so .tbss has to follow .tdata in memory.
bool inThreadLocals(const void* p)
{
    const auto* c = static_cast<const char*>(p);
    return c >= __tdata_start && c < __tbss_end;
}

void print(std::string_view text) { ::write(STDOUT_FILENO, text.data(), text.size()); }

bool writeHostFile(const char* path, const void* data, size_t size)
{
    const int32_t handle = semihosting::open(path, semihosting::kModeWrite);
    if (handle < 0)
        return false;
    const bool written = semihosting::write(handle, data, size) == 0;
    // close() stands left of && so that the handle is released even after a short write.
    return semihosting::close(handle) == 0 && written;
}

// Fills the buffer backwards from its end; the do loop yields "0" for zero, and 24 bytes hold the
// longest value, 20 digits.
std::string_view decimal(char (&buffer)[24], uint64_t value)
{
    char* p = buffer + sizeof buffer;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return {p, static_cast<size_t>(buffer + sizeof buffer - p)};
}

// digits is a minimum width, capped at 16: with 4, 0x1a gives "001a" and 0x12345 gives "12345".
std::string_view hex(char (&buffer)[24], uint64_t value, int digits)
{
    char* p = buffer + sizeof buffer;
    for (int i = 0; i < 16 && (i < digits || value != 0); ++i) {
        *--p = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    }
    return {p, static_cast<size_t>(buffer + sizeof buffer - p)};
}

} // namespace halvane::mcu
