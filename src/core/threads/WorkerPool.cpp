#include "threads/WorkerPool.h"

#include <pthread.h>

#include <system_error>

namespace stratafile {

WorkerPool& WorkerPool::Shared() {
    static WorkerPool pool;
    return pool;
}

WorkerPool::WorkerPool() { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void WorkerPool::BeforeFork() { Shared().mutex_.lock(); }

void WorkerPool::AfterForkInParent() { Shared().mutex_.unlock(); }

void WorkerPool::AfterForkInChild() {
    WorkerPool& pool = Shared();
    // The parent's threads do not exist here; their handles are let go
    // unjoined, and work queued by the parent's loads is dropped.
    for (std::thread& thread : pool.threads_) thread.detach();
    pool.threads_.clear();
    pool.queue_.clear();
    pool.mutex_.unlock();
}

void WorkerPool::Grow(size_t threads) {
    threads = std::min(threads, kMaxThreads);
    while (threads_.size() < threads) {
        try {
            threads_.emplace_back([this] { Loop(); });
        } catch (const std::system_error&) {
            return;  // fewer threads than asked for still finish the job
        }
    }
}

void WorkerPool::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        std::shared_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        if (job->closed) continue;
        ++job->running;
        lock.unlock();
        (*job->work)();
        lock.lock();
        if (--job->running == 0 && job->closed) job->finished.notify_all();
    }
}

void WorkerPool::Reserve(size_t threads) {
    std::lock_guard lock(mutex_);
    Grow(threads);
}

void WorkerPool::Run(unsigned helpers, const std::function<void()>& work) {
    auto job = std::make_shared<Job>();
    job->work = &work;
    if (helpers > 0) {
        std::lock_guard lock(mutex_);
        Grow(helpers);
        for (unsigned i = 0; i < helpers; ++i) queue_.push_back(job);
    }
    if (helpers == 1) wake_.notify_one();
    else if (helpers > 1) wake_.notify_all();
    work();
    std::unique_lock lock(mutex_);
    job->closed = true;
    job->finished.wait(lock, [&] { return job->running == 0; });
}

}  // namespace stratafile
