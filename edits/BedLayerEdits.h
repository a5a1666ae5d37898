#pragma once
// A Bed event's layers, one per file: added, reordered, removed, replaced
// and looped, the event's layers and the engine brought in step after each.
#include <string>
#include <vector>

#include "core/SyncEvent.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;
struct SFXLibrary;

// Moves layer `from` to the gap `target` (0..count) in every parallel list
// that holds it. False when it lands where it was.
bool MoveBedLayer(SyncEvent& event, int from, int target);
// Erases layer r from pinnedFiles and, where they hold it, the parallel lists.
void RemoveBedLayer(SyncEvent& event, int r);
// Turns looping of layer r on or off, first making the loop list as long as
// the layer list.
void ToggleBedLayerLoop(SyncEvent& event, int r);
// Layer r plays another file.
void ReplaceBedLayer(SyncEvent& event, int r, const std::string& path, const std::string& fileId, float weight);

// The files the Bed has not yet added as layers; nothing for an event that
// is not a Bed.
EditResult AddBedLayerFiles(ProjectContext& ctx, int eventIdx,
                            const std::vector<std::string>& paths, std::vector<SFXLibrary>* libraries,
                            UndoStep undo = UndoStep::Take);
// Row `from` dropped in the gap `target`; nothing when it lands where it was.
EditResult MoveBedLayerRow(ProjectContext& ctx, int eventIdx, int from, int target,
                           UndoStep undo = UndoStep::Take);
EditResult RemoveBedLayerRow(ProjectContext& ctx, int eventIdx, int row,
                             UndoStep undo = UndoStep::Take);
EditResult ReplaceBedLayerRow(ProjectContext& ctx, int eventIdx, int row,
                              const std::string& path, const std::string& fileId, float weight,
                              UndoStep undo = UndoStep::Take);
EditResult ToggleBedLayerRowLoop(ProjectContext& ctx, int eventIdx, int row,
                                 UndoStep undo = UndoStep::Take);
