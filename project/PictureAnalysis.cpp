/*
 * Saves the picture trace analysis and its settings as one "optical" JSON object and builds them
 * again from it. Frames are stored as one flat run of numbers, and a single column table drives
 * both directions, so the order in the file and in memory cannot drift apart. Reading restores the
 * totals and frames before the suggestions, because a suggestion stored without a slice height
 * gets one computed from the composite values around its time. The frame list decides whether the
 * analysis counts as present.
 */
#include "project/PictureAnalysis.h"

#include <algorithm>
#include <cmath>

#include "core/FixedText.h"
#include "project/ProjectJson.h"

namespace {

// The stored columns of a frame, in file order.
constexpr float TraceFrame::*kStoredFrameFields[kStoredTraceFrameStride] = {
    &TraceFrame::time,          &TraceFrame::brightness, &TraceFrame::brightnessDelta, &TraceFrame::motion,
    &TraceFrame::histogramDiff, &TraceFrame::colorTemp,  &TraceFrame::saturation,      &TraceFrame::impact,
    &TraceFrame::flow,          &TraceFrame::composite,  &TraceFrame::adaptiveThr,
};

// Below this the highest energy counts as zero, which also keeps the division in
// SuggestionSliceHeight away from a zero divisor.
constexpr float kMinCompositeEnergy = 0.000001f;
// Frames looked at on each side of the suggestion's own, so at most five in all.
constexpr int32_t kSliceWindowFrames = 2;

// Appends the array to the writer's text directly, one frame to a line, so it must do by hand what
// the writer would otherwise track: separators, indentation and the comma flag.
void WriteFrames(JsonWriter& w, const std::vector<TraceFrame>& frames) {
    w.Key("frames");
    std::string& out = w.out;
    out += '[';
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i) out += ',';
        out += '\n';
        for (int f = 0; f < kStoredTraceFrameStride; ++f) {
            if (f) out += ',';
            // Column 0 is the time, which gets 9 as the last argument where the other columns get
            // 4.
            AppendJsonNumber(out, static_cast<double>(frames[i].*kStoredFrameFields[f]), f == 0 ? 9 : 4);
        }
    }
    out += '\n';
    if (w.indent > 0) out.append(static_cast<size_t>(w.indent) * 2, ' ');
    out += ']';
    // Without this the member after "frames" would follow the bracket with no comma.
    w.needComma = true;
}

void WriteSuggestion(JsonWriter& w, const TraceSuggestion& s) {
    w.BeginObject();
    w.Float("time", s.time);
    w.Int("type", s.type);
    w.Float("confidence", s.confidence);
    w.Int("tier", s.tier);
    w.Float("suggestedDuration", s.suggestedDuration);
    w.Int("suggestedShape", s.suggestedShape);
    w.Float("intensity", s.intensity);
    w.Float("suggestedGain", s.suggestedGain);
    w.Float("suggestedSyncOffset", s.suggestedSyncOffset);
    w.Float("suggestedWeightCenter", s.suggestedWeightCenter);
    w.Float("suggestedSpread", s.suggestedSpread);
    if (s.hasCurve) {
        ProjectJson::WriteNumberArray(w, "intensityCurve", s.intensityCurve, kTraceCurvePoints, 6);
    }
    if (s.keywords[0]) w.StringMember("keywords", FixedTextView(s.keywords));
    if (s.presetName[0]) w.StringMember("presetName", FixedTextView(s.presetName));
    w.Bool("accepted", s.accepted);
    w.Int("peelLayer", s.peelLayer);
    w.Int("traceLayer", s.traceLayer);
    w.Int("shotIndex", s.shotIndex);
    w.Float("depthSalience", s.depthSalience);
    w.Float("sliceHeight", s.sliceHeight);
    w.Float("visForeground", s.visForeground);
    w.Float("visPanX", s.visPanX);
    w.Float("visSpread", s.visSpread);
    w.Float("visCameraMotion", s.visCameraMotion);
    w.Float("visBrightness", s.visBrightness);
    w.EndObject();
}

// A number or flag missing from the file takes the default given here, so objects with fewer
// members still load. Type, tier and trace layer are clamped to their ranges; other numbers are
// taken as they stand.
TraceSuggestion ReadSuggestion(const JsonValue& v, const PictureTraceAnalysis& analysis) {
    TraceSuggestion s;
    s.time = v.Get("time").AsFloat(0.0f);
    s.type = std::clamp<int32_t>(v.Get("type").AsInt(TraceSuggestSpot), TraceSuggestSpot, TraceSuggestFill);
    s.confidence = v.Get("confidence").AsFloat(0.0f);
    s.tier = std::clamp(v.Get("tier").AsInt(0), 0, 2);
    s.suggestedDuration = v.Get("suggestedDuration").AsFloat(1.0f);
    s.suggestedShape = v.Get("suggestedShape").AsInt(0);
    s.intensity = v.Get("intensity").AsFloat(1.0f);
    s.suggestedGain = v.Get("suggestedGain").AsFloat(1.0f);
    s.suggestedSyncOffset = v.Get("suggestedSyncOffset").AsFloat(0.0f);
    s.suggestedWeightCenter = v.Get("suggestedWeightCenter").AsFloat(0.3f);
    s.suggestedSpread = v.Get("suggestedSpread").AsFloat(0.3f);
    const JsonValue& curve = v.Get("intensityCurve");
    // A shorter curve is ignored as a whole; a longer one gives its first kTraceCurvePoints
    // values.
    if (curve.IsArray() && curve.Size() >= kTraceCurvePoints) {
        s.hasCurve = true;
        for (int i = 0; i < kTraceCurvePoints; ++i) s.intensityCurve[i] = curve.Items()[i].AsFloat(0.0f);
    }
    SetFixedText(s.keywords, v.Get("keywords").Text());
    SetFixedText(s.presetName, v.Get("presetName").Text());
    s.accepted = v.Get("accepted").AsBool(true);
    s.peelLayer = v.Get("peelLayer").AsInt(0);
    s.traceLayer = std::clamp(v.Get("traceLayer").AsInt(0), 0, 1);
    s.shotIndex = v.Get("shotIndex").AsInt(-1);
    s.depthSalience = v.Get("depthSalience").AsFloat(1.0f);
    s.visForeground = v.Get("visForeground").AsFloat(0.0f);
    s.visPanX = v.Get("visPanX").AsFloat(0.0f);
    s.visSpread = v.Get("visSpread").AsFloat(0.0f);
    s.visCameraMotion = v.Get("visCameraMotion").AsFloat(0.0f);
    s.visBrightness = v.Get("visBrightness").AsFloat(0.0f);
    const JsonValue& slice = v.Get("sliceHeight");
    // Must come after time and type are set, since SuggestionSliceHeight reads both from s.
    s.sliceHeight = slice.IsNumber() ? slice.AsFloat(0.0f) : SuggestionSliceHeight(analysis, s);
    return s;
}

} // namespace

bool ShouldWriteOptical(const PictureTraceAnalysis& analysis) { return analysis.present && !analysis.frames.empty(); }

void WriteOpticalJson(JsonWriter& w, const PictureTraceAnalysis& a, const OpticalSettings& settings,
                      float spatialAmount, float spatialDiffuse) {
    w.Key("optical");
    w.BeginObject();
    w.Float("duration", a.duration);
    w.Float("fps", a.fps);
    w.Int("numFrames", a.numFrames);
    w.Float("maxCompositeEnergy", a.maxCompositeEnergy);
    w.Float("opticalDetail", settings.opticalDetail);
    w.Bool("traceKeepAbove", settings.traceKeepAbove);
    w.Float("spatialAmount", spatialAmount);
    w.Float("spatialDiffuse", spatialDiffuse);
    w.Int("frameStride", kStoredTraceFrameStride);
    WriteFrames(w, a.frames);
    w.Key("events");
    w.BeginArray();
    for (const TraceSuggestion& s : a.suggestions) WriteSuggestion(w, s);
    w.EndArray();
    w.EndObject();
}

void ReadOpticalJson(const JsonValue& v, PictureTraceAnalysis& a, OpticalSettings& settings) {
    if (!v.IsObject()) return;
    a = PictureTraceAnalysis();
    a.duration = v.Get("duration").AsFloat(0.0f);
    a.fps = v.Get("fps").AsFloat(kDefaultStoredTraceFps);
    a.numFrames = v.Get("numFrames").AsInt(0);
    a.maxCompositeEnergy = v.Get("maxCompositeEnergy").AsFloat(0.0f);
    const JsonValue& detail = v.Get("opticalDetail");
    if (detail.IsNumber()) {
        float d = detail.AsFloat(0.0f);
        // The test is written as !(d >= 0) so that a value that is not a number ends up at 0 as
        // well.
        settings.opticalDetail = !(d >= 0.0f) ? 0.0f : (d > 1.0f ? 1.0f : d);
    } else {
        settings.opticalDetail = kDefaultOpticalDetail;
    }
    settings.traceKeepAbove = v.Get("traceKeepAbove").AsBool(true);
    int32_t stride = v.Get("frameStride").AsInt(kStoredTraceFrameStride);
    // A wider stride is accepted and its extra columns skipped: with 13, a list of 27 values gives
    // 2 frames starting at 0 and 13, and the last value is dropped. A narrower one is raised to
    // 11, so the column loop stays inside the array.
    if (stride < kStoredTraceFrameStride) stride = kStoredTraceFrameStride;

    const JsonValue& frames = v.Get("frames");
    if (frames.IsArray()) {
        size_t count = frames.Items().size() / static_cast<size_t>(stride);
        a.frames.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const JsonValue* item = &frames.Items()[i * static_cast<size_t>(stride)];
            for (int f = 0; f < kStoredTraceFrameStride; ++f) a.frames[i].*kStoredFrameFields[f] = item[f].AsFloat(0.0f);
        }
    }
    const JsonValue& events = v.Get("events");
    a.suggestions.reserve(events.Items().size());
    for (const JsonValue& item : events.Items()) a.suggestions.push_back(ReadSuggestion(item, a));
    a.present = !a.frames.empty();
}

float SuggestionSliceHeight(const PictureTraceAnalysis& a, const TraceSuggestion& s) {
    if (s.type == TraceSuggestFill) return kFillSuggestionSliceHeight;
    int32_t n = static_cast<int32_t>(a.frames.size());
    // With no frames or no usable rate there is nothing to measure, and the full height is
    // returned.
    if (n <= 0 || !(a.fps > 0.0f)) return 1.0f;
    // Clamped in double first: a time far outside the picture must not overflow the index.
    double at = std::trunc(static_cast<double>(s.time) * static_cast<double>(a.fps));
    // This form also sends a time that is not a number to frame 0. At 10 frames per second a time
    // of 2.57 gives frame 25, and the window below runs from 23 to 27.
    if (!(at >= 0.0)) at = 0.0;
    if (at > n - 1) at = n - 1;
    int32_t i = static_cast<int32_t>(at);
    int32_t from = std::max(i - kSliceWindowFrames, 0);
    int32_t to = std::min(i + kSliceWindowFrames, n - 1);
    float peak = 0.0f;
    for (int32_t k = from; k <= to; ++k) peak = std::max(peak, a.frames[k].composite);
    if (a.maxCompositeEnergy < kMinCompositeEnergy) return 0.0f;
    float ratio = peak / a.maxCompositeEnergy;
    ratio = !(ratio >= 0.0f) ? 0.0f : (ratio > 1.0f ? 1.0f : ratio);
    // The exponent below 1 lifts weak peaks: half the highest energy gives about 0.61 rather than
    // 0.5.
    return std::pow(ratio, kSliceHeightExponent);
}
