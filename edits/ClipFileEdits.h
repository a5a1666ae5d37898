#pragma once
// A Clip event's file and how it plays it: its pitch, Reverse, and another
// file in its place.
#include <string>

#include "core/ClipEvents.h"
#include "core/ProjectModel.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct ClipSourceFacts;
struct ProjectContext;

// The clip's settings a Reverse can restore.
struct ClipGeometry {
    float clipSourceOffset = 0.0f, clipSourceDuration = 0.0f, syncOffset = 0.0f, time = 0.0f, duration = 0.0f;
    float clipFadeIn = 0.0f, clipFadeOut = 0.0f, clipPitchRate = 1.0f;
    bool clipReverse = false;
    bool operator==(const ClipGeometry&) const = default;
};
ClipGeometry CaptureClipGeometry(const SyncEvent& event);

// The clip's rate set from semitones over a source of sourceSeconds, from
// the view at the drag's start when given, and its layer made again; live
// also changes the playing voices' rate at once. Nothing for a source of
// 0 s or semitones that are not a number.
EditResult SetClipPitch(ProjectContext& ctx, int eventIdx, float semitones,
                        float sourceSeconds, const ClipView* start, bool live, UndoStep undo = UndoStep::Take);
// Reverse: flips the clip, or, pressed again with nothing changed, puts back
// exactly what it was before. Nothing for a source of 0 s.
EditResult ToggleClipReverse(ProjectContext& ctx, int eventIdx, float sourceSeconds, UndoStep undo = UndoStep::Take);
// The Reverse that a second press would put back is forgotten (a new project).
void ForgetClipReverse();

// The clip's layer made anew from path (its pinned file from now on), the
// event as long as the new layer, the engine playing it from the playhead.
void RebuildClipFromFile(ProjectContext& ctx, int eventIdx, const std::string& path,
                         float playhead);
// Gives the clip another file: its layer is made from the new file and the
// event takes the new layer's length. Nothing for an empty path.
EditResult ReplaceClipFile(ProjectContext& ctx, int eventIdx, const std::string& path,
                           float playhead, UndoStep undo = UndoStep::Take);
