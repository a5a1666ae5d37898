#pragma once
// A watcher that spins on try_lock as the audio thread does and times every
// stretch in which it found the mutex taken.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "bench/BenchTiming.h"

namespace bench {

// Times the stretches in which the mutex was found taken. Between two calls
// of Take, the longest such stretch is reported.
template <typename Mutex>
class BasicHoldWatcher {
public:
    explicit BasicHoldWatcher(Mutex& m) : mutex_(m), thread_([this] { Run(); }) {}
    ~BasicHoldWatcher() {
        stop_.store(true);
        thread_.join();
    }

    // The longest held stretch since the last call, once the watcher has
    // taken the mutex again after the caller released it.
    double TakeLongestMs() {
        const uint64_t seen = acquired_.load();
        while (acquired_.load() < seen + 2) std::this_thread::yield();
        return longestNs_.exchange(0) / 1e6;
    }

private:
    void Run() {
        bool blocked = false;
        Clock::time_point since;
        while (!stop_.load(std::memory_order_relaxed)) {
            if (mutex_.try_lock()) {
                mutex_.unlock();
                if (blocked) {
                    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count();
                    if (ns > longestNs_.load()) longestNs_.store(ns);
                    blocked = false;
                }
                acquired_.fetch_add(1);
            } else if (!blocked) {
                blocked = true;
                since = Clock::now();
            }
        }
    }

    Mutex& mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> longestNs_{0};
    std::atomic<uint64_t> acquired_{0};
    std::thread thread_;
};

using HoldWatcher = BasicHoldWatcher<std::mutex>;

}  // namespace bench
