#include "engine/DecodedAudioCaches.h"

#include <mutex>
#include <optional>

#include "engine/RenderCache.h"
#include "engine/ScatterAudioCache.h"
#include "library/SourceAudioCaches.h"

namespace detail {

void ExpireAudioCachesAt(std::chrono::steady_clock::time_point now) {
    static std::mutex mutex;
    static std::optional<std::chrono::steady_clock::time_point> lastPass;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (lastPass && std::chrono::duration<double>(now - *lastPass).count() < kExpirePassSeconds) return;
        lastPass = now;
    }
    GetSourceAudioCache().ExpireIdle(kAudioCacheIdleSeconds);
    GetNativeAudioCache().ExpireIdle(kAudioCacheIdleSeconds);
    GetRenderCache().ExpireIdle(now, kRenderCacheIdleSeconds);
    GetScatterAudioCache().ExpireIdle(now, kAudioCacheIdleSeconds);
}

}  // namespace detail

void ExpireAudioCaches() { detail::ExpireAudioCachesAt(std::chrono::steady_clock::now()); }

void DropStreamLoaderWork(AudioMixerState&) {}
void ClearNativeSourceCache() { GetSourceAudioCache().Clear(); }
void ClearNativeRateCache() { GetNativeAudioCache().Clear(); }
void ClearSpanCache() {}
void ClearScatterAudioCaches() { GetScatterAudioCache().Clear(); }
