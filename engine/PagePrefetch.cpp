// Asking the page cache for the pages the streamed voices play around the
// play position, nearest first.
#include <algorithm>
#include <cmath>

#include "engine/AudioMixerState.h"
#include "library/PagedSource.h"
#include "library/Resampling.h"

namespace {

constexpr int64_t kPrefetchMarginFrames = 2;

// The shared pointer keeps the source alive once the lock is released. The range includes its
// first frame but not its last bound, and a lower priority is more urgent.
struct PageAsk {
    std::shared_ptr<Paged::Source> source;
    int64_t from = 0;
    int64_t to = 0;
    double priority = 0.0;
};

// The two lists are indexed together below, so their sizes must match.
bool PlaysFromPages(const CachedAudio& v) {
    return v.streamed && (v.pagedSource || v.pagedSourceAlt) && v.segmentFrames.size() == v.streamSegments.size();
}

}  // namespace

void AudioMixerState::PrefetchAround(double before, double after) {
    const int32_t rate = sampleRate;
    if (rate <= 0 || !voicesReady.load()) return;
    const double now = static_cast<double>(playPosition.load()) / rate;
    const double windowStart = now - before;
    const double windowEnd = now + after;
    const double halfWidth = GetInterpolationTable().halfWidth;

    std::vector<PageAsk> asks;
    {
        // The lock covers only the gathering of asks; the cache is called after it is released.
        std::lock_guard<std::mutex> lock(engineMutex);
        for (const CachedAudio& v : voices) {
            if (!PlaysFromPages(v)) continue;
            if (windowStart > v.placedStart + v.duration || windowEnd < v.placedStart) continue;
            int64_t m = std::max<int64_t>(
                0, static_cast<int64_t>((windowStart - v.placedStart) * rate) - kPrefetchMarginFrames);
            int64_t r = std::min<int64_t>(
                static_cast<int64_t>((windowEnd - v.placedStart) * rate) + kPrefetchMarginFrames, v.length);
            if (r <= m) continue;
            const double t = v.ratio;
            double perSecond = rate;
            if (t != 1.0) {
                // The kernel reaches this many source frames either side of a position, and more
                // when the ratio is above 1: a half width of 16 at ratio 2 gives 32.
                const int64_t k = static_cast<int64_t>(std::ceil(std::max(t, 1.0) * halfWidth));
                m = std::max<int64_t>(0, static_cast<int64_t>(static_cast<double>(m) * t) - k + 1);
                r = std::min<int64_t>(static_cast<int64_t>(static_cast<double>(r - 1) * t) + k + 1, v.sourceFrames);
                if (r <= m) continue;
                perSecond = t * rate;
            }
            for (size_t i = 0; i < v.streamSegments.size(); ++i) {
                const int64_t at = v.segmentFrames[i];
                const int64_t offset = v.streamSegments[i].s;
                const int64_t n = v.streamSegments[i].l;
                if (at + n <= m) continue;
                // This relies on the segments lying in ascending order.
                if (at >= r) break;
                const int64_t from = std::max(m, at);
                // Seconds until the first needed frame plays, 0 once due: source frame 88200 at
                // 44100 per second in a voice placed at 10 s, with the play position at 11 s,
                // gives 1.
                const double priority = std::max(0.0, static_cast<double>(from) / perSecond + v.placedStart - now);
                const int64_t to = std::min(at + n, r);
                // Subtracting at and adding offset turns a frame of the joined segments into a
                // frame of the source.
                for (const auto& source : {v.pagedSource, v.pagedSourceAlt})
                    if (source) asks.push_back({source, from - at + offset, to - at + offset, priority});
            }
        }
    }
    Paged::PageCache& cache = GetPageCache();
    for (const PageAsk& a : asks) cache.RequestPages(a.source, a.from, a.to, a.priority);
}
