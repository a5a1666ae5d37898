#pragma once
// Puts a hand-driven clock in place of the cache clock for one test. The time
// only moves forward across tests (each starts an hour after the last), so
// once-every-few-seconds gates kept in statics never see it go back.
#include <chrono>

#include "core/CacheClock.h"

namespace cacheclock {

inline CacheTimePoint& FakeTime() {
    static CacheTimePoint time = std::chrono::steady_clock::now() + std::chrono::hours(24);
    return time;
}

inline CacheTimePoint FakeNow() { return FakeTime(); }

struct FakeCacheClock {
    FakeCacheClock() {
        FakeTime() += std::chrono::hours(1);
        SetCacheClock(&FakeNow);
    }
    ~FakeCacheClock() { SetCacheClock(nullptr); }
    FakeCacheClock(const FakeCacheClock&) = delete;
    FakeCacheClock& operator=(const FakeCacheClock&) = delete;

    CacheTimePoint Now() const { return FakeTime(); }
    void Advance(double seconds) {
        FakeTime() += std::chrono::duration_cast<CacheTimePoint::duration>(std::chrono::duration<double>(seconds));
    }
};

}  // namespace cacheclock
