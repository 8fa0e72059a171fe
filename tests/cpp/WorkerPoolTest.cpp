// The shared decode threads: concurrent loads share them, a caller never
// waits for helpers that did not start, and a forked child gets a pool of
// its own.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "threads/Shares.h"
#include "threads/WorkerPool.h"

using stratafile::WorkerPool;

namespace {

// Work that several threads share: they claim items until none are left.
unsigned long long SumOfClaims(unsigned helpers, unsigned items) {
    std::atomic<unsigned> next{0};
    std::atomic<unsigned long long> sum{0};
    const std::function<void()> work = [&] {
        for (unsigned i; (i = next.fetch_add(1)) < items;) sum += i;
    };
    WorkerPool::Shared().Run(helpers, work);
    return sum.load();
}

}  // namespace

TEST(WorkerPool, EveryItemOnceWhateverTheHelpers) {
    for (unsigned helpers : {0u, 1u, 3u, 15u, 300u}) {
        EXPECT_EQ(SumOfClaims(helpers, 100000), 100000ull * 99999 / 2) << helpers;
    }
}

TEST(WorkerPool, ConcurrentCallersShareThePool) {
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                if (SumOfClaims(4, 1000) != 1000ull * 999 / 2) ++wrong;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(WorkerPool, ForkedChildRunsWorkOfItsOwn) {
    EXPECT_EQ(SumOfClaims(4, 1000), 1000ull * 999 / 2);  // the pool has threads now
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(SumOfClaims(4, 1000) == 1000ull * 999 / 2 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RunByShares, EachPieceOnceOnItsShare) {
    // Weights 0 are skipped; the rest run once each, on a share that grows
    // with the weight and is never below the even split among those at once.
    const std::vector<uint64_t> weights = {10, 0, 600, 10, 300, 80};
    for (unsigned threads : {1u, 4u, 15u}) {
        std::vector<std::atomic<int>> runs(weights.size()), prepared(weights.size());
        std::vector<unsigned> shares(weights.size());
        std::vector<uint32_t> order;
        std::atomic<int> unprepared{0};
        const auto caller = std::this_thread::get_id();
        stratafile::RunByShares(
            weights, threads,
            [&](uint32_t i) {
                if (std::this_thread::get_id() != caller) ++unprepared;  // counted as a fault
                order.push_back(i);
                ++prepared[i];
            },
            [&](uint32_t i, unsigned share) {
                if (prepared[i].load() != 1) ++unprepared;
                ++runs[i];
                shares[i] = share;
            });
        for (size_t i = 0; i < weights.size(); ++i) EXPECT_EQ(runs[i].load(), weights[i] ? 1 : 0) << i;
        EXPECT_EQ(unprepared.load(), 0) << "prepared on the calling thread, before each piece runs";
        EXPECT_EQ(order, (std::vector<uint32_t>{2, 4, 5, 0, 3})) << "largest first; equal weights as given";
        const unsigned even = (threads + 4) / 5;  // ceil(threads / 5 pieces)
        for (size_t i : {0u, 2u, 3u, 4u, 5u}) {
            EXPECT_GE(shares[i], std::min(threads, even)) << i << " of " << threads;
            EXPECT_LE(shares[i], threads) << i;
        }
        EXPECT_EQ(shares[2], std::max(even, (threads * 600 + 999) / 1000)) << threads;
    }
}
