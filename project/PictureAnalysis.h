#pragma once
// The picture trace analysis as the project file keeps it: the "optical" member.
#include "core/Json.h"
#include "core/TraceRecords.h"

constexpr int32_t kStoredTraceFrameStride = 11;
constexpr float kDefaultOpticalDetail = 0.35f;
constexpr float kDefaultStoredTraceFps = 10.0f;
constexpr float kFillSuggestionSliceHeight = 0.02f;
constexpr float kSliceHeightExponent = 0.72f;

struct OpticalSettings {
    float opticalDetail = kDefaultOpticalDetail;
    bool traceKeepAbove = true;
};

// Written only when the analysis is present and holds a frame.
bool ShouldWriteOptical(const PictureTraceAnalysis& analysis);
void WriteOpticalJson(JsonWriter& w, const PictureTraceAnalysis& analysis, const OpticalSettings& settings,
                      float spatialAmount, float spatialDiffuse);
// Reads an "optical" value; when it is not an object both outputs are left as they are.
void ReadOpticalJson(const JsonValue& optical, PictureTraceAnalysis& analysis, OpticalSettings& settings);

// The slice height of a suggestion that stored none, from the analysis around its time.
float SuggestionSliceHeight(const PictureTraceAnalysis& analysis, const TraceSuggestion& suggestion);
