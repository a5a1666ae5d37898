#pragma once
// Trace candidates (traced picture events, imported markers and their
// scenes) brought into the project as events and scenes.
#include <vector>

#include "core/ProjectModel.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;

// What an import adds: events made from the candidates, and scenes.
struct TraceImport {
    std::vector<SyncEvent> events;
    std::vector<SceneMarker> scenes;
};

// The events appended and the scenes added as given; the project grows to
// hold every event, a second past the furthest end.
EditResult ImportTraceItems(ProjectContext& ctx, TraceImport import,
                            UndoStep undo = UndoStep::Take);
