#pragma once
// Runs bands of rows on a few threads of the shared pool. Each thread makes one worker and
// claims the next band until none is left; small bands keep the threads busy
// to the end. When bands fail, the failure of the lowest band is raised, as a
// single thread running the bands in order would raise it.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <functional>

#include "threads/WorkerPool.h"

namespace stratafile {

// make() gives a worker with Rows(first, last); `threads` >= 1.
template <typename MakeWorker>
void RunBands(uint32_t rows, unsigned threads, MakeWorker make) {
    if (threads <= 1) {
        make().Rows(0, rows);
        return;
    }
    const uint32_t bandRows = static_cast<uint32_t>(std::max<uint64_t>(1, rows / (uint64_t(threads) * 8)));
    const uint32_t bands = static_cast<uint32_t>((uint64_t(rows) + bandRows - 1) / bandRows);
    std::atomic<uint32_t> next{0};
    std::mutex failureLock;
    uint32_t failedBand = bands;
    std::exception_ptr failure;
    auto fail = [&](uint32_t band) {
        std::lock_guard lock(failureLock);
        if (band < failedBand || !failure) {
            failedBand = band;
            failure = std::current_exception();
        }
        next.store(bands);
    };
    const std::function<void()> work = [&] {
        try {
            auto worker = make();
            for (uint32_t band; (band = next.fetch_add(1)) < bands;) {
                try {
                    const uint32_t first = band * bandRows;
                    worker.Rows(first, std::min(rows, first + bandRows));
                } catch (...) {
                    fail(band);
                }
            }
        } catch (...) {
            fail(bands);  // a worker that could not start
        }
    };
    WorkerPool::Shared().Run(threads - 1, work);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace stratafile
