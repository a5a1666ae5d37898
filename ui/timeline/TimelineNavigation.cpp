/*
 * Moves the visible range of the timeline by zoom, pan, playback follow and scroll bar drags, and
 * draws the bottom bar. The view functions need no window: they compute a start and span from
 * UIState and write both through SetTimelineView. DrawTimelineNavigation runs after the lanes and
 * takes wheel and middle-button input first, then the follow step, then the scroll bars and
 * buttons, which therefore work on the view as just moved. The input needs zoneHovered from
 * earlier in the same frame and the shared track extent.
 */
#include "ui/timeline/TimelineNavigation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui.h>

#include "core/Clamp.h"
#include "core/EventCurves.h"
#include "core/ProjectModel.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/export/DeliveryChip.h"
#include "ui/timeline/ActivityArea.h"
#include "ui/timeline/DrawMode.h"
#include "ui/timeline/TimelineFrame.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TimelineMath.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kDrawFitShare = 1.1f;       // the drawn events' extent plus 5 % each side
constexpr float kWheelZoomBase = 1.18f;
constexpr float kWheelNotchLimit = 4.0f;
// One step of the horizontal wheel moves the view by this share of its span;
// positive steps go towards the start, as the toolkit scrolls its own windows.
constexpr float kWheelPanShare = 0.06f;
constexpr float kFollowJumpSpans = 1.5f;    // beyond this the view jumps instead of paging
constexpr float kFollowJumpShare = 0.1f;
constexpr float kFollowPageShare = 0.02f;
constexpr float kMinHorizontalThumb = 20.0f;
constexpr float kMinVerticalThumb = 24.0f;

// Draw mode without a saved view is treated as an ordinary view, limited by the project and not by
// the drawn events.
bool DrawnView(const UIState& ui) { return ui.drawMode && ui.drawModeSavedView; }

float DrawnExtent(const UIState& ui) { return ui.drawSpanEnd - ui.drawSpanStart; }

// The start kept over the drawn events: lo .. hi for a view of this span.
void DrawnStartRange(const UIState& ui, float span, float& lo, float& hi) {
    // With drawn events from 20 to 30 s, a margin of 0.5 and a span of 4, the start may run from
    // 19.5 to 26.5. When the span is wider than the events and their margins, hi falls back to lo
    // and the start is fixed.
    const float margin = kDrawMarginShare * DrawnExtent(ui);
    lo = std::max(0.0f, ui.drawSpanStart - margin);
    hi = std::max(lo, std::max(0.0f, ui.drawSpanEnd - span + margin));
}

float ClampStart(float start, float span, float length) { return ClampIntoLength(start, length - span); }
}  // namespace

void ZoomView(UIState& ui, float factor, float anchor, float length) {
    // A project shorter than kMinViewSpan still gets a view of that span, so the upper limit never
    // drops below the lower one.
    float upper = std::max(length, kMinViewSpan);
    const float extent = DrawnExtent(ui);
    // Over drawn events the widest view is 1.1 times their extent: 10 s of events allow 11 s,
    // however long the project is.
    if (DrawnView(ui) && extent > kMinViewSpan) upper = std::min(kDrawFitShare * extent, upper);
    const float span = ViewSpan(ui);
    float next = span * factor;
    if (std::isnan(next) || next < kMinViewSpan)
        next = kMinViewSpan;
    else
        next = std::min(next, std::max(kMinViewSpan, upper));
    // The anchor keeps its relative place in the view. Zooming 10 to 20 s by 0.5 around 12 gives
    // share 0.2 and span 5, so the start is 12 - 5 * 0.2 = 11 and 12 is still a fifth of the way
    // in. The clamps that follow may shift it near an end. An empty span counts the anchor as the
    // middle.
    const float share = span > 0.0f ? (anchor - ui.viewStart) / span : 0.5f;
    float start = ClampStart(anchor - next * share, next, length);
    if (DrawnView(ui)) {
        float lo = 0.0f, hi = 0.0f;
        DrawnStartRange(ui, next, lo, hi);
        start = (std::isnan(start) || start < lo) ? lo : std::min(start, hi);
    }
    SetTimelineView(ui, start, next);
}

float WheelZoomFactor(float wheel) {
    // A factor below 1 narrows the view, so a positive wheel zooms in: one notch gives 1 / 1.18,
    // about 0.85. The limit of four notches caps a fast spin at about 1.94 times either way per
    // call.
    return std::pow(kWheelZoomBase, -std::clamp(wheel, -kWheelNotchLimit, kWheelNotchLimit));
}

void PanView(UIState& ui, float seconds, float length, bool drawClamp) {
    const float span = ViewSpan(ui);
    float lo = 0.0f, hi = std::max(0.0f, length - span);
    // With drawClamp set in a drawn view, the events' range replaces the project's limits. The
    // span is the same before and after a pan.
    if (drawClamp && DrawnView(ui)) DrawnStartRange(ui, span, lo, hi);
    const float start = ui.viewStart + seconds;
    SetTimelineView(ui, std::isnan(start) ? lo : std::clamp(start, lo, hi), span);
}

void FollowPlayhead(UIState& ui, float length) {
    if (!ui.playing) return;
    const float p = ui.playheadTime, w = ViewSpan(ui), v = ui.viewStart;
    float start;
    // For a view of 10 to 20 s, a playhead at 21 pages to a start of 20.8, leaving it 2 % into the
    // view. At 26 it is past 10 + 1.5 * 10, so the view jumps to 25, with the playhead 10 % in. A
    // playhead before the view jumps as well, and one inside it changes nothing.
    if (p < v || p > v + kFollowJumpSpans * w)
        start = p - kFollowJumpShare * w;
    else if (p > v + w)
        start = p - kFollowPageShare * w;
    else
        return;
    SetTimelineView(ui, std::clamp(start, 0.0f, std::max(0.0f, length - w)), w);
}

void FitDrawnEvents(UIState& ui, float length) {
    if (!DrawnView(ui)) return;
    const float extent = DrawnExtent(ui);
    const float start = std::max(0.0f, ui.drawSpanStart - kDrawMarginShare * extent);
    // The inner max keeps clamp's bounds in order when the project is shorter than kMinViewSpan.
    SetTimelineView(ui, start, std::clamp(kDrawFitShare * extent, kMinViewSpan, std::max(kMinViewSpan, length)));
}

ScrollThumb HorizontalThumb(const UIState& ui, float length, float barLeft, float barWidth) {
    ScrollThumb thumb;
    // Written as a negated comparison so that NaN leaves here along with zero and negative
    // lengths, before the divisions below. The tests on barWidth, range and travel further down do
    // the same.
    if (!(length > 0.0f)) return thumb;
    // A view of 10 to 20 s in a 100 s project on a 600 px bar gives a 60 px thumb, 60 px from the
    // left. A 2 s view would give 12 px and is raised to 20, and the position is then limited so
    // the larger thumb stays inside the bar.
    thumb.size = std::max(kMinHorizontalThumb, ViewSpan(ui) / length * barWidth);
    thumb.pos = std::min(barLeft + barWidth - thumb.size, ui.viewStart / length * barWidth + barLeft);
    return thumb;
}

void DragHorizontalThumb(UIState& ui, float dx, float barWidth, float length) {
    if (!(barWidth > 0.0f)) return;
    const float span = ViewSpan(ui);
    // dx is the movement since the last call, not since the drag began: 6 px on a 600 px bar of a
    // 100 s project moves the view by 1 s.
    SetTimelineView(ui, std::clamp(ui.viewStart + dx / barWidth * length, 0.0f, std::max(0.0f, length - span)), span);
}

ScrollThumb VerticalThumb(float trackScroll, float barTop, float barHeight, float usable, float range) {
    ScrollThumb thumb;
    if (!(range > 0.0f)) return thumb;
    // With a bar and usable height of 200 and a range of 300 the thumb is 200 * 200 / 500 = 80 px.
    // Its top moves over the remaining 120, so a scroll of 150 puts it 60 px down.
    thumb.size = std::max(kMinVerticalThumb, usable * barHeight / (usable + range));
    thumb.pos = trackScroll / range * (barHeight - thumb.size) + barTop;
    return thumb;
}

float VerticalScrollAt(float mouseY, float barTop, float barHeight, float thumbHeight, float range) {
    const float travel = barHeight - thumbHeight;
    if (!(travel > 0.0f)) return 0.0f;
    // The inverse of VerticalThumb, with the thumb's centre under the mouse: 100 px down a 200 px
    // bar with an 80 px thumb gives (100 - 40) / 120 = 0.5, which is 150 of a 300 range.
    return std::clamp((mouseY - barTop - thumbHeight * 0.5f) / travel, 0.0f, 1.0f) * range;
}

namespace {
constexpr float kScrollBarThickness = 14.0f;
constexpr float kScrollInset = 2.0f;
constexpr float kMinScrollBarWidth = 40.0f;
constexpr float kItemGap = 4.0f;
constexpr float kZoomGap = 2.0f;
constexpr float kSeekStripHeight = 20.0f;
constexpr float kBarIconScale = 0.7f;
constexpr int kTrackAlpha = 220;
constexpr int kTrackSoftAlpha = 80;
constexpr int kDrawOutlineAlpha = 140;
const char* const kLaneHeightLabels[] = {"Tracks", "Curves", "Curves+"};

// A square bar button with an icon; toggled paints it pressed.
bool BarIconButton(const char* id, const char* glyph, float side, bool toggled) {
    const ThemePalette& p = GetThemePalette();
    ImGui::PushStyleColor(ImGuiCol_Button, WellColor(p.frameBg));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, WellColor(p.frameBgHovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, WellColor(p.frameBgActive));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    // A named object, so its scope lasts past the button call below.
    SkinFlagScope flag(toggled);
    const bool clicked = ClickableIconLabel(id, glyph, ImVec2(side, side), ImGui::GetFontSize() * kBarIconScale);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    return clicked;
}

void DrawThumb(ImDrawList* dl, const ImVec2& min, const ImVec2& max, bool hovered, bool held) {
    DrawSkinnedFrame(dl, min, max, GetThemePalette().scrollbarBg, 4.0f, kFrameScrollGrab, hovered, held);
}

void HorizontalScrollBar(ImDrawList* dl, UIState& ui, float length, float left, float top, float width) {
    const ThemePalette& p = GetThemePalette();
    const ImVec2 min(left, top), max(left + width, top + kScrollBarThickness);
    const float span = ui.viewEnd - ui.viewStart;
    ImGui::SetCursorScreenPos(min);
    // Dear ImGui asserts on a zero-sized invisible button, hence the minimum width of 1.
    ImGui::InvisibleButton("##hscroll", ImVec2(std::max(width, 1.0f), kScrollBarThickness));
    const bool held = ImGui::IsItemActive();
    if (held) DragHorizontalThumb(ui, ImGui::GetIO().MouseDelta.x, width, length);
    // span was read before the drag, which is fine because dragging moves the view without
    // changing its span.
    if (!(length > 0.0f) || !(length > span)) return;
    dl->AddRectFilled(min, max, ColorWithAlpha(p.troughBgDeep, kTrackSoftAlpha), 4.0f);
    const ScrollThumb thumb = HorizontalThumb(ui, length, left, width);
    const ImVec2 tmin(thumb.pos, top + 1.0f), tmax(thumb.pos + thumb.size, top + kScrollBarThickness - 1.0f);
    DrawThumb(dl, tmin, tmax, held || ImGui::IsMouseHoveringRect(tmin, tmax), held);
}

void VerticalScrollBar(ImDrawList* dl, UIState& ui, const TimelineFrame& f, const TrackAreaExtent& track) {
    if (!(track.scrollRange > 0.0f)) return;
    const ThemePalette& p = GetThemePalette();
    const float right = f.laneX + f.laneWidth;
    const ImVec2 min(right - kScrollInset - kScrollBarThickness, track.top + kScrollInset);
    const ImVec2 max(right - kScrollInset, track.bottom - kScrollInset);
    const float barHeight = max.y - min.y;
    if (!(barHeight > 0.0f)) return;
    // The 4 px are the two insets taken off above, so usable equals barHeight.
    const float usable = track.bottom - track.top - 4.0f;
    ScrollThumb thumb = VerticalThumb(ui.trackScroll, min.y, barHeight, usable, track.scrollRange);
    ImGui::SetCursorScreenPos(min);
    ImGui::InvisibleButton("##tlvscroll", ImVec2(kScrollBarThickness, barHeight));
    const bool held = ImGui::IsItemActive();
    // With next to no travel left, a tiny mouse movement would swing the scroll over its whole
    // range, so the drag is ignored.
    if (held && barHeight - thumb.size > 0.5f) {
        ui.trackScroll = VerticalScrollAt(ImGui::GetIO().MousePos.y, min.y, barHeight, thumb.size, track.scrollRange);
        // Computed again so the thumb is painted at the new scroll in this same frame.
        thumb = VerticalThumb(ui.trackScroll, min.y, barHeight, usable, track.scrollRange);
    }
    dl->AddRectFilled(min, max, ColorWithAlpha(p.troughBg, kTrackAlpha), 4.0f);
    dl->AddRectFilled(min, max, ColorWithAlpha(p.troughBgDeep, kTrackSoftAlpha), 4.0f);
    const ImVec2 tmin(min.x + 1.0f, thumb.pos), tmax(max.x - 1.0f, thumb.pos + thumb.size);
    DrawThumb(dl, tmin, tmax, held || ImGui::IsMouseHoveringRect(tmin, tmax), held);
}

// "##draw": on while drawing, else for one selected event with a curve to draw.
void DrawDrawModeButton(UIState& ui, const ProjectModel& model, float side) {
    // Starting from drawMode keeps the button enabled while drawing, so the mode can be left
    // whatever the selection has become.
    bool enabled = ui.drawMode;
    if (!enabled && ui.selectedEvents.size() == 1 && IsValidEventIndex(model, ui.currentEvent)) {
        const SyncEvent& e = model.events[static_cast<size_t>(ui.currentEvent)];
        enabled = e.shape != ShapeSpot && e.shape != ShapeClip && IsEventCurveEditable(e);
    }
    ImGui::BeginDisabled(!enabled);
    if (BarIconButton("##draw", "\uF303", side, ui.drawMode)) ToggleDrawMode(ui, model);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        WrappedTooltip(ui.drawMode ? "Exit draw mode (D)" : "Draw mode (D)");
}
}  // namespace

float BottomBarButtonSize() {
    // The same 0.7 share of the frame height as TimelineBottomBarHeight, which adds 4 px: the
    // buttons get 2 px above and below. A font of 13 with padding 3 gives round(13.3) = 13.
    return std::round(0.7f * (ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().FramePadding.y));
}

TrackAreaExtent& GetTrackAreaExtent() {
    // One object for the whole program, kept between frames: a frame that does not write it reads
    // the last values.
    static TrackAreaExtent extent;
    return extent;
}

void HandleLaneZoneInput(TimelineFrame& f, const TrackAreaExtent& track) {
    if (!f.zoneHovered) return;
    UIState& ui = *f.ui;
    const ImGuiIO& io = ImGui::GetIO();
    const float length = f.ProjectLength();
    // Shift with the wheel over a scrollable track area is left out of both branches below, so it
    // neither zooms nor pans the view.
    const bool trackScrolls = !f.traceView && io.KeyShift && track.scrollRange > 0.0f && io.MousePos.y >= track.top;
    // The axis with the larger movement wins, and a tie zooms. This keeps a slightly slanted
    // trackpad swipe from zooming and panning at once.
    if (io.MouseWheel != 0.0f && std::fabs(io.MouseWheel) >= std::fabs(io.MouseWheelH) && !trackScrolls)
        ZoomView(ui, WheelZoomFactor(io.MouseWheel), f.XToTime(io.MousePos.x), length);
    else if (io.MouseWheelH != 0.0f && !trackScrolls)
        PanView(ui, -io.MouseWheelH * kWheelPanShare * f.ViewSpan(), length, !f.traceView);
    // The threshold of 0 starts the pan without a dead zone. The sign makes the content follow the
    // pointer: 91 px to the right on a 910 px lane showing 10 s moves the view 1 s earlier.
    if (ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.0f))
        PanView(ui, -io.MouseDelta.x / std::max(f.laneWidth, 1.0f) * f.ViewSpan(), length, !f.traceView);
}

void DrawSeekStrip(TimelineFrame& f) {
    UIState& ui = *f.ui;
    ImGui::SetCursorScreenPos(ImVec2(f.laneX, f.y0));
    ImGui::InvisibleButton("##seek", ImVec2(std::max(f.laneWidth, 1.0f), kSeekStripHeight));
    // The button exists during playback too, but dragging it then leaves the playhead alone.
    if (ui.playing) return;
    if (ImGui::IsItemActive()) {
        bool scrolled = false;
        ui.playheadTime = EdgeAutoScrollTime(f, ImGui::GetIO().MousePos.x, &scrolled);
        SeekPicture(ui.playheadTime);
    }
    // The last drag frame may have scrolled and left the playhead between frames, so it is rounded
    // on release.
    if (ImGui::IsItemDeactivated()) SnapPlayheadToFrame(ui, *f.model);
}

void DrawTimelineNavigation(ProjectContext& ctx, TimelineFrame& f) {
    UIState& ui = *f.ui;
    const ThemePalette& p = GetThemePalette();
    ImDrawList* dl = f.drawList;
    const TrackAreaExtent& track = GetTrackAreaExtent();
    const float length = f.ProjectLength();
    HandleLaneZoneInput(f, track);
    // Following after the input means playback has the last word: if a pan or zoom put the
    // playhead outside the view, it is brought back in the same frame.
    FollowPlayhead(ui, length);
    VerticalScrollBar(dl, ui, f, track);

    const float side = BottomBarButtonSize();
    const float barTop = f.y0 + f.height - f.bottomBarHeight;
    const float buttonTop = barTop + 2.0f;
    const float right = f.laneX + f.laneWidth;
    const float fontSize = ImGui::GetFontSize();

    // The activity area in the label column, the progress strip first.
    const ImVec2 activity(f.x0 + 8.0f, buttonTop);
    DrawBackgroundProgress(ImVec2(activity.x + side + 4.0f, buttonTop), ImVec2(f.laneX - 4.0f, buttonTop + side));
    DrawActivityButton(ctx, activity, side, 0.875f * fontSize, f.y0);

    ImFont* small = GetFontSet().fontSmall;
    const float chip = f.traceView ? 0.0f : DeliveryChipWidth(0.6f * fontSize);
    // Measured with the longest label in every mode, so the buttons to its right stay put as the
    // label changes.
    const float laneButtonWidth =
        1.2f * fontSize + (small ? small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, "Curves+").x
                                 : ImGui::CalcTextSize("Curves+").x);
    // Three square buttons with their gaps. With a side of 14 this is 28 + 4 + 14 + 4 = 50, and
    // the ordinary view adds the chip, if it has a width, the draw button and the lane height
    // button.
    float items = 2.0f * side + 2.0f * kZoomGap + side + kItemGap;
    if (!f.traceView) items += (chip > 0.0f ? chip + kItemGap : 0.0f) + side + kItemGap + laneButtonWidth + kItemGap;
    const float barWidth = std::max(kMinScrollBarWidth, f.laneWidth - items);
    HorizontalScrollBar(dl, ui, length, f.laneX, buttonTop + std::floor((side - kScrollBarThickness) * 0.5f), barWidth);

    float x = f.traceView ? right - (3.0f * side + 2.0f * kZoomGap) : f.laneX + barWidth;
    if (!f.traceView) {
        if (chip > 0.0f) {
            ImGui::SetCursorScreenPos(ImVec2(x, buttonTop));
            DrawDeliveryChip(ctx, chip, side);
            x += chip + kItemGap;
        }
        ImGui::SetCursorScreenPos(ImVec2(x, buttonTop));
        DrawDrawModeButton(ui, *f.model, side);
        x += side + kItemGap;
        ImGui::SetCursorScreenPos(ImVec2(x, buttonTop));
        if (small) ImGui::PushFont(small);
        // No vertical padding, so the label fits a button lower than a normal frame.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0.0f));
        // The stored mode is clamped before it indexes the labels. Clicks step it 0, 1, 2 and back
        // to 0, and CurveLaneHeight takes up the new value on the next frame.
        const int mode = std::clamp(ui.curveLaneMode, 0, 2);
        if (ImGui::Button((std::string(kLaneHeightLabels[mode]) + "##laneh").c_str(), ImVec2(laneButtonWidth, side)))
            ui.curveLaneMode = (mode + 1) % 3;
        ImGui::PopStyleVar();
        if (small) ImGui::PopFont();
        x += laneButtonWidth + kItemGap;
    }
    // The buttons zoom around the middle of the view, unlike the wheel, which zooms around the
    // mouse. It is read here, after the follow step and the scroll bar have moved the view.
    const float anchor = ui.viewStart + 0.5f * (ui.viewEnd - ui.viewStart);
    ImGui::SetCursorScreenPos(ImVec2(x, buttonTop));
    if (BarIconButton("##zout", "\uF010", side, false)) ZoomView(ui, kZoomOutFactor, anchor, length);
    x += side + kZoomGap;
    ImGui::SetCursorScreenPos(ImVec2(x, buttonTop));
    if (BarIconButton("##zin", "\uF00E", side, false)) ZoomView(ui, kZoomInFactor, anchor, length);
    x += side + kZoomGap;
    ImGui::SetCursorScreenPos(ImVec2(x, buttonTop));
    if (BarIconButton("##fit", "\uF065", side, ui.audioFocus)) {
        // In a drawn view this button fits the drawn events; otherwise it posts the Audio Focus
        // command.
        if (ui.drawMode && ui.drawModeSavedView)
            FitDrawnEvents(ui, length);
        else
            PostCommand(Command::AudioFocus);
    }
    if (ImGui::IsItemHovered()) WrappedTooltip(ui.audioFocus ? "Exit Audio Focus (A)" : "Audio Focus (A)");

    // Comes last so the outline lies over the lanes. It runs from the events lane to the bottom
    // bar and is left out when the events lane is expanded.
    if (ui.drawMode && !f.eventsExpanded)
        dl->AddRect(ImVec2(f.laneX - 1.0f, f.eventsTop - 1.0f), ImVec2(right + 1.0f, barTop + 1.0f),
                    ColorWithAlpha(p.accent, kDrawOutlineAlpha), 3.0f, 0, 2.0f);
}
