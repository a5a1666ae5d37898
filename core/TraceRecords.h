#pragma once
// The picture trace analysis as the project file and the undo history see it:
// per-frame measurements and the events suggested from the picture.
#include <atomic>
#include <cstdint>
#include <vector>

constexpr int kTraceFrameFields = 19;
constexpr int kTraceCurvePoints = 256;
constexpr int kTraceKeywordsSize = 128;
constexpr int kTracePresetNameSize = 64;
constexpr int kTraceHistogramBins = 24;   // 8 per colour channel

// One analysed frame.
struct TraceFrame {
    float time = 0.0f;
    float brightness = 0.0f;
    float brightnessDelta = 0.0f;
    float motion = 0.0f;
    float histogramDiff = 0.0f;
    float colorTemp = 0.0f;
    float saturation = 0.0f;
    float cameraMotion = 0.0f;
    float rawMotion = 0.0f;        // in memory only
    float foregroundMass = 0.0f;
    float panX = 0.0f;
    float panY = 0.0f;
    float spatialSpread = 0.0f;
    float localMotionPeak = 0.0f;
    float impact = 0.0f;
    float flow = 0.0f;
    float composite = 0.0f;
    float adaptiveThr = 0.0f;
    float accentThr = 0.0f;
};

enum TraceSuggestionType : int32_t { TraceSuggestSpot = 0, TraceSuggestCluster = 1, TraceSuggestFill = 2 };

// One event suggested by the analysis.
struct TraceSuggestion {
    float time = 0.0f;
    int32_t type = TraceSuggestSpot;
    float confidence = 0.0f;
    int32_t tier = 0;                   // 0..2
    float suggestedDuration = 1.0f;
    int32_t suggestedShape = 0;
    float intensity = 1.0f;
    float suggestedGain = 1.0f;
    float suggestedSyncOffset = 0.0f;
    float suggestedWeightCenter = 0.3f;
    float suggestedSpread = 0.3f;
    float intensityCurve[kTraceCurvePoints] = {};
    bool hasCurve = false;
    char keywords[kTraceKeywordsSize] = {};
    char presetName[kTracePresetNameSize] = {};
    bool accepted = true;
    int32_t peelLayer = 0;
    float visForeground = 0.0f;
    float visPanX = 0.0f;
    float visSpread = 0.0f;
    float visCameraMotion = 0.0f;
    float visBrightness = 0.0f;
    int32_t traceLayer = 0;             // 0 foreground, 1 background
    int32_t shotIndex = -1;             // -1 none
    float depthSalience = 1.0f;
    float sliceHeight = 0.0f;
};

// The trace tab's settings for a run; the run copies them when it starts.
struct TraceParams {
    float sensitivity = 0.5f;        // kept with the results; the analysis does not read it
    float minEventGap = 0.5f;        // seconds between events
    float adaptiveWindowSec = 4.0f;  // width of the adaptive threshold's window, seconds
};

// The per-frame analysis's memory of the last frame it measured; width 0
// while there is none.
struct TracePreviousFrame {
    std::vector<uint8_t> rgba;
    float histogram[kTraceHistogramBins] = {};
    std::vector<float> columns;  // luminance summed down each pixel column
    std::vector<float> rows;     // and along each pixel row
    int32_t width = 0;
    int32_t height = 0;
};

// The count of frames the analysis has written, read by the interface while
// it runs. Copying the record copies the count.
struct TraceFrameCount {
    std::atomic<int32_t> value{0};
    TraceFrameCount() = default;
    TraceFrameCount(const TraceFrameCount& other) : value(other.value.load()) {}
    TraceFrameCount& operator=(const TraceFrameCount& other) {
        value.store(other.value.load());
        return *this;
    }
};

struct PictureTraceAnalysis {
    bool present = false;               // complete results: a finished analysis or a read file
    float duration = 0.0f;              // seconds
    float fps = 0.0f;                   // analysis frames per second
    int32_t numFrames = 0;
    float maxCompositeEnergy = 0.0f;
    float spareA = 1.0f;                // not stored
    float spareB = 1.0f;                // not stored
    std::vector<TraceFrame> frames;
    std::vector<TraceSuggestion> suggestions;
    // Index of the last frame written, plus one: stored (release) after the
    // frame is in its slot, which never moves during a run.
    TraceFrameCount framesDone;
    TracePreviousFrame previous;
    TraceParams params;
};

// A trace taken from a sound, as it is applied to an event.
struct TraceFromSoundResult {
    bool valid = false;
    float start = 0.0f;         // seconds from the start of the read audio to the traced sound
    float duration = 0.0f;      // seconds
    float syncOffset = 0.0f;    // seconds
    float weight[kTraceCurvePoints] = {};
    float intensity[kTraceCurvePoints] = {};
};
