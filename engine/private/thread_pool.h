// A pool of threads made once and kept: it runs one job at a time on its
// threads, the calling thread included. Waiting threads spin briefly, then
// sleep. Private to the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
    // One word per worker counting the jobs it was given, which it sleeps on:
    // a job of fewer indices than the pool wakes only the workers it needs,
    // and waits for no other (on a busy machine, an idle worker woken for
    // nothing may not be given a core for milliseconds).
    struct alignas(64) Wake {
        SleepingWord jobs;
    };
    std::unique_ptr<Wake[]> wake_;         // by worker index (0 unused)
    std::atomic<bool> stop_{false};        // set before the last wake
    Job job_ = nullptr;                    // published by each worker's wake
    void* context_ = nullptr;
    int count_ = 0;
    alignas(64) std::atomic<int> busy_{0};  // workers of the job still inside it
    WaitEvent done_;                        // signalled when busy_ reaches 0
    alignas(64) std::atomic<int> arrived_{0};
    alignas(64) std::atomic<uint32_t> phase_{0};
    WaitEvent phaseChanged_;
#endif
};

}  // namespace halvane
