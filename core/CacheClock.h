#pragma once
// The steady clock the in-memory audio caches stamp their uses with and
// their idle expiry reads. Tests put a fake clock in its place to age
// entries without waiting.
#include <chrono>

using CacheTimePoint = std::chrono::steady_clock::time_point;
using CacheClockFn = CacheTimePoint (*)();

CacheTimePoint CacheClockNow();
// Replaces the clock; null restores std::chrono::steady_clock.
void SetCacheClock(CacheClockFn fn);
