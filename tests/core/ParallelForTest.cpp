/*
 * Checks that work split over threads covers each index once, has ended before the call returns,
 * and passes failures on to the caller. ParallelFor and RunWorkers are tested for coverage and
 * exceptions, AppendInRuns for joining the text of its runs in item order whatever the weights.
 * Two tests make a thread start fail through a hook set with SetThreadStartCheck; the hook
 * outlasts the test, so both remove it again before their last checks.
 */
#include "core/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The worker count is an upper limit: 200 items over eight workers come in four calls, and ten
// items in one. Checking each index as well catches chunks that overlap or leave a gap.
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
            // The sleep keeps the other three chunks busy while the first one throws. A call that
            // returned without waiting for them would find finished below 3.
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

// Items as "i;" texts, so the joined text shows each item once and in order.
std::string ItemsText(size_t first, size_t end) {
    std::string text;
    for (size_t i = first; i < end; ++i) text += std::to_string(i) + ";";
    return text;
}

// Joined in order, the text must not depend on how the items were divided. With no items there is
// still one call, with an empty range, and weights that are all zero must still give four runs.
TEST(ParallelForTest, AppendInRunsJoinsTheRunsInOrder) {
    struct Case {
        size_t count, minPerRun;
        std::vector<size_t> weights;
    };
    std::vector<size_t> oneHeavy(5000, 1);
    oneHeavy[10] = 100000;  // one item outweighs the rest: its run holds little else
    std::vector<size_t> rising(3000);
    for (size_t i = 0; i < rising.size(); ++i) rising[i] = i;
    const Case cases[] = {{0, 1, {}}, {1, 1, {}}, {7, 1, {}}, {5000, 64, {}}, {100, 1000, {}},
                          {5000, 64, oneHeavy}, {3000, 8, rising}, {3000, 8, std::vector<size_t>(3000, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::string out = "head:";
        std::atomic<size_t> runs{0};
        std::atomic<size_t> widest{0};
        AppendInRuns(out, c.count, c.minPerRun, c.weights, [&](std::string& into, size_t first, size_t end) {
            ++runs;
            size_t seen = widest.load();
            // Raises widest to this run's size. A failed exchange reloads seen, so the loop ends
            // once this run has stored its size or another has stored one at least as large.
            while (end - first > seen && !widest.compare_exchange_weak(seen, end - first)) {
            }
            into += ItemsText(first, end);
        });
        EXPECT_EQ(out, "head:" + ItemsText(0, c.count));
        // A machine with fewer hardware threads may use fewer runs, so the count is checked only
        // from four upward.
        if (std::thread::hardware_concurrency() >= 4 && c.count >= 4 * c.minPerRun) {
            EXPECT_EQ(runs.load(), 4u);
            if (c.weights.empty()) {
                // Without weights the runs are about equal: 5000 items allow at most 1251 in one
                // run.
                EXPECT_LE(widest.load(), c.count / 4 + 1);
            }
        }
        if (c.count < c.minPerRun) {
            EXPECT_EQ(runs.load(), 1u);
        }
    }
    if (std::thread::hardware_concurrency() >= 4) {
        // By weight: the heavy item's run ends right after it.
        std::vector<std::pair<size_t, size_t>> spans;
        std::mutex mutex;
        std::string out;
        AppendInRuns(out, oneHeavy.size(), 64, oneHeavy, [&](std::string& into, size_t first, size_t end) {
            // Runs call this from several threads at once, and spans is shared between them. They
            // finish in no fixed order, hence the sort below.
            std::lock_guard<std::mutex> lock(mutex);
            spans.emplace_back(first, end);
            into += ItemsText(first, end);
        });
        std::sort(spans.begin(), spans.end());
        ASSERT_EQ(spans.size(), 4u);
        // The weights add up to 104999, so a quarter is about 26250. Items 0 to 9 weigh 10
        // together and item 10 alone passes that mark, which ends the first run at 11.
        EXPECT_EQ(spans[0].second, 11u);
        EXPECT_EQ(out, ItemsText(0, oneHeavy.size()));
    }
}

TEST(ParallelForTest, AppendInRunsWritesAloneWhereAThreadCannotStart) {
    detail::SetThreadStartCheck([](int worker) {
        if (worker == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::string out = "head:";
    std::atomic<int> wholeRuns{0};
    AppendInRuns(out, 5000, 16, {}, [&](std::string& into, size_t first, size_t end) {
        // Counts calls that cover the whole range. After the failed start one such call writes
        // everything, and text from a run that had already started must not stay in out, or items
        // would appear twice.
        if (first == 0 && end == 5000) ++wholeRuns;
        into += ItemsText(first, end);
    });
    detail::SetThreadStartCheck(nullptr);
    EXPECT_EQ(out, "head:" + ItemsText(0, 5000));
    if (std::thread::hardware_concurrency() >= 2) {
        EXPECT_EQ(wholeRuns.load(), 1);
    }
}

}  // namespace
