#pragma once
// A Clip's region dragged over its source file: its edges trimmed, its
// source slipped under it, its fades and its sync point moved. The clip's
// first layer follows each move; once the drag lets go the layer is made
// again from the file and renders anew where its audio changed.
#include "core/ClipEvents.h"
#include "core/ProjectModel.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;

// The clip's region as the source panel shows it, in source seconds unless noted.
struct ClipPanelGeometry {
    float offset = 0.0f;
    float length = 0.01f;
    float rate = 1.0f;
    float duration = 0.01f;  // timeline seconds
    float fadeIn = 0.0f;     // timeline seconds
    float fadeOut = 0.0f;
    float sync = 0.0f;       // timeline seconds from the clip's start
    bool reversed = false;
    float regionStart = 0.0f;  // display seconds: mirrored for a reversed clip
};
ClipPanelGeometry ComputeClipPanelGeometry(const SyncEvent& event, float srcLen);

// A sync position in timeline seconds on whole frames of fps (25 when not positive).
float SnapClipSyncToFrames(float seconds, float fps);

enum ClipDragMode : int {
    kClipDragNone = 0,
    kClipDragOffsetEdge = 1,  // the edge at the source offset
    kClipDragOtherEdge = 2,
    kClipDragSlip = 3,
    kClipDragFadeIn = 4,
    kClipDragFadeOut = 5,
    kClipDragSync = 6,
    kClipDragThumb = 7,  // the view's scroll thumb: no edit
};

// The clip as a drag found it at its press.
struct ClipSourceDrag {
    int mode = kClipDragNone;
    float sourceSeconds = 0.0f;  // the source file's length
    float startOffset = 0.0f, startLength = 0.0f;  // source seconds
    float startSync = 0.0f;                       // the event's sync offset
    ClipRegion region;
    ClipView view;
    float lastSync = 0.0f;  // the sync position the voices were last moved to
};
ClipSourceDrag BeginClipSourceDrag(const SyncEvent& event, int mode, float sourceSeconds);

// The drag with the pointer `moved` display seconds from its press, now over
// display time `at`: the clip trimmed, slipped, faded or synced within its
// file and the project, its first layer and a sync move's voices following.
// Nothing for an invalid event or a drag that edits nothing.
EditResult DragClipSource(ProjectContext& ctx, int eventIdx, ClipSourceDrag& drag, float moved,
                          float at, UndoStep undo = UndoStep::Take);
// After the drag: the layer made from the event; a fade drag's voices take
// the fades, any other drag that moved the audio renders it again.
void SettleClipSourceDrag(ProjectContext& ctx, int eventIdx, const ClipSourceDrag& drag);
