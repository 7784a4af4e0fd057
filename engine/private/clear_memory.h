// Zeroing the buffers a frame clears (the depth buffer, the frame, a strip).
// Private to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvane {

// Sets size bytes from p to 0. Cortex-M's C library (newlib) stores one word
// per instruction; here eight at a time. Elsewhere the C library's memset.
inline void clearMemory(void* p, size_t size)
{
#if defined(__thumb2__)
    auto* c = static_cast<unsigned char*>(p);
    while (size != 0 && (reinterpret_cast<uintptr_t>(c) & 3) != 0) {
        *c++ = 0;
        --size;
    }
    if (size_t blocks = size >> 6) {
        asm volatile(
            "movs r4, #0\n\t"
            "movs r5, #0\n\t"
            "movs r6, #0\n\t"
            "mov r8, #0\n\t"
            "mov r9, #0\n\t"
            "mov r10, #0\n\t"
            "mov r11, #0\n\t"
            "mov r12, #0\n"
            "1:\n\t"
            "stmia %0!, {r4, r5, r6, r8, r9, r10, r11, r12}\n\t"
            "stmia %0!, {r4, r5, r6, r8, r9, r10, r11, r12}\n\t"
            "subs %1, %1, #1\n\t"
            "bne 1b"
            : "+r"(c), "+r"(blocks)
            :
            : "r4", "r5", "r6", "r8", "r9", "r10", "r11", "r12", "cc", "memory");
    }
    std::memset(c, 0, size & 63);
#else
    std::memset(p, 0, size);
#endif
}

}  // namespace halvane
