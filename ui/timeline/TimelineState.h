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
    int32_t traceSourceFilter = -1;        // -1 both, 0 analysis only, 1 markers only
    bool markersImported = false;
};

TimelineState& GetTimelineState();
