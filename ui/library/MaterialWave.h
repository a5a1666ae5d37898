#pragma once
// The waveform strip of the material panel: the preview file's overview,
// zoomed with the wheel, panned with the middle button, and a range marked
// by dragging, which previews, placed clips and traces then use.
#include <imgui.h>

#include "library/FindQuery.h"

struct ProjectContext;

constexpr double kOverviewRequestDelay = 0.12;
constexpr float kMinWaveViewSeconds = 0.02f;
constexpr float kWaveZoomStep = 0.78f;
constexpr float kRangeEdgeGrab = 5.0f;
constexpr float kRangeDragThreshold = 3.0f;

enum PreviewRangePart : int {
    kRangeNone = 0,
    kRangeStartEdge = 1,
    kRangeEndEdge = 2,
    kRangeInside = 3,
};

// What a press at screen x grabs of the marked range in the strip last drawn.
int HitTestPreviewRange(float x);

// Draws and handles the strip for the item drawn just before it.
void DrawMaterialWave(ProjectContext& ctx, ImDrawList* drawList, const ImVec2& position, const ImVec2& size, const FindHit& hit);
