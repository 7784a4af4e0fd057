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
// wake-ups, and a drawing thread would sleep for ever. There a sleeping word
// takes a mutex and condition variable of its own (where the library has
// threads at all).
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_HAVE_PLATFORM_WAIT) && defined(_GLIBCXX_HAS_GTHREADS)
#define HALVANE_OWN_SLEEP 1
#include <condition_variable>
#include <mutex>
#endif

namespace halvane {

// A 32-bit atomic word that a thread may sleep on until it changes, as
// std::atomic's wait and notify_all do.
class SleepingWord {
public:
    uint32_t load(std::memory_order order) const { return value_.load(order); }
    void store(uint32_t v, std::memory_order order) { value_.store(v, order); }
    uint32_t fetchAdd(uint32_t v, std::memory_order order) { return value_.fetch_add(v, order); }

    // Returns once the word no longer holds seen (or, rarely, sooner: callers
    // look again).
    void wait(uint32_t seen, std::memory_order order)
    {
#if defined(HALVANE_OWN_SLEEP)
        // The word is read under the lock that a waker takes after changing
        // it, so a change either is seen here or wakes the wait.
        std::unique_lock<std::mutex> held(lock_);
        while (value_.load(order) == seen)
            changed_.wait(held);
#else
        value_.wait(seen, order);
#endif
    }

    // After changing the word: wakes every thread asleep on it.
    void notifyAll()
    {
#if defined(HALVANE_OWN_SLEEP)
        { std::lock_guard<std::mutex> held(lock_); }
        changed_.notify_all();
#else
        value_.notify_all();
#endif
    }

private:
    std::atomic<uint32_t> value_{0};
#if defined(HALVANE_OWN_SLEEP)
    std::mutex lock_;
    std::condition_variable changed_;
#endif
};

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
            count_.fetchAdd(1, std::memory_order_seq_cst);
            count_.notifyAll();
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
    alignas(64) SleepingWord count_;
    alignas(64) std::atomic<uint32_t> sleepers_{0};
};

}  // namespace halvane
