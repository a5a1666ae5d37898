#pragma once
// Edits of several events at once, as the inspector makes them for its
// selection: keywords, library filter, scale tuning, bus and a rebuild.
// Invalid indices are skipped; with none valid nothing changes and no undo
// step is taken.
#include <vector>

#include "edits/EditResult.h"

struct ProjectContext;
struct ProjectModel;

// The scale tuning an event follows the project with, and the one that is off.
inline constexpr int kScaleTuneFollow = 0;
inline constexpr int kScaleTuneOff = 2;

// After a tuning change of a built project: the audio rebuilt as busy work
// under label, or, while other work runs, asked for once it is done.
void RebuildForScale(ProjectContext& ctx, const char* label);

// The keywords of every event, which are unlocked.
EditResult SetEventsKeywords(ProjectContext& ctx, const std::vector<int>& indices, const char* keywords,
                             UndoStep undo = UndoStep::Take);
// The library filter of every event but the Clips (which have none).
EditResult SetEventsLibraryFilter(ProjectContext& ctx, const std::vector<int>& indices, const char* filter,
                                  UndoStep undo = UndoStep::Take);
// The non-Clip events unlocked and named to build.
EditResult RebuildEvents(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo = UndoStep::Take);
// Routes every event to the bus with that id (-1: its shape's home bus),
// unlocked; the delivery tracks renumbered.
EditResult SetEventsBus(ProjectContext& ctx, const std::vector<int>& indices, int busId,
                        UndoStep undo = UndoStep::Take);

// The scale tuning the non-Clip events share: follow when fewer are off
// than follow, else off.
int SharedScaleTune(const ProjectModel& model, const std::vector<int>& indices);
// Every non-Clip event to the other of the shared tuning; the built layers retuned.
EditResult ToggleEventsScaleTune(ProjectContext& ctx, const std::vector<int>& indices,
                                 UndoStep undo = UndoStep::Take);
// The event's tuning turned off, or back to following the project, and the
// others given the same; the built layers retuned.
EditResult ToggleEventScaleTune(ProjectContext& ctx, int eventIdx, const std::vector<int>& others,
                                UndoStep undo = UndoStep::Take);
