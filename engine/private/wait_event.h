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

// libstdc++ builds std::atomic's wait and notify on the system's address wait
// where it has one (the Linux futex) and on a table of mutexes and condition
// variables of its own elsewhere (MinGW-w64); the latter (GCC 12) loses
// wake-ups, and a drawing thread would sleep for ever. There the engine's
// sleeps take one mutex and condition variable of its own (where the library
// has threads at all).
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_HAVE_PLATFORM_WAIT) && defined(_GLIBCXX_HAS_GTHREADS)
#define HALVANE_OWN_SLEEP 1
#include <condition_variable>
#include <mutex>
#endif

namespace halvane {

#if defined(HALVANE_OWN_SLEEP)
struct SleepRoom {
    std::mutex lock;
    std::condition_variable changed;
};

inline SleepRoom& sleepRoom()
{
    static SleepRoom room;
    return room;
}
#endif

// Returns once value no longer holds seen (or, rarely, sooner: callers look
// again). As value.wait(seen, order).
inline void sleepWhile(const std::atomic<uint32_t>& value, uint32_t seen, std::memory_order order)
{
#if defined(HALVANE_OWN_SLEEP)
    // The value is read under the lock that a waker takes after changing it,
    // so a change either is seen here or wakes the wait.
    SleepRoom& room = sleepRoom();
    std::unique_lock<std::mutex> held(room.lock);
    while (value.load(order) == seen)
        room.changed.wait(held);
#else
    value.wait(seen, order);
#endif
}

// After changing value: wakes every thread asleep in sleepWhile on it. As
// value.notify_all().
inline void wakeSleepers(std::atomic<uint32_t>& value)
{
#if defined(HALVANE_OWN_SLEEP)
    (void)value;
    SleepRoom& room = sleepRoom();
    { std::lock_guard<std::mutex> held(room.lock); }
    room.changed.notify_all();
#else
    value.notify_all();
#endif
}

inline void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH_7A__))
    asm volatile("yield");
#endif
}

// An event count: waiters sleep until some thread signals after changing
// what they wait for. Signalling costs one atomic addition and a load while
// nobody sleeps, so it may follow every change a waiter could be waiting on.
class WaitEvent {
public:
    // Pauses before a waiter sleeps: long enough for a hand-over between
    // running threads (a few microseconds), short enough that a preempted
    // thread's core is soon given back.
    static constexpr uint32_t kSpins = 1024;

    // After publishing a change (release stores): wakes every sleeper, who
    // checks again.
    void signal()
    {
        count_.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) != 0)
            wakeSleepers(count_);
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
            // The sleeper is counted before the event is read: a signal after
            // that read sees it and wakes the sleep, one before it changed the
            // count and the sleep returns at once.
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            const uint32_t seen = count_.load(std::memory_order_seq_cst);
            const bool done = ready();
            if (!done)
                sleepWhile(count_, seen, std::memory_order_seq_cst);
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
