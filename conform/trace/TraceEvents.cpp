/*
 * Finds events in the composite activity curve of the measured frames, in repeated passes. A pass
 * turns sharp peaks and then broad swells into suggestions, thins those that crowd each other, and
 * damps the signal around the survivors so that the next pass can find weaker activity. The
 * frames' composite and adaptiveThr fields serve as the working signal during later passes and get
 * their first values back at the end. Curves sampled for events of a later pass therefore show the
 * damped signal.
 */
#include "conform/trace/TraceEvents.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/Clamp.h"

namespace {

// Below this the picture counts as still, and 1 stands in for the maximum, so the stop test ends
// the search after the first pass.
constexpr float kMinBaseMax = 1e-6f;
constexpr float kPassStopFraction = 0.06f;       // of the first pass's largest composite
constexpr float kDampedSigmas = 1.35f;
constexpr float kDampedThresholdFloor = 0.006f;
constexpr float kCandidateFloorFraction = 0.02f;
constexpr float kMinCandidateFloor = 1e-4f;
constexpr float kPeakFloorFraction = 0.006f;
constexpr float kForegroundEase = 0.35f;
constexpr int32_t kDipReach = 3;                 // frames either side a dip is looked for
constexpr float kDipFraction = 0.08f;
constexpr float kShortWidthFirst = 0.5f, kShortWidthLater = 0.3f;
constexpr int32_t kImpactReach = 2;
constexpr float kMinRefineImpact = 0.05f;
constexpr float kRefineFlat = 1e-6f;
constexpr float kMinProminenceMax = 0.001f;
constexpr float kLengthLevel = 0.15f;            // of the prominence above the peak's base
constexpr float kLaterLengthScale = 0.7f;
constexpr int32_t kSlowReach = 5;
constexpr float kSlowTolerance = 0.0005f;
constexpr float kSlowWindowSec = 0.75f;
constexpr int32_t kMinSlowHalfWindow = 3;
constexpr float kMinDampRadius = 0.3f;
constexpr float kDampRadiusScale = 0.6f;
constexpr float kDampDepth = 0.9f, kDampFalloff = 4.5f;
constexpr float kFlatCurve = 0.001f;

struct PeakCandidate {
    int32_t frame = 0;
    float value = 0.0f;
    float prominence = 0.0f;
    float width = 0.0f;  // seconds
};

// Extends from frame i while the neighbouring value stays above level; the span in frames.
int32_t SpanAbove(const std::vector<float>& s, int32_t i, float level) {
    const auto n = static_cast<int32_t>(s.size());
    int32_t left = i, right = i;
    while (left > 0 && s[left - 1] > level) --left;
    while (right < n - 1 && s[right + 1] > level) ++right;
    // Counts steps between frames, not frames: a peak with both neighbours at or below level spans
    // 0, and three frames above it span 2.
    return right - left;
}

// Prominence of the peak at i over the lower of its two bases, and its width at half that height.
PeakCandidate Measure(const std::vector<float>& s, int32_t i, float dt) {
    const auto n = static_cast<int32_t>(s.size());
    PeakCandidate c;
    c.frame = i;
    c.value = s[i];
    float leftMin = c.value, rightMin = c.value;
    // The walk goes through equal values and stops at a higher one or at the end of the list. In
    // 0.1, 0.6, 0.3, 0.9 the peak 0.6 has bases 0.1 and 0.3, so its prominence is 0.3 and its
    // width is taken at 0.45.
    for (int32_t j = i - 1; j >= 0 && s[j] <= c.value; --j) leftMin = std::min(leftMin, s[j]);
    for (int32_t j = i + 1; j < n && s[j] <= c.value; ++j) rightMin = std::min(rightMin, s[j]);
    c.prominence = c.value - std::max(leftMin, rightMin);
    c.width = static_cast<float>(SpanAbove(s, i, c.value - 0.5f * c.prominence)) * dt;
    return c;
}

// Most prominent first; each keeps the later ones too close to it out.
std::vector<PeakCandidate> Suppress(std::vector<PeakCandidate> all, const std::vector<TraceFrame>& frames, float dt,
                                bool byFrames, float minSeconds, float widthShare) {
    // Equal prominences (the flat top of a smoothed flash) go to the frame where the picture changes most.
    std::stable_sort(all.begin(), all.end(), [&frames](const PeakCandidate& a, const PeakCandidate& b) {
        if (a.prominence != b.prominence) return a.prominence > b.prominence;
        return frames[a.frame].composite > frames[b.frame].composite;
    });
    std::vector<bool> out(all.size(), false);
    for (size_t a = 0; a < all.size(); ++a) {
        // A candidate already out removes no others. With a 0.3 s limit and peaks at 1.0, 1.2 and
        // 1.4 s in falling prominence, 1.2 goes but 1.4 stays, being 0.4 s from the one that was
        // kept.
        if (out[a]) continue;
        for (size_t b = a + 1; b < all.size(); ++b) {
            if (out[b]) continue;
            const float distance = byFrames ? std::abs(all[a].frame - all[b].frame) * dt
                                            : std::fabs(frames[all[a].frame].time - frames[all[b].frame].time);
            // The wider of the two sets the reach: a share of 0.5 with widths of 1 s and 3 s keeps
            // them 1.5 s apart, if minSeconds is no larger.
            const float limit = std::max(minSeconds, widthShare * std::max(all[a].width, all[b].width));
            if (distance < limit) out[b] = true;
        }
    }
    std::vector<PeakCandidate> kept;
    for (size_t k = 0; k < all.size(); ++k)
        if (!out[k]) kept.push_back(all[k]);
    // Back to time order, as the sort above left them by prominence.
    std::sort(kept.begin(), kept.end(), [](const PeakCandidate& a, const PeakCandidate& b) { return a.frame < b.frame; });
    return kept;
}

// A new event: the record's defaults, with the full level until ranking sets it.
TraceSuggestion NewTraceEvent() {
    TraceSuggestion e;
    e.sliceHeight = 1.0f;
    return e;
}

float EventWeight(const TraceFrame& f, const TraceModelPrefs& model) {
    const float bias = model.valid ? model.weightBias : 0.0f;
    // Brightness raises the weight and motion lowers it: brightness 0.5, motion 0.4 and colorTemp
    // 0 without a model give 0.35 + 0.15 - 0.06 = 0.44.
    return ClampOrLow(0.7f * f.brightness + 0.15f - 0.15f * f.motion + 0.05f * f.colorTemp + bias, 0.05f, 0.95f);
}

// Start, shortened end and curve of an event whose time, duration and peak offset are set.
void PlaceEvent(const PictureTraceAnalysis& analysis, TraceSuggestion& e) {
    const float start = std::max(0.0f, e.time - e.suggestedSyncOffset);
    // The end is counted from the clipped start, so an event near zero keeps its length: time 0.4,
    // offset 1 and duration 2 give 0 to 2 s. Only a known picture length shortens it.
    const float end = analysis.duration > 0.0f ? std::min(analysis.duration, start + e.suggestedDuration)
                                               : start + e.suggestedDuration;
    // A start past the picture's end would make the length negative; it becomes 0.
    e.suggestedDuration = std::max(0.0f, end - start);
    SampleCompositeCurve(analysis, start, end, e.intensityCurve, kTraceCurvePoints);
    e.hasCurve = true;
    e.accepted = true;
}

// The scales of one pass. cMax is the largest composite of the pass's own signal, floor gates the
// swells, and kB, kC and kA lower the confidence, intensity and gain of later passes.
struct DetectionPass {
    int32_t index = 0;
    float dt = 0.1f;
    float cMax = 0.0f;
    float floor = 0.0f;
    float kB = 1.0f, kC = 1.0f, kA = 1.0f;
};

void AddPeakEvents(PictureTraceAnalysis& a, const DetectionPass& pass, float mergeGap, const TraceModelPrefs& model) {
    const std::vector<TraceFrame>& frames = a.frames;
    const auto n = static_cast<int32_t>(frames.size());
    std::vector<float> c(frames.size());
    for (int32_t i = 0; i < n; ++i) c[i] = frames[i].composite;
    std::vector<PeakCandidate> candidates;
    for (int32_t i = 1; i < n - 1; ++i) {
        const float v = c[i];
        // The strict test on the left and the loose one on the right take a flat top once, at its
        // first frame. Written as a negation, it also turns away NaN.
        if (!(v > c[i - 1] && v >= c[i + 1])) continue;
        float low = v;
        for (int32_t j = std::max(0, i - kDipReach); j <= std::min(n - 1, i + kDipReach); ++j) low = std::min(low, c[j]);
        // Foreground lowers the gate by up to 35 % at a mass of 1: a threshold of 0.1 with a mass
        // of 0.5 gives 0.1 * 0.825 = 0.0825.
        const float gate = std::max(kPeakFloorFraction * pass.cMax, frames[i].adaptiveThr) *
                           (1.0f - kForegroundEase * frames[i].foregroundMass);
        // A peak under the gate still passes when the signal dips sharply beside it: with cMax 1,
        // a peak of 0.2 next to 0.1 clears the 0.08 needed.
        if (v > gate || v - low > kDipFraction * pass.cMax) candidates.push_back(Measure(c, i, pass.dt));
    }
    // A width share of 0 leaves mergeGap alone to decide which peaks are too close.
    const std::vector<PeakCandidate> kept = Suppress(std::move(candidates), frames, pass.dt, false, mergeGap, 0.0f);
    float pMax = 0.0f;
    for (const PeakCandidate& k : kept) pMax = std::max(pMax, k.prominence);
    // Dividing by a tiny maximum would give noise full confidence; dividing by 1 keeps it small.
    if (pMax < kMinProminenceMax) pMax = 1.0f;
    std::vector<float> impact(frames.size());
    for (int32_t i = 0; i < n; ++i) impact[i] = frames[i].impact;

    for (const PeakCandidate& k : kept) {
        const float promN = k.prominence / pMax;
        const bool isShort = k.width < (pass.index == 0 ? kShortWidthFirst : kShortWidthLater);
        // A short hit is timed on its sharpest change nearby when there is a clear one.
        int32_t peak = k.frame;
        const std::vector<float>* refine = &c;
        if (isShort) {
            int32_t best = -1;
            float bestImpact = 0.0f;
            // The bounds leave a neighbour on both sides of j for the comparisons below.
            for (int32_t j = std::max(1, k.frame - kImpactReach); j <= std::min(n - 2, k.frame + kImpactReach); ++j) {
                if (impact[j] >= impact[j - 1] && impact[j] > impact[j + 1] && impact[j] > bestImpact) {
                    best = j;
                    bestImpact = impact[j];
                }
            }
            if (best >= 0 && bestImpact > kMinRefineImpact) {
                peak = best;
                refine = &impact;
            }
        }
        TraceSuggestion e = NewTraceEvent();
        e.time = frames[peak].time;
        if (peak > 0 && peak < n - 1) {
            const float y0 = (*refine)[peak - 1], y1 = (*refine)[peak], y2 = (*refine)[peak + 1];
            const float den = y0 - 2.0f * y1 + y2;
            // Puts the time at the top of a parabola through the three values, at most one frame
            // away. For 0.2, 1.0, 0.6 the shift is 0.5 * -0.4 / -1.2 = 0.17 frames, or 0.017 s at
            // 10 frames per second. A nearly straight line has no usable top and is left alone.
            if (std::fabs(den) > kRefineFlat) e.time += std::clamp(0.5f * (y0 - y2) / den, -1.0f, 1.0f) * pass.dt;
        }
        // The measures come from the composite's peak frame, even where the time was moved to a
        // nearby impact.
        const TraceFrame& at = frames[k.frame];
        e.type = isShort ? TraceSuggestSpot : TraceSuggestCluster;
        e.suggestedShape = isShort ? 0 : 1;
        e.confidence = promN * pass.kB;
        e.intensity = ClampOrLow(k.value / std::max(0.001f, pass.cMax) * pass.kC, 0.0f, 1.0f);
        e.suggestedGain = ClampOrLow((0.85f * promN + 0.15f) * pass.kA, 0.05f, 1.0f);
        e.suggestedWeightCenter = EventWeight(at, model);
        e.visForeground = at.foregroundMass;
        e.visPanX = at.panX;
        e.visSpread = at.spatialSpread;
        e.visCameraMotion = at.cameraMotion;
        e.visBrightness = at.brightness;
        e.peelLayer = pass.index;
        // Length is taken lower down than width: a peak of 0.9 with prominence 0.6 has its base at
        // 0.3 and is measured at 0.39.
        const float raw = static_cast<float>(SpanAbove(c, k.frame, k.value - k.prominence + kLengthLevel * k.prominence)) *
                          pass.dt;
        const bool first = pass.index == 0;
        if (isShort) {
            e.suggestedDuration = first ? std::clamp(raw, 0.3f, 2.5f) : std::clamp(kLaterLengthScale * raw, 0.2f, 1.5f);
            // The model scales after the clamp, so its lengths may lie outside those limits.
            if (model.valid) e.suggestedDuration *= model.spotDurScale;
            e.suggestedSyncOffset = 0.0f;
            e.suggestedSpread = 0.0f;
        } else {
            e.suggestedDuration = first ? std::clamp(raw, 0.6f, 6.0f) : std::clamp(kLaterLengthScale * raw, 0.4f, 4.0f);
            if (model.valid) e.suggestedDuration *= model.sweepDurScale;
            // A long event is centred on its peak, whereas a short one starts on it with offset 0.
            e.suggestedSyncOffset = 0.5f * e.suggestedDuration;
            e.suggestedSpread = std::clamp(0.2f * k.width, 0.1f, 0.5f);
        }
        PlaceEvent(a, e);
        a.suggestions.push_back(e);
    }
}

// Broad swells of activity that no single peak stands for.
void AddSlowEvents(PictureTraceAnalysis& a, const DetectionPass& pass, float fps, const TraceModelPrefs& model) {
    const std::vector<TraceFrame>& frames = a.frames;
    const auto n = static_cast<int32_t>(frames.size());
    // At 10 frames per second this is 7 frames either side, a window of 15; low rates still get 3
    // either side.
    const int32_t K = std::max(kMinSlowHalfWindow, static_cast<int32_t>(kSlowWindowSec * fps));
    std::vector<float> s(frames.size());
    for (int32_t i = 0; i < n; ++i) {
        const int32_t lo = std::max(0, i - K), hi = std::min(n - 1, i + K);
        float sum = 0.0f;
        for (int32_t j = lo; j <= hi; ++j) sum += frames[j].composite;
        // Divides by the frames really in the window, so the average doesn't sag at the picture's
        // ends.
        s[i] = sum / static_cast<float>(hi - lo + 1);
    }
    std::vector<PeakCandidate> candidates;
    // A top needs five frames on both sides, so fewer than 11 frames give no swells.
    for (int32_t i = kSlowReach; i <= n - 1 - kSlowReach; ++i) {
        if (s[i] < 2.0f * pass.floor) continue;
        bool top = true;
        // The tolerance lets several frames of a nearly flat swell count as tops; Suppress then
        // thins them by distance.
        for (int32_t j = i - kSlowReach; j <= i + kSlowReach && top; ++j) top = !(s[j] > s[i] + kSlowTolerance);
        if (top) candidates.push_back(Measure(s, i, pass.dt));
    }
    const bool first = pass.index == 0;
    const std::vector<PeakCandidate> kept = Suppress(std::move(candidates), frames, pass.dt, true, first ? 1.0f : 0.5f, 0.5f);
    const float minWidth = first ? 0.5f : 0.3f;
    float sMaxP = 0.0f;
    for (const PeakCandidate& k : kept)
        if (k.width >= minWidth) sMaxP = std::max(sMaxP, k.prominence);
    if (sMaxP < kMinProminenceMax) sMaxP = 1.0f;
    for (const PeakCandidate& k : kept) {
        if (k.width < minWidth) continue;
        const float t = frames[k.frame].time;
        bool covered = false;
        // Long events already in the list cover a swell near their time, including those just
        // added by AddPeakEvents. An event of 4 s covers 1.2 s either side, and a spot covers
        // nothing.
        for (const TraceSuggestion& e : a.suggestions)
            if (e.type == TraceSuggestCluster && std::fabs(e.time - t) <= std::max(0.5f, 0.3f * e.suggestedDuration))
                covered = true;
        if (covered) continue;
        TraceSuggestion e = NewTraceEvent();
        e.time = t;
        e.type = TraceSuggestCluster;
        e.suggestedShape = 1;
        e.suggestedDuration = std::clamp(1.1f * k.width, first ? 0.8f : 0.4f, 8.0f);
        if (model.valid) e.suggestedDuration *= model.sweepDurScale;
        e.suggestedSyncOffset = 0.5f * e.suggestedDuration;
        e.confidence = k.prominence / sMaxP * pass.kB;
        e.intensity = ClampOrLow(s[k.frame] / std::max(0.001f, pass.cMax) * pass.kC, 0.0f, 1.0f);
        e.suggestedGain = ClampOrLow((0.8f * e.confidence + 0.2f) * pass.kA, 0.05f, 1.0f);
        e.suggestedWeightCenter = EventWeight(frames[k.frame], model);
        e.suggestedSpread = std::clamp(0.08f * e.suggestedDuration, 0.1f, 0.5f);
        e.visForeground = e.visPanX = e.visSpread = e.visCameraMotion = e.visBrightness = 0.0f;
        e.peelLayer = pass.index;
        PlaceEvent(a, e);
        a.suggestions.push_back(e);
    }
}

// Drops this pass's events too close to an earlier pass's, then the weaker of
// any two of its own closer than mergeGap.
void ThinPassEvents(std::vector<TraceSuggestion>& events, size_t firstNew, float minGapSec, float mergeGap) {
    const size_t total = events.size();
    std::vector<bool> removed(total, false);
    // An event from an earlier pass wins whatever the strengths, and is itself never removed here.
    for (size_t b = firstNew; b < total; ++b)
        for (size_t a = 0; a < firstNew && !removed[b]; ++a)
            if (std::fabs(events[b].time - events[a].time) < minGapSec) removed[b] = true;
    for (size_t a = firstNew; a < total; ++a) {
        for (size_t b = a + 1; b < total && !removed[a]; ++b) {
            if (removed[b] || !(std::fabs(events[a].time - events[b].time) < mergeGap)) continue;
            // On equal intensity the one listed first stays, so a peak event beats a swell, which
            // is added after it.
            if (events[a].intensity < events[b].intensity)
                removed[a] = true;
            else
                removed[b] = true;
        }
    }
    // Closes the gaps in place, keeping the order. Entries before firstNew don't move, so the
    // index still marks this pass's events for Damp.
    size_t out = firstNew;
    for (size_t k = firstNew; k < total; ++k)
        if (!removed[k]) events[out++] = events[k];
    events.resize(out);
}

// Lowers the working signal around each new event so the next pass looks elsewhere.
void Damp(std::vector<float>& w, const std::vector<TraceFrame>& frames, const std::vector<TraceSuggestion>& events,
          size_t firstNew) {
    for (size_t k = firstNew; k < events.size(); ++k) {
        const TraceSuggestion& e = events[k];
        const float radius = std::max(kMinDampRadius, kDampRadiusScale * e.suggestedDuration);
        for (size_t i = 0; i < frames.size(); ++i) {
            const float d = std::fabs(frames[i].time - e.time);
            // The signal falls to a tenth at the event, to about 0.71 of itself at half the radius
            // and to 0.99 just inside the edge, so damping leaves no step that could pass for a
            // new peak. Overlapping events multiply.
            if (d < radius) w[i] *= 1.0f - kDampDepth * std::exp(-kDampFalloff * (d / radius) * (d / radius));
        }
    }
    for (float& v : w) v = std::max(0.0f, v);
}

}  // namespace

// Appends to a.suggestions and returns the number of passes run, counting a last one that added
// nothing. The first pass reads each frame's adaptiveThr as it stands, so thresholds must be set
// before the call.
int32_t DetectTraceEvents(PictureTraceAnalysis& a, const TraceParams& params, const TraceModelPrefs& model,
                          const TraceShots& shots, int32_t halfWidth) {
    std::vector<TraceFrame>& frames = a.frames;
    const size_t n = frames.size();
    const float fps = a.fps;
    const float dt = 1.0f / std::max(1.0f, fps);
    std::vector<float> base(n), savedThr(n);
    float baseMax = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        base[i] = frames[i].composite;
        savedThr[i] = frames[i].adaptiveThr;
        baseMax = std::max(baseMax, base[i]);
    }
    if (baseMax < kMinBaseMax) baseMax = 1.0f;
    // Kept apart from the frames so that the damping of successive passes adds up.
    std::vector<float> w = base;
    const float minGap = model.valid ? model.minGap : params.minEventGap;
    // Events of different passes stay at least three frames apart: at 10 frames per second a gap
    // of 0.1 becomes 0.3 s.
    const float minGapSec = std::max(3.0f * dt, minGap);

    int32_t passes = 0;
    for (int32_t p = 0; p < kTracePasses; ++p) {
        if (p > 0) {
            float largest = 0.0f;
            for (float v : w) largest = std::max(largest, v);
            if (largest < kPassStopFraction * baseMax) break;
            // The detectors and TraceThresholds read the signal from the frames, so the damped
            // values go there before new thresholds are computed.
            for (size_t i = 0; i < n; ++i) frames[i].composite = std::max(0.0f, w[i]);
            const std::vector<float> thr = TraceThresholds(frames, shots, halfWidth, kDampedSigmas, kDampedThresholdFloor);
            for (size_t i = 0; i < n; ++i) frames[i].adaptiveThr = thr[i];
        }
        ++passes;
        const size_t firstNew = a.suggestions.size();
        // Later passes may place their own events closer together: with minGapSec 0.6 and dt 0.1
        // the gap is 0.6, then 0.3, then 0.2, where the two-frame minimum takes over from 0.15.
        const float mergeGap = p == 0 ? std::max(2.0f * dt, minGapSec) : std::max(2.0f * dt, (0.5f / p) * minGapSec);
        DetectionPass pass;
        pass.index = p;
        pass.dt = dt;
        for (const TraceFrame& f : frames) pass.cMax = std::max(pass.cMax, f.composite);
        pass.floor = std::max(kMinCandidateFloor, kCandidateFloorFraction * pass.cMax);
        // The first pass has scales of 1; the second has about 0.67 for confidence, 0.5 for
        // intensity and 0.59 for gain.
        pass.kB = 1.0f / (1.0f + 0.5f * p);
        pass.kC = 1.0f / (1.0f + p);
        pass.kA = 1.0f / (1.0f + 0.7f * p);
        // The order matters: swells are checked against this pass's peak events, and thinning
        // comes before damping so that a dropped event leaves the signal around it untouched.
        AddPeakEvents(a, pass, mergeGap, model);
        AddSlowEvents(a, pass, fps, model);
        ThinPassEvents(a.suggestions, firstNew, minGapSec, mergeGap);
        const bool added = a.suggestions.size() > firstNew;
        // An empty first pass doesn't end the search, since the second applies thresholds of its
        // own.
        if (p > 0 && !added) break;
        if (p < kTracePasses - 1) Damp(w, frames, a.suggestions, firstNew);
    }
    // Both breaks leave just the loop, so they too come through here and callers get the measured
    // signal back.
    for (size_t i = 0; i < n; ++i) {
        frames[i].composite = base[i];
        frames[i].adaptiveThr = savedThr[i];
    }
    return passes;
}

// Fills curve with count evenly spaced samples from start to end, stretched to their own range, so
// it shows the shape of the activity and not its level.
void SampleCompositeCurve(const PictureTraceAnalysis& a, float start, float end, float* curve, int32_t count) {
    const std::vector<TraceFrame>& frames = a.frames;
    const auto n = static_cast<int32_t>(frames.size());
    if (count <= 0) return;
    if (n == 0) {
        std::fill(curve, curve + count, 0.5f);
        return;
    }
    float lo = 1e9f, hi = 0.0f;
    for (int32_t j = 0; j < count; ++j) {
        const float t = count > 1 ? start + static_cast<float>(j) * (end - start) / static_cast<float>(count - 1) : start;
        // Takes frame k to lie at k / fps seconds, without looking at the frames' own times.
        const float x = t * a.fps;
        const int32_t k = x > 0.0f ? static_cast<int32_t>(std::min(x, static_cast<float>(n - 1))) : 0;
        // Past the last frame both indices are n - 1, so the two weights, which sum to 1, give
        // that frame's value however large f grows.
        const int32_t k1 = std::min(k + 1, n - 1);
        const float f = x - static_cast<float>(k);
        curve[j] = (1.0f - f) * frames[k].composite + f * frames[k1].composite;
        lo = std::min(lo, curve[j]);
        hi = std::max(hi, curve[j]);
    }
    for (int32_t j = 0; j < count; ++j)
        curve[j] = hi - lo < kFlatCurve ? 0.5f : ClampOrLow((curve[j] - lo) / (hi - lo), 0.0f, 1.0f);
}
