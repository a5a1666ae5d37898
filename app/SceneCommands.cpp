/*
 * Carries out the work area, scene and playhead commands on the shared interface state, with scene
 * edits passed to edit functions whose results are applied back. A work area point of -1 is unset.
 * Stepping between boundaries moves the playhead through MovePlayheadTo, which keeps the stored
 * time, the transport and the view together.
 */
#include "app/SceneCommands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ui/AppState.h"
#include "app/TransportClock.h"
#include "core/FixedText.h"
#include "core/Scenes.h"
#include "core/StatusToast.h"
#include "edits/SceneSpanEdits.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/timeline/TimelineState.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kPointTolerance = 1e-4f;      // I or O pressed where the point already is
constexpr float kSameSceneTolerance = 0.01f;  // a work area that is an existing scene
constexpr float kRenameViewLead = 0.1f;       // of the view span, left of a scene brought into view

void SceneToast(const char* text) {
    ShowStatus(text);
    // Set after ShowStatus, so this duration is the one that stands.
    GetStatusToast().seconds = kSceneToastSeconds;
}

void SetViewStart(UIState& ui, float start) {
    // Read before either edge moves, so the view keeps its width.
    const float span = ViewSpan(ui);
    ui.viewStart = start;
    ui.viewEnd = start + span;
}
}  // namespace

float ProjectFrameRate(ProjectContext& ctx) { return ProjectFrameRate(ctx.model); }

int SceneForCommand(ProjectContext& ctx) {
    const UIState& ui = GetUIState();
    const std::vector<SceneMarker>& scenes = ctx.model.scenes;
    const int n = static_cast<int>(scenes.size());
    // The range check covers an index left from a longer scene list. Below, In counts as inside
    // and Out does not: with scenes 0 to 4 and 4 to 8, a playhead at 4 is in the second.
    if (ui.selectedScene >= 0 && ui.selectedScene < n) return ui.selectedScene;
    // Of overlapping scenes the later one counts.
    for (int i = n - 1; i >= 0; --i)
        if (scenes[i].inTime <= ui.playheadTime && ui.playheadTime < scenes[i].outTime) return i;
    return -1;
}

void SetWorkAreaIn() {
    UIState& ui = GetUIState();
    const float t = ui.playheadTime;
    if (ui.workAreaIn >= 0.0f && std::fabs(ui.workAreaIn - t) <= kPointTolerance) {
        ui.workAreaIn = -1.0f;
    } else {
        ui.workAreaIn = t;
        // An Out at or before the new In is cleared, so the area is never empty or reversed: with
        // Out at 4, setting In at 5 leaves Out unset.
        if (ui.workAreaOut >= 0.0f && ui.workAreaOut <= t) ui.workAreaOut = -1.0f;
    }
    DeselectScene();
}

void SetWorkAreaOut() {
    UIState& ui = GetUIState();
    const float t = ui.playheadTime;
    if (ui.workAreaOut >= 0.0f && std::fabs(ui.workAreaOut - t) <= kPointTolerance) {
        ui.workAreaOut = -1.0f;
    } else {
        ui.workAreaOut = t;
        // The mirror case: an In at or after the new Out goes.
        if (ui.workAreaIn >= 0.0f && ui.workAreaIn >= t) ui.workAreaIn = -1.0f;
    }
    DeselectScene();
}

void ClearWorkArea() {
    UIState& ui = GetUIState();
    if (!InOutValid(ui.workAreaIn, ui.workAreaOut)) return;
    ui.workAreaIn = ui.workAreaOut = -1.0f;
    DeselectScene();
}

void SceneFromWorkAreaOrCut(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    const float frame = 1.0f / ProjectFrameRate(ctx);
    const float in = ui.workAreaIn, out = ui.workAreaOut;
    // Both ends must match. A scene from 2 to 5 makes a work area from 2.004 to 5.004 known, so
    // the command falls through to a cut instead of adding a near copy.
    const bool known = std::any_of(model.scenes.begin(), model.scenes.end(), [&](const SceneMarker& s) {
        return std::fabs(s.inTime - in) <= kSameSceneTolerance && std::fabs(s.outTime - out) <= kSameSceneTolerance;
    });
    if (InOutValid(in, out) && out - in >= frame && ui.selectedScene < 0 && !known) {
        ApplyEditResult(ui, model, AddNumberedScene(ctx, in, out, FixedTextView(ui.sceneKeywords)));
        ui.workAreaIn = ui.workAreaOut = -1.0f;
        DeselectScene();
        return;
    }
    const float fps = ProjectFrameRate(ctx);
    // Rounds to the nearest frame: at 25 fps a playhead at 1.03 is frame 25.75, which becomes 26,
    // or 1.04 seconds.
    const float t = std::round(ui.playheadTime * fps) / fps;
    const EditResult cut = AddSceneAtCut(ctx, t, frame);
    ApplyEditResult(ui, model, cut);
    if (!cut.changed) SceneToast(kSceneCutTakenText);
    // Tests the selection as it stands after the edit result is applied, so it has to come before
    // DeselectScene.
    if (ui.selectedScene >= 0) ui.workAreaIn = ui.workAreaOut = -1.0f;
    DeselectScene();
}

void StepToSceneBoundary(ProjectContext& ctx, int direction) {
    UIState& ui = GetUIState();
    const std::vector<SceneMarker>& scenes = ctx.model.scenes;
    if (scenes.empty() || ui.playing) return;
    // Keeps a step from sticking to the boundary the playhead is already on. At 25 fps the margin
    // is 0.02, so from 4.00 a step right passes over an edge at 4.01.
    const float halfFrame = 0.5f / ProjectFrameRate(ctx);
    const float t = ui.playheadTime;
    // Infinity stands for no boundary found; if it survives the search, the playhead stays put.
    float best = direction > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    for (const SceneMarker& s : scenes)
        for (float edge : {s.inTime, s.outTime}) {
            if (direction > 0 && edge > t + halfFrame) best = std::min(best, edge);
            if (direction < 0 && edge < t - halfFrame) best = std::max(best, edge);
        }
    if (std::isinf(best)) return;
    MovePlayheadTo(ctx, best);
}

void RenameSceneCommand(ProjectContext& ctx) {
    const int scene = SceneForCommand(ctx);
    if (scene < 0) {
        SceneToast(kRenameNeedsSceneText);
        return;
    }
    UIState& ui = GetUIState();
    const SceneMarker& s = ctx.model.scenes[scene];
    // A scene that is even partly in view leaves the view alone.
    if (s.outTime < ui.viewStart || s.inTime > ui.viewEnd) {
        // The start is held back at the project's end: for a scene at 50, a span of 20 and a
        // length of 60, 50 - 2 = 48 becomes 40.
        const float maxStart = std::max(ctx.model.totalDuration - ViewSpan(ui), 0.0f);
        SetViewStart(ui, std::clamp(s.inTime - kRenameViewLead * ViewSpan(ui), 0.0f, maxStart));
    }
    StartSceneRename(ui, ctx.model, scene, false);
}

void MovePlayheadTo(ProjectContext& ctx, float t) {
    UIState& ui = GetUIState();
    const float length = std::max(ctx.model.totalDuration, 0.0f);
    // NaN compares false with both bounds and would pass through the clamp, so it is turned into 0
    // first.
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, length);
    // Stored before the seek, which is given no time of its own.
    ui.playheadTime = t;
    SeekTransportToPlayhead(ctx);
    if (t < ui.viewStart || t > ui.viewEnd) SetViewStart(ui, CentredViewStart(ctx, t));
}

float CentredViewStart(ProjectContext& ctx, float t) {
    const UIState& ui = GetUIState();
    const float span = ViewSpan(ui);
    // Never below 0, so a project shorter than the view starts at 0 and the clamp's bounds stay in
    // order. With length 100 and span 20, t = 95 gives 85, held to 80.
    const float maxStart = std::max(ctx.model.totalDuration - span, 0.0f);
    return std::clamp(t - span * 0.5f, 0.0f, maxStart);
}
