/*
 * Reads, builds and smooths the sampled curves of events. EventWeightAt is the single reading of
 * an event's weight here: the mean and a layer's envelope both go through it, so offset and clamp
 * are the same in both. ResetShapeCurves and ResetIntensityCurve get their arcs from
 * ResetCurve256, which accepts a peak outside 0..1 as EventPeakPosition may return it. No state is
 * kept between calls; results go into the caller's curve, event or layer.
 */
#include "core/EventCurves.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/Clamp.h"
#include "core/FixedText.h"

namespace {
constexpr float kFlatSpotIntensity = 0.65f;
constexpr float kMidCurveValue = 0.5f;
constexpr float kFullCurveValue = 1.0f;
// Below / above these the arc is a plain half-cosine.
constexpr float kArcEdgePeak = 0.001f;
constexpr float kTiltCentres[kTiltBands] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
}  // namespace

float SampleCurve256(const EventCurve& curve, float u) {
    // NaN has to leave here, because converting it to int below is undefined.
    if (std::isnan(u) || u < 0.0f) return curve[0];
    float t = std::min(u, 1.0f) * static_cast<float>(kCurvePoints - 1);
    // i stops one short of the last point so that i + 1 exists. At u = 1, t is 255, i is 254 and
    // the fraction 1 yields the last point.
    int i = std::clamp(static_cast<int>(t), 0, kCurvePoints - 2);
    return curve[i] + (curve[i + 1] - curve[i]) * (t - static_cast<float>(i));
}

float EventWeightAt(const SyncEvent& event, float u) {
    return ClampOrLow(SampleCurve256(event.weight, u) + event.weightOffset, 0.0f, 1.0f);
}

float EventMeanWeight(const SyncEvent& event) {
    float sum = 0.0f;
    // Clamping before summing matters: a curve half at 0 and half at 1 with an offset of 0.5
    // averages about 0.75, where clamping the mean would give 1.
    for (int k = 0; k < kCurvePoints; ++k)
        sum += EventWeightAt(event, static_cast<float>(k) / static_cast<float>(kCurvePoints - 1));
    return sum / static_cast<float>(kCurvePoints);
}

float EventPeakPosition(float syncOffset, float duration) {
    // The quotient is not limited: a sync offset of 3 s in an event of 2 s gives 1.5.
    return duration > 0.0f ? syncOffset / duration : 0.5f;
}

void ResetCurve256(EventCurve& curve, float peak, float low, float high) {
    const double pi = std::numbers::pi;
    double d = (std::isnan(peak) || peak < 0.0f) ? 0.0 : std::min(static_cast<double>(peak), 1.0);
    for (int i = 0; i < kCurvePoints; ++i) {
        double x = static_cast<double>(i) / (kCurvePoints - 1);
        double v;
        // Near an edge one side of the arc has almost no width, and the general formulas would
        // divide by d or 1 - d close to 0. With d = 0.25 they give v = 0.5 at x = 0.125, 1 at x =
        // 0.25 and 0.5 again at x = 0.625.
        if (d < kArcEdgePeak)
            v = (std::cos(pi * x) + 1.0) / 2.0;
        else if (d > 1.0 - kArcEdgePeak)
            v = (1.0 - std::cos(pi * x)) / 2.0;
        else if (x <= d)
            v = (std::cos(pi * (1.0 - x / d)) + 1.0) / 2.0;
        else
            v = (std::cos(pi * (x - d) / (1.0 - d)) + 1.0) / 2.0;
        curve[i] = static_cast<float>(low + v * (high - low));
    }
}

// Every case fills both curves completely, so nothing of the former shape's curves is left over.
// An unknown shape number takes the default case.
void ResetShapeCurves(int32_t shape, float weightCenter, float /*spread*/, EventCurve& weight,
                      EventCurve& intensity, float peak) {
    switch (shape) {
    case ShapeSpot:
        weight.fill(weightCenter);
        intensity.fill(kFlatSpotIntensity);
        break;
    case ShapeBloom:
        weight.fill(kMidCurveValue);
        ResetCurve256(intensity, peak, 0.0f, 1.0f);
        break;
    case ShapeContour:
    case ShapeFill:
        weight.fill(kMidCurveValue);
        intensity.fill(kMidCurveValue);
        break;
    case ShapeScatter:
        weight.fill(weightCenter);
        ResetCurve256(intensity, peak, 0.0f, 1.0f);
        break;
    case ShapeClip:
    case ShapeBed:
        weight.fill(kMidCurveValue);
        intensity.fill(kFullCurveValue);
        break;
    default:
        weight.fill(weightCenter);
        intensity.fill(kMidCurveValue);
        break;
    }
}

void ResetIntensityCurve(SyncEvent& event) {
    // A curve that belongs to a user shape or to another intensity mode, such as a drawn one, must
    // not be overwritten by the arc.
    if (event.userShapeIdx >= 0 || event.intensityMode != 0) return;
    ResetCurve256(event.intensity, EventPeakPosition(event.syncOffset, event.duration), 0.0f, 1.0f);
}

void FillIntensityCurve(EventCurve& curve, float value) { curve.fill(value); }

void SampleEventCurveForBlock(const SyncEvent& event, ResultBlock& layer) {
    // The event's time is its sync point, so its left edge lies syncOffset seconds earlier.
    float start = event.time - event.syncOffset;
    for (int k = 0; k < kAlloyWPoints; ++k) {
        // u is first relative to the layer, then mapped into the event. For an event starting at
        // 10 s and lasting 4 s, a layer from 11 s to 13 s covers u = 0.25 to 0.75. Parts outside
        // the event read the curve's end points.
        float u = static_cast<float>(k) / static_cast<float>(kAlloyWPoints - 1);
        if (event.duration > 0.0f)
            u = (u * layer.duration + (layer.startTime - start)) / event.duration;
        layer.alloyW[k] = EventWeightAt(event, u);
    }
    layer.hasAlloyW = true;
    layer.alloyIntLead = event.shape != ShapeSpot;
}

bool IsEventCurveEditable(const SyncEvent& event) {
    if (event.shape == ShapeSpot || event.shape == ShapeClip || event.muted) return false;
    bool drawn = event.intensityMode == 2;
    if (event.shape == ShapeScatter) return drawn;
    bool fillOrBed = event.shape == ShapeFill || event.shape == ShapeBed;
    // Fill and Bed therefore pass in every mode, Bloom passes while weightAny is off, and Contour
    // needs weightAny off or a drawn intensity.
    return (event.shape != ShapeBed && !event.weightAny) ||
           (event.shape != ShapeBloom && (drawn || fillOrBed));
}

bool EventShowsWeightLane(const SyncEvent& event) {
    if (event.shape == ShapeClip || event.shape == ShapeScatter || event.shape == ShapeBed)
        return false;
    return !event.weightAny;
}

std::string EventShapeName(const ProjectModel& model, const SyncEvent& event) {
    return EventShapeName(model.userShapes, event);
}

std::string EventShapeName(const std::vector<UserShape>& userShapes, const SyncEvent& event) {
    // An index past the end of the list falls back to the built-in shape name.
    if (event.userShapeIdx >= 0 && static_cast<size_t>(event.userShapeIdx) < userShapes.size())
        return std::string(FixedTextView(userShapes[static_cast<size_t>(event.userShapeIdx)].name));
    return ShapeName(event.shape);
}

float LookupCurve129(const float (&table)[kCurveLookupPoints], float v) {
    // These two tests leave the search a value strictly inside the table. The answer moves in
    // steps of 1/128 without interpolation: a v between entries 63 and 64 gives 64/128 = 0.5.
    if (v <= table[0]) return 0.0f;
    if (v >= table[kCurveLookupPoints - 1]) return 1.0f;
    const float* it = std::lower_bound(table, table + kCurveLookupPoints, v);
    return static_cast<float>(it - table) / static_cast<float>(kCurveLookupPoints - 1);
}

void SmoothCurveExp(float* curve, int n, float amount) {
    // Written as a negation so that a NaN amount is refused as well.
    if (n < 3 || !(amount > 0.0f)) return;
    // k is the share of the remaining distance covered per point. It depends on n, so the same
    // amount acts alike on short and long curves; amount 1 over 256 points gives about 0.016.
    float k = 1.0f - std::exp(-4.0f * amount / static_cast<float>(n - 1));
    k = std::isnan(k) ? 0.01f : std::clamp(k, 0.01f, 1.0f);
    std::vector<float> forward(static_cast<size_t>(n));
    float c = curve[0];
    for (int i = 0; i < n; ++i) {
        c += (curve[i] - c) * k;
        forward[i] = c;
    }
    float e = forward[n - 1];
    // The second pass runs backwards over the first one's result to counter its delay. It reads
    // forward while overwriting curve, which is why the first pass needs its own buffer.
    for (int i = n - 1; i >= 0; --i) {
        e += (forward[i] - e) * k;
        curve[i] = (forward[i] + e) / 2.0f;
    }
}

float SpectralTiltProfile(float brightness, float (&out)[kTiltBands]) {
    // Maps brightness 0..1 onto 0.1..0.9, the centres of the outermost bands.
    float x = 0.8f * brightness + 0.1f;
    float sum = 0.0f;
    for (int j = 0; j < kTiltBands; ++j) {
        float d = kTiltCentres[j] - x;
        // The added 0.03 keeps distant bands above 0. Brightness 0.5 gives the middle band 1 and
        // the top one about 0.105 before the division, about 0.44 and 0.046 after it.
        out[j] = 0.97f * std::exp(-16.0f * d * d) + 0.03f;
        sum += out[j];
    }
    if (sum > 0.0f)
        for (float& v : out) v /= sum;
    return out[kTiltBands - 1];
}

namespace {
// Returns false and leaves the value untouched for a number outside the enum.
bool TraceMeasureValue(const TraceFrame& f, int measure, float* value) {
    switch (measure) {
    case TraceBrightness: *value = f.brightness; return true;
    case TraceMotion: *value = f.motion; return true;
    case TraceComposite: *value = f.composite; return true;
    case TraceAdaptiveThr: *value = f.adaptiveThr; return true;
    case TraceFlow: *value = f.flow; return true;
    case TraceCameraMotion: *value = f.cameraMotion; return true;
    case TraceForegroundMass: *value = f.foregroundMass; return true;
    case TracePanX: *value = f.panX; return true;
    case TraceAccentThr: *value = f.accentThr; return true;
    default: return false;
    }
}
}  // namespace

float PiecewiseCurveValue(const PictureTraceAnalysis& trace, float t, int measure) {
    const int frames = static_cast<int>(trace.frames.size());
    if (frames == 0 || !(trace.fps > 0.0f)) return 0.0f;
    float p = trace.fps * t;
    // Limited while still a float, because a large product would not fit an int.
    int i = std::isnan(p) ? 0 : static_cast<int>(std::clamp(p, -1.0f, static_cast<float>(frames)));
    i = std::clamp(i, 0, frames - 1);
    // On the last frame i and j are the same, so the difference is 0 and the last value holds from
    // there on.
    int j = std::min(frames - 1, i + 1);
    float vi = 0.0f, vj = 0.0f;
    if (!TraceMeasureValue(trace.frames[i], measure, &vi)) return 0.0f;
    TraceMeasureValue(trace.frames[j], measure, &vj);
    return vi + (p - static_cast<float>(i)) * (vj - vi);
}
