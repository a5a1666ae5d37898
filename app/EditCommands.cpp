#include "app/EditCommands.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ui/AppState.h"
#include "app/EventCommands.h"
#include "app/SceneCommands.h"
#include "app/SelectionState.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/StatusToast.h"
#include "edits/EventClipboard.h"
#include "edits/EventFlagEdits.h"
#include "engine/AudioMixerState.h"
#include "project/Undo.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"

namespace {
void ShowClipboardToast(const std::string& text) {
    ShowStatus(text);
    GetStatusToast().seconds = kClipboardToastSeconds;
}

const char* PluralS(size_t n) { return n == 1 ? "" : "s"; }

void PasteBackgroundsIntoScene(UIState& ui, ProjectModel& model) {
    const int scene = SceneForCommand();
    if (scene < 0) {
        ShowClipboardToast("Put the playhead in a scene to paste its backgrounds");
        return;
    }
    const EditResult pasted = PasteBackgrounds(model, GetAudioMixerState(), ui.copyBuffer, scene);
    ApplyEditResult(ui, model, pasted);
    if (pasted.changed) ShowClipboardToast(pasted.status);
}

void CopySceneBackgrounds(UIState& ui, const ProjectModel& model) {
    const int scene = SceneForCommand();
    if (scene < 0) return;
    const SceneMarker& source = model.scenes[scene];
    std::vector<SyncEvent> backgrounds;
    for (const SyncEvent& e : model.events)
        if (e.sceneLink == scene) backgrounds.push_back(e);
    if (backgrounds.empty()) {
        ShowClipboardToast(std::string(FixedTextView(source.name)) + " has no backgrounds to copy");
        return;
    }
    ui.copyBuffer.backgrounds = std::move(backgrounds);
    ui.copyBuffer.sceneName = std::string(FixedTextView(source.name));
    char text[160];
    const size_t n = ui.copyBuffer.backgrounds.size();
    std::snprintf(text, sizeof text, "Copied %zu background%s from %s", n, PluralS(n), source.name);
    ShowClipboardToast(text);
}
}  // namespace

bool CopySelectedEvents() {
    UIState& ui = GetUIState();
    ui.copyBuffer = CopyEvents(GetProjectModel(), GetAudioMixerState(), ValidSelection(GetProjectModel(), ui));
    return !ui.copyBuffer.events.empty();
}

void CutSelection() {
    UIState& ui = GetUIState();
    if (ValidSelection(GetProjectModel(), ui).empty()) return;
    CopySelectedEvents();
    DeleteSelectedEvents();
}

void CopyCommand() {
    UIState& ui = GetUIState();
    const ProjectModel& model = GetProjectModel();
    if (!ValidSelection(model, ui).empty())
        CopySelectedEvents();
    else
        CopySceneBackgrounds(ui, model);
}

void PasteCommand() {
    UIState& ui = GetUIState();
    ProjectModel& model = GetProjectModel();
    if (!ui.copyBuffer.backgrounds.empty())
        PasteBackgroundsIntoScene(ui, model);
    else if (!ui.copyBuffer.events.empty())
        ApplyEditResult(ui, model, PasteEvents(model, GetAudioMixerState(), ui.copyBuffer, ui.playheadTime));
}

void SelectAllEvents() {
    UIState& ui = GetUIState();
    const int n = static_cast<int>(GetProjectModel().events.size());
    if (n == 0) return;
    ui.selectedEvents.clear();
    for (int i = 0; i < n; ++i) ui.selectedEvents.insert(i);
    if (ui.currentEvent == -1) ui.currentEvent = 0;
}

void ToggleMuteSelection() {
    UIState& ui = GetUIState();
    ProjectModel& model = GetProjectModel();
    ApplyEditResult(ui, model, ToggleEventsMuted(model, GetAudioMixerState(), ValidSelection(model, ui)));
}

void ToggleLockSelection() {
    UIState& ui = GetUIState();
    ProjectModel& model = GetProjectModel();
    ApplyEditResult(ui, model, ToggleEventsLocked(model, ValidSelection(model, ui)));
}

void RequestProjectBuild() {
    if (GetProjectModel().events.empty() || GetBusyWork().busy.load() || IsExportRunning()) return;
    UndoHistory::Push();
    GetUIState().buildRequest.kind = BuildRequestBuild;
}
