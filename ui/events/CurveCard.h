#pragma once
// The inspector's curve card: one of an event's 256-point curves as a filled
// graph that the mouse paints (with Alt, or always in draw mode), smoothed
// over the painted range when the stroke ends. Interface thread only.
#include <cstdint>

#include <imgui.h>

#include "core/SyncEvent.h"
#include "edits/CurveStrokeEdits.h"

struct ProjectContext;

struct CurveCardArgs {
    ImVec2 pos, size;                 // the card on screen
    uint32_t colour = 0;              // the graph's colour outside spectral mode
    ImDrawList* drawList = nullptr;
    float offset = 0.0f, scale = 1.0f;  // shown = curve × scale + offset, clamped 0..1
    bool readOnly = false;
    bool spectral = false;            // weight bands, guide lines and weight colours
    float* dragOut = nullptr;         // vertical mouse movement while held without Alt
    bool paintWithoutAlt = false;
    float opacity = 1.0f;
    const float* strip = nullptr;     // mini waveform strip along the left edge
    int stripCount = 0;
    bool noWell = false;
};

// The one paint stroke of the process: its track, and which curve it paints.
struct CurveCardStroke : CurveStrokeTrack {
    bool active = false;
    EventCurve* curve = nullptr;
    int drawnFrame = -1;  // toolkit frame a card was last drawn in
};
CurveCardStroke& GetCurveCardStroke();

// The graph's sampling for a width: step in pixels (2 below 360 px wide,
// width / 120 above) and the number of segments.
int CurveCardSegments(float width, float* step);
// The brush value for a mouse height (0 bottom .. 1 top) on a card that
// shows curve × scale + offset.
float CurveCardPaintValue(float shown, float offset, float scale);

// Draws the card and paints the curve; true when it was painted this frame.
bool DrawCurveCard(ProjectContext& ctx, const char* id, EventCurve& curve, const CurveCardArgs& args);
