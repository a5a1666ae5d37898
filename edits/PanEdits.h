#pragma once
// Where events sound in the room: their manual pan position and height set,
// reset to the automatic pan or pasted, the voices playing them following
// under the engine's lock.
#include <vector>

#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;

// One event's pan as it is copied and pasted.
struct PanPosition {
    bool manual = false;
    float x = 0.0f, y = 1.0f, z = 0.0f;
};

// Every voice of the event takes its pan again.
void RefreshEventVoicesPan(ProjectContext& ctx, int eventIdx);

// The valid events' manual position (x, y) or height z; the first manual
// edit of an event starts from centre front at ear level. Nothing when no
// event is valid.
EditResult SetEventsPan(ProjectContext& ctx, const std::vector<int>& events, float x, float y,
                        UndoStep undo = UndoStep::Take);
EditResult SetEventsPanHeight(ProjectContext& ctx, const std::vector<int>& events, float z,
                              UndoStep undo = UndoStep::Take);
// The valid events back to the automatic pan; nothing unless one of them
// has a manual pan.
EditResult ResetEventsPan(ProjectContext& ctx, const std::vector<int>& events,
                          UndoStep undo = UndoStep::Take);
// The pan written onto each valid event; values that are not finite fall
// back to centre front at ear level, an automatic pan pastes as automatic.
EditResult PasteEventsPan(ProjectContext& ctx, const PanPosition& pan,
                          const std::vector<int>& events, UndoStep undo = UndoStep::Take);
