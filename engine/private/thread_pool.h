// A pool of threads made once and kept: it runs one job at a time on its
// threads, the calling thread included. Waiting threads spin briefly, then
// sleep. Private to the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "private/build_config.h"
#if HALVANE_HAS_THREADS
#include <thread>

#include "private/wait_event.h"
#endif

namespace halvane {

// The hardware threads this process may run on (at least 1); 1 where the
// build has no threads (Emscripten without pthreads, bare metal).
int hardwareThreads();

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

    // Runs job(context, i) for i = 0 .. count - 1 (count <= size(); -1: all):
    // index 0 on the calling thread, each other on its own worker. Returns
    // when all have returned; everything the job did happens before the
    // return.
    void run(Job job, void* context, int count = -1);

    // Inside a job, on every index: returns once all indices have reached it;
    // what any thread did before it happens before what any does after it.
    void barrier();

private:
    int size_ = 1;
#if HALVANE_HAS_THREADS
    void work(int index);

    std::vector<std::thread> workers_;
    SleepingWord generation_;              // counts jobs started; workers sleep on it
    std::atomic<bool> stop_{false};        // set before the last generation
    Job job_ = nullptr;                    // published by generation_
    void* context_ = nullptr;
    int count_ = 0;
    alignas(64) std::atomic<int> busy_{0};  // workers still inside the job
    WaitEvent done_;                        // signalled when busy_ reaches 0
    alignas(64) std::atomic<int> arrived_{0};
    alignas(64) std::atomic<uint32_t> phase_{0};
    WaitEvent phaseChanged_;
#endif
};

}  // namespace halvane
