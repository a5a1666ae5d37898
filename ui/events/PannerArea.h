#pragma once
// The inspector's panner area: the surround and height panner for the
// inspected event with, for a Scatter event, its sounding hits as dots in
// the room; the equaliser area; and the pan setters the panner and the
// batch editor store through.
#include <cstddef>
#include <cstdint>

#include <imgui.h>

#include "core/ProjectModel.h"
#include "core/ScatterView.h"
#include "core/SyncEvent.h"
#include "edits/EditResult.h"
#include "ui/events/SpacePanner.h"

struct ProjectContext;

constexpr size_t kMaxOverlayHits = 3000;

// The mean weight of the event as an opaque colour of the weight ramp.
uint32_t EventWeightColor(const SyncEvent& event);

// The panner's edits of one event, applied to the interface: a drag's
// frames after its press continue its step. The first manual edit starts
// from centre front.
void SetEventPan(ProjectContext& ctx, int eventIdx, float x, float y, UndoStep undo = UndoStep::Continue);
void SetEventPanHeight(ProjectContext& ctx, int eventIdx, float z, UndoStep undo = UndoStep::Continue);
// Back to automatic pan (one undo step); nothing when the pan is automatic.
void ResetEventPan(ProjectContext& ctx, int eventIdx);

// The same over every valid selected event.
void SetPanForSelection(ProjectContext& ctx, float x, float y, bool reset, UndoStep undo = UndoStep::Continue);
void SetPanHeightForSelection(ProjectContext& ctx, float z, UndoStep undo = UndoStep::Continue);

// How a Scatter event's hits spread over the room for a pan angle (radians,
// positive to the left): the hits' lateral offset and spread, and the depth
// offset and width of their jitter.
struct ScatterOverlayPlacement {
    float xOffset = 0.0f;
    float jitterOffset = 1.0f;
    float xSpread = 1.0f;
    float jitterWidth = 1.0f;
};
ScatterOverlayPlacement ResolveScatterOverlay(const SyncEvent& event, float angle);

// Where a hit at a lateral distance (metres, 0.2..9.8) with a seed lands in
// the room of centre and half-size, and its size factor (0.4..1).
struct ScatterHitPlace {
    ImVec2 pos;
    float size = 1.0f;
};
ScatterHitPlace ScatterHitPosition(const ImVec2& centre, float half, const ScatterOverlayPlacement& placement,
                                   float distance, float seed);

// How many of the view's dots the overlay draws.
size_t ScatterOverlayDotCount(const ScatterView& view);

// The view's dots as rings in the room, clipped to the square, and a ring
// around the puck.
void DrawScatterHits(ImDrawList* drawList, const ScatterView& view, const ScatterOverlayPlacement& placement,
                     const PannerGeometry& geo);

// A card behind the panner or EQ: a lighter rim one physical pixel wide
// around the panel colour.
void CardShadowFrame(ImDrawList* drawList, const ImVec2& min, const ImVec2& max);

// The panner's radius in an area; 16 or less draws no panner.
float PannerAreaRadius(const ImVec2& min, const ImVec2& max);

void DrawPannerArea(ProjectContext& ctx, SyncEvent& event, int eventIdx, ImDrawList* drawList, const ImVec2& min, const ImVec2& max);
void DrawEqArea(ProjectContext& ctx, SyncEvent& event, int eventIdx, ImDrawList* drawList, const ImVec2& min, const ImVec2& max);
