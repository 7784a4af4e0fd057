// What the startup code, the system calls and the harness's functions share.
#pragma once

namespace halvane::mcu {

// Starts the timer instructionCount() reads (at reset).
void startInstructionCounter();
// Fills the stack below stackPointer with the pattern memoryUse() looks for.
void paintStack(const void* stackPointer);
// The highest heap break handed out so far.
const char* heapHighWater();
// Opens the host console as file descriptors 0, 1 and 2.
void openStandardStreams();

} // namespace halvane::mcu
