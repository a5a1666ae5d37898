/*
 * Turns measured frames into the signals and thresholds that event detection works from.
 * AnalyzeTrace trims the frames to those finished, has DeriveSignals fill impact, flow and
 * composite, finds the shots, sets two thresholds per frame and then runs detection and ranking.
 * The order matters: the thresholds read the composite and stay within shots, and detection comes
 * after both. FindTraceShots depends on histogramDiff alone, so the ranking can call it again on
 * the same frames.
 */
#include "conform/trace/TraceSignals.h"

#include <algorithm>
#include <cmath>

#include "conform/trace/TraceEvents.h"
#include "conform/trace/TraceRanking.h"
#include "core/Clamp.h"

namespace {

constexpr int32_t kMinTraceFrames = 5;
constexpr float kMinNormaliser = 0.001f;
constexpr float kFlowWindowSec = 0.25f;
constexpr float kMinLearnedMean = 0.001f;
constexpr float kMinCutDiff = 0.25f;
constexpr float kCutMads = 5.0f;
constexpr float kMadToSigma = 1.4826f;
constexpr int32_t kCutSpacing = 2;         // a cut must lie more than this many frames after the last
constexpr int32_t kMinWindowFrames = 5;
constexpr int32_t kMinHalfWidth = 2;
constexpr float kThresholdSigmas = 1.2f, kThresholdFloor = 0.006f;
constexpr float kAccentSigmas = 1.6f, kAccentFloor = 0.012f;
constexpr float kMinMaxComposite = 0.001f;

// The element at n / 2 of values in ascending order (values is reordered).
float UpperMedian(std::vector<float>& values) {
    // values must not be empty, or there is no element to return. Four values give the third
    // smallest, not the mean of the middle two.
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// Median and median absolute deviation of values (values is reordered).
void MedianAndMad(std::vector<float>& values, float& median, float& mad) {
    // The median is taken before the values are overwritten with their distances from it: 1, 2, 3,
    // 4, 100 give median 3 and deviation 1, so one outlier hardly moves either.
    median = UpperMedian(values);
    for (float& v : values) v = std::fabs(v - median);
    mad = UpperMedian(values);
}

// Impact, flow and the composite of every frame.
void DeriveSignals(std::vector<TraceFrame>& frames, float fps, const TraceModelPrefs& model) {
    const auto n = static_cast<int32_t>(frames.size());
    float maxMotion = 0.0f, maxPeak = 0.0f;
    for (const TraceFrame& f : frames) {
        maxMotion = std::max(maxMotion, f.motion);
        maxPeak = std::max(maxPeak, f.localMotionPeak);
    }
    // A nearly still picture keeps its raw values, so noise is not blown up to full motion.
    const float invM = maxMotion > kMinNormaliser ? 1.0f / maxMotion : 1.0f;
    const float invP = maxPeak > kMinNormaliser ? 1.0f / maxPeak : 1.0f;
    std::vector<float> m(frames.size());
    for (int32_t i = 0; i < n; ++i) m[i] = invM * frames[i].motion;

    for (int32_t i = 0; i < n; ++i) {
        TraceFrame& f = frames[i];
        // How far motion stands above the mean of its neighbours: 0.2, 0.9, 0.4 give 0.6. The
        // first and last frames lack a neighbour and get 0.
        const float burst = i > 0 && i < n - 1 ? std::max(0.0f, m[i] - 0.5f * (m[i - 1] + m[i + 1])) : 0.0f;
        const float B = 2.0f * burst, D = 3.0f * std::fabs(f.brightnessDelta), H = 2.0f * f.histogramDiff;
        // The strongest cue leads and pairs that agree add to it: burst 0.2 (B 0.4), D 0.3 and H
        // 0.2 give 0.4 + 0.5 * 0.16 = 0.48.
        f.impact = Clamp01(std::max({B, D, H}) + 0.5f * (H * burst + D * burst + H * D));
    }
    const int32_t F = std::max(1, static_cast<int32_t>(kFlowWindowSec * fps));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t lo = std::max(0, i - F), hi = std::min(n - 1, i + F);
        float sum = 0.0f;
        for (int32_t j = lo; j <= hi; ++j) sum += m[j];
        frames[i].flow = sum / static_cast<float>(hi - lo + 1);
    }

    std::vector<float> c(frames.size());
    if (model.valid) {
        double total = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            const TraceFrame& f = frames[i];
            c[i] = model.w[0] * f.impact + model.w[1] * f.flow + model.w[2] * std::fabs(f.brightnessDelta) +
                   model.w[3] * f.histogramDiff + model.w[4] * m[i];
            total += c[i];
        }
        const double mean = total / n;
        // Brings the mean to the model's: 0.3 against a default of 0.12 multiplies by 0.4. Skipped
        // when either is near zero, where the ratio would be wild.
        if (model.defaultCompositeMean > kMinLearnedMean && mean > kMinLearnedMean) {
            const auto scale = static_cast<float>(model.defaultCompositeMean / mean);
            for (float& v : c) v *= scale;
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            const TraceFrame& f = frames[i];
            // Change concentrated in part of the picture counts more than change all over it.
            const float g = 0.3f + 0.7f * f.foregroundMass;
            // The five weights add up to 1. Impact and histogram difference are not scaled by g,
            // so a change of the whole frame, such as a cut, keeps its full effect there.
            c[i] = 0.26f * g * f.flow + 0.32f * f.impact + 0.14f * f.histogramDiff + 0.13f * g * m[i] +
                   0.15f * g * invP * f.localMotionPeak;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t lo = std::max(0, i - 1), hi = std::min(n - 1, i + 1);
        float sum = 0.0f;
        for (int32_t j = lo; j <= hi; ++j) sum += c[j];
        frames[i].composite = sum / static_cast<float>(hi - lo + 1);
    }
}

}  // namespace

TraceShots FindTraceShots(const std::vector<TraceFrame>& frames) {
    const auto n = static_cast<int32_t>(frames.size());
    TraceShots shots;
    shots.cuts.push_back(0);
    if (n > 0) {
        std::vector<float> h(frames.size());
        for (int32_t i = 0; i < n; ++i) h[i] = frames[i].histogramDiff;
        std::vector<float> work = h;
        float median = 0.0f, mad = 0.0f;
        MedianAndMad(work, median, mad);
        // Median 0.05 and deviation 0.04 give 0.05 + 5 * 1.4826 * 0.04 = 0.35; a calm picture
        // falls back to 0.25.
        const float threshold = std::max(kMinCutDiff, median + kCutMads * kMadToSigma * mad);
        for (int32_t i = 1; i < n - 1; ++i) {
            // On a plateau the last frame wins, through >= to the left and > to the right. The 0
            // already in the list keeps the first cut at frame 3 or later.
            if (h[i] > threshold && h[i] >= h[i - 1] && h[i] > h[i + 1] && shots.cuts.back() < i - kCutSpacing)
                shots.cuts.push_back(i);
        }
    }
    // The closing n lets shots be read as pairs: cuts 0, 40, 100 put frame 60 in the shot 40 ..
    // 99, end included.
    shots.cuts.push_back(n);
    shots.shotStart.assign(frames.size(), 0);
    shots.shotEnd.assign(frames.size(), 0);
    for (size_t k = 0; k + 1 < shots.cuts.size(); ++k) {
        for (int32_t j = shots.cuts[k]; j < shots.cuts[k + 1]; ++j) {
            shots.shotStart[j] = shots.cuts[k];
            shots.shotEnd[j] = shots.cuts[k + 1] - 1;
        }
    }
    return shots;
}

int32_t TraceThresholdHalfWidth(float adaptiveWindowSec, float fps) {
    const double frames = static_cast<double>(adaptiveWindowSec) * fps;
    // A wild setting keeps a window the picture can hold.
    const auto window = std::isfinite(frames) ? static_cast<int32_t>(std::clamp(frames, 0.0, 1.0e9)) : 0;
    // 2 s at 24 fps is 48 frames, so 24 either side; a very short or non-finite setting gives 2.
    return std::max(kMinHalfWidth, std::max(kMinWindowFrames, window) / 2);
}

std::vector<float> TraceThresholds(const std::vector<TraceFrame>& frames, const TraceShots& shots, int32_t halfWidth,
                                   float k, float minimum) {
    const auto n = static_cast<int32_t>(frames.size());
    std::vector<float> out(frames.size(), kSmallWindowThreshold);
    std::vector<float> window;
    for (int32_t i = 0; i < n; ++i) {
        // The window stops at the shot's edges, so a busy neighbouring shot does not raise the bar
        // here.
        const int32_t lo = std::max(shots.shotStart[i], i - halfWidth);
        const int32_t hi = std::min(shots.shotEnd[i], i + halfWidth);
        if (hi - lo + 1 < 3) continue;
        window.clear();
        for (int32_t j = lo; j <= hi; ++j) window.push_back(frames[j].composite);
        float median = 0.0f, mad = 0.0f;
        MedianAndMad(window, median, mad);
        out[i] = std::max(minimum, median + k * kMadToSigma * mad);
    }
    return out;
}

void AnalyzeTrace(PictureTraceAnalysis& analysis, const TraceParams& params, const TraceModelPrefs& model) {
    analysis.suggestions.clear();
    // A relaxed load does not order the frame writes, so they must already be visible to this
    // thread by other means.
    const int32_t done = analysis.framesDone.value.load(std::memory_order_relaxed);
    const auto n = static_cast<int32_t>(std::clamp<size_t>(static_cast<size_t>(std::max(0, done)), 0,
                                                            analysis.frames.size()));
    analysis.frames.resize(static_cast<size_t>(n));
    // Too short to analyse: there are no suggestions, yet present is set so the result counts as
    // complete.
    if (n < kMinTraceFrames) {
        analysis.numFrames = n;
        analysis.present = true;
        return;
    }
    std::vector<TraceFrame>& frames = analysis.frames;
    DeriveSignals(frames, analysis.fps, model);

    const TraceShots shots = FindTraceShots(frames);
    const int32_t halfWidth = TraceThresholdHalfWidth(params.adaptiveWindowSec, analysis.fps);
    const std::vector<float> adaptive = TraceThresholds(frames, shots, halfWidth, kThresholdSigmas, kThresholdFloor);
    const std::vector<float> accent = TraceThresholds(frames, shots, halfWidth, kAccentSigmas, kAccentFloor);
    float maxComposite = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        frames[i].adaptiveThr = adaptive[i];
        frames[i].accentThr = accent[i];
        maxComposite = std::max(maxComposite, frames[i].composite);
    }

    DetectTraceEvents(analysis, params, model, shots, halfWidth);
    // A nearly flat picture reports 1 instead of a value close to zero.
    analysis.maxCompositeEnergy = maxComposite < kMinMaxComposite ? 1.0f : maxComposite;
    RankTraceEvents(analysis);
    analysis.numFrames = n;
    analysis.present = true;
}
