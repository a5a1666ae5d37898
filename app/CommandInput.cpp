/*
 * Picks at most one command a frame, from the keys or from what the interface posted, and runs it
 * at the point its table row names. TakeFrameCommand reads the keys against the table's shortcuts
 * and passes the result through GateCommand, which drops what an export, a drag or busy work
 * forbids. RunCommandInput then calls the row's handler before the audio-focus upkeep, between it
 * and the quit sequence, or after both. DispatchCommand skips the gates and the steps and calls
 * the handler at once. The save and open functions put the file dialogs in front of the project's
 * own save and open calls.
 */
#include "app/CommandInput.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "ui/AppState.h"
#include "app/FrameLoop.h"
#include "app/ProjectCommands.h"
#include "app/QuitSequence.h"
#include "app/ShellState.h"
#include "app/TraceItemCommands.h"
#include "app/ViewCommands.h"
#include "conform/update/UpdateNotes.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "platform/FileDialogHooks.h"
#include "project/ProjectSession.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

namespace {

// Whether the timeline has the keyboard: its own commands act only then, so
// typing after a click in the library never selects or deletes events.
bool TimelineHasKeys() {
    const UIState& ui = GetUIState();
    return ui.timelineClicked || ui.pointerOverTimeline;
}

// Whether this frame's key set reads the shortcut from this source.
bool InKeySet(const Shortcut& s, KeySource source, bool ctrl, uint8_t keySet) {
    if (s.source != source || s.ctrl != ctrl || (s.keySets & keySet) == 0) return false;
    // A shortcut that belongs to the timeline set alone needs the timeline to have the keyboard;
    // one shared with the trace set, or read from a text field, doesn't.
    return source == KeySource::TextField || s.keySets != kTimelineKeys || TimelineHasKeys();
}

bool Pressed(const Shortcut& s) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!ShiftMatches(s.shift, io.KeyShift)) return false;
    // A named key goes through the toolkit's key map, which gives -1 for a key without a mapping,
    // hence the range test below. Other keys already hold their index.
    int index = s.named ? ImGui::GetKeyIndex(s.key) : s.key;
    return index >= 0 && ImGui::IsKeyPressed(index, s.repeats);
}

// The command of the first row whose shortcut from one of the sources is
// pressed; rows earlier in the table win within a source.
Command FirstPressed(uint8_t keySet, bool ctrl, KeySource source, KeySource alsoSource = KeySource::None) {
    // Both sources are tried in one pass, so when two are given the table's row order decides
    // between them.
    for (const CommandRow& row : CommandRows())
        for (const Shortcut& s : row.shortcuts)
            if ((InKeySet(s, source, ctrl, keySet) || InKeySet(s, alsoSource, ctrl, keySet)) && Pressed(s))
                return row.command;
    return Command::None;
}

// Shift+Up and Shift+Down move the playhead to a conform mark at once; true
// when one of them did.
bool SteppedToConformMark(ProjectContext& ctx) {
    if (!ImGui::GetIO().KeyShift) return false;
    for (int direction : {-1, +1}) {
        const ImGuiKey key = direction < 0 ? ImGuiKey_UpArrow : ImGuiKey_DownArrow;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true)) {
            StepToConformMark(ctx, direction);
            return true;
        }
    }
    return false;
}

void ClearToolkitKeys() {
    // The dialog took the key's release; the toolkit must not see it held.
    ImGui::ClearActiveID();
    ImGui::GetIO().ClearInputKeys();
}

}  // namespace

void SaveProject(ProjectContext& ctx) {
    if (!GetSaveFileDialogHook() || RefuseSaveWhileBusy()) return;
    const std::string& current = GetProjectSession().projectPath;
    // Saving is refused only when there is no unsaved work, no path and no event; any one of them
    // is enough to go on.
    if (!HasUnsavedWork(ctx) && current.empty() && ctx.model.events.empty()) {
        ShowStatusNoFlash(kNothingToSaveText);
        return;
    }
    std::string path = current.empty() ? ShowSaveProjectDialog(kSaveDialogTitle) : current;
    // An empty path saves nothing, but the keys are cleared either way.
    if (!path.empty()) SaveProjectAs(ctx, path);
    ClearToolkitKeys();
}

void SaveProjectUnderNewName(ProjectContext& ctx) {
    if (!GetSaveFileDialogHook() || RefuseSaveWhileBusy()) return;
    std::string path = ShowSaveProjectDialog(kSaveAsDialogTitle);
    if (!path.empty()) SaveProjectAs(ctx, path);
    ClearToolkitKeys();
}

void OpenProjectFromDialog(ProjectContext& ctx) {
    OpenFileDialogHook& dialog = GetOpenFileDialogHook();
    if (!dialog) return;
    RequestOpenProject(ctx, dialog(kOpenDialogTitle, kProjectDialogExtension));
}

constexpr int kMaxRecentEntries = 100;

void OpenRecentProject(ProjectContext& ctx, int n) {
    const std::vector<std::string>& recents = GetProjectSession().recentProjects;
    // The path is passed as a copy, because opening a project may change the recent list and leave
    // a reference into it dangling.
    if (n < kMaxRecentEntries && n < static_cast<int>(recents.size())) RequestOpenProject(ctx, std::string(recents[n]));
}

namespace {

// Every frame: a close request, then the answer of the save-changes question.
void RunQuitSequence(ProjectContext& ctx) {
    StepQuitRequest(ctx);
    StepSaveChangesAnswer(ctx);
}

}  // namespace

bool CommandAllowed(Command command, CommandGate gate) {
    const CommandRow* row = FindCommandRow(command);
    // Each gate owns the bit at its own number, so a gate with value 2 tests mask 4. A command
    // without a row is refused.
    return row && (row->allowedWhile & (1 << static_cast<int>(gate))) != 0;
}

PostedCommand GateCommand(Command keyCommand, PostedCommand posted, const GateState& gates) {
    // A key beats a posted command, and the posted one is not handed back for a later frame.
    const PostedCommand command = keyCommand != Command::None ? PostedCommand{keyCommand} : posted;
    if (command.command == Command::None) return {};
    // The export gate is tested first and tells the user why; the drag and busy gates refuse
    // silently.
    if (gates.exporting && !CommandAllowed(command.command, CommandGate::Export)) {
        StatusToast& toast = GetStatusToast();
        toast.text = kExportGateText;
        toast.seconds = kRefusalToastSeconds;
        return {};
    }
    if (gates.dragging && !CommandAllowed(command.command, CommandGate::Drag)) return {};
    if (gates.busy && !CommandAllowed(command.command, CommandGate::Busy)) return {};
    return command;
}

Command ReadKeyCommand(ProjectContext& ctx, bool traceKeys) {
    const uint8_t keySet = traceKeys ? kTraceKeys : kTimelineKeys;
    // With Ctrl held, only the Ctrl shortcuts are read; frame steps and conform marks are left
    // out.
    if (ImGui::GetIO().KeyCtrl) return FirstPressed(keySet, true, KeySource::Keys);
    // The frame steps win over every other key of the frame.
    if (Command step = FirstPressed(keySet, false, KeySource::Steps); step != Command::None) return step;
    // The trace keys have no conform-mark step, so both sources can be read in a single pass.
    if (traceKeys) return FirstPressed(keySet, false, KeySource::Keys, KeySource::AfterMarks);
    if (Command key = FirstPressed(keySet, false, KeySource::Keys); key != Command::None) return key;
    // The move to a mark uses up the press: returning no command keeps the same arrow from also
    // firing a shortcut that ranks after the marks.
    if (SteppedToConformMark(ctx)) return Command::None;
    return FirstPressed(keySet, false, KeySource::AfterMarks);
}

void DispatchCommand(ProjectContext& ctx, Command command, int32_t index) {
    if (const CommandRow* row = FindCommandRow(command)) row->handler(ctx, index);
}

PostedCommand TakeFrameCommand(ProjectContext& ctx) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool busy = GetBusyWork().busy.load();
    Command key = Command::None;
    if (!io.WantTextInput && !busy && !GetUIState().activityListOpen) key = ReadKeyCommand(ctx, TraceKeysApply());
    // In a text field just the shortcuts marked for it are read, and both key sets are passed so
    // that they work in either mode.
    if (io.WantTextInput && !busy) key = FirstPressed(kTimelineKeys | kTraceKeys, io.KeyCtrl, KeySource::TextField);
    GateState gates;
    gates.exporting = IsExportRunning();
    gates.dragging = ImGui::IsMouseDown(ImGuiMouseButton_Left) && ImGui::IsAnyItemActive();
    gates.busy = busy;
    // The pending command is taken on every frame, even when a key wins or a gate refuses, so it
    // doesn't run unexpectedly later.
    return GateCommand(key, TakePendingCommand(), gates);
}

void RunCommandInput(ProjectContext& ctx) {
    const PostedCommand taken = TakeFrameCommand(ctx);
    const CommandRow* row = FindCommandRow(taken.command);
    // A row names a single step, so its handler runs in just one of the three calls below.
    auto runAt = [&](DispatchStep step) {
        if (row && row->step == step) row->handler(ctx, taken.index);
    };
    runAt(DispatchStep::BeforeAudioFocusUpkeep);
    AudioFocusUpkeep(ctx);
    // A close request raised here is handled by the quit sequence in the same frame; one raised
    // after it waits for the next.
    runAt(DispatchStep::BeforeQuitSequence);
    RunQuitSequence(ctx);
    runAt(DispatchStep::AfterQuitSequence);
}
