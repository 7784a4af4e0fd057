#include "private/thread_pool.h"

#include <new>

#if defined(__linux__)
#include <sched.h>
#endif

namespace halvane {

#if !HALVANE_HAS_THREADS

int hardwareThreads()
{
    return 1;
}

ThreadPool::ThreadPool(int) {}

ThreadPool::~ThreadPool() = default;

void ThreadPool::run(Job job, void* context, int)
{
    job(context, 0);
}

void ThreadPool::barrier() {}

#else

namespace {

// Pauses before a worker between jobs goes to sleep, some tens of
// microseconds: back-to-back frames find it awake, and a machine with other
// work gets the core back soon after the frame.
constexpr uint32_t kIdleSpins = 20000;

}  // namespace

int hardwareThreads()
{
#if defined(__linux__)
    // The processors this process may run on (taskset, cgroups' cpusets).
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

ThreadPool::ThreadPool(int threads)
{
    if (threads <= 1)
        return;
    wake_.reset(new (std::nothrow) Wake[static_cast<size_t>(threads)]);
    if (!wake_)
        return;  // one thread, no worker
    workers_.reserve(static_cast<size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) {
#if defined(__cpp_exceptions)
        try {
            workers_.emplace_back(&ThreadPool::work, this, i);
        } catch (...) {
            break;  // a pool of the threads the system gave
        }
#else
        workers_.emplace_back(&ThreadPool::work, this, i);
#endif
    }
    size_ = static_cast<int>(workers_.size()) + 1;
    // An empty job returns once every worker runs: the threads have started
    // (and taken whatever their start-up takes) before the first frame.
    if (size_ > 1)
        run([](void*, int) {}, nullptr);
}

ThreadPool::~ThreadPool()
{
    stop_.store(true, std::memory_order_relaxed);
    for (int i = 1; i < size_; ++i) {
        wake_[i].jobs.fetchAdd(1, std::memory_order_release);
        wake_[i].jobs.notifyAll();
    }
    for (std::thread& t : workers_)
        t.join();
}

void ThreadPool::run(Job job, void* context, int count)
{
    if (count < 0 || count > size_)
        count = size_;
    if (size_ == 1) {
        job(context, 0);
        return;
    }
    job_ = job;
    context_ = context;
    count_ = count;
    busy_.store(count - 1, std::memory_order_relaxed);
    for (int i = 1; i < count; ++i) {
        wake_[i].jobs.fetchAdd(1, std::memory_order_release);
        wake_[i].jobs.notifyAll();
    }
    job(context, 0);
    done_.waitUntil([this] { return busy_.load(std::memory_order_acquire) == 0; });
}

void ThreadPool::barrier()
{
    if (size_ == 1)
        return;
    const uint32_t phase = phase_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) == count_ - 1) {
        arrived_.store(0, std::memory_order_relaxed);
        phase_.store(phase + 1, std::memory_order_release);
        phaseChanged_.signal();
        return;
    }
    phaseChanged_.waitUntil([&] { return phase_.load(std::memory_order_acquire) != phase; });
}

void ThreadPool::work(int index)
{
    SleepingWord& jobs = wake_[index].jobs;
    uint32_t seen = 0;
    for (;;) {
        uint32_t spins = 0;
        while (jobs.load(std::memory_order_acquire) == seen && spins < kIdleSpins) {
            cpuPause();
            ++spins;
        }
        // A job given between the last look and the wait changes the word,
        // and the wait returns at once.
        while (jobs.load(std::memory_order_acquire) == seen)
            jobs.wait(seen, std::memory_order_acquire);
        seen = jobs.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_relaxed))
            return;
        job_(context_, index);
        if (busy_.fetch_sub(1, std::memory_order_release) == 1)
            done_.signal();
    }
}

#endif  // HALVANE_HAS_THREADS

}  // namespace halvane
