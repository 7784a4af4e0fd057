// Reset and fault handling for the MPS2 boards: the vector table, the reset
// handler that sets up the C and C++ run-time and calls main, and a fault
// handler that reports where a program failed and ends the emulation.

#include "runtime.h"
#include "semihosting.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
extern uint32_t __stack_top[], __stack_limit[];
extern char __data_start[], __data_end[], __data_load[];
extern char __tdata_start[], __tdata_end[], __tdata_load[];
extern char __tbss_start[], __tbss_end[], __bss_start[], __bss_end[];
extern char __tls_pointer[];

void __libc_init_array();
void __libc_fini_array();
int main(int argc, char** argv);

[[noreturn]] void Reset_Handler();
void Fault_Handler();
[[noreturn]] void halvane_fault_report(const uint32_t* frame, uint32_t excReturn);

// The C library runs the static constructors through __libc_init_array,
// which also calls _init and _fini hooks that a hosted start-up file would
// bring; here the init and fini arrays do all of it.
void _init() {}
void _fini() {}

// The handle static destructors are registered under (__cxa_atexit); the
// hosted start-up files define it, one per shared object.
[[gnu::visibility("hidden")]] void* __dso_handle = nullptr;

void* __aeabi_read_tp();
}

namespace {

using Handler = void (*)();

// The system exceptions of Armv7-M and Armv8-M; no device interrupt is enabled.
struct VectorTable {
    const void* initialStack;
    Handler handlers[15];
};

constexpr Handler F = Fault_Handler;

[[gnu::section(".vectors"), gnu::used]] constinit const VectorTable g_vectors = {
    __stack_top,
    {
        Reset_Handler,
        F, // NMI
        F, // HardFault
        F, // MemManage
        F, // BusFault
        F, // UsageFault
        F, // SecureFault (Armv8-M)
        nullptr, nullptr, nullptr,
        F, // SVCall
        F, // DebugMonitor
        nullptr,
        F, // PendSV
        F, // SysTick
    },
};

constexpr uintptr_t kCpacr = 0xe000ed88;

// The command line, split into words in place.
char g_commandLine[1024];
char* g_argv[64];

int splitCommandLine()
{
    int argc = 0;
    if (!halvane::mcu::semihosting::commandLine(g_commandLine, sizeof g_commandLine))
        return 0;
    char* p = g_commandLine;
    while (*p != '\0' && argc < static_cast<int>(sizeof g_argv / sizeof g_argv[0]) - 1) {
        while (*p == ' ')
            *p++ = '\0';
        if (*p == '\0')
            break;
        g_argv[argc++] = p;
        while (*p != '\0' && *p != ' ')
            ++p;
    }
    g_argv[argc] = nullptr;
    return argc;
}

} // namespace

extern "C" void Reset_Handler()
{
#if defined(__ARM_FP)
    // Full access to the floating-point unit (coprocessors 10 and 11) before
    // any floating-point instruction runs.
    *reinterpret_cast<volatile uint32_t*>(kCpacr) |= 0xfu << 20;
    asm volatile("dsb\n\tisb" ::: "memory");
#endif
#if defined(__ARM_ARCH_8M_MAIN__)
    // Armv8-M checks the stack against a limit: overflowing it faults instead
    // of running into the heap.
    asm volatile("msr msplim, %0" ::"r"(__stack_limit));
#endif
    std::memcpy(__data_start, __data_load, static_cast<size_t>(__data_end - __data_start));
    std::memcpy(__tdata_start, __tdata_load, static_cast<size_t>(__tdata_end - __tdata_start));
    std::memset(__tbss_start, 0, static_cast<size_t>(__tbss_end - __tbss_start));
    std::memset(__bss_start, 0, static_cast<size_t>(__bss_end - __bss_start));

    void* sp;
    asm volatile("mov %0, sp" : "=r"(sp));
    halvane::mcu::paintStack(sp);
    halvane::mcu::startInstructionCounter();
    halvane::mcu::openStandardStreams();

    // As a hosted start-up file does: the fini array runs at exit, and the
    // call to atexit brings in the C library's exit handlers, without which
    // newlib's __cxa_atexit drops the static destructors it is handed.
    std::atexit(__libc_fini_array);
    __libc_init_array();
    const int argc = splitCommandLine();
    std::exit(main(argc, g_argv));
}

// The thread pointer of the one thread: thread-locals live in the image the
// reset handler set up. Called by compiled code with only r0 (and the link
// register) free to change.
extern "C" [[gnu::naked]] void* __aeabi_read_tp()
{
    asm volatile("ldr r0, =__tls_pointer\n\t"
                 "bx lr\n\t"
                 ".ltorg");
}

// Any exception but reset: hands the stacked registers to the report. On
// Armv8-M the stack limit is lifted first, so that the report can run after
// the stack overflowed.
extern "C" [[gnu::naked]] void Fault_Handler()
{
    asm volatile(
#if defined(__ARM_ARCH_8M_MAIN__)
                 "movs r0, #0\n\t"
                 "msr msplim, r0\n\t"
#endif
                 "tst lr, #4\n\t"
                 "ite eq\n\t"
                 "mrseq r0, msp\n\t"
                 "mrsne r0, psp\n\t"
                 "mov r1, lr\n\t"
                 "b halvane_fault_report");
}

namespace {

void appendHex(char*& out, const char* label, uint32_t value)
{
    while (*label != '\0')
        *out++ = *label++;
    for (int shift = 28; shift >= 0; shift -= 4)
        *out++ = "0123456789abcdef"[(value >> shift) & 0xf];
}

uint32_t readRegister(uintptr_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

} // namespace

// Writes the exception number, the fault status registers and the stacked
// program counter and link register to the console, then ends the emulation
// with status 139 (as a host program that dies of SIGSEGV).
extern "C" void halvane_fault_report(const uint32_t* frame, uint32_t excReturn)
{
    uint32_t ipsr;
    asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    char text[160];
    char* out = text;
    appendHex(out, "fault: exception ", ipsr & 0x1ff);
    appendHex(out, " pc ", frame[6]);
    appendHex(out, " lr ", frame[5]);
    appendHex(out, " cfsr ", readRegister(0xe000ed28));
    appendHex(out, " hfsr ", readRegister(0xe000ed2c));
    appendHex(out, " mmfar ", readRegister(0xe000ed34));
    appendHex(out, " bfar ", readRegister(0xe000ed38));
    appendHex(out, " exc_return ", excReturn);
    *out++ = '\n';
    *out = '\0';
    halvane::mcu::semihosting::write0(text);
    halvane::mcu::semihosting::exit(139);
}
