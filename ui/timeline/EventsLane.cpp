// The events lane: every event as a block with its sync marker, lock glyph
// and label; selection by click, modifier and marquee; move and end drags.
#include "ui/timeline/EventsLane.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <vector>

#include <imgui.h>

#include "conform/update/UpdateNotes.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "edits/EventMoves.h"
#include "edits/TimelineDrags.h"
#include "engine/AudioMixerState.h"
#include "ui/AppliedEdit.h"
#include "ui/FrameChanges.h"
#include "ui/UIState.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/timeline/EventContextMenu.h"
#include "ui/timeline/EventOrder.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TimelineMath.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kRowFit = 0.0001f;        // s of overlap a row tolerates
constexpr float kEndReach = 6.0f;         // px around an event's end that grab it
constexpr float kSyncReach = 10.0f;       // px around a sync point that pick its event
constexpr float kMoveThreshold = 3.0f;    // px before a press becomes a move
constexpr float kMarqueeClick = 5.0f;     // px: a narrower marquee is a click
constexpr float kMarqueeShown = 3.0f;
constexpr float kCollapsedRow = 24.0f;
constexpr float kGlyphShare = 0.6f;
constexpr float kLabelOffset = 15.0f;     // px from the sync point to the label
constexpr float kMarkerHalfWidth = 5.0f;  // px: half the sync marker's head
constexpr float kLabelGap = 3.0f;         // px kept between a label and the next event
constexpr const char* kContextPopup = "##tlEventCtx";

float EventEnd(const SyncEvent& e) { return EventStart(e) + e.duration; }

struct LaneRows {
    EventRows rows;
    float rowHeight = kCollapsedRow;
    int hovered = -1;
    bool expanded = false;
    bool OnRow(int idx, int row) const {
        return !expanded || (idx >= 0 && static_cast<size_t>(idx) < rows.rowOf.size() && rows.rowOf[idx] == row);
    }
};

bool Selected(const UIState& ui, int idx) { return ui.selectedEvents.count(idx) != 0; }

// A selected, unmuted event outside linked groups whose end lies within reach.
int FindEndGrab(const TimelineFrame& f, const LaneRows& lane, float m) {
    const std::vector<SyncEvent>& events = f.model->events;
    int found = -1;
    float best = kEndReach;
    for (int idx : f.ui->selectedEvents) {
        if (!IsValidEventIndex(events, idx) || !lane.OnRow(idx, lane.hovered)) continue;
        const SyncEvent& e = events[idx];
        if (e.muted || IsLinkedGroup(*f.ui, e.folder)) continue;
        const float d = std::fabs(f.TimeToX(EventEnd(e)) - m);
        if (d <= kEndReach && (found < 0 || d < best)) {
            found = idx;
            best = d;
        }
    }
    return found;
}

// The event a click at m means: a sync point within reach, else (with
// usePrimary) the primary event under the mouse, else the last event under it.
int FindClickedEvent(const TimelineFrame& f, const LaneRows& lane, float m, bool usePrimary) {
    const std::vector<SyncEvent>& events = f.model->events;
    const int n = static_cast<int>(events.size());
    int found = -1;
    float best = kSyncReach;
    for (int i = 0; i < n; ++i) {
        if (!lane.OnRow(i, lane.hovered)) continue;
        const float d = std::fabs(f.TimeToX(events[i].time) - m);
        if (d <= kSyncReach && (found < 0 || d < best)) {
            found = i;
            best = d;
        }
    }
    if (found >= 0) return found;
    auto contains = [&](int i) {
        return m >= f.TimeToX(EventStart(events[i])) && m <= f.TimeToX(EventEnd(events[i]));
    };
    const int primary = f.ui->currentEvent;
    if (usePrimary && IsValidEventIndex(events, primary) && lane.OnRow(primary, lane.hovered) && contains(primary))
        return primary;
    for (int i = n - 1; i >= 0; --i)
        if (lane.OnRow(i, lane.hovered) && contains(i)) return i;
    return -1;
}

void PressLeft(ProjectContext& ctx, TimelineFrame& f, const LaneRows& lane, float m, float mouseY) {
    UIState& ui = *f.ui;
    const std::vector<SyncEvent>& events = f.model->events;
    const ImGuiIO& io = ImGui::GetIO();
    ui.pressTime = f.ClampedTimeAt(m);
    const int end = FindEndGrab(f, lane, m);
    if (end >= 0 && !RefuseEditWhileBusy()) {
        TakeDragUndoStep(ctx);
        ui.resizeEvent = end;
        ui.moveArmed = false;
        SelectOnly(ui, end);
        return;
    }
    ui.resizeEvent = -1;
    const int e = FindClickedEvent(f, lane, m, true);
    if (e < 0) {
        ui.marqueeActive = true;
        ui.marqueeX0 = ui.marqueeX1 = m;
        ui.marqueeY0 = ui.marqueeY1 = mouseY;
        ui.marqueeInLayers = false;
        ui.moveArmed = false;
        return;
    }
    if (io.KeyShift) {
        SelectRange(ui, e, EventsByTime(ctx));
    } else if (io.KeyCtrl) {
        ToggleSelected(ui, e);
    } else if (!Selected(ui, e)) {
        SelectEvent(ui, e, events, io.KeyAlt);
    } else {
        ui.currentEvent = e;
        ui.grabOffset = ui.pressTime - events[e].time;
        if (!RefuseEditWhileBusy()) {
            ui.moveArmed = true;
            TakeDragUndoStep(ctx);
        }
    }
}

void PressRight(TimelineFrame& f, const LaneRows& lane, float m) {
    UIState& ui = *f.ui;
    const int e = FindClickedEvent(f, lane, m, false);
    if (e < 0) return;
    if (Selected(ui, e))
        ui.currentEvent = e;
    else
        SelectEvent(ui, e, f.model->events, ImGui::GetIO().KeyAlt);
    ImGui::OpenPopup(kContextPopup);
}

void DragEnd(ProjectContext& ctx, TimelineFrame& f, float m) {
    UIState& ui = *f.ui;
    ProjectModel& model = *f.model;
    if (!IsValidEventIndex(model, ui.resizeEvent)) return;
    if (model.events[ui.resizeEvent].sceneLink >= 0) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_NotAllowed);
        return;
    }
    const EditResult dragged = DragEventEnd(ctx, ui.resizeEvent, f.XToTime(m), UndoStep::Continue);
    ApplyEditResult(ui, model, dragged);
    const float end = dragged.reachedTime;
    if (!ui.playing) {
        ui.playheadTime = end;
        SeekPicture(end);
    }
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
}

void DragMove(ProjectContext& ctx, TimelineFrame& f, float m) {
    UIState& ui = *f.ui;
    ProjectModel& model = *f.model;
    if (!IsValidEventIndex(model, ui.currentEvent)) return;
    const std::vector<int> selected = ValidSelection(model, ui);
    for (int idx : selected) {
        if (model.events[idx].sceneLink >= 0) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_NotAllowed);
            return;
        }
    }
    if (!ui.moveStarted) {
        if (std::fabs(m - f.TimeToX(ui.pressTime)) <= kMoveThreshold) return;
        ui.moveStarted = true;
    }
    const float length = f.ProjectLength();
    const float target = SnapToFrame(f.ClampedTimeAt(m) - ui.grabOffset, f.Fps());
    const float delta = target - model.events[ui.currentEvent].time;
    ApplyEditResult(ui, model, MoveEvents(ctx, selected, delta, length, UndoStep::Continue));
    if (!ui.playing) {
        ui.playheadTime = std::clamp(target, 0.0f, length);
        SeekPicture(ui.playheadTime);
    }
}

void Release(ProjectContext& ctx, TimelineFrame& f) {
    UIState& ui = *f.ui;
    if (ui.marqueeActive && !ui.marqueeInLayers) {
        const float a = std::min(ui.marqueeX0, ui.marqueeX1), b = std::max(ui.marqueeX0, ui.marqueeX1);
        EndEventsMarquee(ui, f.model->events, f.XToTime(a), f.XToTime(b), b - a > kMarqueeClick,
                         ImGui::GetIO().KeyAlt);
        ui.marqueeActive = false;
    }
    if (ui.scatterRebuildEvent >= 0) {
        const int idx = ui.scatterRebuildEvent;
        ui.scatterRebuildEvent = -1;
        if (IsValidEventIndex(*f.model, idx)) RebuildEventScatter(ctx.model, idx);
    }
    ui.resizeEvent = -1;
    ui.moveArmed = false;
    ui.moveStarted = false;
}

void HandleLaneInput(ProjectContext& ctx, TimelineFrame& f, LaneRows& lane) {
    UIState& ui = *f.ui;
    ImGui::SetCursorScreenPos(ImVec2(f.laneX, f.eventsTop));
    ImGui::InvisibleButton("##markerlane", ImVec2(std::max(1.0f, f.laneWidth), f.eventsHeight),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 mouse = ImGui::GetMousePos();
    const float m = mouse.x;
    if (lane.expanded) lane.hovered = static_cast<int>(std::floor((mouse.y - f.eventsTop) / lane.rowHeight));

    if (hovered && ui.resizeEvent < 0 && !ui.moveArmed && FindEndGrab(f, lane, m) >= 0)
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) PressLeft(ctx, f, lane, m, mouse.y);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) PressRight(f, lane, m);

    if (ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        if (ui.marqueeActive && !ui.marqueeInLayers) {
            ui.marqueeX1 = m;
            ui.marqueeY1 = mouse.y;
        }
        if (ui.resizeEvent >= 0)
            DragEnd(ctx, f, m);
        else if (ui.moveArmed)
            DragMove(ctx, f, m);
    } else if (!ImGui::IsItemActive()) {
        Release(ctx, f);
    }
    if (DrawEventContextMenu(ctx, kContextPopup)) f.ClampDrawableLayers();
}

// One event's block, end line, sync marker, conform flag, lock and label.
void DrawEvent(const TimelineFrame& f, const LaneRows& lane, const TimelineColors& c, int idx, bool selected,
               float labelRight, float& labelLimit) {
    ImDrawList* dl = f.drawList;
    const SyncEvent& e = f.model->events[idx];
    const bool expanded = lane.expanded;
    const float laneRight = f.laneX + f.laneWidth;
    const float xs = f.TimeToX(EventStart(e)), xe = f.TimeToX(EventEnd(e)), xt = f.TimeToX(e.time);
    const float left = std::max(f.laneX, xs), right = std::min(laneRight, xe);
    float top = f.eventsTop, bottom = f.eventsTop + kCollapsedRow;
    if (expanded) {
        const int row = static_cast<size_t>(idx) < lane.rows.rowOf.size() ? lane.rows.rowOf[idx] : 0;
        top = f.eventsTop + row * lane.rowHeight;
        bottom = top + std::max(lane.rowHeight - 1.0f, 2.0f);
    }
    const uint32_t base = e.muted ? c.muted : c.textSecondary;
    const int fill = e.muted ? (expanded ? 30 : 15) : selected ? (expanded ? 150 : 70) : (expanded ? 60 : 15);
    dl->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), ColorWithAlpha(base, fill));
    if (expanded && selected && !e.muted)
        dl->AddRect(ImVec2(left, top), ImVec2(right, bottom), ColorWithAlpha(base, 235), 0.0f, 0, 1.5f);
    if (e.syncOffset > 0.0f && left < xt)
        dl->AddRectFilled(ImVec2(left, top), ImVec2(std::min(right, xt), bottom), ColorWithAlpha(base, 8));
    if (!e.muted)
        dl->AddLine(ImVec2(right, top), ImVec2(right, bottom), ColorWithAlpha(base, selected ? 100 : 20), 2.0f);
    if (!(xt >= f.laneX && xt <= laneRight)) return;

    const uint32_t marker = e.muted ? ColorWithAlpha(c.muted, 100)
                            : selected ? ColorWithAlpha(c.marker, 255)
                                       : ColorWithAlpha(c.marker, expanded ? 210 : 100);
    dl->AddLine(ImVec2(xt, top), ImVec2(xt, bottom), marker, 2.0f);
    dl->AddTriangleFilled(ImVec2(xt - 5.0f, top), ImVec2(xt + 5.0f, top), ImVec2(xt, top + 6.0f), marker);
    if (e.conformFlags != 0) {
        const uint32_t flag = (e.conformFlags & (1 << 7)) ? c.flagStrong : c.flagWeak;
        dl->AddTriangleFilled(ImVec2(xt - 5.0f, top), ImVec2(xt + 5.0f, top), ImVec2(xt, top + 6.0f), flag);
        dl->AddLine(ImVec2(xt, top + 6.0f), ImVec2(xt, bottom), ColorWithAlpha(flag, 160), 2.0f);
        const ImVec2 mouse = ImGui::GetMousePos();
        if (std::fabs(mouse.x - xt) <= 6.0f && mouse.y >= top && mouse.y <= bottom && ImGui::IsWindowHovered() &&
            !ImGui::IsMouseDown(ImGuiMouseButton_Left))
            WrappedTooltipF("Check: %s", ConformReasonForEvent(e.conformFlags).c_str());
    }

    const float fontSize = ImGui::GetFontSize();
    const float glyphSize = kGlyphShare * fontSize;
    const char* lock = e.locked ? kGlyphLock : kGlyphUnlocked;
    DrawIconGlyph(dl, ImVec2(xt + 8.0f - 0.5f * glyphSize, top + 9.0f - 0.5f * glyphSize), ImVec2(glyphSize, glyphSize),
                  lock, e.locked ? ColorWithAlpha(c.accent, 140) : ColorWithAlpha(c.textDim, 50), glyphSize);

    float x = xt + kLabelOffset;
    if (!expanded && x < labelLimit + 6.0f) return;
    ImFont* font = ImGui::GetFont();
    // A label too short to show its shape is left out, so the next one shows.
    if (labelRight - x < font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, ShapeGlyph(e.shape)).x) return;
    dl->PushClipRect(ImVec2(x, top), ImVec2(labelRight, bottom), true);
    const float lockWidth = font->CalcTextSizeA(glyphSize, FLT_MAX, 0.0f, lock).x;
    const float gap = 7.0f - 0.5f * lockWidth;
    const uint32_t label = e.muted ? ColorWithAlpha(c.textDim, 60)
                           : selected ? c.selectedLabel
                                      : ColorWithAlpha(c.marker, expanded ? 200 : 80);
    const float labelStart = x;
    const float y = top + 3.0f;
    const char* shape = ShapeGlyph(e.shape);
    dl->AddText(font, fontSize, ImVec2(x, y), label, shape);
    x += font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, shape).x;
    if (e.sceneLink >= 0) {
        x += gap;
        dl->AddText(font, glyphSize, ImVec2(x, y), ColorWithAlpha(c.sceneLink, 160), kGlyphFilm);
        x += font->CalcTextSizeA(glyphSize, FLT_MAX, 0.0f, kGlyphFilm).x;
    }
    if (e.keywords[0] != '\0') {
        x += gap;
        const char* text = EventShortLabel(*f.model, e);
        dl->AddText(font, fontSize, ImVec2(x, y), label, text);
        x += font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, text).x;
    }
    if (e.muted) {
        const float mid = y + 0.5f * fontSize;
        dl->AddLine(ImVec2(labelStart, mid), ImVec2(x, mid), ColorWithAlpha(c.textDim, 50));
    }
    dl->PopClipRect();
    labelLimit = std::min(x, labelRight);
}

// Where each visible event's label must end: before the next event of its
// row begins, or, when that event begins under the label already, before its
// sync marker.
std::vector<float> LabelRightEdges(const TimelineFrame& f, const LaneRows& lane, const std::vector<int>& visible) {
    const std::vector<SyncEvent>& events = f.model->events;
    const float laneRight = f.laneX + f.laneWidth;
    std::vector<float> edges(visible.size(), laneRight);
    std::vector<int> nextOfRow;
    for (size_t k = visible.size(); k-- > 0;) {
        const int idx = visible[k];
        if (!IsValidEventIndex(events, idx)) continue;
        const size_t row = lane.expanded && static_cast<size_t>(idx) < lane.rows.rowOf.size()
                               ? static_cast<size_t>(std::max(0, lane.rows.rowOf[idx]))
                               : 0;
        if (row >= nextOfRow.size()) nextOfRow.resize(row + 1, -1);
        const int next = nextOfRow[row];
        nextOfRow[row] = idx;
        if (next < 0) continue;
        const float labelStart = f.TimeToX(events[idx].time) + kLabelOffset;
        const float nextStart = f.TimeToX(EventStart(events[next]));
        const float edge = nextStart > labelStart ? nextStart : f.TimeToX(events[next].time) - kMarkerHalfWidth;
        edges[k] = std::min(laneRight, edge - kLabelGap);
    }
    return edges;
}

void DrawLane(ProjectContext& ctx, const TimelineFrame& f, const LaneRows& lane) {
    static VisibleEventsCache visibleCache;
    const TimelineColors c = TimelineColorsFromTheme();
    const UIState& ui = *f.ui;
    ImDrawList* dl = f.drawList;
    const float right = f.laneX + f.laneWidth;
    dl->AddRectFilled(ImVec2(f.laneX, f.eventsTop), ImVec2(right, f.eventsTop + f.eventsHeight),
                      lane.expanded ? c.lanes : c.eventsLane);
    const std::vector<int>& visible = CollectVisibleEvents(visibleCache, f.model->events, &EventsByTime(ctx),
                                                           f.ViewStart(), f.ViewSpan(), f.laneX, f.laneWidth,
                                                           FrameChanged());
    dl->PushClipRect(ImVec2(f.laneX, f.eventsTop), ImVec2(right, f.eventsTop + f.eventsHeight), true);
    const std::vector<float> labelRight = LabelRightEdges(f, lane, visible);
    for (bool selectedPass : {false, true}) {
        float labelLimit = -FLT_MAX;
        for (size_t k = 0; k < visible.size(); ++k) {
            const int idx = visible[k];
            if (IsValidEventIndex(*f.model, idx) && Selected(ui, idx) == selectedPass)
                DrawEvent(f, lane, c, idx, selectedPass, labelRight[k], labelLimit);
        }
    }
    const float a = std::min(ui.marqueeX0, ui.marqueeX1), b = std::max(ui.marqueeX0, ui.marqueeX1);
    if (ui.marqueeActive && b - a > kMarqueeShown) {
        const ImVec2 lo(std::max(f.laneX, a), f.eventsTop), hi(std::min(right, b), f.eventsTop + f.eventsHeight);
        dl->AddRectFilled(lo, hi, ColorWithAlpha(c.marquee, 20));
        dl->AddRect(lo, hi, ColorWithAlpha(c.marquee, 80));
    }
    dl->PopClipRect();
}
}  // namespace

EventRows PackEventRows(const std::vector<SyncEvent>& events, const std::vector<int>& order) {
    EventRows rows;
    rows.rowOf.assign(events.size(), 0);
    std::vector<float> rowEnds;
    for (int idx : order) {
        if (!IsValidEventIndex(events, idx)) continue;
        const SyncEvent& e = events[idx];
        const float start = EventStart(e);
        size_t r = 0;
        while (r < rowEnds.size() && !(rowEnds[r] - kRowFit <= start)) ++r;
        if (r == rowEnds.size()) rowEnds.push_back(0.0f);
        rowEnds[r] = start + std::max(0.0f, e.duration);
        rows.rowOf[idx] = static_cast<int>(r);
    }
    rows.count = static_cast<int>(rowEnds.size());
    return rows;
}

void EndEventsMarquee(UIState& ui, const std::vector<SyncEvent>& events, float t0, float t1, bool wide,
                      bool keepAlone) {
    ui.selectedEvents.clear();
    if (!wide) {
        ui.currentEvent = -1;
        return;
    }
    const float lo = std::min(t0, t1), hi = std::max(t0, t1);
    for (size_t i = 0; i < events.size(); ++i)
        if (EventStart(events[i]) <= hi && EventEnd(events[i]) >= lo) ui.selectedEvents.insert(static_cast<int>(i));
    if (!keepAlone) ExpandSelectionToLinkedGroups(ui, events);
    if (ui.selectedEvents.empty()) {
        ui.currentEvent = -1;
        return;
    }
    ui.currentEvent = *ui.selectedEvents.begin();
    ui.scrollToCurrentEvent = true;
}

void DrawEventsLane(ProjectContext& ctx, TimelineFrame& f) {
    LaneRows lane;
    lane.expanded = f.eventsExpanded;
    if (lane.expanded) {
        lane.rows = PackEventRows(f.model->events, EventsByTime(ctx));
        lane.rowHeight = f.eventsHeight / std::max(1, lane.rows.count);
    }
    if (!f.traceView) HandleLaneInput(ctx, f, lane);
    DrawLane(ctx, f, lane);
}
