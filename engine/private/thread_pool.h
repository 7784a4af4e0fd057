// A pool of threads made once and kept: it runs one job at a time on all of
// its threads, the calling thread included, with a barrier inside the job.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace halvane {

// The hardware threads this process may run on (at least 1); 1 where the
// build has no threads (Emscripten without pthreads).
int hardwareThreads();

// Spins a little, then yields: for waits of microseconds.
void relaxWait(uint32_t& spins);

class ThreadPool {
public:
    using Job = void (*)(void* context, int index);

    // A pool of `threads` threads, the caller of run being index 0. Fewer when
    // the system refuses a thread; one (no worker) for threads <= 1 or a build
    // without threads.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return size_; }

    // Runs job(context, i) for i = 0 .. size() - 1: index 0 on the calling
    // thread, each other on its own worker. Returns when all have returned;
    // everything the job did happens before the return.
    void run(Job job, void* context);

    // Inside a job, on every index: returns once all indices have reached it;
    // what any thread did before it happens before what any does after it.
    void barrier();

private:
    void work(int index);

    int size_ = 1;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<uint32_t> generation_{0};  // counts jobs started
    std::atomic<int> busy_{0};             // workers still inside the job
    std::atomic<bool> stop_{false};        // set before the last generation
    Job job_ = nullptr;                    // published by generation_
    void* context_ = nullptr;
    alignas(64) std::atomic<int> arrived_{0};
    alignas(64) std::atomic<uint32_t> phase_{0};
};

}  // namespace halvane
