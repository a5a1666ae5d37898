/*
 * Draws plain versions of the curve card and the equaliser plot and button, and reduces the
 * Scatter and delivery widgets to a noted call or a zero width. The curve card reports drags but
 * leaves the curve alone. The plot refreshes the spectrum, then layers the fill, the response line
 * and the handles over one shared axis, so all three line up.
 */
#include "ui/events/InspectorStandIns.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/StandInCalls.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/ThemePalette.h"
#include "ui/events/EqPlotServices.h"

bool DrawCurveCard(const char* id, const char*, EventCurve& curve, const ImVec2& pos, const ImVec2& size,
                   uint32_t color, ImDrawList* drawList, float, float, const MaterialCoverage*, float* dragOutput,
                   bool) {
    NoteStandInCall("DrawCurveCard");
    // Enough of a card to drag: the value drags of the cards act on it.
    ImGui::SetCursorScreenPos(pos);
    // ImGui asserts on an invisible button of zero size, so each side is at least one pixel.
    ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    // Written on every call when given, with 0 while the card is not held, so the caller never
    // reads an old drag.
    if (dragOutput) *dragOutput = ImGui::IsItemActive() ? ImGui::GetIO().MouseDelta.y : 0.0f;
    if (drawList && size.x > 1.0f) {
        ImVec2 points[kCurvePoints];
        // Dividing by kCurvePoints - 1 puts the last point on the right edge. Screen y grows
        // downwards, so values are flipped: 1 lies on the top edge and 0.25 three quarters of the
        // way down.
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
// A width of 0 tells the bottom bar to hide the chip.
float DeliveryChipWidth(float) { return 0.0f; }
void DrawDeliveryChip(float, float) { NoteStandInCall("DrawDeliveryChip"); }

void DrawEQPlot(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, const std::vector<int>&, int shownEvent) {
    NoteStandInCall("DrawEQPlot");
    // Enough of a plot to see: the live spectrum, the response and the handles.
    const ProjectModel& model = GetProjectModel();
    // Returns before the spectrum update, so a missing event or a rectangle under 2 pixels costs
    // no analysis.
    if (!drawList || !IsValidEventIndex(model, shownEvent) || max.x - min.x < 2.0f || max.y - min.y < 2.0f) return;
    UpdateEqSpectrum(shownEvent);
    const SyncEvent& eq = model.events[static_cast<size_t>(shownEvent)];
    const ThemePalette& p = GetThemePalette();
    // A sample rate of 0 is raised to 1 before it reaches the filter calculations.
    const double rate = std::max(GetAudioMixerState().sampleRate.load(), 1);
    const EqPlotAxis axis{min.x, max.x - min.x, static_cast<float>(std::log(1000.0))};
    const float centreY = (min.y + max.y) * 0.5f, height = max.y - min.y;
    uint32_t colors[kEqSpectrumBands];
    std::fill(std::begin(colors), std::end(colors), p.accent);
    EqFillPlot fill{drawList, axis, max.y, height, max.y, colors};
    DrawEqSpectrumFill(fill, GetEqSpectrumAnalyser().levels.data(), 80);
    ImVec2 curve[kEqCurvePoints];
    ComputeEqCurvePoints(eq, rate, axis, centreY, height, curve);
    drawList->AddPolyline(curve, kEqCurvePoints, p.text, 0, 1.2f);
    // Built once here and shared by the handles through the pointer in EqHandlePlot, so it must
    // outlive the loop below.
    const FilterBiquadSet filters = BuildEqFilterSet(eq, rate);
    const EqHandlePlot handles{&eq, axis, centreY, height, &filters, rate, ImVec2(min.x, centreY), ImVec2(max.x, centreY)};
    for (int h = 0; h < kEqHandleCount; ++h) {
        bool on = false;
        // The position call also reports through its last argument whether the handle is on;
        // handles that are off are not drawn.
        const ImVec2 at = EqHandlePosition(handles, h, &on);
        if (on) drawList->AddCircleFilled(at, 4.0f, p.accentBright);
    }
}
bool DrawEQButton(ImDrawList*, const ImVec2& pos, const SyncEvent*) {
    NoteStandInCall("DrawEQButton");
    ImGui::SetCursorScreenPos(pos);
    const float s = ImGui::GetFrameHeight();
    return ImGui::Button("EQ##eqmode", ImVec2(s, s));
}
