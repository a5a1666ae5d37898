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

namespace {
constexpr float kPointTolerance = 1e-4f;      // I or O pressed where the point already is
constexpr float kSameSceneTolerance = 0.01f;  // a work area that is an existing scene
constexpr float kRenameViewLead = 0.1f;       // of the view span, left of a scene brought into view

void SceneToast(const char* text) {
    ShowStatus(text);
    GetStatusToast().seconds = kSceneToastSeconds;
}

void SetViewStart(UIState& ui, float start) {
    const float span = ViewSpan(ui);
    ui.viewStart = start;
    ui.viewEnd = start + span;
}
}  // namespace

float ProjectFrameRate() { return ProjectFrameRate(GetProjectModel()); }

int SceneForCommand() {
    const UIState& ui = GetUIState();
    const std::vector<SceneMarker>& scenes = GetProjectModel().scenes;
    const int n = static_cast<int>(scenes.size());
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

void SceneFromWorkAreaOrCut() {
    UIState& ui = GetUIState();
    ProjectModel& model = GetProjectModel();
    const float frame = 1.0f / ProjectFrameRate();
    const float in = ui.workAreaIn, out = ui.workAreaOut;
    const bool known = std::any_of(model.scenes.begin(), model.scenes.end(), [&](const SceneMarker& s) {
        return std::fabs(s.inTime - in) <= kSameSceneTolerance && std::fabs(s.outTime - out) <= kSameSceneTolerance;
    });
    if (InOutValid(in, out) && out - in >= frame && ui.selectedScene < 0 && !known) {
        ApplyEditResult(ui, model, AddNumberedScene(model, in, out, FixedTextView(ui.sceneKeywords)));
        ui.workAreaIn = ui.workAreaOut = -1.0f;
        DeselectScene();
        return;
    }
    const float fps = ProjectFrameRate();
    const float t = std::round(ui.playheadTime * fps) / fps;
    const EditResult cut = AddSceneAtCut(model, t, frame);
    ApplyEditResult(ui, model, cut);
    if (!cut.changed) SceneToast(kSceneCutTakenText);
    if (ui.selectedScene >= 0) ui.workAreaIn = ui.workAreaOut = -1.0f;
    DeselectScene();
}

void StepToSceneBoundary(int direction) {
    UIState& ui = GetUIState();
    const std::vector<SceneMarker>& scenes = GetProjectModel().scenes;
    if (scenes.empty() || ui.playing) return;
    const float halfFrame = 0.5f / ProjectFrameRate();
    const float t = ui.playheadTime;
    float best = direction > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    for (const SceneMarker& s : scenes)
        for (float edge : {s.inTime, s.outTime}) {
            if (direction > 0 && edge > t + halfFrame) best = std::min(best, edge);
            if (direction < 0 && edge < t - halfFrame) best = std::max(best, edge);
        }
    if (std::isinf(best)) return;
    MovePlayheadTo(best);
}

void RenameSceneCommand() {
    const int scene = SceneForCommand();
    if (scene < 0) {
        SceneToast(kRenameNeedsSceneText);
        return;
    }
    UIState& ui = GetUIState();
    const SceneMarker& s = GetProjectModel().scenes[scene];
    if (s.outTime < ui.viewStart || s.inTime > ui.viewEnd) {
        const float maxStart = std::max(GetProjectModel().totalDuration - ViewSpan(ui), 0.0f);
        SetViewStart(ui, std::clamp(s.inTime - kRenameViewLead * ViewSpan(ui), 0.0f, maxStart));
    }
    StartSceneRename(ui, GetProjectModel(), scene, false);
}

void MovePlayheadTo(float t) {
    UIState& ui = GetUIState();
    const float length = std::max(GetProjectModel().totalDuration, 0.0f);
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, length);
    ui.playheadTime = t;
    SeekTransportToPlayhead();
    if (t < ui.viewStart || t > ui.viewEnd) SetViewStart(ui, CentredViewStart(t));
}

float CentredViewStart(float t) {
    const UIState& ui = GetUIState();
    const float span = ViewSpan(ui);
    const float maxStart = std::max(GetProjectModel().totalDuration - span, 0.0f);
    return std::clamp(t - span * 0.5f, 0.0f, maxStart);
}
