/*
 * Ages and empties the shared audio caches. Frequent calls to the expiry are cheap, since a call
 * within kExpirePassSeconds of the last pass returns early.
 */
#include "engine/DecodedAudioCaches.h"

#include <mutex>
#include <optional>

#include "core/CacheClock.h"
#include "engine/RenderCache.h"
#include "engine/ScatterAudioCache.h"
#include "library/SourceAudioCaches.h"

void ExpireAudioCaches() {
    static std::mutex mutex;
    static std::optional<CacheTimePoint> lastPass;
    const CacheTimePoint now = CacheClockNow();
    {
        // The lock covers only the time stamp, not the expiry work. Stamping first makes a second
        // caller return while the first is still expiring.
        std::lock_guard<std::mutex> lock(mutex);
        if (lastPass && std::chrono::duration<double>(now - *lastPass).count() < kExpirePassSeconds) return;
        lastPass = now;
    }
    GetSourceAudioCache().ExpireIdle(kAudioCacheIdleSeconds);
    GetNativeAudioCache().ExpireIdle(kAudioCacheIdleSeconds);
    GetRenderCache().ExpireIdle(now, kRenderCacheIdleSeconds);
    GetScatterAudioCache().ExpireIdle(now, kScatterIdleSeconds);
}

void ClearNativeSourceCache() { GetSourceAudioCache().Clear(); }
void ClearNativeRateCache() { GetNativeAudioCache().Clear(); }
void ClearSpanCache() {}
void ClearScatterAudioCaches() { GetScatterAudioCache().Clear(); }
