#pragma once
// What the layer rows of the event list do to a layer's sound: step back and
// forth through the sounds it has had, and the re-pick jobs (rotate or
// re-pick Alloy bands, earlier, later or a new sound) that run as busy work,
// at most one at a time, each one undo step.
#include "core/ProjectModel.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct LibraryCollection;
struct ProjectContext;

inline constexpr const char* kSwappingText = "Swapping\u2026";
inline constexpr const char* kChangingAlloyText = "Changing the alloy\u2026";
inline constexpr const char* kSwitchingLayerText = "Switching layer\u2026";
inline constexpr const char* kLoadingNextSoundText = "Loading next sound\u2026";

// Marks the layer's event for re-rendering and seeks the engine to the
// playhead. Leaves the busy work's done flag to the caller.
void RequeueLayerEvent(ProjectContext& ctx, int layerIdx, float playhead);

// A Scatter layer's sounds become its one current source (no slices) and
// its event's hits are laid out again; nothing for other layers.
void ResetScatterSourcesToBlock(ProjectContext& ctx, int layerIdx);

// An earlier sound exists: one is selected above the first, or none is and
// the layer has any.
bool HasPreviousSound(const ResultBlock& layer);
// A later sound exists in the history after the selected one.
bool HasNextSound(const ResultBlock& layer);
// Puts the earlier sound on the layer; the current one is kept in the
// history first when nothing was selected. False when there is none.
bool StepToPreviousSound(ResultBlock& layer);
// Puts the next sound of the history on the layer; false when there is none.
bool StepToLaterSound(ResultBlock& layer);

// Layer indices the rows asked for, -1 none.
struct LayerRequests {
    int rotateBands = -1;
    int repickBand = -1;
    int repickRow = 0;
    int previous = -1;
    int later = -1;
    int fresh = -1;
    bool Any() const { return rotateBands >= 0 || repickBand >= 0 || previous >= 0 || later >= 0 || fresh >= 0; }
};

// Starts the first asked-for job as busy work after its undo step; nothing
// for a layer that is gone. A job that finds nothing to change says so on
// the status line once it is wound up. The engine seeks to playhead after.
EditResult StartLayerSoundJob(ProjectContext& ctx, LibraryCollection& libraries,
                              const LayerRequests& requests, float playhead, UndoStep undo = UndoStep::Take);
