#pragma once
// Commands on the selected events shared by the key map, the menus and the
// event context menu: deleting, grouping and ungrouping. Each passes the
// edit gate first, since a running build reads the events and their layers.
#include <vector>

struct AudioMixerState;
struct ProjectModel;
struct UIState;

// Deletes the events at the given indices with their layers and voices,
// highest index first, keeping the selection, the voices and the playback
// position in step. Neither passes the edit gate nor takes an undo snapshot:
// the command that asked for the deletion does both. Invalid and repeated
// indices are skipped.
void DeleteEvents(std::vector<int> indices);
// The same on the given model, mixer and interface state.
void DeleteEvents(ProjectModel& model, AudioMixerState& mixer, UIState& ui, std::vector<int> indices);

// "Delete": the selected events, as one undo step.
void DeleteSelectedEvents();
// Ctrl+G: the selection into a new group with a free name.
void GroupSelection();
// Ctrl+Shift+G: the selection out of its groups.
void UngroupSelection();
