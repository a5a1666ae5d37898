#include "engine/EngineCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(EngineCalls, CallsFromSeveralThreadsAreAllRecorded) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 50000;
    GetEngineCallLog() = EngineCallLog{};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &go] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kCalls; ++i) {
                InvalidateEventAudio(t);
                CheckCacheIntegrity();
            }
        });
    go.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(GetEngineCallLog().staleEventAudio.size(), static_cast<size_t>(kThreads * kCalls));
    EXPECT_EQ(GetEngineCallLog().integrityChecks, kThreads * kCalls);
    GetEngineCallLog() = EngineCallLog{};
}
