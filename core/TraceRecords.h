#pragma once
// The picture trace analysis as the project file and the undo history see it:
// per-frame measurements and the events suggested from the picture.
#include <cstdint>
#include <vector>

constexpr int kTraceFrameFields = 19;
constexpr int kTraceCurvePoints = 256;
constexpr int kTraceKeywordsSize = 128;
constexpr int kTracePresetNameSize = 64;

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

struct PictureTraceAnalysis {
    bool present = false;
    float duration = 0.0f;              // seconds
    float fps = 0.0f;                   // analysis frames per second
    int32_t numFrames = 0;
    float maxCompositeEnergy = 0.0f;
    float spareA = 1.0f;                // not stored
    float spareB = 1.0f;                // not stored
    std::vector<TraceFrame> frames;
    std::vector<TraceSuggestion> suggestions;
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
