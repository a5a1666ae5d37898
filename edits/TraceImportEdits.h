#pragma once
// Trace candidates (traced picture events, imported markers and their
// scenes) brought into the project as events and scenes.
#include <vector>

#include "core/ProjectModel.h"
#include "edits/EditResult.h"

struct AudioMixerState;

// What an import adds: events made from the candidates, and scenes.
struct TraceImport {
    std::vector<SyncEvent> events;
    std::vector<SceneMarker> scenes;
};

// The events appended and the scenes added as given; the project grows to
// hold every event, a second past the furthest end.
EditResult ImportTraceItems(ProjectModel& model, AudioMixerState& mixer, TraceImport import,
                            UndoStep undo = UndoStep::Take);
