#pragma once
// Edits of the selected events' flags and folders: grouping, mute, lock,
// hero, the conform flag, the bus and the Weight bypass. Invalid indices are skipped; with none valid
// nothing changes and no undo step is taken.
#include <vector>

#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;

// The events into a new group with a free name (madeName).
EditResult GroupEvents(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo = UndoStep::Take);
// The events out of their groups.
EditResult UngroupEvents(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo = UndoStep::Take);
// Mutes the events unless all are muted already, then unmutes them; the
// voices of their layers follow at once.
EditResult ToggleEventsMuted(ProjectContext& ctx, const std::vector<int>& indices,
                             UndoStep undo = UndoStep::Take);
// Locks the unmuted events unless all are locked (or muted), then unlocks
// them; muted events keep their lock.
EditResult ToggleEventsLocked(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo = UndoStep::Take);
// Every event locked, or every one unlocked.
EditResult SetEventsLocked(ProjectContext& ctx, const std::vector<int>& indices, bool locked,
                           UndoStep undo = UndoStep::Take);
// Every event a hero or none; the built layers are laid out again.
EditResult SetEventsHero(ProjectContext& ctx, const std::vector<int>& indices, bool hero,
                         UndoStep undo = UndoStep::Take);
// The conform flag and signature cleared: the events are fine where they are.
EditResult ClearConformFlags(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo = UndoStep::Take);
// Routes the event to the bus with that id (-1: its shape's home bus); it is
// unlocked and the delivery tracks renumbered.
EditResult SetEventBus(ProjectContext& ctx, int idx, int busId, UndoStep undo = UndoStep::Take);
// Bypasses or uses the Weight curve of the events, which are unlocked.
EditResult SetWeightBypassed(ProjectContext& ctx, const std::vector<int>& indices, bool bypassed,
                             UndoStep undo = UndoStep::Take);
