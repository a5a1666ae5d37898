// A voice's source segments, seam markers and waveform overviews.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/CachedAudio.h"

namespace {
std::atomic<int32_t> g_overviewSerial{0};
}  // namespace

void CachedAudio::AddSourceSegment(int32_t start, int32_t length, int32_t crossfade) {
    segments.push_back({start, length, crossfade});
    segmentCount = static_cast<int32_t>(segments.size());
}

void CachedAudio::AddGainPoint(float position, float width) {
    gainPointTimes.push_back(position);
    gainPointValues.push_back(width);
    gainPointCount = static_cast<int32_t>(gainPointTimes.size());
}

void CachedAudio::BuildOverview() {
    overviewPeak.resize(kOverviewColumns, 0.0f);
    overviewRms.resize(kOverviewColumns, 0.0f);
    const int32_t serial = g_overviewSerial.fetch_add(1) + 1;
    // Published last, so a reader that sees the serial sees finished arrays.
    auto publish = [&] { std::atomic_ref<int32_t>(overviewSerial).store(serial, std::memory_order_release); };
    if (length < 1 || samplesLeft.size() < static_cast<size_t>(length)) {
        publish();
        return;
    }
    const float step = static_cast<float>(length) * (1.0f / kOverviewColumns);
    for (int i = 0; i < kOverviewColumns; ++i) {
        const int64_t from = static_cast<int64_t>(step * static_cast<float>(i));
        const int64_t to = std::min<int64_t>(length, static_cast<int64_t>(step * static_cast<float>(i + 1)));
        float peak = 0.0f;
        double sumSquares = 0.0;
        for (int64_t f = from; f < to; ++f) {
            float v = std::fabs(samplesLeft[f]);
            if (stereo && static_cast<size_t>(f) < samplesRight.size()) v = std::max(v, std::fabs(samplesRight[f]));
            peak = std::max(peak, v);
            sumSquares += static_cast<double>(v) * v;
        }
        overviewPeak[i] = peak;
        overviewRms[i] = to > from ? static_cast<float>(std::sqrt(sumSquares / static_cast<double>(to - from))) : 0.0f;
    }
    publish();
}
