#pragma once
#include <vector>

// After undo or redo: drops pending work and interface references that name
// events by index.
void ResetSelectionState();

struct ProjectModel;
struct UIState;

// After event `deleted` was removed: drops references to it and moves later
// indices down by one in the selection, the current and remembered events,
// the pending one-event rebuild and the build request (cancelled when nothing
// is left to build).
void RemapSelectionAfterDelete(UIState& ui, int deleted);

// The selected indices that name an event, in selection order.
std::vector<int> ValidSelection(const ProjectModel& model, const UIState& ui);

// The event alone is selected and becomes the primary one, scrolled into view.
void SelectOnly(UIState& ui, int idx);
