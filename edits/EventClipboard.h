#pragma once
// Copying events with their layers and voices, and pasting them back at
// another time or as the backgrounds of another scene.
#include <string>
#include <vector>

#include "core/ProjectModel.h"
#include "edits/EditResult.h"
#include "engine/AudioMixerState.h"

struct ProjectContext;

// Events copied for pasting, with their layers and voices.
struct EventCopyBuffer {
    std::vector<SyncEvent> events;
    std::vector<int32_t> indices;      // where they were in the model
    std::vector<ResultBlock> layers;
    std::vector<CachedAudio> voices;
    float earliest = 0.0f;             // the earliest time among the copied events
    std::vector<SyncEvent> backgrounds;  // scene backgrounds copied from one scene
    std::string sceneName;             // that scene's name
};

// The events at the valid indices with their layers and the voices of those
// layers; empty when none is valid.
EventCopyBuffer CopyEvents(ProjectContext& ctx, const std::vector<int>& indices);

// The copied events placed so the earliest starts at playhead (each held
// within the project), sounding at once: new layers and voices moved with
// them. The pasted events are selected.
EditResult PasteEvents(ProjectContext& ctx, const EventCopyBuffer& copied, float playhead,
                       UndoStep undo = UndoStep::Take);

// The copied scene backgrounds fitted into the scene (a default-named scene
// takes the copied scene's name), selected, with a status line naming them.
EditResult PasteBackgrounds(ProjectContext& ctx, const EventCopyBuffer& copied, int scene,
                            UndoStep undo = UndoStep::Take);
