#pragma once
// The event selection the whole interface shares: the selected set and the
// primary (inspected) event of UIState, and the click, range, toggle and
// linked-group rules that change them. Interface thread only.
#include <string>
#include <vector>

#include "core/SyncEvent.h"

struct ProjectModel;
struct UIState;

// The event alone is selected, made primary and scrolled into view, and the
// Events tab shows; a negative index empties the selection.
void SelectOnly(UIState& ui, int idx);
// A plain click: the event alone, grown to its linked group unless keepAlone
// (Alt); in a linked group the earliest event becomes primary.
void SelectEvent(UIState& ui, int idx, const std::vector<SyncEvent>& events, bool keepAlone);
// Events that replaced others (an unbounce): exactly these are selected,
// the first primary, the Events tab shows and the project is modified.
void SelectReplacementEvents(UIState& ui, const std::vector<int>& events);
// Shift-click: every event of order between the primary and idx.
void SelectRange(UIState& ui, int idx, const std::vector<int>& order);
// Ctrl-click: in or out of the set; primary either way.
void ToggleSelected(UIState& ui, int idx);
// Adds every event sharing a linked folder with a selected event.
void ExpandSelectionToLinkedGroups(UIState& ui, const std::vector<SyncEvent>& events);
bool IsLinkedGroup(const UIState& ui, const char* folder);

// The selected indices that name an event, in selection order.
std::vector<int> ValidSelection(const ProjectModel& model, const UIState& ui);

// After event `deleted` was removed: drops references to it and moves later
// indices down by one in the selection, the current and remembered events,
// the pending one-event rebuild and the build request (cancelled when nothing
// is left to build).
void RemapSelectionAfterDelete(UIState& ui, int deleted);
