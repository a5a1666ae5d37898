/*
 * Answers three separate questions for the interface: whether an event uses a file, which dots a
 * Scatter voice shows, and where a fader stands for a level. The parts share no state and keep
 * none between calls. DrawScatterVoiceDots picks one of two drawing paths by the record's live
 * flag; the live one asks ScatterHitVisibility about each candidate particle. A fader caller
 * builds a FaderScale with MixerFaderScale and passes it to FaderPositionForDb.
 */
#include "ui/events/MixerHelpers.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "ui/AppState.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
constexpr int kDotSegments = 7;
constexpr float kDimmedDotAlpha = 150.0f;
constexpr float kDotAlpha = 230.0f;
constexpr float kMaxDotRadius = 4.5f;
constexpr float kMinDotRadius = 0.8f;
constexpr float kParticleAlpha = 130.0f;
constexpr float kMaxParticleRadius = 3.5f;
constexpr float kLeastVisible = 0.01f;
// Particles bounce between 0.2 and 9.8 units: a fold of a 19.2-unit path.
constexpr float kBounceInset = 0.2f;
constexpr float kBounceSpan = 9.6f;
constexpr float kAfterEndFade = 0.35f;  // s
constexpr float kGateWidth = 0.06f;
constexpr float kEdgeRamp = 4.0f;       // per second: a quarter second at each end
constexpr float kSilentGain = 0.001f;
constexpr float kMixerUnity = 0.8f;
constexpr float kUnityHeadroomDb = 0.5f;
constexpr float kMixerBottomDb = -60.0f;

bool LayerUsesFile(const ResultBlock& layer, const std::string& path) {
    if (layer.filepath == path || layer.alloyMid.filepath == path || layer.alloyHigh.filepath == path ||
        layer.alloyEnv.filepath == path)
        return true;
    return std::any_of(layer.scatterSources.begin(), layer.scatterSources.end(),
                       [&](const ScatterSource& s) { return s.filepath == path; });
}

// The density curve at a normalised position, linear between its points.
float DensityAt(const std::vector<float>& curve, float position) {
    if (curve.empty()) return 1.0f;
    if (curve.size() == 1) return curve[0];
    const float x = std::clamp(position, 0.0f, 1.0f) * static_cast<float>(curve.size() - 1);
    // Capping i at size - 2 keeps i + 1 valid at position 1. With 5 points, 0.6 gives x = 2.4, so
    // i = 2 and f = 0.4.
    const size_t i = std::min(static_cast<size_t>(x), curve.size() - 2);
    const float f = x - static_cast<float>(i);
    return curve[i] + (curve[i + 1] - curve[i]) * f;
}

int DrawStaticDots(const ScatterDotPlot& plot, const ScatterDisplayRecord& record) {
    int drawn = 0;
    for (const ScatterStaticDot& dot : record.dots) {
        // a falls from 1 at size 1.5 or less to 0.5 at size 7.5, where the radius shrinks to 0.775
        // and the alpha to 0.7 of their full values.
        const float a = 1.0f / (std::max(dot.size - 1.5f, 0.0f) / 6.0f + 1.0f);
        const float radius = std::max(
            std::min(std::pow(dot.amplitude, 0.33f) * plot.sizeFactor, kMaxDotRadius) * (0.45f * a + 0.55f),
            kMinDotRadius);
        const float progress = dot.total > 0.0f ? std::min(dot.elapsed / dot.total, 1.0f) : 1.0f;
        const int alpha =
            static_cast<int>((dot.dimmed ? kDimmedDotAlpha : kDotAlpha) * (0.6f * a + 0.4f) * progress * plot.alpha);
        if (alpha == 0) continue;
        plot.drawList->AddCircleFilled(
            ImVec2(plot.left + dot.time * plot.xScale, plot.baseline - dot.level * plot.yScale), radius,
            ColorWithAlpha(plot.color, alpha), kDotSegments);
        ++drawn;
    }
    return drawn;
}

int DrawParticles(const ScatterDotPlot& plot, const ScatterDisplayRecord& record) {
    const float t = record.time;
    // Both the binary search and the stop at start > t need the particles sorted by start. One
    // that started before the window is left out even if it is still alive.
    const auto first = std::lower_bound(record.particles.begin(), record.particles.end(), t - record.window,
                                        [](const ScatterParticle& p, float s) { return p.start < s; });
    int drawn = 0;
    for (auto it = first; it != record.particles.end() && it->start <= t && drawn < kMaxScatterParticles; ++it) {
        const ScatterParticle& p = *it;
        const float v = ScatterHitVisibility(record, p, t);
        if (v <= kLeastVisible) continue;
        const float d = t - p.start;
        float c = std::fmod(std::sin(d * p.xWobbleRate + p.xWobblePhase) * p.xWobbleAmplitude + d * p.xSpeed +
                                p.xOrigin - kBounceInset,
                            2.0f * kBounceSpan);
        // fmod keeps the sign of its input, so a leftward drift needs one period added before the
        // fold. An unfolded position of 12.2 gives c = 12.0, then 19.2 - 12.0 + 0.2 = 7.4, as far
        // back from the wall at 9.8 as it had gone past it.
        if (c < 0.0f) c += 2.0f * kBounceSpan;
        c = (c <= kBounceSpan ? c : 2.0f * kBounceSpan - c) + kBounceInset;
        const float y = std::max(std::sin(d * p.yWobbleRate + p.yWobblePhase) * p.yWobbleAmplitude + p.yOrigin, 0.0f);
        const float radius = std::min(std::pow(p.size, 0.33f) * 1.2f, kMaxParticleRadius) + 0.6f;
        plot.drawList->AddCircleFilled(ImVec2(plot.left + c * plot.xScale, plot.baseline - y * plot.yScale), radius,
                                       ColorWithAlpha(plot.color, static_cast<int>(kParticleAlpha * v)), kDotSegments);
        ++drawn;
    }
    return drawn;
}
}  // namespace

bool EventUsesFile(ProjectContext& ctx, int eventIndex, const std::string& path) {
    const ProjectModel& model = ctx.model;
    // try_to_lock keeps the interface from waiting on a build; the lock stays held through the
    // search because the paths are compared in place.
    std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    return std::any_of(model.blocks.begin(), model.blocks.end(), [&](const ResultBlock& layer) {
        return layer.eventIdx == eventIndex && LayerUsesFile(layer, path);
    });
}

float ScatterHitVisibility(const ScatterDisplayRecord& record, const ScatterParticle& p, float t) {
    if (t < p.start || t > p.end || !(record.densityPeak > 0.0f)) return 0.0f;
    const float d = std::max(record.duration, 0.01f);
    const float level = t <= d ? DensityAt(record.density, t / d) / record.densityPeak
                               : DensityAt(record.density, 1.0f) / record.densityPeak *
                                     std::max(1.0f - (t - d) / kAfterEndFade, 0.0f);
    // With threshold 0.5, a level of 0.53 gives a gate of 0.5; 0.1 s after the start the ramp is
    // 0.4, so the result is 0.2.
    const float gate = std::min((level - p.threshold) / kGateWidth, 1.0f);
    const float ramp = std::min(kEdgeRamp * std::min(p.end - t, t - p.start), 1.0f);
    return std::max(ramp * std::max(gate, 0.0f), 0.0f);
}

int DrawScatterVoiceDots(const ScatterDotPlot& plot, const ScatterDisplayRecord& record) {
    if (!record.enabled || !plot.drawList) return 0;
    return record.live ? DrawParticles(plot, record) : DrawStaticDots(plot, record);
}

float FaderPositionForDb(const FaderScale& scale, float db) {
    // With topDb 6 and unity at 0.8, +3 dB gives 0.8 + 0.5 * 0.2 = 0.9. Without headroom, levels
    // above 0 dB go on to the clamp below and stop at unity.
    if (db >= 0.0f && scale.topDb > kUnityHeadroomDb)
        return scale.unityPosition + std::clamp(db / scale.topDb, 0.0f, 1.0f) * scale.aboveUnity;
    // With a floor of -60 dB and unity at 0.8, -30 dB gives 0.5 * 0.8 = 0.4.
    const float position = (1.0f - db / scale.bottomDb) * scale.unityPosition;
    if (std::isnan(position)) return 0.0f;
    return std::clamp(position, 0.0f, std::max(scale.unityPosition, 0.0f));
}

FaderScale MixerFaderScale(float maxGain) {
    FaderScale scale;
    // A maxGain of 2 is about 6 dB and puts unity at 0.8; a maxGain of 1 leaves no headroom, so
    // unity sits at the top.
    scale.topDb = maxGain > kSilentGain ? 20.0f * std::log10(maxGain) : 0.0f;
    scale.unityPosition = scale.topDb > kUnityHeadroomDb ? kMixerUnity : 1.0f;
    scale.aboveUnity = 1.0f - scale.unityPosition;
    scale.bottomDb = kMixerBottomDb;
    return scale;
}
