#include "build/CurveMatching.h"

#include <algorithm>
#include <cmath>

#include "core/EventCurves.h"

void ApplyIntensityCurveToBlock(const SyncEvent& event, ResultBlock& block) {
    block.hasIntGain = true;
    const float eventStart = event.time - event.syncOffset;
    const float span = std::max(kCurveMinEventDuration, event.duration);
    for (int i = 0; i < kIntGainPoints; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(kIntGainPoints - 1);
        float position = (t * block.duration + block.startTime - eventStart) / span;
        int k = 0;
        float frac = 0.0f;
        if (position >= 0.0f) {  // NaN and negative positions read the first point as it is
            float x = std::min(position, 1.0f) * static_cast<float>(kCurvePoints - 1);
            k = std::clamp(static_cast<int>(x), 0, kCurvePoints - 2);
            frac = x - static_cast<float>(k);
        }
        auto read = [k, frac](const EventCurve& curve) { return curve[k] + (curve[k + 1] - curve[k]) * frac; };
        float value = read(event.intensity) * event.intensityScale;
        if (event.hasTraceGain) value *= read(event.traceGain);
        block.intGain[i] = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    }
    SmoothCurveExp(block.intGain.data(), kIntGainPoints, block.duration);
}
