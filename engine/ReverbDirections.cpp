/*
 * Mixes one mono reverb return into a speaker layout by turning its tabled direction into
 * per-speaker gains and adding the scaled samples to each output that gets a gain.
 */
#include "engine/ReverbDirections.h"

#include <algorithm>
#include <numbers>

void AddReverbReturnFromDirection(int32_t index, const float* samples, int64_t frames, SpeakerRoles roles,
                                  float scale, float* const* outputs, int32_t outputCount, std::vector<float>& gains) {
    if (index < 0 || index >= kReverbMaxExtraOutputs || !samples) return;
    constexpr float kDegrees = std::numbers::pi_v<float> / 180.0f;
    const ReverbReturnDirection& d = kReverbReturnDirectionTable[index];
    SpeakerGainsForAngle(d.azimuth * kDegrees, d.elevation * kDegrees, roles, gains);
    const int32_t reach = std::min(static_cast<int32_t>(gains.size()), outputCount);
    for (int32_t c = 0; c < reach; ++c) {
        const float g = scale * gains[static_cast<size_t>(c)];
        // Written as a negated greater-than so that a NaN gain is skipped along with tiny and
        // negative ones.
        if (!(g > kReverbReturnGainFloor) || !outputs[c]) continue;
        float* out = outputs[c];
        for (int64_t i = 0; i < frames; ++i) out[i] += g * samples[i];
    }
}
