#pragma once
// A Clip event's source panel in the inspector: the whole source file's
// waveform with the region the clip plays, whose edges, position, fades and
// sync point the user drags. The timeline follows each move; the block is
// rebuilt from the file and re-rendered once, on release.
#include <string>

#include <imgui.h>

#include "core/ClipEvents.h"
#include "core/SyncEvent.h"

// The clip's region as the panel draws it, in source seconds unless noted.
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

enum ClipDragMode : int {
    kClipDragNone = 0,
    kClipDragOffsetEdge = 1,  // the edge at the source offset
    kClipDragOtherEdge = 2,
    kClipDragSlip = 3,
    kClipDragFadeIn = 4,
    kClipDragFadeOut = 5,
    kClipDragSync = 6,
    kClipDragThumb = 7,
};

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
    bool dragUndoPushed = false;
    float dragStartX = 0.0f;
    float dragStartOffset = 0.0f;
    float dragStartLength = 0.0f;
    float dragStartSync = 0.0f;
    float dragStartSourceViewStart = 0.0f;
    ClipRegion dragRegion;
    ClipView dragView;
    float lastAppliedSync = 0.0f;
    // Where the panel and its waveform's inner rectangle were drawn last, on screen.
    ImVec2 panelMin, panelMax, innerMin, innerMax;
};
ClipSourceViewState& GetClipSourceViewState();

// Keeps the view's span within minSpan..srcLen (re-centred when that changed
// it) and the view inside the source.
void ClampClipView(float minSpan, float srcLen);

// A sync position in timeline seconds on whole frames of fps (25 when not positive).
float SnapClipSyncToFrames(float seconds, float fps);

// Draws and handles the panel over min..max for one frame; an invalid index does nothing.
void DrawClipSourcePanel(int eventIndex, const ImVec2& min, const ImVec2& max);
