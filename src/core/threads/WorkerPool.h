#pragma once
// Decode threads kept across loads. A load hands the pool one piece of work
// that several threads run at once (each claims bands until none are left);
// the caller runs it too and returns once every thread that started it is
// done. Helpers that have not started when the caller finishes are dropped,
// so a busy pool never delays a load. Loads of several documents may share
// the pool at the same time.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace stratafile {

class WorkerPool {
public:
    static WorkerPool& Shared();

    // Runs `work` on the calling thread and on up to `helpers` pool threads.
    // `work` must not throw.
    void Run(unsigned helpers, const std::function<void()>& work);
    // Grows the pool to `threads` threads (up to its cap) for work whose
    // pieces run helpers of their own: those then find threads free instead
    // of waiting behind the pieces.
    void Reserve(size_t threads);

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

private:
    struct Job {
        const std::function<void()>* work = nullptr;
        unsigned running = 0;  // under the pool's mutex
        bool closed = false;   // the caller is done: unstarted helpers skip it
        std::condition_variable finished;
    };

    WorkerPool();
    void Loop();
    void Grow(size_t threads);
    // fork() copies the pool but not its threads: the child starts afresh.
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();

    static constexpr size_t kMaxThreads = 256;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace stratafile
