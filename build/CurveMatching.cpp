/*
 * Turns an event's weight and intensity curves into layer settings: fade lengths, a gain curve, a
 * window of accepted weights and a stretch of source file. Each function places the layer's span
 * on the event, or takes the event whole, reads the curves there and reduces the readings to a few
 * numbers. The functions share helpers but no state, and none depends on another having run. Only
 * the section choice loads more data, the file's energy bins.
 */
#include "build/CurveMatching.h"

#include <algorithm>
#include <cmath>

#include "build/BuildMeasures.h"
#include "build/Correlation.h"
#include "build/SourceRegion.h"
#include "core/EventCurves.h"
#include "library/IntensityScore.h"
#include "library/SourceEnvelope.h"

namespace {

constexpr int kFadeSamples = 48;
constexpr float kWeightSharpness = 5.0f;
constexpr float kNoMatch = 0.01f;
constexpr float kLongestFadeShare = 0.4f;
constexpr float kMinFadeIn = 0.01f;
constexpr float kMinFadeOut = 0.02f;
constexpr float kCurveStep = 1.0f / 256.0f;
constexpr int kWeightWindowSamples = 64;
constexpr int kWeightWindowRank = 9;  // tenth from each end
constexpr float kWeightWindowHalf = 0.1f;
constexpr float kShortestSearch = 0.01f;
constexpr float kBandSilence = 1e-8f;

// Gives 1 for equal weights and falls with the square of the gap: 0.5 apart gives 0.29, a full 1
// apart 0.007. Only gaps above about 0.96 fall below kNoMatch.
float Match(float layerWeight, float eventWeight) {
    const float d = layerWeight - eventWeight;
    return std::exp(-kWeightSharpness * d * d);
}

float EventIntensityAt(const SyncEvent& event, float r) { return SampleCurve256(event.intensity, r) * event.intensityScale; }

// The intensity walk reads past the last point without clamping the fraction.
float IntensityUnclamped(const SyncEvent& event, float g) {
    if (std::isnan(g) || g < 0.0f) return event.intensity[0] * event.intensityScale;
    const float t = g * static_cast<float>(kCurvePoints - 1);
    // Bounding t before the cast keeps the int conversion defined for large g, and k stops at the
    // last segment so k + 1 stays in the array. Past g = 1 the fraction exceeds 1 and the last
    // slope carries on.
    const int k = std::clamp(static_cast<int>(std::min(t, float(kCurvePoints))), 0, kCurvePoints - 2);
    return (event.intensity[k] + (event.intensity[k + 1] - event.intensity[k]) * (t - static_cast<float>(k))) *
           event.intensityScale;
}

// The share arrives already in seconds. The cap is 0.4 of the block unless the minimum is longer:
// in a 2 s block a 1.5 s fade becomes 0.8 s.
float FadeFromShare(float share, float blockLength, float minimum) {
    if (std::isnan(share) || share < minimum) return minimum;
    return std::min(std::max(minimum, kLongestFadeShare * blockLength), share);
}

}  // namespace

void WeightCurveFades(const SyncEvent& event, float eventStart, const LibraryFile& file, float layerWeight,
                      float blockStart, float blockLength, float& fadeIn, float& fadeOut) {
    const float span = std::max(kCurveMinEventDuration, event.duration);
    const float a = Clamp01((blockStart - eventStart) / span);
    const float b = Clamp01((blockStart + blockLength - eventStart) / span);
    // A block wholly outside the event clamps a and b to the same end; the floor leaves a sliver
    // to sample there.
    const float width = std::max(kCurveMinEventDuration, b - a);
    float m[kFadeSamples];
    float best = 0.0f;
    for (int i = 0; i < kFadeSamples; ++i) {
        const float r = a + (static_cast<float>(i) + 0.5f) / kFadeSamples * width;
        m[i] = Match(layerWeight, EventWeightAt(event, r));
        best = std::max(best, m[i]);
    }
    // The layer's weight is met nowhere in its span, so both ends get the longest fade, and the
    // divisions by best below never see a value near zero.
    if (best < kNoMatch) {
        fadeIn = fadeOut = kLongestFadeShare * blockLength;
        return;
    }
    const float t = EventIntensityScore(file);
    const float u = 0.35f * t + 0.15f;
    fadeIn = std::max((1.0f - m[0] / best) * blockLength * u, 0.2f * t + 0.04f);
    fadeOut = std::max((1.0f - m[kFadeSamples - 1] / best) * blockLength * u, 0.2f * t + 0.06f);
    // The minimum fades can overfill a short block: with t = 0 and 0.1 s they ask for 0.04 and
    // 0.06 s, the cap is 0.08 s, and scaling by 0.8 leaves 0.032 and 0.048 s.
    const float cap = (0.12f * t + 0.8f) * blockLength;
    if (fadeIn + fadeOut > cap) {
        const float scale = cap / (fadeIn + fadeOut);
        fadeIn *= scale;
        fadeOut *= scale;
    }
}

void IntensityCurveFades(const SyncEvent& event, float relStart, float relEnd, float threshold, float blockLength,
                         float& fadeIn, float& fadeOut) {
    const float raised = threshold + 0.4f * (1.0f - threshold);
    float rise = 0.0f;
    float fall = 0.0f;
    if (relStart < relEnd) {
        // Steps inwards and keeps the last distance still below the raised level. From 0 to 0.5,
        // with the level reached just after 25/256, rise is 0.098; a 2 s block then fades in over
        // 0.39 s. An end already at the level gets the minimum fade.
        for (float g = relStart;; g += kCurveStep) {
            if (IntensityUnclamped(event, g) >= raised) break;
            rise = g - relStart;
            if (!(g + kCurveStep < relEnd)) break;
        }
        for (float g = relEnd;; g -= kCurveStep) {
            if (IntensityUnclamped(event, g) >= raised) break;
            fall = relEnd - g;
            if (!(g - kCurveStep > relStart)) break;
        }
    }
    const float span = std::max(0.01f, relEnd - relStart);
    fadeIn = std::max(FadeFromShare(rise / span * blockLength, blockLength, kMinFadeIn), kMinFadeIn);
    fadeOut = std::max(FadeFromShare(fall / span * blockLength, blockLength, kMinFadeOut), kMinFadeOut);
}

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
        // std::clamp would pass a NaN through, so it is replaced by silence first.
        block.intGain[i] = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    }
    SmoothCurveExp(block.intGain.data(), kIntGainPoints, block.duration);
}

WeightWindow WeightWindowAround(const SyncEvent& event, float target) {
    float samples[kWeightWindowSamples];
    for (int i = 0; i < kWeightWindowSamples; ++i)
        samples[i] = EventWeightAt(event, static_cast<float>(i) / (kWeightWindowSamples - 1));
    std::sort(samples, samples + kWeightWindowSamples);
    WeightWindow window;
    window.target = target;
    // After sorting, the nine lowest and nine highest samples are ignored, so brief spikes do not
    // widen the window. With target 0.5 and ranked samples 0.3 and 0.55 the window is 0.3 to 0.6.
    // The target itself is stored unclamped.
    window.low = Clamp01(std::min(Clamp01(target - kWeightWindowHalf), samples[kWeightWindowRank]));
    window.high = Clamp01(std::max(Clamp01(target + kWeightWindowHalf),
                                   samples[kWeightWindowSamples - 1 - kWeightWindowRank]));
    return window;
}

void ChooseSectionByCurves(const SyncEvent& event, const LibraryFile& file, float targetWeight, float& start,
                           float& length) {
    length = std::min(file.duration, event.duration);
    start = 0.0f;
    float span = file.duration - length;
    if (span <= kShortestSearch) return;
    float target[kProfileBands];
    float peak = 0.0f;
    for (int i = 0; i < kProfileBands; ++i) {
        const float r = (static_cast<float>(i) + 0.5f) / kProfileBands;
        // The floor of 0.05 keeps some of the intensity's outline in bands where the event's
        // weight is far from the target.
        target[i] = EventIntensityAt(event, r) * std::max(0.05f, Match(targetWeight, EventWeightAt(event, r)));
        peak = std::max(peak, target[i]);
    }
    if (peak > kBandSilence)
        for (float& v : target) v /= peak;
    const std::vector<float> bins = LoadSourceEnergyBins(file.path, kSourceEnergyBinsPerSecond);
    if (bins.empty()) return;
    const float cap = std::min(kSourceEnvelopeMaxSeconds, file.duration);
    // For a longer file only starts within the envelope's limit are tried; if length alone exceeds
    // it, span is 0 and start stays 0.
    if (file.duration > cap) span = std::max(0.0f, cap - length);
    // Ten starts per second of slack, within 10 to 50: 3 s gives 30 starts, 20 s gives 50 starts
    // 0.41 s apart. The lower bound also keeps steps - 1 above zero.
    const int steps = std::clamp(static_cast<int>(span * 10.0f), 10, 50);
    const float step = span / static_cast<float>(steps - 1);
    float best = -1.0f;
    for (int i = 0; i < steps; ++i) {
        float profile[kProfileBands];
        EnvelopeBins(bins, cap, static_cast<float>(i) * step, length, profile, kProfileBands);
        const float score = NormalizedCrossCorrelation(profile, target, kProfileBands);
        // A strict comparison keeps the earliest of equal scores.
        if (score > best) {
            best = score;
            start = static_cast<float>(i) * step;
        }
    }
}
