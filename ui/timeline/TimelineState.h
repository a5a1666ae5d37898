#pragma once
// Per-project state of the timeline and the trace tab. Thin for now: the
// hover and anchor pairs that name events by index, and the markers an
// import proposes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/MarkerImport.h"

struct TimelineIndexFlag {
    int32_t index = -1;
    bool flag = false;
};

struct TimelineState {
    TimelineIndexFlag hover;
    TimelineIndexFlag anchor;
    std::vector<ImportedMarker> importedMarkers;
    std::vector<ImportedScene> importedScenes;
    std::string importedSource;            // the file the markers came from
    // The scene being edited on the timeline and the edge dragged (0 in,
    // 1 out); -1 none.
    int32_t sceneEditIndex = -1;
    int32_t sceneEditEdge = -1;
    int32_t sceneEditNeighbour = -1;       // the scene sharing the dragged edge
    // The Trace tab's selection and the item under the pointer.
    std::vector<int32_t> selectedTraceEvents;
    std::vector<int32_t> selectedMarkers;
    int32_t hoveredTraceKind = 0;          // 0 trace event, 1 marker
    int32_t hoveredTraceIndex = -1;
    // Asks the Trace tab to apply these items.
    bool applyRequested = false;
    std::vector<int32_t> applyTraceEvents;
    std::vector<int32_t> applyMarkers;
    int32_t traceSourceFilter = -1;        // -1 both, 0 analysis only, 1 markers only
    bool markersImported = false;          // the timeline is to be lengthened for them
    // The trace lane's current item (kind 0 trace event, 1 marker, -1 none).
    int32_t currentTraceKind = -1;
    int32_t currentTraceItem = -1;
    bool thresholdDragging = false;
    // A range being dragged over the trace lane; the selections at its press.
    bool traceBandActive = false;
    float traceBandX0 = 0.0f;
    float traceBandX1 = 0.0f;
    bool traceBandAdd = false;             // Shift at the press: adds to the selection
    std::vector<int32_t> bandBaseTraceEvents;
    std::vector<int32_t> bandBaseMarkers;
    // The view and length before the timeline was lengthened for the trace
    // sources; -1 when nothing is saved.
    float savedViewStart = -1.0f;
    float savedViewSpan = -1.0f;
    float savedLength = -1.0f;
    bool sourcesWerePresent = false;
    // The Trace tab's recipe line, rebuilt when the candidates' recipes change.
    bool recipeLineValid = false;
    uint64_t recipeLineHash = 0;
    std::string recipeLine;
    // The recipe the trace import applies to every new event.
    int32_t traceRecipeIndex = -1;
    float traceRecipeWeightCenter = 0.5f;
    bool traceRecipeNotSpot = false;
    std::string traceRecipeLibFilter;
    int32_t traceRecipeGroupOverride = -1;
    std::string traceRecipeKeywords;
};

TimelineState& GetTimelineState();
