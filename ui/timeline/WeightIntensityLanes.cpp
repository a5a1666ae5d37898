#include "ui/timeline/WeightIntensityLanes.h"

#include <algorithm>
#include <cfloat>

#include <imgui.h>

#include "core/BusyWork.h"
#include "core/EventCurves.h"
#include "core/ModelHooks.h"
#include "core/ShapeChange.h"
#include "project/Undo.h"
#include "ui/AppState.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/EventInspector.h"
#include "ui/events/ShapeCommands.h"
#include "ui/timeline/CoverageCache.h"
#include "ui/timeline/CurveBrush.h"
#include "ui/widgets/SmallWidgets.h"
#include "video/VideoPlayer.h"

namespace {
constexpr float kMinPaintWidth = 2.0f;     // pixels: narrower events are not painted
constexpr float kMinScaleForDivide = 0.001f;

float EventStart(const SyncEvent& e) { return e.time - e.syncOffset; }

bool SpanContains(const SyncEvent& e, float t) { return t >= EventStart(e) && t <= EventStart(e) + e.duration; }

bool& ActiveFlag(CurveStroke& stroke, CurveLane lane) {
    return lane == CurveLane::Weight ? stroke.weightActive : stroke.intensityActive;
}

bool AnyEligibleSelected(const ProjectModel& model, const UIState& ui, CurveLane lane) {
    for (int idx : ui.selectedEvents)
        if (IsValidEventIndex(model, idx) && LaneEligible(lane, model.events[static_cast<size_t>(idx)])) return true;
    return false;
}

// The first eligible selected event, in event order, whose span holds t.
int EligibleAt(const ProjectModel& model, const UIState& ui, CurveLane lane, float t) {
    for (int idx : ui.selectedEvents) {  // the set is ordered, so this is event order
        if (!IsValidEventIndex(model, idx)) continue;
        const SyncEvent& e = model.events[static_cast<size_t>(idx)];
        if (LaneEligible(lane, e) && SpanContains(e, t)) return idx;
    }
    return -1;
}

void SeekPicture(float t) {
    VideoPlayer& video = GetVideoPlayer();
    if (video.loaded) video.Seek(t);
}

void EndStroke(ProjectModel& model, const UIState& ui, CurveStroke& stroke, CurveLane lane) {
    if (stroke.painted && stroke.highest >= stroke.lowest) {
        SmoothCurve256(*stroke.painted, stroke.lowest, stroke.highest);
        if (lane == CurveLane::Intensity)
            for (size_t i = 0; i < model.events.size(); ++i)
                if (model.events[i].shape == ShapeScatter && &model.events[i].intensity == stroke.painted)
                    RebuildEventScatter(static_cast<int>(i));
    }
    ActiveFlag(stroke, lane) = false;
    stroke.painted = nullptr;
    SeekPicture(ui.playheadTime);
}
}  // namespace

CurveStroke& GetCurveStroke() {
    static CurveStroke stroke;
    return stroke;
}

bool LaneEligible(CurveLane lane, const SyncEvent& event) {
    if (lane == CurveLane::Weight) return EventShowsWeightLane(event);
    return event.shape != ShapeClip && (event.intensityMode == IntensityDrawn || event.shape == ShapeBloom);
}

bool StepLaneStroke(ProjectModel& model, UIState& ui, CurveStroke& stroke, CurveLane lane, const LanePointer& pointer,
                    const LaneMapping& map, float laneTop, float laneHeight) {
    const bool modifier = pointer.alt || ui.drawMode;
    bool allowed = modifier && !IsBusyOrExporting();
    if (lane == CurveLane::Weight) allowed = allowed && AnyEligibleSelected(model, ui, lane);
    bool& active = ActiveFlag(stroke, lane);

    if (!pointer.held || !allowed) {
        if (active) EndStroke(model, ui, stroke, lane);
        return allowed;
    }
    if (!active) {
        active = true;
        stroke.undoPushed = false;
        stroke.lastU = stroke.lastV = -1.0f;
        stroke.lowest = kCurvePoints;
        stroke.highest = -1;
    }
    stroke.painted = nullptr;
    const float t = map.T(pointer.x);
    const int idx = EligibleAt(model, ui, lane, t);
    if (idx < 0) return true;
    const float x0 = map.X(EventStart(model.events[static_cast<size_t>(idx)]));
    const float x1 = map.X(EventStart(model.events[static_cast<size_t>(idx)]) + model.events[static_cast<size_t>(idx)].duration);
    if (x1 - x0 < kMinPaintWidth) return true;
    const float u = std::clamp((pointer.x - x0) / (x1 - x0), 0.0f, 1.0f);
    float v = std::clamp(1.0f - (pointer.y - laneTop) / laneHeight, 0.0f, 1.0f);
    if (lane == CurveLane::Weight) {
        v = std::clamp(v - model.events[static_cast<size_t>(idx)].weightOffset, 0.0f, 1.0f);
    } else {
        const float scale = model.events[static_cast<size_t>(idx)].intensityScale;
        if (scale > kMinScaleForDivide) v = std::clamp(v / scale, 0.0f, 1.0f);
    }
    if (!stroke.undoPushed) {
        UndoHistory::Push();
        stroke.undoPushed = true;
    }
    // Painting a Bloom's arc makes it a Contour, whose intensity is drawn freely.
    if (lane == CurveLane::Intensity && model.events[static_cast<size_t>(idx)].shape == ShapeBloom)
        ChangeEventShape(idx, ShapeContour, false, true);
    SyncEvent& e = model.events[static_cast<size_t>(idx)];
    EventCurve& curve = lane == CurveLane::Weight ? e.weight : e.intensity;
    PaintCurve256(curve, u, v, stroke.lastU, stroke.lastV, stroke.lowest, stroke.highest);
    stroke.lastU = u;
    stroke.lastV = v;
    stroke.painted = &curve;
    SeekPicture(t);
    return true;
}

namespace {
constexpr float kLabelInset = 12.0f;
constexpr float kLabelScale = 0.9f;
constexpr float kBandLabelScale = 0.85f;
constexpr float kMinGuideHeight = 40.0f;
constexpr float kCoverageRoom = 20.0f;
constexpr float kMutedAlpha = 0.2f;
constexpr float kWeightAnyAlpha = 0.45f;
constexpr int kSoftSeparatorAlpha = 80;

struct BandLabel {
    float at;
    const char* name;
    const char* frequency;
};
constexpr BandLabel kBands[] = {
    {0.1f, "Air", "6k"}, {0.3f, "High", "2k"}, {0.5f, "Mid", "750"}, {0.7f, "Low", "150"}, {0.9f, "Sub", "20"}};

void Separator(ImDrawList* dl, const CurveLanesFrame& f, float y, uint32_t colour) {
    dl->AddLine(ImVec2(f.labelX + 8.0f, y), ImVec2(f.map.x + f.map.width, y), colour);
}

void LaneLabel(ImDrawList* dl, const CurveLanesFrame& f, float top, const char* text) {
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize() * kLabelScale;
    dl->AddText(font, size, ImVec2(f.labelX + kLabelInset, top + (f.laneHeight - size) * 0.5f),
                GetThemePalette().textSecondary, text);
}

// The lane's curve of one event: the area under it (weight) or a faint band
// (intensity), and its line.
void DrawLaneCurve(ImDrawList* dl, const EventCurve& curve, float x0, float x1, float top, float height,
                   uint32_t colour, float scale, float offset, bool filled, float alpha) {
    const int count = 64;
    ImVec2 points[count];
    for (int i = 0; i < count; ++i) {
        const float f = static_cast<float>(i) / (count - 1);
        const float v = std::clamp(SampleCurve256(curve, f) * scale + offset, 0.0f, 1.0f);
        points[i] = ImVec2(x0 + (x1 - x0) * f, top + height * (1.0f - v));
    }
    const int a = static_cast<int>(alpha * 255.0f);
    const float bottom = top + height;
    for (int i = 0; i + 1 < count; ++i)
        dl->AddQuadFilled(points[i], points[i + 1], ImVec2(points[i + 1].x, bottom), ImVec2(points[i].x, bottom),
                          ColorWithAlpha(colour, filled ? a / 3 : a / 8));
    dl->AddPolyline(points, count, ColorWithAlpha(colour, a), 0, 1.5f);
}

void DrawLaneEvents(ImDrawList* dl, const CurveLanesFrame& f, CurveLane lane, float top) {
    const ProjectModel& model = GetProjectModel();
    const UIState& ui = GetUIState();
    const InspectorColors colors = GetInspectorColors();
    const float right = f.map.x + f.map.width;
    dl->PushClipRect(ImVec2(f.map.x, top), ImVec2(right, top + f.laneHeight), true);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < model.events.size(); ++i) {
            const SyncEvent& e = model.events[i];
            const bool selected = ui.selectedEvents.count(static_cast<int32_t>(i)) > 0;
            if (selected != (pass == 1) || e.shape == ShapeClip) continue;
            if (lane == CurveLane::Weight && e.shape == ShapeBed) continue;
            const float x0 = f.map.X(EventStart(e)), x1 = f.map.X(EventStart(e) + e.duration);
            if (x1 < f.map.x || x0 > right) continue;
            float alpha = 1.0f;
            if (e.muted)
                alpha = kMutedAlpha;
            else if (lane == CurveLane::Weight && e.weightAny)
                alpha = kWeightAnyAlpha;
            if (lane == CurveLane::Weight)
                DrawLaneCurve(dl, e.weight, x0, x1, top, f.laneHeight, colors.weight, 1.0f, e.weightOffset, true, alpha);
            else
                DrawLaneCurve(dl, e.intensity, x0, x1, top, f.laneHeight, colors.intensity, e.intensityScale, 0.0f,
                              false, alpha);
            if (lane == CurveLane::Weight && ui.drawMode && selected) {
                if (const MaterialCoverage* coverage =
                        EventCoverage(GetCoverageCache(), GetLibraryCollection(), model.trackLayout, e)) {
                    const float step = f.laneHeight / kCoverageBins;
                    for (int b = 0; b < kCoverageBins; ++b) {
                        const float y = top + f.laneHeight - step * static_cast<float>(b + 1);
                        dl->AddRectFilled(ImVec2(f.map.x + 3.0f, y),
                                          ImVec2(f.map.x + 3.0f + 14.0f * coverage->histogram[static_cast<size_t>(b)], y + step),
                                          ColorWithAlpha(colors.weight, 160));
                    }
                }
            }
        }
    }
    dl->PopClipRect();
}

bool OneScatterOrBedSelected(const ProjectModel& model, const UIState& ui) {
    if (ui.selectedEvents.size() != 1) return false;
    const int idx = *ui.selectedEvents.begin();
    if (!IsValidEventIndex(model, idx)) return false;
    const int32_t shape = model.events[static_cast<size_t>(idx)].shape;
    return shape == ShapeScatter || shape == ShapeBed;
}

void DrawBandGuides(ImDrawList* dl, const CurveLanesFrame& f, float top) {
    const ThemePalette& p = GetThemePalette();
    const UIState& ui = GetUIState();
    const float h = f.laneHeight, x = f.map.x, w = f.map.width;
    dl->PushClipRect(ImVec2(x, top), ImVec2(x + w, top + h), true);
    for (float at : {0.8f, 0.6f, 0.4f, 0.2f})
        dl->AddLine(ImVec2(x + 1.0f, top + h * at), ImVec2(x + w - 1.0f, top + h * at), ColorWithAlpha(p.text, 30));
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize() * kBandLabelScale;
    const float nameX = x + 4.0f + (IsValidEventIndex(GetProjectModel(), ui.currentEvent) ? kCoverageRoom : 0.0f);
    for (const BandLabel& band : kBands) {
        const float y = top + h * band.at - size * 0.5f;
        dl->AddText(font, size, ImVec2(nameX, y), ColorWithAlpha(p.text, 95), band.name);
        const float fw = font->CalcTextSizeA(size, FLT_MAX, 0.0f, band.frequency).x;
        dl->AddText(font, size, ImVec2(x + w - 4.0f - fw, y), ColorWithAlpha(p.text, 80), band.frequency);
    }
    dl->PopClipRect();
}

void LaneInput(const CurveLanesFrame& f, CurveLane lane, float top, const char* id) {
    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    ImGui::SetCursorScreenPos(ImVec2(f.map.x, top));
    ImGui::InvisibleButton(id, ImVec2(std::max(f.map.width, 1.0f), std::max(f.laneHeight, 1.0f)));
    const ImGuiIO& io = ImGui::GetIO();
    const bool modifier = io.KeyAlt || ui.drawMode;
    if (ImGui::IsItemHovered() && modifier &&
        (lane == CurveLane::Intensity || AnyEligibleSelected(model, ui, lane)))
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    LanePointer pointer;
    pointer.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    pointer.alt = io.KeyAlt;
    pointer.x = io.MousePos.x;
    pointer.y = io.MousePos.y;
    const bool allowed = StepLaneStroke(model, ui, GetCurveStroke(), lane, pointer, f.map, top, f.laneHeight);
    if (!allowed && ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        const float t = f.map.T(io.MousePos.x);
        for (size_t i = 0; i < model.events.size(); ++i) {
            if (!SpanContains(model.events[i], t)) continue;
            ui.selectedEvents = {static_cast<int32_t>(i)};
            ui.currentEvent = static_cast<int32_t>(i);
            break;
        }
    }
}
}  // namespace

void DrawEventsLaneHeader(ImDrawList* dl, float labelX, float laneTop, float laneHeight) {
    const ThemePalette& p = GetThemePalette();
    UIState& ui = GetUIState();
    ImFont* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    const float size = fontSize * kLabelScale;
    const float labelY = ui.eventsLaneOpen ? laneTop + 4.0f : laneTop + (laneHeight - size) * 0.5f;
    const float labelW = font->CalcTextSizeA(size, FLT_MAX, 0.0f, "Events").x;
    dl->AddText(font, size, ImVec2(labelX + kLabelInset, labelY), p.textSecondary, "Events");
    const char* glyph = ui.eventsLaneOpen ? "\uF0D7" : "\uF0DA";
    const float glyphX = labelX + kLabelInset + labelW + 6.0f;
    const float glyphW = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, glyph).x;
    const float buttonH = std::max(fontSize, size) + 4.0f;
    const ImVec2 min(glyphX - 2.0f, labelY + size * 0.5f - buttonH * 0.5f);
    const ImVec2 max(min.x + glyphW + 6.0f, min.y + buttonH);
    const bool hovered = ImGui::IsMouseHoveringRect(min, max);
    dl->AddText(font, fontSize, ImVec2(glyphX, labelY + size * 0.5f - fontSize * 0.5f),
                hovered ? ColorWithAlpha(p.textSecondary, 200) : ColorWithAlpha(p.textDim, 100), glyph);
    ImGui::SetCursorScreenPos(min);
    if (ImGui::InvisibleButton("##evExpand", ImVec2(max.x - min.x, max.y - min.y))) ui.eventsLaneOpen = !ui.eventsLaneOpen;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Events lane (E)");
}

float DrawCurveLanes(ImDrawList* dl, const CurveLanesFrame& f) {
    const ThemePalette& p = GetThemePalette();
    const UIState& ui = GetUIState();
    const ProjectModel& model = GetProjectModel();
    const float right = f.map.x + f.map.width;

    Separator(dl, f, f.y + 1.0f, p.lineSoft);
    const float weightTop = f.y + 2.0f;
    dl->AddRectFilled(ImVec2(f.map.x, weightTop), ImVec2(right, weightTop + f.laneHeight), p.timelineBg2);
    DrawLaneEvents(dl, f, CurveLane::Weight, weightTop);
    if (ui.drawMode && f.laneHeight >= kMinGuideHeight && !OneScatterOrBedSelected(model, ui))
        DrawBandGuides(dl, f, weightTop);
    else
        LaneLabel(dl, f, weightTop, "Weight");
    if (!f.traceView) LaneInput(f, CurveLane::Weight, weightTop, "##wlane");

    Separator(dl, f, weightTop + f.laneHeight + 1.0f, ColorWithAlpha(p.lineSoft, kSoftSeparatorAlpha));
    const float intensityTop = weightTop + f.laneHeight + 2.0f;
    dl->AddRectFilled(ImVec2(f.map.x, intensityTop), ImVec2(right, intensityTop + f.laneHeight), p.timelineBg2);
    DrawLaneEvents(dl, f, CurveLane::Intensity, intensityTop);
    LaneLabel(dl, f, intensityTop, "Intensity");
    if (!f.traceView) LaneInput(f, CurveLane::Intensity, intensityTop, "##ilane");

    const float last = intensityTop + f.laneHeight + 1.0f;
    Separator(dl, f, last, p.lineSoft);
    return last + 2.0f;
}
