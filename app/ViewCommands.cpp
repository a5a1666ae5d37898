/*
 * Turns view and navigation commands into changes of the shared UI state, and calls on the mixer,
 * the transport and the event edits where a command reaches beyond the view. The commands that
 * move the playhead write ui.playheadTime first and call SeekTransportToPlayhead afterwards, so
 * the transport seeks to the new value. Audio Focus is split in two: ToggleAudioFocus saves the
 * view and the focused selection, and AudioFocusUpkeep later compares that selection with the
 * current one.
 */
#include "app/ViewCommands.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>
#include <vector>

#include "ui/AppState.h"
#include "app/FrameHelpers.h"
#include "app/PlayheadStep.h"
#include "app/ProjectCommands.h"
#include "app/SceneCommands.h"
#include "app/SelectionState.h"
#include "app/TransportClock.h"
#include "core/EventCurves.h"
#include "core/InterfaceClock.h"
#include "edits/EventMoves.h"
#include "engine/AudioMixerState.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/timeline/DrawMode.h"
#include "ui/timeline/TimelineNavigation.h"
#include "ui/timeline/TimelineState.h"
#include "edits/ProjectContext.h"

namespace {
// A negative duration counts as zero, which keeps the upper bound of the clamp in StepToEvent from
// falling below its lower bound.
float ProjectLength(ProjectContext& ctx) { return std::max(ctx.model.totalDuration, 0.0f); }


bool AnyUnmutedSelected(const UIState& ui, const ProjectModel& model) {
    for (int idx : ValidSelection(model, ui))
        if (!model.events[idx].muted) return true;
    return false;
}

// Turns one inspector view on (needing an unmuted selected event, and turning
// the other off) or off.
void ToggleInspectorView(ProjectContext& ctx, bool& view, bool& other) {
    const UIState& ui = GetUIState();
    if (ui.selectedEvents.empty()) return;
    // Turning off comes before the mute check, so an open view can be closed while the selected
    // events are all muted. With an empty selection neither flag changes.
    if (view) {
        view = false;
        return;
    }
    if (!AnyUnmutedSelected(ui, ctx.model)) return;
    view = true;
    other = false;
}

void RestoreFocusView(UIState& ui) {
    SetTimelineView(ui, ui.audioFocusSavedStart, ui.audioFocusSavedSpan);
    ui.audioFocus = false;
    ui.audioFocusSet.clear();
}

bool TraceItemsSelected(const TimelineState& timeline) {
    return !timeline.selectedTraceEvents.empty() || !timeline.selectedMarkers.empty();
}
}  // namespace

void EscapeCascade(ProjectContext& ctx, bool traceKeys) {
    UIState& ui = GetUIState();
    ProjectSession& session = GetProjectSession();
    TimelineState& timeline = GetTimelineState();
    // The order of the branches is the priority. With draw mode on and a scene selected, this
    // press goes to draw mode and does not reach DeselectScene.
    if (ui.deliveryFitPreview) {
        ui.deliveryFitPreview = false;
        ui.deliveryFitPreviewIndex = -1;
        ctx.mixer.ClearVoices();
    } else if (ui.panView) {
        ui.panView = false;
    } else if (ui.eqView) {
        ui.eqView = false;
    } else if (ui.eventsLaneOpen) {
        ui.eventsLaneOpen = false;
    } else if (session.confirmState != kConfirmNone) {
        CloseConfirmation();
    } else if (traceKeys && TraceItemsSelected(timeline)) {
        timeline.selectedTraceEvents.clear();
        timeline.selectedMarkers.clear();
        // The hover is reset together with the selection it belongs to, to kind 0 and index -1.
        timeline.hoveredTraceKind = 0;
        timeline.hoveredTraceIndex = -1;
    } else if (ui.drawMode) {
        LeaveDrawMode(ui);
    } else if (ui.selectedScene >= 0) {
        DeselectScene();
    } else {
        // The last layer clears the current event along with the selection, so the next
        // StepToEvent starts from an end of the list.
        ui.selectedEvents.clear();
        ui.currentEvent = -1;
    }
}

// The two arguments pick the overload that takes the UI state, so this does not call itself.
void ToggleDrawMode(ProjectContext& ctx) { ToggleDrawMode(GetUIState(), ctx.model); }

void TogglePanView(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    ToggleInspectorView(ctx, ui.panView, ui.eqView);
}

void ToggleEqView(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    ToggleInspectorView(ctx, ui.eqView, ui.panView);
}

void NudgeOrStep(ProjectContext& ctx, int direction) {
    UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    StopPlayback(ctx);
    // One frame as signed seconds: at 25 frames per second, direction -1 gives -0.04.
    const float step = static_cast<float>(direction) / ProjectFrameRate(ctx);
    const float length = ProjectLength(ctx);
    const std::vector<int> selected = ValidSelection(model, ui);
    if (!selected.empty()) {
        const double now = InterfaceClockNow();
        // The time is renewed on each nudge, so a run lasts while the gaps stay within the limit:
        // nudges at 0, 0.4 and 0.8 s make one undo step.
        const UndoStep undo = now - ui.lastNudgeTime > kNudgeRunSeconds ? UndoStep::Take : UndoStep::Continue;
        ui.lastNudgeTime = now;
        ApplyEditResult(ui, model, NudgeEvents(ctx, selected, step, length, undo));
        // Read after the edit, so the playhead goes to the current event's new time.
        if (IsValidEventIndex(model, ui.currentEvent)) ui.playheadTime = model.events[ui.currentEvent].time;
    } else {
        ui.playheadTime = StepPlayheadFrames(ui.playheadTime, ProjectFrameRate(ctx), length, direction);
    }
    SeekTransportToPlayhead(ctx);
}

void ZoomIn(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    ZoomView(ui, kZoomInFactor, ui.playheadTime, ProjectLength(ctx));
}

void ZoomOut(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    ZoomView(ui, kZoomOutFactor, ui.playheadTime, ProjectLength(ctx));
}

void ZoomToFit(ProjectContext& ctx) { SetTimelineView(GetUIState(), 0.0f, ProjectLength(ctx)); }

void ToggleAudioFocus(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    // The view is saved only while the focus is off. Focusing again on another selection keeps the
    // first saved view, so leaving returns to the view before the whole focus.
    if (!ui.audioFocus) {
        ui.audioFocusSavedStart = ui.viewStart;
        ui.audioFocusSavedSpan = ui.viewEnd - ui.viewStart;
    } else if (ui.audioFocusSet == ui.selectedEvents) {
        RestoreFocusView(ui);
        return;
    }
    // When the zoom reports false, the flag and the remembered set stay as they were.
    if (AudioFocusZoom(ctx)) {
        ui.audioFocus = true;
        ui.audioFocusSet = ui.selectedEvents;
    }
}

void AudioFocusUpkeep(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    if (!ui.audioFocus || ui.selectedEvents == ui.audioFocusSet) return;
    // An emptied selection ends the focus even while latched.
    if (!GetPreferences().audioFocusLatched || ui.selectedEvents.empty()) {
        RestoreFocusView(ui);
        return;
    }
    AudioFocusZoom(ctx);
    // Remembering the new set makes the next call return early, so the zoom runs once per change
    // of selection.
    ui.audioFocusSet = ui.selectedEvents;
}

void ToggleEventsLane() {
    UIState& ui = GetUIState();
    ui.eventsLaneOpen = !ui.eventsLaneOpen;
}

void StepToEvent(ProjectContext& ctx, int direction) {
    UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    const int n = static_cast<int>(model.events.size());
    if (n == 0) return;
    // Sorts indices, not events, so the model keeps its order: times 3, 1, 2 give the order 1, 2,
    // 0. The stable sort keeps events at equal times in index order, so repeated steps pass
    // through them one by one.
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return model.events[a].time < model.events[b].time; });
    auto at = std::find(order.begin(), order.end(), ui.currentEvent);
    int pos;
    // Without a current event, stepping forward starts at the earliest and stepping back at the
    // latest. At either end the clamp selects the same event again.
    if (at == order.end())
        pos = direction > 0 ? 0 : n - 1;
    else
        pos = std::clamp(static_cast<int>(at - order.begin()) + direction, 0, n - 1);
    const int idx = order[static_cast<size_t>(pos)];
    SelectOnly(ui, idx);
    // During playback only the selection changes; the playhead and the view are left to the
    // transport.
    if (ui.playing) return;
    const SyncEvent& e = model.events[idx];
    const float t = std::clamp(e.time, 0.0f, ProjectLength(ctx));
    ui.playheadTime = t;
    SeekTransportToPlayhead(ctx);
    // An event at 10 s with an offset of 0.5 and a duration of 2 covers 9.5 to 11.5 s. If either
    // end lies outside the view, the view moves but keeps its span.
    const float start = e.time - e.syncOffset;
    if (start < ui.viewStart || start + e.duration > ui.viewEnd)
        SetTimelineView(ui, CentredViewStart(ctx, e.time), ui.viewEnd - ui.viewStart);
}
