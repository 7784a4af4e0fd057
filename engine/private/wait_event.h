// Waiting for another drawing thread: a short spin, then sleep until woken.
// On a machine whose cores are all busy a spinning thread takes the core from
// the very thread it waits for; a sleeping one gives it back. Private to the
// engine.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace halvane {

inline void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH_7A__))
    asm volatile("yield");
#endif
}

// An event count: waiters sleep until some thread signals after changing
// what they wait for. While nobody sleeps a signal is a fence and a load of a
// line nobody writes, so it may follow every change a waiter could be
// waiting on.
class WaitEvent {
public:
    // Pauses before a waiter sleeps: long enough for a hand-over between
    // running threads (a few microseconds), short enough that a preempted
    // thread's core is soon given back.
    static constexpr uint32_t kSpins = 4096;

    // After publishing a change (release stores): wakes every sleeper, who
    // checks again.
    void signal()
    {
        // Either this load sees a sleeper counted, or that sleeper, counted
        // after the fence, sees the change when it checks ready() (the two
        // sides' fences are ordered: no change is missed by both).
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_relaxed) != 0) {
            count_.fetch_add(1, std::memory_order_seq_cst);
            count_.notify_all();
        }
    }

    // Returns once ready() is true. ready() is called again after every
    // wake-up and may do work of its own (read a log, say).
    template <class Ready>
    void waitUntil(Ready&& ready)
    {
        for (uint32_t spins = 0; spins < kSpins; ++spins) {
            if (ready())
                return;
            cpuPause();
        }
        for (;;) {
            // The sleeper is counted before the event is read: a signal that
            // sees it adds to the count, which ends the sleep (at once when
            // the addition came before the wait); one that does not published
            // its change before this sleeper's ready() looks.
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            const uint32_t seen = count_.load(std::memory_order_seq_cst);
            const bool done = ready();
            if (!done)
                count_.wait(seen, std::memory_order_seq_cst);
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
            if (done || ready())
                return;
        }
    }

private:
    alignas(64) std::atomic<uint32_t> count_{0};
    alignas(64) std::atomic<uint32_t> sleepers_{0};
};

}  // namespace halvane
