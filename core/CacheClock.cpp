/*
 * Reads the time through one atomic function pointer, so the clock can be swapped while other
 * threads are reading it.
 */
#include "core/CacheClock.h"

#include <atomic>

namespace {

CacheTimePoint SteadyNow() { return std::chrono::steady_clock::now(); }

std::atomic<CacheClockFn> g_cacheClock{&SteadyNow};

}  // namespace

CacheTimePoint CacheClockNow() { return g_cacheClock.load(std::memory_order_relaxed)(); }

void SetCacheClock(CacheClockFn fn) { g_cacheClock.store(fn ? fn : &SteadyNow, std::memory_order_relaxed); }
