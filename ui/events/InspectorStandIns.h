#pragma once
// Widgets of the Events tab that other work replaces under these names: the
// curve card, the keyword field's completion list, the face tabs, the
// Scatter voices and parameter row, the pins button, the palette filter, the
// delivery chip, the equaliser panel and button and the pan menu. Each notes
// its call; the few the inspector needs to work draw a plain control.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/SyncEvent.h"

struct MaterialCoverage;
struct UILayout;

// A 256-point curve card at pos of size; reports the vertical drag of the
// card in pixels this frame through dragOutput (when given). True when the
// curve changed.
bool DrawCurveCard(const char* id, const char* label, EventCurve& curve, const ImVec2& pos, const ImVec2& size,
                   uint32_t color, ImDrawList* drawList, float value, float opacity, const MaterialCoverage* coverage,
                   float* dragOutput, bool shapeFlag);

void DrawScatterVoices(SyncEvent& event, int eventIdx, ImDrawList* drawList, const ImVec2& pos, const ImVec2& size,
                       float opacity);
void DrawScatterParamRow(SyncEvent& event, int eventIdx, const ImVec2& pos, float width);
// The bottom bar's delivery chip: its width first (0 hides it), then the chip.
float DeliveryChipWidth(float height);
void DrawDeliveryChip(float width, float height);

// The inspector's sections drawn by other parts of the Events tab.
// The equaliser panel over a rectangle for the listed events, showing one.
void DrawEQPlot(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, const std::vector<int>& eventIndices,
                int shownEvent);
// The small square EQ button at pos, one frame high; eq may be null. True
// when clicked.
bool DrawEQButton(ImDrawList* drawList, const ImVec2& pos, const SyncEvent* eq);
