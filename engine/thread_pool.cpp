#include "private/thread_pool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace halvane {

namespace {

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kThreads = false;
#else
constexpr bool kThreads = true;
#endif

// Pauses before a worker between jobs goes to sleep: back-to-back frames
// find it awake.
constexpr uint32_t kIdleSpins = 20000;

inline void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

int hardwareThreads()
{
    if (!kThreads)
        return 1;
#if defined(__linux__)
    // The processors this process may run on (taskset, cgroups' cpusets).
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

void relaxWait(uint32_t& spins)
{
    if (++spins < 4096)
        cpuPause();
    else
        std::this_thread::yield();
}

ThreadPool::ThreadPool(int threads)
{
    if (!kThreads || threads <= 1)
        return;
    workers_.reserve(static_cast<size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) {
        try {
            workers_.emplace_back(&ThreadPool::work, this, i);
        } catch (...) {
            break;  // a pool of the threads the system gave
        }
    }
    size_ = static_cast<int>(workers_.size()) + 1;
    // An empty job returns once every worker runs: the threads have started
    // (and taken whatever their start-up takes) before the first frame.
    if (size_ > 1)
        run([](void*, int) {}, nullptr);
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

void ThreadPool::run(Job job, void* context)
{
    if (size_ == 1) {
        job(context, 0);
        return;
    }
    job_ = job;
    context_ = context;
    busy_.store(size_ - 1, std::memory_order_relaxed);
    {
        // Under the mutex, so that a worker about to sleep sees the change.
        std::lock_guard<std::mutex> lock(mutex_);
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    job(context, 0);
    uint32_t spins = 0;
    while (busy_.load(std::memory_order_acquire) != 0)
        relaxWait(spins);
}

void ThreadPool::barrier()
{
    if (size_ == 1)
        return;
    const uint32_t phase = phase_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) == size_ - 1) {
        arrived_.store(0, std::memory_order_relaxed);
        phase_.store(phase + 1, std::memory_order_release);
        return;
    }
    uint32_t spins = 0;
    while (phase_.load(std::memory_order_acquire) == phase)
        relaxWait(spins);
}

void ThreadPool::work(int index)
{
    uint32_t seen = 0;
    for (;;) {
        uint32_t spins = 0;
        while (generation_.load(std::memory_order_acquire) == seen && spins < kIdleSpins) {
            cpuPause();
            ++spins;
        }
        if (generation_.load(std::memory_order_acquire) == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
        }
        seen = generation_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_relaxed))
            return;
        job_(context_, index);
        busy_.fetch_sub(1, std::memory_order_release);
    }
}

}  // namespace halvane
