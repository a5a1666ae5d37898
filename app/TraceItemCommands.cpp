/*
 * Carries out the key commands on trace suggestions and imported markers. Selections are lists of
 * indices into those two collections, kept in the timeline state with the hovered item and the
 * source filter. Applying changes no event here: it copies the selection into a request and raises
 * a flag.
 */
#include "app/TraceItemCommands.h"

#include <cstdint>
#include <vector>

#include "conform/PictureTrace.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineState.h"
#include "ui/timeline/TraceCandidates.h"

namespace {
// The first pair are values of hoveredTraceKind, the second of traceSourceFilter; a filter equal
// to neither lets both kinds through.
constexpr int32_t kHoveredTraceEvent = 0;
constexpr int32_t kHoveredMarker = 1;
constexpr int32_t kAnalysisOnly = 0;
constexpr int32_t kMarkersOnly = 1;

// An index outside the list, negative ones included, is ignored, so an outdated selection or an
// empty hover does no damage.
void SetSuggestionIncluded(std::vector<TraceSuggestion>& suggestions, int32_t idx, bool include) {
    if (idx >= 0 && idx < static_cast<int32_t>(suggestions.size())) suggestions[idx].accepted = include;
}

void SetMarkerIncluded(std::vector<ImportedMarker>& markers, int32_t idx, bool include) {
    if (idx >= 0 && idx < static_cast<int32_t>(markers.size())) markers[idx].include = include ? 1 : 0;
}
}  // namespace

void SelectAllTraceItems() {
    TimelineState& timeline = GetTimelineState();
    const PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
    // Cleared first, so a kind the filter hides ends up unselected.
    timeline.selectedTraceEvents.clear();
    timeline.selectedMarkers.clear();
    if (timeline.traceSourceFilter != kMarkersOnly && PictureTraceLoaded())
        for (int32_t i = 0; i < static_cast<int32_t>(analysis.suggestions.size()); ++i)
            timeline.selectedTraceEvents.push_back(i);
    if (timeline.traceSourceFilter != kAnalysisOnly)
        for (int32_t i = 0; i < static_cast<int32_t>(timeline.importedMarkers.size()); ++i)
            timeline.selectedMarkers.push_back(i);
}

void SetTraceItemsIncluded(bool include) {
    TimelineState& timeline = GetTimelineState();
    std::vector<TraceSuggestion>& suggestions = GetPictureTraceBlock().analysis.suggestions;
    for (int32_t i : timeline.selectedTraceEvents) SetSuggestionIncluded(suggestions, i, include);
    for (int32_t i : timeline.selectedMarkers) SetMarkerIncluded(timeline.importedMarkers, i, include);
    // A hovered item that is also selected is simply set twice to the same value.
    if (timeline.hoveredTraceKind == kHoveredTraceEvent)
        SetSuggestionIncluded(suggestions, timeline.hoveredTraceIndex, include);
    else if (timeline.hoveredTraceKind == kHoveredMarker)
        SetMarkerIncluded(timeline.importedMarkers, timeline.hoveredTraceIndex, include);
}

void ApplyTraceSelection() {
    TimelineState& timeline = GetTimelineState();
    // An empty selection leaves an earlier request untouched.
    if (timeline.selectedTraceEvents.empty() && timeline.selectedMarkers.empty()) return;
    // Copies, so changing the selection afterwards does not alter the request.
    timeline.applyTraceEvents = timeline.selectedTraceEvents;
    timeline.applyMarkers = timeline.selectedMarkers;
    timeline.applyRequested = true;
}

bool TraceKeysApply() { return GetUIState().currentTab == TabTrace && TraceDataShown(); }
