#pragma once
// Many pieces of work of different sizes side by side on the shared pool:
// the largest first, each on its share of the threads, and at least its
// share among the pieces running at once. A large piece neither finishes
// last on a single thread nor waits behind small ones: the pool has threads
// for the helpers of the first pieces beside the pieces themselves, so the
// shares may sum past `threads`, and drops helpers a piece no longer needs.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "threads/WorkerPool.h"

namespace stratafile {

// Calls `run(i, share)` once for each i with weights[i] > 0, on `threads`
// (>= 1) threads at most at a time, each after `prepare(i)`: the calling
// thread prepares every piece, in the order they run, while the pieces it
// has prepared run. Neither may throw.
template <typename Prepare, typename Run>
void RunByShares(const std::vector<uint64_t>& weights, unsigned threads, Prepare prepare, Run run) {
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < weights.size(); ++i) {
        if (weights[i] > 0) order.push_back(i);
    }
    if (order.empty()) return;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return weights[a] > weights[b]; });
    threads = std::max(1u, threads);
    const auto side = static_cast<unsigned>(std::min<size_t>(threads, order.size()));
    const double total = static_cast<double>(std::accumulate(weights.begin(), weights.end(), uint64_t(0)));
    auto share = [&](uint32_t i) {
        const double part = std::max(static_cast<double>(weights[i]) / total, 1.0 / side);
        return std::clamp(static_cast<unsigned>(std::ceil(threads * part - 1e-9)), 1u, threads);
    };
    // The pieces running at first, each with the helpers of its share.
    size_t helpers = side - 1;
    for (size_t k = 0; k < side; ++k) helpers += share(order[k]) - 1;
    WorkerPool::Shared().Reserve(helpers);
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable ready;
    size_t prepared = 0;  // under the lock
    const std::thread::id caller = std::this_thread::get_id();
    const std::function<void()> work = [&] {
        if (std::this_thread::get_id() == caller) {
            for (size_t k = 0; k < order.size(); ++k) {
                prepare(order[k]);
                {
                    std::lock_guard held(lock);
                    prepared = k + 1;
                }
                ready.notify_all();
            }
        }
        for (size_t k; (k = next.fetch_add(1)) < order.size();) {
            {
                std::unique_lock held(lock);
                ready.wait(held, [&] { return prepared > k; });
            }
            run(order[k], share(order[k]));
        }
    };
    WorkerPool::Shared().Run(side - 1, work);
}

}  // namespace stratafile
