#include "ui/events/InspectorStandIns.h"

#include <algorithm>

#include "core/StandInCalls.h"

bool DrawCurveCard(const char* id, const char*, EventCurve& curve, const ImVec2& pos, const ImVec2& size,
                   uint32_t color, ImDrawList* drawList, float, float, const MaterialCoverage*, float* dragOutput,
                   bool) {
    NoteStandInCall("DrawCurveCard");
    // Enough of a card to drag: the value drags of the cards act on it.
    ImGui::SetCursorScreenPos(pos);
    ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    if (dragOutput) *dragOutput = ImGui::IsItemActive() ? ImGui::GetIO().MouseDelta.y : 0.0f;
    if (drawList && size.x > 1.0f) {
        ImVec2 points[kCurvePoints];
        for (int i = 0; i < kCurvePoints; ++i)
            points[i] = ImVec2(pos.x + size.x * static_cast<float>(i) / (kCurvePoints - 1),
                               pos.y + size.y * (1.0f - std::clamp(curve[static_cast<size_t>(i)], 0.0f, 1.0f)));
        drawList->AddPolyline(points, kCurvePoints, color, 0, 1.0f);
    }
    return false;
}

void DrawScatterVoices(SyncEvent&, int, ImDrawList*, const ImVec2&, const ImVec2&, float) {
    NoteStandInCall("DrawScatterVoices");
}
void DrawScatterParamRow(SyncEvent&, int, const ImVec2&, float) { NoteStandInCall("DrawScatterParamRow"); }
void DrawPinsButton(SyncEvent&, int, const ImVec2&, float, float) { NoteStandInCall("DrawPinsButton"); }
bool DrawPaletteFilter(const char*, char*, size_t, const ImVec2&, int) {
    NoteStandInCall("DrawPaletteFilter");
    return false;
}
float DeliveryChipWidth(float) { return 0.0f; }
void DrawDeliveryChip(float, float) { NoteStandInCall("DrawDeliveryChip"); }

void DrawEQPlot(ImDrawList*, const ImVec2&, const ImVec2&, const std::vector<int>&, int) {
    NoteStandInCall("DrawEQPlot");
}
bool DrawEQButton(ImDrawList*, const ImVec2& pos, const SyncEvent*) {
    NoteStandInCall("DrawEQButton");
    ImGui::SetCursorScreenPos(pos);
    const float s = ImGui::GetFrameHeight();
    return ImGui::Button("EQ##eqmode", ImVec2(s, s));
}
void PanContextMenu(bool, int) { NoteStandInCall("PanContextMenu"); }
void DrawBatchEditor(ImDrawList*, const UILayout&) { NoteStandInCall("DrawBatchEditor"); }
void DrawEmptyState(ImDrawList*, const UILayout&) { NoteStandInCall("DrawEmptyState"); }
