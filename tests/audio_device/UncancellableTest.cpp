// A callback body run uncancellable is never cut by libjack's asynchronous
// cancel: the cancel waits for the body's end and then takes effect at once.
#include <gtest/gtest.h>

#include "audio_device/Uncancellable.h"

#include <atomic>
#include <chrono>

#include <pthread.h>

namespace {

struct CancelProbe {
    std::atomic<bool> entered{false};
    std::atomic<bool> cancelSent{false};
    std::atomic<bool> bodyFinished{false};
    std::atomic<bool> ranPastGuard{false};
};

// Spins (no cancellation point) until the cancel was sent and then a while
// longer, so an asynchronous cancel has every chance to land inside.
void SpinThroughCancel(CancelProbe& probe) {
    probe.entered = true;
    while (!probe.cancelSent.load()) {
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until) {
    }
}

void* CancelledCallbackThread(void* arg) {
    auto& probe = *static_cast<CancelProbe*>(arg);
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    rt::audio::RunUncancellable([&] {
        SpinThroughCancel(probe);
        probe.bodyFinished = true;
    });
    probe.ranPastGuard = true;
    return nullptr;
}

TEST(UncancellableTest, AsynchronousCancelWaitsForTheBodyAndThenEndsTheThread) {
    CancelProbe probe;
    pthread_t thread{};
    ASSERT_EQ(pthread_create(&thread, nullptr, &CancelledCallbackThread, &probe), 0);
    while (!probe.entered.load()) {
    }
    ASSERT_EQ(pthread_cancel(thread), 0);
    probe.cancelSent = true;
    // The status a cancel acted on at the re-enable leaves differs among C
    // libraries; the thread's progress tells.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_TRUE(probe.bodyFinished) << "the cancel cut the body";
    EXPECT_FALSE(probe.ranPastGuard) << "the thread went on past a pending cancel";
}

TEST(UncancellableTest, CancelStateIsRestoredAfterTheBody) {
    int before = -1;
    ASSERT_EQ(pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &before), 0);
    int inside = -1;
    rt::audio::RunUncancellable([&] { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &inside); });
    int after = -1;
    pthread_setcancelstate(before, &after);
    EXPECT_EQ(inside, PTHREAD_CANCEL_DISABLE);
    EXPECT_EQ(after, PTHREAD_CANCEL_ENABLE);
}

}  // namespace
