/*
 * Connects the copy, cut, paste, select, mute, lock and build commands to the edit functions. The
 * commands on selected events read them through ValidSelection, and paste, mute and lock come back
 * as an EditResult that ApplyEditResult carries into the interface. One copy buffer has room for
 * both events and a scene's backgrounds, and its contents decide what a paste does.
 */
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
#include "edits/ProjectContext.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"

namespace {
void ShowClipboardToast(const std::string& text) {
    ShowStatus(text);
    // Set after ShowStatus, so that the clipboard duration replaces whatever that call leaves.
    GetStatusToast().seconds = kClipboardToastSeconds;
}

const char* PluralS(size_t n) { return n == 1 ? "" : "s"; }

void PasteBackgroundsIntoScene(ProjectContext& ctx, UIState& ui, ProjectModel& model) {
    const int scene = SceneForCommand(ctx);
    if (scene < 0) {
        ShowClipboardToast("Put the playhead in a scene to paste its backgrounds");
        return;
    }
    const EditResult pasted = PasteBackgrounds(ctx, ui.copyBuffer, scene);
    ApplyEditResult(ui, model, pasted);
    if (pasted.changed) ShowClipboardToast(pasted.status);
}

void CopySceneBackgrounds(ProjectContext& ctx, UIState& ui, const ProjectModel& model) {
    const int scene = SceneForCommand(ctx);
    if (scene < 0) return;
    const SceneMarker& source = model.scenes[scene];
    std::vector<SyncEvent> backgrounds;
    // sceneLink holds a scene index, so this gathers the events tied to the chosen scene; the
    // buffer is untouched if there are none.
    for (const SyncEvent& e : model.events)
        if (e.sceneLink == scene) backgrounds.push_back(e);
    if (backgrounds.empty()) {
        ShowClipboardToast(std::string(FixedTextView(source.name)) + " has no backgrounds to copy");
        return;
    }
    // Events already in the buffer stay, but PasteCommand looks at backgrounds first, so these are
    // what the next paste uses.
    ui.copyBuffer.backgrounds = std::move(backgrounds);
    ui.copyBuffer.sceneName = std::string(FixedTextView(source.name));
    char text[160];
    const size_t n = ui.copyBuffer.backgrounds.size();
    std::snprintf(text, sizeof text, "Copied %zu background%s from %s", n, PluralS(n), source.name);
    ShowClipboardToast(text);
}
}  // namespace

bool CopySelectedEvents(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    // Replaces the whole buffer, backgrounds included, even when the selection is empty;
    // CutSelection and CopyCommand avoid that by testing the selection first.
    ui.copyBuffer = CopyEvents(ctx, ValidSelection(ctx.model, ui));
    return !ui.copyBuffer.events.empty();
}

void CutSelection(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    if (ValidSelection(ctx.model, ui).empty()) return;
    // The copy has to come before the delete, which removes the events it reads.
    CopySelectedEvents(ctx);
    DeleteSelectedEvents(ctx);
}

void CopyCommand(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    if (!ValidSelection(model, ui).empty())
        CopySelectedEvents(ctx);
    else
        CopySceneBackgrounds(ctx, ui, model);
}

void PasteCommand(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    if (!ui.copyBuffer.backgrounds.empty())
        PasteBackgroundsIntoScene(ctx, ui, model);
    else if (!ui.copyBuffer.events.empty())
        ApplyEditResult(ui, model, PasteEvents(ctx, ui.copyBuffer, ui.playheadTime));
}

void SelectAllEvents(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    const int n = static_cast<int>(ctx.model.events.size());
    if (n == 0) return;
    ui.selectedEvents.clear();
    for (int i = 0; i < n; ++i) ui.selectedEvents.insert(i);
    // An existing primary event is kept; only a value of -1 is changed to the first event.
    if (ui.currentEvent == -1) ui.currentEvent = 0;
}

void ToggleMuteSelection(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    ApplyEditResult(ui, model, ToggleEventsMuted(ctx, ValidSelection(model, ui)));
}

void ToggleLockSelection(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    ApplyEditResult(ui, model, ToggleEventsLocked(ctx, ValidSelection(model, ui)));
}

void RequestProjectBuild(ProjectContext& ctx) {
    if (ctx.model.events.empty() || GetBusyWork().busy.load() || IsExportRunning()) return;
    // BeginEdit can refuse, and then no request is left. The build does not run here; the request
    // waits in UIState to be picked up.
    if (!BeginEdit(ctx, UndoStep::Take)) return;
    GetUIState().buildRequest.kind = BuildRequestBuild;
}
