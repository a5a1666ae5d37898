#pragma once
// A Clip event's source panel in the inspector: the whole source file's
// waveform with the region the clip plays, whose edges, position, fades and
// sync point the user drags. The timeline follows each move; the block is
// rebuilt from the file and re-rendered once, on release.
#include <string>

#include <imgui.h>

#include "core/ClipEvents.h"
#include "core/SyncEvent.h"
#include "edits/ClipSourceEdits.h"

struct ProjectContext;

// The panel's view and drag, one for the process.
struct ClipSourceViewState {
    float sourceViewStart = 0.0f;  // display seconds
    float sourceViewEnd = 0.0f;
    bool manualView = false;  // the user zoomed or scrolled: the view no longer follows the region
    int lastEvent = -1;
    std::string lastSource;
    bool lastReversed = false;
    int dragMode = kClipDragNone;
    int dragEvent = -1;
    bool dragUndoPushed = false;  // the drag has taken its undo step (at its first move)
    float dragStartX = 0.0f;
    float dragStartSourceViewStart = 0.0f;
    ClipSourceDrag drag;  // the clip as the drag found it
    // Where the panel and its waveform's inner rectangle were drawn last, on screen.
    ImVec2 panelMin, panelMax, innerMin, innerMax;
};
ClipSourceViewState& GetClipSourceViewState();

// Keeps the view's span within minSpan..srcLen (re-centred when that changed
// it) and the view inside the source.
void ClampClipView(ProjectContext& ctx, float minSpan, float srcLen);


// Draws and handles the panel over min..max for one frame; an invalid index does nothing.
void DrawClipSourcePanel(ProjectContext& ctx, int eventIndex, const ImVec2& min, const ImVec2& max);
