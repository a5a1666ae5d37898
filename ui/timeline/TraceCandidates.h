#pragma once
// The trace candidates the trace lane and the Trace tab share: the picture
// trace's traced events and the imported markers, which of them are in use
// and pass the threshold, their counts and recipe tallies, the timeline
// length kept for them, and the current item.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/TraceRecords.h"

struct ProjectContext;

constexpr int32_t kTraceItemNone = -1;
constexpr int32_t kTraceItemEvent = 0;
constexpr int32_t kTraceItemMarker = 1;
constexpr int32_t kTraceSourcesBoth = -1;
constexpr int32_t kTracePictureOnly = 0;
constexpr int32_t kTraceMarkersOnly = 1;
constexpr float kTraceThresholdTolerance = 0.0001f;

// "above": at or above the threshold; "below": at or below it; both within the tolerance.
bool PassesTraceThreshold(float composite, float threshold, bool above);
// The traced event passes the project's threshold.
bool TracedEventPasses(const TraceSuggestion& event);
// The value of a frame field at t seconds, interpolated between the frames
// around rate * t; 0 without frames or rate.
float TraceValueAt(const TraceFrame* frames, int32_t count, float rate, float t, float TraceFrame::*field);
// clamp(value / maximum, 0, 1) to the power 0.72; 0 when the maximum is below 1e-6.
float ShapedRatio(float value, float maximum);

struct TraceSources {
    bool picturePresent = false;   // the trace is loaded
    bool markersPresent = false;
    bool pictureUsed = false;      // present and not switched off
    bool markersUsed = false;
};
TraceSources CurrentTraceSources();
// The tab holds trace data: an analysis or imported markers.
bool TraceDataShown();

// The number on the threshold's handle: included traced events passing the
// threshold, Fill transients left out.
int32_t CountThresholdItems();
// The traced events that pass the threshold, in index order (the arrow keys' list).
std::vector<int32_t> ShownTracedEvents();

struct TraceCandidateCount {
    int32_t candidates = 0;
    int32_t included = 0;
    int32_t picture = 0;           // traced events passing the threshold
    uint64_t recipeHash = 0;       // of the candidates' recipe names, in order
};
// Candidates: the passing traced events of a used picture and every marker
// of used markers.
TraceCandidateCount CountTraceCandidates();
// Every non-empty recipe name of the candidates, with its count.
std::map<std::string, int32_t> TallyCandidateRecipes();
// "Recipes: a 3, b 2, c 1, +2 more": the three most frequent names (ties by
// name); empty when no candidate has a recipe.
std::string RecipeSummaryLine(const std::map<std::string, int32_t>& tally);

// Lengthens the project to the sources' end + 1 s and shows all of it,
// saving the view and length first.
void ExtendTimelineForSources(ProjectContext& ctx);
// Puts back a saved view and length.
void RestoreSavedView(ProjectContext& ctx);

// "hh:mm:ss" of the seconds rounded to whole seconds.
std::string FormatClockTime(float seconds);
// "MP4, 1920×1080, 24 fps, 1:02" of a loaded picture.
std::string PictureSummaryLine(const std::string& path, int32_t width, int32_t height, double fps, double duration);

// The item at the clamped position of the list becomes current; while stopped
// the playhead (and a loaded picture) goes to it.
void JumpToTracedEvent(const std::vector<int32_t>& list, int32_t position);
// Right and Left arrows over the shown traced events; Shift extends the selection.
void StepTracedEvent(bool right, bool shift);
// Empties both selections and the current item.
void ClearTraceSelection();
