#pragma once
// Times the longest stretch a mutex was found taken, by a watcher that
// try-locks it the way the audio thread does, across one call. Tests compare
// that stretch with the whole call: work that grows with the audio shows as
// a hold close to the call itself.
#include <chrono>
#include <functional>

#include "bench/HoldWatcher.h"

namespace lockprobe {

struct Hold {
    double longestHeldMs = 0.0;
    double callMs = 0.0;
};

template <typename Mutex>
Hold Measure(Mutex& m, const std::function<void()>& call) {
    bench::BasicHoldWatcher<Mutex> watcher(m);
    watcher.TakeLongestMs();
    const auto a = bench::Clock::now();
    call();
    const auto b = bench::Clock::now();
    Hold h;
    h.longestHeldMs = watcher.TakeLongestMs();
    h.callMs = std::chrono::duration<double, std::milli>(b - a).count();
    return h;
}

}  // namespace lockprobe
