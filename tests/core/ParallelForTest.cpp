#include "core/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

TEST(ParallelForTest, ChunksCoverTheRangeOnce) {
    struct Case {
        int count, workers, chunks;
    };
    for (const Case& c : {Case{200, 8, 4}, Case{10, 8, 1}, Case{1000, 3, 3}, Case{64, 2, 2}}) {
        std::vector<std::atomic<int>> hits(c.count);
        std::atomic<int> calls{0};
        ParallelFor(c.count, c.workers, [&](int first, int end) {
            ++calls;
            for (int i = first; i < end; ++i) ++hits[i];
        });
        EXPECT_EQ(calls.load(), c.chunks) << c.count << " over " << c.workers;
        for (int i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
    }
    int calls = 0;
    ParallelFor(0, 4, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, 0);
    std::atomic<int> covered{0};  // no worker count: one per hardware thread
    ParallelFor(100, 0, [&](int first, int end) { covered += end - first; });
    EXPECT_EQ(covered.load(), 100);
}

TEST(ParallelForTest, AChunksExceptionReachesTheCallerAfterEveryChunkEnded) {
    std::atomic<int> finished{0};
    auto run = [&] {
        ParallelFor(256, 4, [&](int first, int) {
            if (first == 0) throw std::runtime_error("chunk failed");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ++finished;
        });
    };
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(finished.load(), 3);
}

TEST(ParallelForTest, AThreadThatCannotStartFailsTheCallAfterTheOthersJoined) {
    detail::SetThreadStartCheck([](int worker) {
        if (worker == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::atomic<int> ran{0};
    EXPECT_THROW(RunWorkers(4, [&](int) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                     ++ran;
                 }),
                 std::system_error);
    detail::SetThreadStartCheck(nullptr);
    EXPECT_EQ(ran.load(), 2);  // the one started before the failure and the caller's own
}

}  // namespace
