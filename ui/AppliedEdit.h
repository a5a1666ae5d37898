#pragma once
// The interface's part of an edit made below it: the selection kept in step
// with removed events, the events it names selected and built. The edit
// itself counted its change; the status line is the caller's, which knows
// how long it shows.
#include "edits/EditResult.h"

struct ProjectModel;
struct UIState;

// model is the one the edit changed (for its event count after a removal).
void ApplyEditResult(UIState& ui, const ProjectModel& model, const EditResult& result);
