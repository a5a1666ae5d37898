#include "app/CommandInput.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <string>

#include "app/AppState.h"
#include "app/ApplicationCommands.h"
#include "app/EditCommands.h"
#include "app/EventCommands.h"
#include "app/FrameLoop.h"
#include "app/MainMenu.h"
#include "app/ProjectCommands.h"
#include "app/QuitSequence.h"
#include "app/SceneCommands.h"
#include "app/ShellState.h"
#include "app/TransportClock.h"
#include "app/TraceItemCommands.h"
#include "app/UndoCommands.h"
#include "app/ViewCommands.h"
#include "conform/update/UpdateNotes.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "platform/FileDialogHooks.h"
#include "project/ProjectSession.h"
#include "ui/UIState.h"
#include "ui/timeline/BounceCommand.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/library/MaterialPreview.h"
#include "app/PictureOutputControl.h"

namespace {

// Bit k allows code k + 1; codes above 64 only through the extras.
constexpr uint64_t kExportMask = 0x8fe1f200001f8323ull;
constexpr uint64_t kDragMask = 0x8fe1020000078223ull;
constexpr uint64_t kBusyMask = 0x8fe1f00000078403ull;

constexpr int kCodeRange = 1000;

// One entry of the key map: a key index (an SDL scancode, or a named
// toolkit key mapped through GetKeyIndex), whether auto-repeat counts, an
// extra modifier condition and the code.
enum class Shift { Any, Held, NotHeld };
struct KeyBinding {
    int key;
    bool named;
    bool repeats;
    Shift shift;
    int code;
};

constexpr KeyBinding Scan(SDL_Scancode key, int code, Shift shift = Shift::Any) {
    return {key, false, false, shift, code};
}
constexpr KeyBinding Named(ImGuiKey key, int code, bool repeats = false) { return {key, true, repeats, Shift::Any, code}; }

// Ctrl+F finds sounds, as the menu shows beside "Find Sound…". Ctrl+Y redoes
// as well as Ctrl+Shift+Z, as desktop programs do.
constexpr KeyBinding kCtrlKeys[] = {
    Scan(SDL_SCANCODE_Z, 4, Shift::Held), Scan(SDL_SCANCODE_Z, 3), Scan(SDL_SCANCODE_Y, 4), Scan(SDL_SCANCODE_X, 5), Scan(SDL_SCANCODE_C, 6),
    Scan(SDL_SCANCODE_V, 7), Scan(SDL_SCANCODE_O, 41), Scan(SDL_SCANCODE_N, 40), Scan(SDL_SCANCODE_W, 44),
    Scan(SDL_SCANCODE_F, kCmdFindSound), Scan(SDL_SCANCODE_S, 10), Scan(SDL_SCANCODE_A, 9),
    Scan(SDL_SCANCODE_G, 24, Shift::Held), Scan(SDL_SCANCODE_G, 23), Scan(SDL_SCANCODE_L, 30), Scan(SDL_SCANCODE_R, 72),
};
constexpr KeyBinding kTraceCtrlKeys[] = {
    Scan(SDL_SCANCODE_Z, 4, Shift::Held), Scan(SDL_SCANCODE_Z, 3), Scan(SDL_SCANCODE_Y, 4), Scan(SDL_SCANCODE_S, 10), Scan(SDL_SCANCODE_A, 36),
    Scan(SDL_SCANCODE_O, 41), Scan(SDL_SCANCODE_N, 40), Scan(SDL_SCANCODE_W, 44), Scan(SDL_SCANCODE_F, kCmdFindSound),
};
// Ctrl+1 to Ctrl+7: the tabs.
constexpr int kTabCodes[] = {54, 60, 55, 57, 56, 58, 59};

constexpr KeyBinding kPlainKeys[] = {
    Named(ImGuiKey_Space, 1), Named(ImGuiKey_Escape, 2), Scan(SDL_SCANCODE_D, 11), Scan(SDL_SCANCODE_P, 12),
    Scan(SDL_SCANCODE_Q, 13), Scan(SDL_SCANCODE_T, 16), Scan(SDL_SCANCODE_R, 17), Scan(SDL_SCANCODE_A, 18),
    Scan(SDL_SCANCODE_S, 29), Scan(SDL_SCANCODE_E, 19),
};
constexpr KeyBinding kPlainKeysAfterMarks[] = {
    Named(ImGuiKey_UpArrow, 20, true), Named(ImGuiKey_DownArrow, 21, true), Scan(SDL_SCANCODE_M, 22),
    Scan(SDL_SCANCODE_B, 25), Scan(SDL_SCANCODE_V, 68), Scan(SDL_SCANCODE_I, 26), Scan(SDL_SCANCODE_O, 27),
    Scan(SDL_SCANCODE_X, 28, Shift::NotHeld), Named(ImGuiKey_Enter, 69), Named(ImGuiKey_KeyPadEnter, 69),
    Named(ImGuiKey_LeftArrow, 70, true), Named(ImGuiKey_RightArrow, 71, true), Scan(SDL_SCANCODE_1, 31),
    Scan(SDL_SCANCODE_2, 32), Scan(SDL_SCANCODE_3, 33), Scan(SDL_SCANCODE_4, 34), Scan(SDL_SCANCODE_5, 35),
    Named(ImGuiKey_Backspace, 8), Named(ImGuiKey_Delete, 8),
};
constexpr KeyBinding kTracePlainKeys[] = {
    Named(ImGuiKey_Space, 1), Named(ImGuiKey_Escape, 2), Scan(SDL_SCANCODE_T, 16), Scan(SDL_SCANCODE_R, 17),
    Scan(SDL_SCANCODE_B, 25), Scan(SDL_SCANCODE_V, 68), Scan(SDL_SCANCODE_MINUS, 38), Scan(SDL_SCANCODE_EQUALS, 37),
    Scan(SDL_SCANCODE_SEMICOLON, 39),
};

bool Pressed(const KeyBinding& b) {
    const ImGuiIO& io = ImGui::GetIO();
    if (b.shift == Shift::Held && !io.KeyShift) return false;
    if (b.shift == Shift::NotHeld && io.KeyShift) return false;
    int index = b.named ? ImGui::GetKeyIndex(b.key) : b.key;
    return index >= 0 && ImGui::IsKeyPressed(index, b.repeats);
}

template <size_t N>
int FirstPressed(const KeyBinding (&keys)[N]) {
    for (const KeyBinding& b : keys)
        if (Pressed(b)) return b.code;
    return 0;
}

int DigitTab() {
    for (int i = 0; i < 7; ++i)
        if (ImGui::IsKeyPressed(SDL_SCANCODE_1 + i, false)) return kTabCodes[i];
    return 0;
}

int PlainKeys(bool traceKeys) {
    if (traceKeys) return FirstPressed(kTracePlainKeys);
    if (int code = FirstPressed(kPlainKeys)) return code;
    if (ImGui::GetIO().KeyShift) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true)) {
            StepToConformMark(-1);
            return 0;
        }
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true)) {
            StepToConformMark(+1);
            return 0;
        }
    }
    return FirstPressed(kPlainKeysAfterMarks);
}

void ClearToolkitKeys() {
    // The dialog took the key's release; the toolkit must not see it held.
    ImGui::ClearActiveID();
    ImGui::GetIO().ClearInputKeys();
}

void SaveProject() {
    if (!GetSaveFileDialogHook() || RefuseSaveWhileBusy()) return;
    const std::string& current = GetProjectSession().projectPath;
    if (!HasUnsavedWork() && current.empty() && GetProjectModel().events.empty()) {
        ShowStatusNoFlash(kNothingToSaveText);
        return;
    }
    std::string path = current.empty() ? ShowSaveProjectDialog(kSaveDialogTitle) : current;
    if (!path.empty()) SaveProjectAs(path);
    ClearToolkitKeys();
}

void SaveProjectUnderNewName() {
    if (!GetSaveFileDialogHook() || RefuseSaveWhileBusy()) return;
    std::string path = ShowSaveProjectDialog(kSaveAsDialogTitle);
    if (!path.empty()) SaveProjectAs(path);
    ClearToolkitKeys();
}

void OpenProjectFromDialog() {
    OpenFileDialogHook& dialog = GetOpenFileDialogHook();
    if (!dialog) return;
    RequestOpenProject(dialog(kOpenDialogTitle, kProjectDialogExtension));
}

constexpr int kMaxRecentCodes = 100;

void OpenRecentProject(int n) {
    const std::vector<std::string>& recents = GetProjectSession().recentProjects;
    if (n < kMaxRecentCodes && n < static_cast<int>(recents.size())) RequestOpenProject(std::string(recents[n]));
}

bool InRange(int code, int base) { return code >= base && code < base + kCodeRange; }

// Editing, transport and view: draw mode, views, Escape, play, steps, undo,
// clipboard, save, zoom, Audio Focus.
void DispatchFirstGroup(int code) {
    switch (code) {
    case kCmdPlayStop:
        // Over the material panel Space previews the selected hit instead.
        if (TryPreviewFindHit()) break;
        StopMaterialPreviewPlayback();
        TogglePlayback();
        break;
    case kCmdDrawMode: ToggleDrawMode(); break;
    case kCmdPanView: TogglePanView(); break;
    case kCmdEqView: ToggleEqView(); break;
    case kCmdEscape: EscapeCascade(TraceKeysApply()); break;
    case kCmdStepBack: NudgeOrStep(-1); break;
    case kCmdStepForward: NudgeOrStep(+1); break;
    case kCommandUndo:
    case kCommandRedo: RunUndoCommand(code); break;
    case kCmdCut: CutSelection(); break;
    case kCmdCopy: CopyCommand(); break;
    case kCmdPaste: PasteCommand(); break;
    case kCmdSave: SaveProject(); break;
    case kCmdZoomIn: ZoomIn(); break;
    case kCmdZoomOut: ZoomOut(); break;
    case kCmdZoomToFit: ZoomToFit(); break;
    case kCmdAudioFocus: ToggleAudioFocus(); break;
    default: break;
    }
}

// Events, selection, work area, scenes and the trace items.
void DispatchSecondGroup(int code) {
    switch (code) {
    case kCmdEventsLane: ToggleEventsLane(); break;
    case kCmdPreviousEvent: StepToEvent(-1); break;
    case kCmdNextEvent: StepToEvent(+1); break;
    case kCmdSelectAll: SelectAllEvents(); break;
    case kCmdPlaceClip: PlaceAudioFileAsClip(); break;
    case kCmdPlaceBed: AddEventAtPlayhead(); break;
    case kCmdBounce:
        BounceSelection();
        break;
    case kCmdDelete: DeleteSelectedEvents(); break;
    case kCmdMute: ToggleMuteSelection(); break;
    case kCmdGroup: GroupSelection(); break;
    case kCmdUngroup: UngroupSelection(); break;
    case kCmdBuild: RequestProjectBuild(); break;
    case kCmdSetIn: SetWorkAreaIn(); break;
    case kCmdSetOut: SetWorkAreaOut(); break;
    case kCmdClearWorkArea: ClearWorkArea(); break;
    case kCmdSaveScene: SaveWorkAreaAsScene(GetUIState(), GetProjectModel()); break;
    case kCmdLock: ToggleLockSelection(); break;
    case kCmdSceneFromWorkArea: SceneFromWorkAreaOrCut(); break;
    case kCmdRenameScene: RenameSceneCommand(); break;
    case kCmdSceneBoundaryBack: StepToSceneBoundary(-1); break;
    case kCmdSceneBoundaryForward: StepToSceneBoundary(+1); break;
    case kCmdTraceSelectAll: SelectAllTraceItems(); break;
    case kCmdTraceInclude: SetTraceItemsIncluded(true); break;
    case kCmdTraceExclude: SetTraceItemsIncluded(false); break;
    case kCmdTraceApply: ApplyTraceSelection(); break;
    default: break;
    }
    // Create Spot, Bloom, Contour, Fill and Scatter, in shape order.
    if (code >= kCmdCreateFirst && code <= kCmdCreateLast) AddShapeEventAtPlayhead(ShapeSpot + code - kCmdCreateFirst);
    if (InRange(code, kCmdPlaceRecipeBase)) InsertRecipeAsEvent(code - kCmdPlaceRecipeBase);
    if (InRange(code, kCmdPlaceChainBase)) AddEventFromPreset(code - kCmdPlaceChainBase);
}

// Every frame: a close request, then the answer of the save-changes question.
void RunQuitSequence() {
    StepQuitRequest();
    StepSaveChangesAnswer();
}

// Project, tabs, views and imports.
void DispatchLastGroup(int code) {
    if (code == kCmdNewProject || code == kCmdCloseProject) RequestNewProject();
    if (code == kCmdOpenProject) OpenProjectFromDialog();
    if (code == kCmdSaveAs) SaveProjectUnderNewName();
    if (InRange(code, kCmdOpenRecentBase)) OpenRecentProject(code - kCmdOpenRecentBase);
    ShowTabForCommand(code);
    UIState& ui = GetUIState();
    if (code == kCmdAbout) ui.aboutShown = !ui.aboutShown;
    if (code == kCmdUserGuide) OpenUserGuide();
    if (code == kCmdLauncher) {
        ui.launcherShown = true;
        ui.launcherDismissed = false;
    }
    if (code == kCmdFindSound) ToggleFindMode();
    if (code == kCmdImportVideo) ImportVideoFromDialog();
    if (code == kCmdImportMarkers) ImportMarkersFromDialog();
    if (code == kCmdImportSession) ImportSessionFromDialog();
    if (code == kCmdPictureExternal) TogglePictureOutput();
}

}  // namespace

bool CommandAllowed(int code, CommandGate gate) {
    if (code == kCmdPictureExternal) return true;
    if (gate == CommandGate::Export && (code == kCmdSceneBoundaryBack || code == kCmdSceneBoundaryForward)) return true;
    if (code < 1 || code > 64) return false;
    uint64_t mask = gate == CommandGate::Export ? kExportMask : gate == CommandGate::Drag ? kDragMask : kBusyMask;
    return (mask >> (code - 1)) & 1u;
}

int GateCommand(int keyCommand, int postedCode, const GateState& gates) {
    int code = keyCommand != 0 ? keyCommand : postedCode;
    if (code == 0) return 0;
    if (gates.exporting && !CommandAllowed(code, CommandGate::Export)) {
        StatusToast& toast = GetStatusToast();
        toast.text = kExportGateText;
        toast.seconds = kRefusalToastSeconds;
        return 0;
    }
    if (gates.dragging && !CommandAllowed(code, CommandGate::Drag)) return 0;
    if (gates.busy && !CommandAllowed(code, CommandGate::Busy)) return 0;
    return code;
}

int ReadKeyCommand(bool traceKeys) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.KeyCtrl) {
        // The frame steps win over every other key of the frame.
        if (ImGui::IsKeyPressed(SDL_SCANCODE_PERIOD, true)) return kCmdStepForward;
        if (ImGui::IsKeyPressed(SDL_SCANCODE_COMMA, true)) return kCmdStepBack;
        return PlainKeys(traceKeys);
    }
    int code = traceKeys ? FirstPressed(kTraceCtrlKeys) : FirstPressed(kCtrlKeys);
    return code != 0 ? code : DigitTab();
}

void DispatchCommand(int code) {
    DispatchFirstGroup(code);
    DispatchSecondGroup(code);
    DispatchLastGroup(code);
}

int TakeFrameCommand() {
    const ImGuiIO& io = ImGui::GetIO();
    const bool busy = GetBusyWork().busy.load();
    int key = 0;
    if (!io.WantTextInput && !busy && !GetUIState().activityListOpen) key = ReadKeyCommand(TraceKeysApply());
    // Ctrl+F edits no text: it opens the MATERIAL face from any field.
    if (io.WantTextInput && !busy && io.KeyCtrl && !io.KeyShift && ImGui::IsKeyPressed(SDL_SCANCODE_F, false))
        key = kCmdFindSound;
    GateState gates;
    gates.exporting = IsExportRunning();
    gates.dragging = ImGui::IsMouseDown(ImGuiMouseButton_Left) && ImGui::IsAnyItemActive();
    gates.busy = busy;
    return GateCommand(key, TakePendingCommand(), gates);
}

void RunCommandInput() {
    const int code = TakeFrameCommand();
    DispatchFirstGroup(code);
    AudioFocusUpkeep();
    DispatchSecondGroup(code);
    RunQuitSequence();
    DispatchLastGroup(code);
}
