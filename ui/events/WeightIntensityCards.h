#pragma once
// The inspector's WEIGHT and INTENSITY (VOLUME for Bed) cards around the
// curve card widget: the card menu, the shape-family and Scatter-mode
// buttons, the sync handle, the offset and scale drags, double-click resets
// and the Scatter rate labels.
#include <imgui.h>

#include "core/SyncEvent.h"
#include "edits/WeightIntensityEdits.h"

struct ProjectContext;

// Where the cards sit, from the inspector's layout.
struct CardPlacement {
    ImVec2 firstPos;
    ImVec2 firstSize;
    ImVec2 secondPos;
    ImVec2 secondSize;
    float spacing = 0.0f;
    float opacity = 1.0f;   // 0.25 for a muted event
};

// The curve card's plot area inside a card rectangle, for a display scale.
struct CurvePlot {
    ImVec2 min;
    ImVec2 max;
    float X(float f) const;
    float Y(float v) const;
};
CurvePlot CurvePlotRect(const ImVec2& cardMin, const ImVec2& cardMax, float displayScale);

// The largest intensity point times the event's scale.
float ScaledIntensityPeak(const SyncEvent& event);

// A card's vertical drag of d pixels: the weight offset over the card height,
// the intensity scale twice over it. Neither records an undo step.
void ApplyWeightOffsetDrag(SyncEvent& event, float d, float cardHeight);
void ApplyIntensityScaleDrag(SyncEvent& event, float d, float cardHeight);

// Whether a sync drag may start now: not with Alt, for a muted event, or
// while busy work or an export runs.
bool SyncDragAllowed(const SyncEvent& event, bool altHeld);

// The drag state the cards share across events.
struct CardDragState {
    int syncOwner = -1;           // event whose sync handle is dragged
    bool scatterRebuildPending = false;
};
CardDragState& GetCardDragState();

void DrawWeightCard(ProjectContext& ctx, SyncEvent& event, int eventIdx, ImDrawList* drawList, const CardPlacement& place);
void DrawIntensityCard(ProjectContext& ctx, SyncEvent& event, int eventIdx, ImDrawList* drawList, const CardPlacement& place);
