#pragma once
// A built layer's place in the project, as its row in the event list sets
// it: muted, its file liked (pinned to its event) or banned from the
// project, and its delivery fold choice reset; with the lists of banned and
// pinned files these edits keep.
#include <string>

#include "core/ProjectModel.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;

// The index names one of the project's built layers.
bool IsValidLayerIndex(const ProjectModel& model, int layerIdx);

// The path is among the project's banned files (exact bytes).
bool IsFileBanned(const ProjectModel& model, const std::string& path);
// Takes the path off the banned files (with its id), together with every
// banned file of the same channel set.
void UnbanFile(ProjectContext& ctx, const std::string& path);
// Bans the path and the other channel files of its set, and mutes every
// layer playing any of them. fileId may be empty.
void BanFile(ProjectContext& ctx, const std::string& path, const std::string& fileId);

// The layer and its voices muted or not.
EditResult SetLayerMute(ProjectContext& ctx, int layerIdx, bool muted,
                        UndoStep undo = UndoStep::Take);
// A liked file is unpinned from the layer's event; otherwise it is unbanned
// (its layer heard again) and pinned, a Scatter without a sound count
// taking one per Scatter layer it has.
EditResult ToggleLayerLike(ProjectContext& ctx, int layerIdx, UndoStep undo = UndoStep::Take);
// A banned file is unbanned (its layer heard again); otherwise it is
// unpinned, banned with its channel set, and every layer it muted falls
// silent.
EditResult ToggleLayerBan(ProjectContext& ctx, int layerIdx, UndoStep undo = UndoStep::Take);
// The delivery decides again whether to fold the layer.
EditResult ResetLayerFoldPin(ProjectContext& ctx, int layerIdx, UndoStep undo = UndoStep::Take);
