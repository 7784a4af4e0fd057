// Counting the heap allocations a stretch of code makes, for the soak test and
// the scene benchmark: every allocation function of the C and C++ run-time is
// replaced (or, under AddressSanitizer, hooked) so that it counts while
// counting is on. And the process's memory figures from /proc, read without
// taking heap memory.
#pragma once

#include <cstdint>

// Installs the counting where it needs installing (the sanitizer's hooks);
// call once at start.
void installHeapCount();
// Counting on or off; the counts start again from zero with resetHeapCount.
void setHeapCounting(bool on);
void resetHeapCount();
uint64_t heapAllocations();
uint64_t heapFrees();

// A field of /proc/self/status in kB (VmHWM, VmRSS, RssAnon, ...), or -1.
// Read with plain system calls into a buffer on the stack: a stdio stream's
// buffer would be new memory every time under AddressSanitizer's quarantine.
long statusKb(const char* field);
// Starts a new peak for VmHWM (writes 5 to /proc/self/clear_refs).
void resetPeakResidentSize();
