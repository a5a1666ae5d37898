/*
 * Draws the weight and intensity lanes of the timeline and lets the mouse paint the curves of the
 * selected events. Each frame DrawCurveLanes stacks the two lanes, draws their events and then
 * passes the mouse to LaneInput, which hands it to StepLaneStroke or, where painting is not
 * allowed, selects the clicked event. Both lanes share one CurveStroke that lives across frames:
 * the first paint takes an undo step, later ones continue it, and EndStroke smooths and settles
 * the curve. Drawing comes before input, so a painted change shows on the next frame.
 */
#include "ui/timeline/WeightIntensityLanes.h"

#include <algorithm>
#include <cfloat>

#include <imgui.h>

#include "core/BusyWork.h"
#include "core/EventCurves.h"
#include "core/IconGlyphs.h"
#include "core/ModelHooks.h"
#include "core/ShapeChange.h"
#include "core/StatusToast.h"
#include "edits/EventMoves.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/EventInspector.h"
#include "ui/events/ShapeCommands.h"
#include "ui/timeline/CoverageCache.h"
#include "ui/FrameChanges.h"
#include "edits/CurveBrush.h"
#include "ui/timeline/CurveShapes.h"
#include "ui/timeline/EventOrder.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/TimelineFrame.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TimelineNavigation.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kMinPaintWidth = 2.0f;     // pixels: narrower events are not painted
constexpr float kMinScaleForDivide = 0.001f;
constexpr float kUnlockedToastSeconds = 4.0f;

// Both ends count, so at a time where one event ends and the next starts both match, and the
// callers take the first they meet.
bool SpanContains(const SyncEvent& e, float t) { return t >= EventStart(e) && t <= EventStart(e) + e.duration; }

// Both lanes step the shared stroke in the same frame, so each needs its own flag: the lane that
// is not held sees its flag clear and leaves the other lane's stroke alone.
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

// Smooths just the range of points from lowest to highest and settles the result in the undo step
// the painting opened. The smoothing is skipped when the last painting frame hit no event
// (paintedEvent is -1) or the range is still empty, but the stroke's flags are cleared either way.
void EndStroke(ProjectContext& ctx, UIState& ui, CurveStroke& stroke, CurveLane lane) {
    ProjectModel& model = ctx.model;
    if (IsValidEventIndex(model, stroke.paintedEvent) && stroke.highest >= stroke.lowest) {
        SyncEvent& e = model.events[static_cast<size_t>(stroke.paintedEvent)];
        EventCurve smoothed = lane == CurveLane::Weight ? e.weight : e.intensity;
        SmoothCurve256(smoothed, stroke.lowest, stroke.highest);
        ApplyEditResult(ui, model, SettleEventCurve(ctx, stroke.paintedEvent, lane, smoothed, UndoStep::Continue));
    }
    ActiveFlag(stroke, lane) = false;
    stroke.paintedEvent = -1;
    if (stroke.unlocked) ShowToastFor(kDrawingUnlockedText, kUnlockedToastSeconds);
    stroke.unlocked = false;
    // Painting moved the picture to the time under the brush, so it goes back to the playhead.
    SeekPicture(ui.playheadTime);
}
}  // namespace

CurveStroke& GetCurveStroke() {
    static CurveStroke stroke;
    return stroke;
}

bool LaneEligible(CurveLane lane, const SyncEvent& event) {
    if (lane == CurveLane::Weight) return EventShowsWeightLane(event);
    // Clips are excluded first. Other shapes need the drawn intensity mode, except Bloom, which
    // can be painted in any mode.
    return event.shape != ShapeClip && (event.intensityMode == IntensityDrawn || event.shape == ShapeBloom);
}

// The pointer's x becomes a time, the time picks an event, and the position inside that event
// becomes a curve point (u, v) in 0..1, painted together with the previous one. The result tells
// the caller only whether painting is allowed, so it is true even when nothing is under the brush.
bool StepLaneStroke(ProjectContext& ctx, UIState& ui, CurveStroke& stroke, CurveLane lane, const LanePointer& pointer,
                    const LaneMapping& map, float laneTop, float laneHeight) {
    ProjectModel& model = ctx.model;
    const bool modifier = pointer.alt || ui.drawMode;
    bool allowed = modifier && !IsBusyOrExporting();
    // The weight lane needs a paintable event in the selection, or a modified click falls through
    // to selecting. The intensity lane does not ask, so there such a click selects nothing.
    if (lane == CurveLane::Weight) allowed = allowed && AnyEligibleSelected(model, ui, lane);
    bool& active = ActiveFlag(stroke, lane);

    // Releasing the modifier or the start of busy work ends the stroke just as releasing the
    // button does.
    if (!pointer.held || !allowed) {
        if (active) EndStroke(ctx, ui, stroke, lane);
        return allowed;
    }
    if (!active) {
        active = true;
        stroke.stepTaken = false;
        stroke.lastU = stroke.lastV = -1.0f;
        stroke.lowest = kCurvePoints;
        stroke.highest = -1;
    }
    // Cleared before the early returns below, so a frame off the eligible events leaves no stale
    // index behind for EndStroke.
    stroke.paintedEvent = -1;
    const float t = map.T(pointer.x);
    const int idx = EligibleAt(model, ui, lane, t);
    if (idx < 0) return true;
    const float x0 = map.X(EventStart(model.events[static_cast<size_t>(idx)]));
    const float x1 = map.X(EventStart(model.events[static_cast<size_t>(idx)]) + model.events[static_cast<size_t>(idx)].duration);
    if (x1 - x0 < kMinPaintWidth) return true;
    const float u = std::clamp((pointer.x - x0) / (x1 - x0), 0.0f, 1.0f);
    // Screen y grows downwards, so it is flipped: 25 px below the top of a 100 px lane gives 0.75.
    float v = std::clamp(1.0f - (pointer.y - laneTop) / laneHeight, 0.0f, 1.0f);
    if (lane == CurveLane::Weight) {
        // The lane is drawn with the event's offset, so the offset is taken off before storing: a
        // pointer at 0.75 with an offset of 0.25 stores 0.5.
        v = std::clamp(v - model.events[static_cast<size_t>(idx)].weightOffset, 0.0f, 1.0f);
    } else {
        // Undoes the scale the lane is drawn with: 0.4 under a scale of 0.5 stores 0.8, while 0.75
        // would need 1.5 and is held at 1. A scale near zero is not divided by.
        const float scale = model.events[static_cast<size_t>(idx)].intensityScale;
        if (scale > kMinScaleForDivide) v = std::clamp(v / scale, 0.0f, 1.0f);
    }
    const SyncEvent& e = model.events[static_cast<size_t>(idx)];
    EventCurve curve = lane == CurveLane::Weight ? e.weight : e.intensity;
    PaintCurve256(curve, u, v, stroke.lastU, stroke.lastV, stroke.lowest, stroke.highest);
    // The first paint of a stroke takes the undo step and the rest continue it, so the whole
    // stroke is one step.
    const EditResult painted = PaintEventCurve(ctx, idx, lane, curve, ui.playheadTime,
                                               stroke.stepTaken ? UndoStep::Continue : UndoStep::Take);
    ApplyEditResult(ui, model, painted);
    stroke.stepTaken = true;
    // A status text here is taken to mean that the paint unlocked the event. The event and lane
    // are kept for DrawUnlockedNotice, and the toast waits for the end of the stroke.
    if (!painted.status.empty()) {
        stroke.unlocked = true;
        stroke.unlockedEvent = idx;
        stroke.unlockedLane = lane;
    }
    stroke.lastU = u;
    stroke.lastV = v;
    stroke.paintedEvent = idx;
    SeekPicture(t);
    return true;
}

namespace {
constexpr float kLabelInset = 12.0f;
constexpr float kBandLabelScale = 0.85f;
constexpr float kMinGuideHeight = 40.0f;
constexpr float kCoverageRoom = 20.0f;
constexpr float kMutedAlpha = 0.2f;
constexpr float kWeightAnyAlpha = 0.45f;
constexpr int kSoftSeparatorAlpha = 80;
constexpr float kNoticeInset = 6.0f;
constexpr float kNoticePad = 4.0f;
constexpr uint32_t kNoticeBacking = 0xFF000000u;
constexpr int kNoticeBackingAlpha = 170;

struct BandLabel {
    float at;
    const char* name;
    const char* frequency;
};
constexpr BandLabel kBands[] = {
    {0.1f, "Air", "6k"}, {0.3f, "High", "2k"}, {0.5f, "Mid", "750"}, {0.7f, "Low", "150"}, {0.9f, "Sub", "20"}};

void Separator(const TimelineFrame& f, float y, uint32_t colour) {
    f.drawList->AddLine(ImVec2(f.x0 + 8.0f, y), ImVec2(f.laneX + f.laneWidth, y), colour);
}

void LaneLabel(const TimelineFrame& f, float top, const char* text) {
    f.drawList->AddText(f.labelFont, f.labelFontSize, ImVec2(f.x0 + kLabelInset, top + (f.curveLaneHeight - f.labelFontSize) * 0.5f),
                        GetThemePalette().textSecondary, text);
}

// Draws one lane's curves in two passes, unselected events first, so selected ones lie on top
// where events overlap. Clips appear in neither lane, and Bed events are left out of the weight
// lane.
void DrawLaneEvents(const TimelineFrame& f, CurveLane lane, float top) {
    static VisibleEventsCache weightCache, intensityCache;
    const ProjectModel& model = *f.model;
    const UIState& ui = *f.ui;
    const InspectorColors colors = GetInspectorColors();
    const float right = f.laneX + f.laneWidth;
    const std::vector<int>& visible =
        CollectVisibleEvents(lane == CurveLane::Weight ? weightCache : intensityCache, model.events, nullptr,
                             f.ViewStart(), f.ViewSpan(), f.laneX, f.laneWidth, FrameChanged());
    for (int pass = 0; pass < 2; ++pass) {
        for (int idx : visible) {
            if (!IsValidEventIndex(model, idx)) continue;
            const SyncEvent& e = model.events[static_cast<size_t>(idx)];
            const bool selected = ui.selectedEvents.count(idx) > 0;
            if (selected != (pass == 1) || e.shape == ShapeClip) continue;
            if (lane == CurveLane::Weight && e.shape == ShapeBed) continue;
            const float x0 = f.TimeToX(EventStart(e)), x1 = f.TimeToX(EventStart(e) + e.duration);
            if (x1 < f.laneX || x0 > right) continue;
            float alpha = 1.0f;
            if (e.muted)
                alpha = kMutedAlpha;
            else if (lane == CurveLane::Weight && e.weightAny)
                alpha = kWeightAnyAlpha;
            if (lane == CurveLane::Weight) {
                // Looked up just for selected events in draw mode; otherwise a null histogram with
                // zero bins is passed on.
                const MaterialCoverage* coverage =
                    ui.drawMode && selected
                        ? EventCoverage(GetCoverageCache(), GetLibraryCollection(), model.trackLayout, e)
                        : nullptr;
                DrawCurveShapeCached(f.drawList, e.weight, x0, x1, top, f.curveLaneHeight, f.laneX, right,
                                     colors.weight, selected, 1.0f, e.weightOffset, true, alpha,
                                     coverage ? coverage->histogram.data() : nullptr, coverage ? kCoverageBins : 0,
                                     f.laneX);
            } else {
                DrawCurveShapeCached(f.drawList, e.intensity, x0, x1, top, f.curveLaneHeight, f.laneX, right,
                                     colors.intensity, selected, e.intensityScale, 0.0f, false, alpha, nullptr, 0,
                                     f.laneX);
            }
        }
    }
}

bool OneScatterOrBedSelected(const ProjectModel& model, const UIState& ui) {
    if (ui.selectedEvents.size() != 1) return false;
    const int idx = *ui.selectedEvents.begin();
    if (!IsValidEventIndex(model, idx)) return false;
    const int32_t shape = model.events[static_cast<size_t>(idx)].shape;
    return shape == ShapeScatter || shape == ShapeBed;
}

// The four lines split the lane into fifths and each label sits in the middle of one. In a 100 px
// lane the lines are at 20, 40, 60 and 80 px and the labels are centred on 10, 30, 50, 70 and 90
// px.
void DrawBandGuides(const TimelineFrame& f, float top) {
    const ThemePalette& p = GetThemePalette();
    ImDrawList* dl = f.drawList;
    const float h = f.curveLaneHeight, x = f.laneX, w = f.laneWidth;
    dl->PushClipRect(ImVec2(x, top), ImVec2(x + w, top + h), true);
    for (float at : {0.8f, 0.6f, 0.4f, 0.2f})
        dl->AddLine(ImVec2(x + 1.0f, top + h * at), ImVec2(x + w - 1.0f, top + h * at), ColorWithAlpha(p.text, 30));
    ImFont* font = f.labelFont;
    const float size = f.labelFont->FontSize * kBandLabelScale;
    const float nameX = x + 4.0f + (IsValidEventIndex(*f.model, f.ui->currentEvent) ? kCoverageRoom : 0.0f);
    for (const BandLabel& band : kBands) {
        const float y = top + h * band.at - size * 0.5f;
        dl->AddText(font, size, ImVec2(nameX, y), ColorWithAlpha(p.text, 95), band.name);
        const float fw = font->CalcTextSizeA(size, FLT_MAX, 0.0f, band.frequency).x;
        dl->AddText(font, size, ImVec2(x + w - 4.0f - fw, y), ColorWithAlpha(p.text, 80), band.frequency);
    }
    dl->PopClipRect();
}

// Over the lane where the user drew on a locked event, at the event, while
// the toast about the unlock shows: it is read there rather than in the
// activity button's tooltip.
void DrawUnlockedNotice(const TimelineFrame& f, CurveLane lane, float top) {
    const CurveStroke& stroke = GetCurveStroke();
    const StatusToast& toast = GetStatusToast();
    // Checked again each time the lane is drawn: the same lane, an event index that still exists,
    // and the unlock toast still on show. Another toast replacing it therefore ends the notice
    // too.
    if (stroke.unlockedLane != lane || !IsValidEventIndex(*f.model, stroke.unlockedEvent) ||
        toast.text != kDrawingUnlockedText || !(toast.seconds > 0.0f))
        return;
    const SyncEvent& e = f.model->events[static_cast<size_t>(stroke.unlockedEvent)];
    const float right = f.laneX + f.laneWidth;
    const float x = std::clamp(f.TimeToX(EventStart(e)), f.laneX, right) + kNoticeInset;
    const float size = f.labelFontSize;
    const ImVec2 text = f.labelFont->CalcTextSizeA(size, FLT_MAX, 0.0f, kDrawingUnlockedText);
    const float y = top + std::max(0.0f, 0.5f * (f.curveLaneHeight - text.y));
    ImDrawList* dl = f.drawList;
    dl->PushClipRect(ImVec2(f.laneX, top), ImVec2(right, top + f.curveLaneHeight), true);
    dl->AddRectFilled(ImVec2(x - kNoticePad, y - 1.0f), ImVec2(x + text.x + kNoticePad, y + text.y + 1.0f),
                      ColorWithAlpha(kNoticeBacking, kNoticeBackingAlpha), 3.0f);
    dl->AddText(f.labelFont, size, ImVec2(x, y), GetThemePalette().text, kDrawingUnlockedText);
    dl->PopClipRect();
}

void LaneInput(ProjectContext& ctx, const TimelineFrame& f, CurveLane lane, float top, const char* id) {
    ProjectModel& model = *f.model;
    UIState& ui = *f.ui;
    ImGui::SetCursorScreenPos(ImVec2(f.laneX, top));
    // ImGui does not accept a zero-sized InvisibleButton, so a collapsed lane still gets 1 px.
    ImGui::InvisibleButton(id, ImVec2(std::max(f.laneWidth, 1.0f), std::max(f.curveLaneHeight, 1.0f)));
    const ImGuiIO& io = ImGui::GetIO();
    const bool modifier = io.KeyAlt || ui.drawMode;
    if (ImGui::IsItemHovered() && modifier && (lane == CurveLane::Intensity || AnyEligibleSelected(model, ui, lane)))
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    LanePointer pointer;
    // An item stays active while the button is down, so a stroke goes on when the mouse leaves the
    // lane; StepLaneStroke clamps the height.
    pointer.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    pointer.alt = io.KeyAlt;
    pointer.x = io.MousePos.x;
    pointer.y = io.MousePos.y;
    const LaneMapping map{f.laneX, std::max(f.laneWidth, 1.0f), f.ViewStart(), f.ViewSpan()};
    const bool allowed = StepLaneStroke(ctx, ui, GetCurveStroke(), lane, pointer, map, top, f.curveLaneHeight);
    if (!allowed && ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        const float t = f.XToTime(io.MousePos.x);
        // Takes the lowest index among events that overlap at this time. No shape is skipped, so a
        // click can select a Clip the lane does not draw.
        for (size_t i = 0; i < model.events.size(); ++i) {
            if (!SpanContains(model.events[i], t)) continue;
            SelectEvent(ui, static_cast<int>(i), model.events, io.KeyAlt);
            break;
        }
    }
}
}  // namespace

void DrawEventsLaneHeader(TimelineFrame& f) {
    const ThemePalette& p = GetThemePalette();
    UIState& ui = *f.ui;
    ImDrawList* dl = f.drawList;
    ImFont* font = f.labelFont;
    const float size = f.labelFontSize;
    const float fontSize = ImGui::GetFontSize();
    const float labelY = f.eventsExpanded ? f.eventsTop + 4.0f : f.eventsTop + (f.eventsHeight - size) * 0.5f;
    const float labelX = f.x0 + kLabelInset;
    const float labelW = font->CalcTextSizeA(size, FLT_MAX, 0.0f, "Events").x;
    dl->AddText(font, size, ImVec2(labelX, labelY), p.textSecondary, "Events");
    const char* glyph = ui.eventsLaneOpen ? kGlyphCaretDown : kGlyphCaretRight;
    const float glyphX = labelX + labelW + 6.0f;
    ImFont* icons = ImGui::GetFont();
    const float glyphW = icons->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, glyph).x;
    const float buttonH = std::max(fontSize, size) + 4.0f;
    const float middle = labelY + size * 0.5f;
    const ImVec2 min(glyphX - 2.0f, middle - buttonH * 0.5f);
    const ImVec2 max(min.x + glyphW + 6.0f, min.y + buttonH);
    // Tested by rectangle because the glyph is drawn, in its hover colour, before the button that
    // could report hovering exists.
    const bool hovered = ImGui::IsMouseHoveringRect(min, max);
    dl->AddText(icons, fontSize, ImVec2(glyphX, middle - fontSize * 0.5f),
                hovered ? ColorWithAlpha(p.textSecondary, 200) : ColorWithAlpha(p.textDim, 100), glyph);
    ImGui::SetCursorScreenPos(min);
    if (ImGui::InvisibleButton("##evExpand", ImVec2(max.x - min.x, max.y - min.y))) ui.eventsLaneOpen = !ui.eventsLaneOpen;
    if (ImGui::IsItemHovered()) WrappedTooltip("Events lane (E)");
}

// Returns the y below the lanes, where the track area begins. With top 100 and 50 px lanes, the
// separators lie at 101, 153 and 205, the weight lane fills 102 to 152, the intensity lane 154 to
// 204, and the result is 207.
float DrawCurveLanes(ProjectContext& ctx, TimelineFrame& f, float top) {
    const ThemePalette& p = GetThemePalette();
    const UIState& ui = *f.ui;
    ImDrawList* dl = f.drawList;
    const float right = f.laneX + f.laneWidth;
    const float h = f.curveLaneHeight;

    Separator(f, top + 1.0f, p.lineSoft);
    const float weightTop = top + 2.0f;
    dl->AddRectFilled(ImVec2(f.laneX, weightTop), ImVec2(right, weightTop + h), p.timelineBg2);
    DrawLaneEvents(f, CurveLane::Weight, weightTop);
    // The band guides take the place of the lane's name in draw mode, from a height of 40 px,
    // unless the one selected event is a Scatter or Bed.
    if (ui.drawMode && h >= kMinGuideHeight && !OneScatterOrBedSelected(*f.model, ui))
        DrawBandGuides(f, weightTop);
    else
        LaneLabel(f, weightTop, "Weight");
    DrawUnlockedNotice(f, CurveLane::Weight, weightTop);
    // In trace view the lanes are shown but take no mouse input, so they neither paint nor select.
    if (!f.traceView) LaneInput(ctx, f, CurveLane::Weight, weightTop, "##wlane");

    Separator(f, weightTop + h + 1.0f, ColorWithAlpha(p.lineSoft, kSoftSeparatorAlpha));
    const float intensityTop = weightTop + h + 2.0f;
    dl->AddRectFilled(ImVec2(f.laneX, intensityTop), ImVec2(right, intensityTop + h), p.timelineBg2);
    DrawLaneEvents(f, CurveLane::Intensity, intensityTop);
    LaneLabel(f, intensityTop, "Intensity");
    DrawUnlockedNotice(f, CurveLane::Intensity, intensityTop);
    if (!f.traceView) LaneInput(ctx, f, CurveLane::Intensity, intensityTop, "##ilane");

    const float last = intensityTop + h + 1.0f;
    Separator(f, last, p.lineSoft);
    TrackAreaExtent& track = GetTrackAreaExtent();
    track.top = last + 2.0f;
    track.bottom = f.y0 + f.height - f.bottomBarHeight;
    return last + 2.0f;
}
