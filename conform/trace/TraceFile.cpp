/*
 * Turns a picture trace into JSON text and back. Writing builds the whole text in memory, a row of
 * numbers per frame and an object per event, and then hands it to the atomic file writer. Reading
 * checks the document's shape first, clears the old results, and then fills in timing, frames and
 * events in that order, because later steps use what earlier ones stored. One column table drives
 * the frame rows in both directions. Each event also carries a summary of the frames around it,
 * from which the reader restores the event's visual fields without looking at the frames.
 */
#include "conform/trace/TraceFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "conform/PictureTrace.h"
#include "core/CLocale.h"
#include "core/FileUtil.h"
#include "core/Json.h"
#include "core/Timecode.h"

namespace {
// Text mode on the platform the files come from: every line ends in CR LF.
constexpr const char* kLineEnd = "\r\n";
// Put before each row, after the previous row's comma, so the last row has no trailing comma,
// which JSON forbids.
constexpr const char* kRowStart = "\r\n    ";
constexpr float kFallbackTimecodeFps = 30.0f;
constexpr float kMinTimecodeFps = 1.0f;
constexpr size_t kTimecodeTextSize = 16;
constexpr int32_t kObjNearFrames = 2;
constexpr float kMinFrameStep = 1e-6f;
constexpr float kMinStoredMaxComposite = 1e-6f;
constexpr float kLevelExponent = 0.72f;
// Latest time and longest length an event read from a file may have.
constexpr float kMaxEventSpanSec = 24.0f * 3600.0f;

// Pairs a frame field with the decimals it is written with. The reader uses the same member
// pointer and ignores the precision.
struct FrameColumn {
    float TraceFrame::*field;
    int precision;
};
// The file's frame columns in order; the header names them.
constexpr FrameColumn kFrameColumns[] = {
    {&TraceFrame::time, 3},           {&TraceFrame::brightness, 4},      {&TraceFrame::motion, 4},
    {&TraceFrame::cameraMotion, 4},   {&TraceFrame::foregroundMass, 4},  {&TraceFrame::panX, 3},
    {&TraceFrame::panY, 3},           {&TraceFrame::spatialSpread, 3},   {&TraceFrame::impact, 4},
    {&TraceFrame::flow, 4},           {&TraceFrame::composite, 5},       {&TraceFrame::adaptiveThr, 5},
    {&TraceFrame::accentThr, 5},      {&TraceFrame::localMotionPeak, 4}, {&TraceFrame::histogramDiff, 4},
    {&TraceFrame::colorTemp, 3},      {&TraceFrame::saturation, 3},
};
// Follows from the table, so a new column reaches writer and reader together; the header text in
// TraceAnalysisText still has to be extended by hand.
constexpr int32_t kFrameColumnCount = static_cast<int32_t>(sizeof kFrameColumns / sizeof kFrameColumns[0]);

// "%.<precision>f" whatever the locale; what is not a number is written as 0.
void Fixed(std::string& out, double value, int precision) {
    char text[64];
    // JSON has no form for NaN or infinity, hence the 0. The buffer holds any finite float: 39
    // digits, a sign, a point and six decimals take 47 characters.
    const int size = CLocale::Format(text, sizeof text, "%.*f", precision, std::isfinite(value) ? value : 0.0);
    if (size > 0) out.append(text, std::min(static_cast<size_t>(size), sizeof text - 1));
}

// Appends one number member. The name goes in unescaped, so it must be plain text; first leaves
// out the comma for the member that opens an object.
void Key(std::string& out, const char* name, double value, int precision, bool first = false) {
    if (!first) out += ", ";
    out += '"';
    out += name;
    out += "\": ";
    Fixed(out, value, precision);
}

// Starts with a comma in every case, so it cannot write the first member of an object.
void IntKey(std::string& out, const char* name, int32_t value) {
    out += ", \"";
    out += name;
    out += "\": ";
    out += std::to_string(value);
}

// The frames around an event as the file describes them.
struct EventSurroundings {
    float composite = 0.0f, adaptiveThr = 0.0f, accentThr = 0.0f, foregroundMass = 0.0f, impact = 0.0f;
    float brightnessDelta = 0.0f, histDiff = 0.0f, flow = 0.0f, cameraMotion = 0.0f, spatialSpread = 0.0f;
    float brightness = 0.0f, localMotionPeak = 0.0f, panX = 0.0f;
};

EventSurroundings SurroundingsOf(const PictureTraceAnalysis& a, float time) {
    EventSurroundings s;
    const auto n = static_cast<int32_t>(a.frames.size());
    if (n == 0 || !(a.fps > 0.0f)) return s;
    const double at = std::trunc(static_cast<double>(a.fps) * time + 0.5);
    // The range is tested while the value is still a double, since converting one beyond int32_t
    // is undefined. The negated test sends NaN to frame 0 as well.
    const int32_t idx = !(at >= 0.0) ? 0 : (at > n - 1 ? n - 1 : static_cast<int32_t>(at));
    int32_t best = idx;
    for (int32_t j = std::max(0, idx - kObjNearFrames); j <= std::min(n - 1, idx + kObjNearFrames); ++j) {
        const TraceFrame& f = a.frames[j];
        // A strict comparison keeps the earliest frame on a tie. If no composite is above 0, best
        // stays at the nearest frame.
        if (f.composite > s.composite) {
            s.composite = f.composite;
            best = j;
        }
        s.foregroundMass = std::max(s.foregroundMass, f.foregroundMass);
        s.impact = std::max(s.impact, f.impact);
        s.histDiff = std::max(s.histDiff, f.histogramDiff);
        s.brightnessDelta = std::max(s.brightnessDelta, std::fabs(f.brightnessDelta));
    }
    const TraceFrame& b = a.frames[best];
    s.adaptiveThr = b.adaptiveThr;
    s.accentThr = b.accentThr;
    s.flow = b.flow;
    s.cameraMotion = b.cameraMotion;
    s.spatialSpread = b.spatialSpread;
    s.brightness = b.brightness;
    s.localMotionPeak = b.localMotionPeak;
    s.panX = b.panX;
    return s;
}

// Adds the source's start time before converting to frames. A rate below 1 or not finite is
// replaced by 30, and a negative or NaN sum becomes 0, so the conversion gets a usable rate and a
// time from zero up.
std::string TimecodeOf(float time, const TraceSource& source) {
    const TimecodeRate rate = MakeTimecodeRate(
        source.sourceFps < kMinTimecodeFps || !std::isfinite(source.sourceFps) ? kFallbackTimecodeFps : source.sourceFps,
        source.dropFrame);
    const double seconds = static_cast<double>(time) + source.tcStartSec;
    char text[kTimecodeTextSize] = {};
    FormatTimecode(SecondsToFrames(seconds > 0.0 ? seconds : 0.0, rate), rate, text, sizeof text);
    return text;
}

const char* TypeName(int32_t type) {
    if (type == TraceSuggestSpot) return "Spot";
    return type == TraceSuggestCluster ? "Cluster" : "Fill";
}

// Writes one event as an object on a single line. The id is its position in the list; id, timecode
// and the blank annotation fields are not read back by EventFromFile, while the numbers under obj
// are.
void AppendEvent(std::string& out, int32_t id, const TraceSuggestion& e, const PictureTraceAnalysis& a,
                 const TraceSource& source) {
    out += "{ \"id\": ";
    out += std::to_string(id);
    Key(out, "time", e.time, 3);
    out += ", \"timecode\": ";
    WriteJsonStringToFile(out, TimecodeOf(e.time, source));
    out += e.traceLayer == 0 ? ", \"layer\": \"FG\"" : ", \"layer\": \"BG\"";
    out += ", \"type\": \"";
    out += TypeName(e.type);
    out += '"';
    Key(out, "depthSalience", e.depthSalience, 3);
    Key(out, "intensity", e.intensity, 3);
    Key(out, "confidence", e.confidence, 3);
    Key(out, "duration", e.suggestedDuration, 3);
    IntKey(out, "shotIndex", e.shotIndex);
    const EventSurroundings s = SurroundingsOf(a, e.time);
    out += ", \"obj\": { ";
    Key(out, "composite", s.composite, 5, true);
    Key(out, "adaptiveThr", s.adaptiveThr, 5);
    Key(out, "accentThr", s.accentThr, 5);
    Key(out, "foregroundMass", s.foregroundMass, 3);
    Key(out, "impact", s.impact, 4);
    Key(out, "brightnessDelta", s.brightnessDelta, 4);
    Key(out, "histDiff", s.histDiff, 4);
    Key(out, "flow", s.flow, 4);
    Key(out, "cameraMotion", s.cameraMotion, 3);
    Key(out, "spatialSpread", s.spatialSpread, 3);
    Key(out, "brightness", s.brightness, 3);
    Key(out, "localMotionPeak", s.localMotionPeak, 4);
    Key(out, "panX", s.panX, 3);
    out += " }, \"annotation\": { \"user_layer\": \"\", \"user_action\": \"\", \"note\": \"\" } }";
}

// Numbers beyond float's range read as infinity; they get the fallback too.
float NumberOr(const JsonValue& v, float fallback) {
    // Callers can clamp the result directly: std::clamp would let a NaN through, but none gets
    // past here as long as the fallback is finite.
    const float value = v.IsNumber() ? v.AsFloat(fallback) : fallback;
    return std::isfinite(value) ? value : fallback;
}

// Times and lengths are bounded, so an imported event cannot stretch the project without end.
// A length may run past the picture's end: the run's own events do near it.
TraceSuggestion EventFromFile(const JsonValue& v, float maxComposite) {
    TraceSuggestion e;
    e.time = std::clamp(NumberOr(v.Get("time"), 0.0f), 0.0f, kMaxEventSpanSec);
    const std::string_view type = v.Get("type").Text();
    // The shape is not stored in the file and is derived from the type again. "Sweep" is accepted
    // as another word for Cluster, and an unknown or absent type becomes Spot.
    if (type == "Fill") {
        e.type = TraceSuggestFill;
        e.suggestedShape = 3;
    } else if (type == "Cluster" || type == "Sweep") {
        e.type = TraceSuggestCluster;
        e.suggestedShape = 1;
    } else {
        e.type = TraceSuggestSpot;
        e.suggestedShape = 0;
    }
    e.traceLayer = v.Get("layer").Text() == "BG" ? 1 : 0;
    e.confidence = NumberOr(v.Get("confidence"), 0.5f);
    e.intensity = NumberOr(v.Get("intensity"), 1.0f);
    e.suggestedDuration = std::clamp(NumberOr(v.Get("duration"), 1.0f), 0.0f, kMaxEventSpanSec);
    e.depthSalience = NumberOr(v.Get("depthSalience"), 1.0f);
    e.shotIndex = v.Get("shotIndex").AsInt(-1);
    const JsonValue& obj = v.Get("obj");
    e.visForeground = NumberOr(obj.Get("foregroundMass"), 0.0f);
    e.visPanX = NumberOr(obj.Get("panX"), 0.0f);
    e.visSpread = NumberOr(obj.Get("spatialSpread"), 0.0f);
    // Same source as visSpread but another fallback: without a stored value the measured spread is
    // 0, while the suggested one is 0.3.
    e.suggestedSpread = NumberOr(obj.Get("spatialSpread"), 0.3f);
    e.visCameraMotion = NumberOr(obj.Get("cameraMotion"), 0.0f);
    e.visBrightness = NumberOr(obj.Get("brightness"), 0.0f);
    const float composite = NumberOr(obj.Get("composite"), 0.0f);
    // The height is the event's composite relative to the trace's maximum, raised to 0.72, which
    // lifts the middle values: 0.5 of a maximum of 1.0 gives about 0.61. A maximum below 1e-6
    // gives height 0 instead of dividing by next to nothing.
    if (maxComposite >= kMinStoredMaxComposite) {
        const float ratio = composite / maxComposite;
        e.sliceHeight = std::pow(!(ratio >= 0.0f) ? 0.0f : std::min(ratio, 1.0f), kLevelExponent);
    } else {
        e.sliceHeight = 0.0f;
    }
    // The file does not store acceptance, so each event read from it counts as accepted.
    e.accepted = true;
    return e;
}
}  // namespace

void WriteJsonStringToFile(std::string& file, std::string_view text) {
    file += '"';
    size_t from = 0;
    // Splits at line feeds and escapes the pieces between them. "a" followed by a line feed gives
    // the piece a, the two characters \n and an empty last piece; empty text gives just the
    // quotes.
    for (;;) {
        const size_t lf = text.find('\n', from);
        file += JsonEscape(text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from));
        if (lf == std::string_view::npos) break;
        file += "\\n";
        from = lf + 1;
    }
    file += '"';
}

std::string TraceAnalysisText(const PictureTraceAnalysis& a, const TraceParams& params, const TraceSource& source) {
    std::string out;
    // A rough size per frame and event that saves most regrowth; the string still grows if the
    // text is longer.
    out.reserve(512 + a.frames.size() * 160 + a.suggestions.size() * 600);
    out += "{";
    out += kLineEnd;
    out += "  \"qxtrace_version\": 1,";
    out += kLineEnd;
    out += "  \"note\": \"work-in-progress internal format\",";
    out += kLineEnd;
    out += "  \"source\": { \"path\": ";
    WriteJsonStringToFile(out, source.path);
    out += ", \"appVersion\": ";
    WriteJsonStringToFile(out, source.appVersion);
    Key(out, "sourceFps", source.sourceFps, 4);
    Key(out, "tcStartSec", source.tcStartSec, 4);
    IntKey(out, "width", source.width);
    IntKey(out, "height", source.height);
    out += " },";
    out += kLineEnd;
    out += "  \"analysis\": { ";
    Key(out, "analysisFps", a.fps, 4, true);
    Key(out, "durationSec", a.duration, 4);
    IntKey(out, "numFrames", a.numFrames);
    Key(out, "maxComposite", a.maxCompositeEnergy, 6);
    out += " },";
    out += kLineEnd;
    out += "  \"params\": { ";
    Key(out, "sensitivity", params.sensitivity, 4, true);
    Key(out, "minEventGap", params.minEventGap, 4);
    Key(out, "adaptiveWindowSec", params.adaptiveWindowSec, 4);
    out += " },";
    out += kLineEnd;
    // These names must keep the order of kFrameColumns. The reader goes by position alone and
    // never looks at them.
    out += "  \"frame_columns\": [\"time\",\"brightness\",\"motion\",\"cameraMotion\",\"foregroundMass\",\"panX\","
           "\"panY\",\"spatialSpread\",\"impact\",\"flow\",\"composite\",\"adaptiveThr\",\"accentThr\","
           "\"localMotionPeak\",\"histogramDiff\",\"colorTemp\",\"saturation\"],";
    out += kLineEnd;
    out += "  \"frames\": [";
    for (size_t i = 0; i < a.frames.size(); ++i) {
        if (i > 0) out += ',';
        out += kRowStart;
        out += '[';
        for (int32_t k = 0; k < kFrameColumnCount; ++k) {
            if (k > 0) out += ',';
            Fixed(out, a.frames[i].*kFrameColumns[k].field, kFrameColumns[k].precision);
        }
        out += ']';
    }
    out += kLineEnd;
    out += "  ],";
    out += kLineEnd;
    out += "  \"events\": [";
    for (size_t i = 0; i < a.suggestions.size(); ++i) {
        if (i > 0) out += ',';
        out += kRowStart;
        AppendEvent(out, static_cast<int32_t>(i), a.suggestions[i], a, source);
    }
    out += kLineEnd;
    out += "  ]";
    out += kLineEnd;
    out += "}";
    out += kLineEnd;
    return out;
}

bool WriteTraceAnalysis(const std::string& path, const PictureTraceAnalysis& analysis, const TraceParams& params,
                        const TraceSource& source) {
    return WriteFileAtomically(path, TraceAnalysisText(analysis, params, source));
}

// Clearing the vectors keeps their capacity, which AnalyzeTraceFrame takes as the limit for the
// frame index.
void ResetTraceResults(PictureTraceAnalysis& a) {
    a.present = false;
    a.frames.clear();
    a.suggestions.clear();
    a.maxCompositeEnergy = 0.0f;
    a.spareA = 1.0f;
    a.spareB = 1.0f;
}

bool ReadTraceAnalysis(const std::string& path, PictureTraceAnalysis& a) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes) || bytes.empty()) return false;
    const JsonDocument doc = JsonParse(bytes);
    // All checks come before the reset, so a file that fails them leaves the current trace
    // untouched. Past this point the old results are gone, even if both lists turn out empty and
    // the result is false.
    if (!doc.IsObject() || !doc.HasMember("frames") || !doc.HasMember("events")) return false;
    ResetTraceResults(a);
    const JsonValue& analysis = doc.Get("analysis");
    a.fps = std::max(0.0f, NumberOr(analysis.Get("analysisFps"), 0.0f));
    a.duration = std::max(0.0f, NumberOr(analysis.Get("durationSec"), 0.0f));
    a.numFrames = std::max(0, analysis.Get("numFrames").AsInt(0));
    // Must be set before the events are read, because their height is relative to it.
    a.maxCompositeEnergy = NumberOr(analysis.Get("maxComposite"), 0.0f);

    for (const JsonValue& row : doc.Get("frames").Items()) {
        TraceFrame f;
        for (int32_t k = 0; k < kFrameColumnCount; ++k) f.*kFrameColumns[k].field = NumberOr(row.At(k), 0.0f);
        // Brightness change is not a column, so it is rebuilt from neighbouring rows; the first
        // row gets 0. This has to happen before the push, while back() is still the previous
        // frame.
        f.brightnessDelta = a.frames.empty() ? 0.0f : f.brightness - a.frames.back().brightness;
        a.frames.push_back(f);
    }
    // A positive stored count stands even if it differs from the number of rows.
    if (a.numFrames == 0) a.numFrames = static_cast<int32_t>(a.frames.size());
    // Without a usable rate, the first two frame times supply one: a step of 0.04 s gives 25 fps.
    // A step that is zero, negative or tiny leaves it at 0.
    if (!(a.fps > 0.0f) && a.frames.size() >= 2) {
        const float step = a.frames[1].time - a.frames[0].time;
        a.fps = step > kMinFrameStep ? 1.0f / step : 0.0f;
    }
    for (const JsonValue& item : doc.Get("events").Items())
        a.suggestions.push_back(EventFromFile(item, a.maxCompositeEnergy));
    a.present = !a.frames.empty() || !a.suggestions.empty();
    return a.present;
}

bool ReadTraceAnalysis(const std::string& path) { return ReadTraceAnalysis(path, GetPictureTraceBlock().analysis); }
