/*
 * Holds the command table as constant data and answers lookups in it. Small constexpr helpers
 * write a row's menu places, shortcuts, gate mask and dispatch step, while templates and
 * captureless lambdas give functions of different shapes the one CommandHandler signature. The
 * rows must stand in Command's order, which a compile-time check enforces, because FindCommandRow
 * turns a command's value straight into an array position. CommandName goes through that lookup,
 * and the begin and end functions expose the same array to loops. ShiftMatches and ShortcutText
 * work on a shortcut's fields alone.
 */
#include "app/CommandTable.h"

#include <SDL.h>
#include <imgui.h>

#include <iterator>
#include <type_traits>

#include "ui/AppState.h"
#include "app/ApplicationCommands.h"
#include "app/CommandInput.h"
#include "app/EditCommands.h"
#include "app/EventCommands.h"
#include "app/PictureOutputControl.h"
#include "app/ProjectCommands.h"
#include "app/SceneCommands.h"
#include "app/ShellState.h"
#include "app/TraceItemCommands.h"
#include "app/TransportClock.h"
#include "app/UndoCommands.h"
#include "app/ViewCommands.h"
#include "core/ShapeType.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "ui/UIState.h"
#include "ui/library/MaterialPreview.h"
#include "ui/timeline/BounceCommand.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/timeline/SelectionCommands.h"
#include "ui/timeline/TraceMarkerFile.h"
#include "edits/ProjectContext.h"

namespace {

// How the rows are written.
constexpr MenuColumnId kFileMenu = MenuColumnId::File;
constexpr MenuColumnId kEditMenu = MenuColumnId::Edit;
constexpr MenuColumnId kCompositionMenu = MenuColumnId::Composition;
constexpr MenuColumnId kViewMenu = MenuColumnId::View;
constexpr MenuColumnId kHelpMenu = MenuColumnId::Help;

// The false leaves the shortcut text off until a row asks for it with WithShortcut(). Create Spot
// has the key 1 but does not ask, so showsShortcut stays false there.
constexpr MenuPlace Place(MenuColumnId column, uint8_t section, const char* label) {
    return MenuPlace{label, column, section, false, Submenu::None};
}
// The three rows written with this, Open Recent, Place Recipe and Place Chain, have handlers that
// use the index argument, since one row stands for a whole list and the index says which entry was
// picked.
constexpr MenuPlace SubmenuPlace(MenuColumnId column, uint8_t section, const char* label, Submenu submenu) {
    return MenuPlace{label, column, section, false, submenu};
}

// Shift stays at ShiftRule::Any, so the key matches with or without it unless the row chains
// Shifted() or Unshifted(). Each chained call returns a changed copy, and AfterMarks() replaces
// the source set here, so Keys is only the starting value.
constexpr Shortcut FrameKey(SDL_Scancode key) { return Shortcut{KeySource::Keys, key}; }
constexpr Shortcut CtrlKey(SDL_Scancode key) { return Shortcut{KeySource::Keys, key, false, true}; }
constexpr Shortcut ToolkitKey(ImGuiKey key) { return Shortcut{KeySource::Keys, key, true}; }
constexpr Shortcut StepKey(SDL_Scancode key) { return Shortcut{KeySource::Steps, key}.Repeating(); }
// A shortcut has one source, so Find Sound lists CtrlKey for normal use and this one for text
// fields. Unshifted() leaves Ctrl+Shift+F unmatched here.
constexpr Shortcut TextFieldCtrlKey(SDL_Scancode key) {
    return Shortcut{KeySource::TextField, key, false, true}.Unshifted();
}
// Accelerators carry keycodes, which follow the keyboard layout, while the frame's keys carry
// scancodes, which name a physical position. The two numberings differ, so SDLK_ and SDL_SCANCODE_
// values must not be exchanged between these helpers.
constexpr Shortcut Accelerator(SDL_Keycode key) { return Shortcut{KeySource::Accelerator, key}.Unshifted(); }
constexpr Shortcut CtrlAccelerator(SDL_Keycode key) {
    return Shortcut{KeySource::Accelerator, key, false, true}.Unshifted();
}
constexpr Shortcut CtrlShiftAccelerator(SDL_Keycode key) {
    return Shortcut{KeySource::Accelerator, key, false, true}.Shifted();
}
constexpr Shortcut AltWindowKey(SDL_Keycode key) { return Shortcut{KeySource::Window, key, false, false, true}; }

// A set bit allows the command while that condition holds, so zero is the strictest mask, not the
// loosest: the command is allowed during none of export, drag and busy work.
constexpr uint8_t kNoGate = 0;
// 1 | 2 | 4 = 7, allowed under all three conditions. Rows between the extremes name their bits:
// Launcher has export and busy, 1 | 4 = 5, and so is not allowed during a drag.
constexpr uint8_t kEveryGate = kWhileExporting | kWhileDragging | kWhileBusy;

constexpr DispatchStep kWhenChosen = DispatchStep::WhenChosen;
// This and the next two follow the order of the frame. Save and Undo run at the first, Delete and
// Build at the second, Open and the tabs at the last, so moving a row changes which upkeep has
// already run before its handler.
constexpr DispatchStep kBeforeFocusUpkeep = DispatchStep::BeforeAudioFocusUpkeep;
constexpr DispatchStep kBeforeQuit = DispatchStep::BeforeQuitSequence;
constexpr DispatchStep kAfterQuit = DispatchStep::AfterQuitSequence;

// A command that needs no index, on the project or on the interface alone.
template <auto F>
void Run(ProjectContext& ctx, int32_t) {
    // The choice is made at compile time, and the branch not taken is discarded, so a function
    // without parameters compiles here too. SaveProject takes the context and uses the first
    // branch. A function that needs a further argument fits neither branch, and its row needs a
    // lambda or a wrapper.
    if constexpr (std::is_invocable_v<decltype(F), ProjectContext&>)
        F(ctx);
    else
        F();
}

// A CommandHandler is a plain function pointer and cannot carry a value, so the tab is a template
// argument and each tab used gets a function of its own. ExportTab and ExportTabKey share
// ShowTabOf<TabExport>.
template <int Tab>
void ShowTabOf(ProjectContext&, int32_t) {
    ShowTab(Tab);
}

template <int32_t Shape>
void CreateShape(ProjectContext& ctx, int32_t) {
    AddShapeEventAtPlayhead(ctx, Shape);
}

// A press that starts a preview returns before the transport is touched. Otherwise the preview
// playback is stopped first and the transport toggled after it.
void PlayOrStop(ProjectContext& ctx, int32_t) {
    // Over the material panel Space previews the selected hit instead.
    if (TryPreviewFindHit(ctx)) return;
    StopMaterialPreviewPlayback(ctx);
    TogglePlayback(ctx);
}

void ShowLauncher(ProjectContext&, int32_t) {
    UIState& ui = GetUIState();
    // Both flags are written together, so that an earlier dismissal does not stand beside the
    // request to show. The handler only sets state and draws nothing itself.
    ui.launcherShown = true;
    ui.launcherDismissed = false;
}

void ClearRecentProjects(ProjectContext&, int32_t) {
    // Emptied before SavePrefs() runs, so the save happens with the cleared list in place.
    GetProjectSession().recentProjects.clear();
    GetShellState().recentListChanged = true;
    SavePrefs();
}

// Position i holds the command whose value is i + 1, so a new command needs its enum value and its
// row at matching places. A row takes at most two menu places and three shortcuts; slots left out
// get the defaults, a null label and KeySource::None. The first shortcut is the menu's text, so
// New lists its accelerator before its frame key. Export has places in two menus and asks for the
// text in only one. The lambdas capture nothing, which lets them convert to CommandHandler.
constexpr CommandRow kRows[] = {
    // The File menu.
    {Command::NewProject, "NewProject", {Place(kFileMenu, 0, "&New").WithShortcut()},
     {CtrlAccelerator(SDLK_n), CtrlKey(SDL_SCANCODE_N)}, kNoGate, kAfterQuit, [](ProjectContext& ctx, int32_t) { RequestNewProject(ctx); }},
    {Command::OpenProject, "OpenProject", {Place(kFileMenu, 0, "&Open\u2026").WithShortcut()},
     {CtrlAccelerator(SDLK_o), CtrlKey(SDL_SCANCODE_O)}, kNoGate, kAfterQuit, Run<OpenProjectFromDialog>},
    {Command::OpenRecent, "OpenRecent", {SubmenuPlace(kFileMenu, 0, "Open &Recent", Submenu::Recent)}, {}, kNoGate,
     kAfterQuit, OpenRecentProject},
    {Command::Launcher, "Launcher", {Place(kFileMenu, 0, "Project &Launcher\u2026").WithShortcut()},
     {CtrlShiftAccelerator(SDLK_1)}, kWhileExporting | kWhileBusy, kAfterQuit, ShowLauncher},
    {Command::ImportVideo, "ImportVideo", {Place(kFileMenu, 1, "Import &Video\u2026")}, {}, kNoGate, kAfterQuit,
     Run<ImportVideoFromDialog>},
    {Command::ImportMarkers, "ImportMarkers", {Place(kFileMenu, 1, "Import &Markers\u2026")}, {}, kNoGate, kAfterQuit,
     Run<ImportMarkersFromDialog>},
    {Command::ImportSession, "ImportSession", {Place(kFileMenu, 1, "Import &AAF Session\u2026")}, {}, kNoGate,
     kAfterQuit, Run<ImportSessionFromDialog>},
    {Command::Save, "Save", {Place(kFileMenu, 2, "&Save").WithShortcut()}, {CtrlKey(SDL_SCANCODE_S)},
     kWhileExporting | kWhileDragging, kBeforeFocusUpkeep, Run<SaveProject>},
    {Command::SaveAs, "SaveAs", {Place(kFileMenu, 2, "Save &As\u2026").WithShortcut()}, {CtrlShiftAccelerator(SDLK_s)},
     kWhileExporting | kWhileDragging, kAfterQuit, Run<SaveProjectUnderNewName>},
    {Command::CloseProject, "CloseProject", {Place(kFileMenu, 4, "&Close").WithShortcut()},
     {CtrlAccelerator(SDLK_w), CtrlKey(SDL_SCANCODE_W)}, kNoGate, kAfterQuit, [](ProjectContext& ctx, int32_t) { RequestNewProject(ctx); }},
    {Command::Exit, "Exit", {Place(kFileMenu, 6, "E&xit").WithShortcut()}, {AltWindowKey(SDLK_F4)}, kNoGate,
     kWhenChosen, [](ProjectContext& ctx, int32_t) { GetShellState().closeRequested = true; }},
    {Command::ClearRecent, "ClearRecent", {}, {}, kNoGate, kWhenChosen, ClearRecentProjects},

    // The Edit menu.
    {Command::Undo, "Undo", {Place(kEditMenu, 0, "&Undo").WithShortcut()}, {CtrlKey(SDL_SCANCODE_Z).Unshifted()},
     kNoGate, kBeforeFocusUpkeep, [](ProjectContext& ctx, int32_t) { RunUndoCommand(ctx, Command::Undo); }},
    {Command::Redo, "Redo", {Place(kEditMenu, 0, "&Redo").WithShortcut()},
     {CtrlKey(SDL_SCANCODE_Z).Shifted(), CtrlKey(SDL_SCANCODE_Y)}, kNoGate, kBeforeFocusUpkeep,
     [](ProjectContext& ctx, int32_t) { RunUndoCommand(ctx, Command::Redo); }},
    {Command::Cut, "Cut", {Place(kEditMenu, 1, "Cu&t").WithShortcut()}, {CtrlKey(SDL_SCANCODE_X).TimelineOnly()},
     kNoGate, kBeforeFocusUpkeep, Run<CutSelection>},
    {Command::Copy, "Copy", {Place(kEditMenu, 1, "&Copy").WithShortcut()}, {CtrlKey(SDL_SCANCODE_C).TimelineOnly()},
     kWhileExporting | kWhileDragging, kBeforeFocusUpkeep, Run<CopyCommand>},
    {Command::Paste, "Paste", {Place(kEditMenu, 1, "&Paste").WithShortcut()}, {CtrlKey(SDL_SCANCODE_V).TimelineOnly()},
     kNoGate, kBeforeFocusUpkeep, Run<PasteCommand>},
    {Command::Delete, "Delete", {Place(kEditMenu, 1, "&Delete").WithShortcut()},
     {ToolkitKey(ImGuiKey_Delete).AfterMarks().TimelineOnly(), ToolkitKey(ImGuiKey_Backspace).AfterMarks().TimelineOnly()},
     kNoGate, kBeforeQuit, Run<DeleteSelectedEvents>},
    {Command::SelectAll, "SelectAll", {Place(kEditMenu, 2, "Select &All").WithShortcut()},
     {CtrlKey(SDL_SCANCODE_A).TimelineOnly()}, kWhileExporting, kBeforeQuit, Run<SelectAllEvents>},
    // Ctrl+F edits no text: it opens the MATERIAL face from any field.
    {Command::FindSound, "FindSound", {Place(kEditMenu, 3, "&Find Sound\u2026").WithShortcut()},
     {CtrlKey(SDL_SCANCODE_F), TextFieldCtrlKey(SDL_SCANCODE_F)}, kNoGate, kAfterQuit, Run<ToggleFindMode>},
    {Command::Group, "Group", {Place(kEditMenu, 4, "&Group").WithShortcut()},
     {CtrlKey(SDL_SCANCODE_G).Unshifted().TimelineOnly()}, kNoGate, kBeforeQuit, Run<GroupSelection>},
    {Command::Ungroup, "Ungroup", {Place(kEditMenu, 4, "U&ngroup").WithShortcut()},
     {CtrlKey(SDL_SCANCODE_G).Shifted().TimelineOnly()}, kNoGate, kBeforeQuit, Run<UngroupSelection>},
    {Command::Lock, "Lock", {Place(kEditMenu, 4, "&Lock / Unlock").WithShortcut()},
     {CtrlKey(SDL_SCANCODE_L).TimelineOnly()}, kNoGate, kBeforeQuit, Run<ToggleLockSelection>},

    // The Composition menu.
    {Command::Build, "Build", {Place(kCompositionMenu, 0, "&Build")}, {FrameKey(SDL_SCANCODE_B).AfterMarks()}, kNoGate,
     kBeforeQuit, Run<RequestProjectBuild>},
    {Command::CreateSpot, "CreateSpot", {Place(kCompositionMenu, 1, "Create &Spot")},
     {FrameKey(SDL_SCANCODE_1).AfterMarks().TimelineOnly()}, kNoGate, kBeforeQuit, CreateShape<ShapeSpot>},
    {Command::CreateBloom, "CreateBloom", {Place(kCompositionMenu, 1, "Create &Bloom")},
     {FrameKey(SDL_SCANCODE_2).AfterMarks().TimelineOnly()}, kNoGate, kBeforeQuit, CreateShape<ShapeBloom>},
    {Command::CreateContour, "CreateContour", {Place(kCompositionMenu, 1, "Create &Contour")},
     {FrameKey(SDL_SCANCODE_3).AfterMarks().TimelineOnly()}, kNoGate, kBeforeQuit, CreateShape<ShapeContour>},
    {Command::CreateFill, "CreateFill", {Place(kCompositionMenu, 1, "Create &Fill")},
     {FrameKey(SDL_SCANCODE_4).AfterMarks().TimelineOnly()}, kNoGate, kBeforeQuit, CreateShape<ShapeFill>},
    {Command::CreateScatter, "CreateScatter", {Place(kCompositionMenu, 1, "Create Scatte&r")},
     {FrameKey(SDL_SCANCODE_5).AfterMarks().TimelineOnly()}, kNoGate, kBeforeQuit, CreateShape<ShapeScatter>},
    {Command::PlaceClip, "PlaceClip", {Place(kCompositionMenu, 2, "Place C&lip\u2026")}, {}, kNoGate, kBeforeQuit,
     Run<PlaceAudioFileAsClip>},
    {Command::PlaceBed, "PlaceBed", {Place(kCompositionMenu, 2, "Place B&ed")}, {}, kNoGate, kBeforeQuit,
     Run<AddEventAtPlayhead>},
    {Command::PlaceRecipe, "PlaceRecipe", {SubmenuPlace(kCompositionMenu, 2, "Place Recipe", Submenu::Recipes)}, {},
     kNoGate, kBeforeQuit, [](ProjectContext& ctx, int32_t n) { InsertRecipeAsEvent(ctx, n); }},
    {Command::PlaceChain, "PlaceChain", {SubmenuPlace(kCompositionMenu, 2, "Place Chain", Submenu::Chains)}, {},
     kNoGate, kBeforeQuit, [](ProjectContext& ctx, int32_t n) { AddEventFromPreset(ctx, n); }},
    {Command::SetIn, "SetIn", {Place(kCompositionMenu, 3, "Set &In Point")},
     {FrameKey(SDL_SCANCODE_I).AfterMarks().TimelineOnly()}, kNoGate, kBeforeQuit, Run<SetWorkAreaIn>},
    {Command::SetOut, "SetOut", {Place(kCompositionMenu, 3, "Set &Out Point")},
     {FrameKey(SDL_SCANCODE_O).AfterMarks().TimelineOnly()}, kNoGate, kBeforeQuit, Run<SetWorkAreaOut>},
    {Command::ClearWorkArea, "ClearWorkArea", {Place(kCompositionMenu, 3, "Clear &Work Area")},
     {FrameKey(SDL_SCANCODE_X).Unshifted().AfterMarks().TimelineOnly()}, kNoGate, kBeforeQuit, Run<ClearWorkArea>},
    {Command::SaveScene, "SaveScene", {Place(kCompositionMenu, 3, "Save Scene").WithShortcut()},
     {FrameKey(SDL_SCANCODE_S).TimelineOnly()}, kNoGate, kBeforeQuit,
     [](ProjectContext& ctx, int32_t) { SaveWorkAreaAsScene(ctx, GetUIState(), ctx.model); }},
    {Command::RenameScene, "RenameScene", {Place(kCompositionMenu, 3, "&Rename Scene").WithShortcut()},
     {CtrlKey(SDL_SCANCODE_R).TimelineOnly()}, kNoGate, kBeforeQuit, Run<RenameSceneCommand>},
    {Command::DrawMode, "DrawMode", {Place(kCompositionMenu, 4, "&Draw Mode")}, {FrameKey(SDL_SCANCODE_D).TimelineOnly()},
     kWhileBusy, kBeforeFocusUpkeep, Run<ToggleDrawMode>},
    {Command::Mute, "Mute", {Place(kCompositionMenu, 4, "&Mute / Unmute")},
     {FrameKey(SDL_SCANCODE_M).AfterMarks().TimelineOnly()}, kNoGate, kBeforeQuit, Run<ToggleMuteSelection>},
    {Command::Bounce, "Bounce", {Place(kCompositionMenu, 4, "Bou&nce Selection to Clip")}, {}, kNoGate, kBeforeQuit,
     Run<BounceSelection>},

    // The View menu.
    {Command::ZoomIn, "ZoomIn", {Place(kViewMenu, 0, "Zoom &In").WithShortcut()},
     {CtrlAccelerator(SDLK_EQUALS), FrameKey(SDL_SCANCODE_T)}, kEveryGate, kBeforeFocusUpkeep, Run<ZoomIn>},
    {Command::ZoomOut, "ZoomOut", {Place(kViewMenu, 0, "Zoom &Out").WithShortcut()},
     {CtrlAccelerator(SDLK_MINUS), FrameKey(SDL_SCANCODE_R)}, kEveryGate, kBeforeFocusUpkeep, Run<ZoomOut>},
    {Command::ZoomToFit, "ZoomToFit", {Place(kViewMenu, 0, "Zoom to &Fit").WithShortcut()},
     {CtrlAccelerator(SDLK_0)}, kEveryGate, kBeforeFocusUpkeep, Run<ZoomToFit>},
    {Command::PictureExternal, "PictureExternal",
     {Place(kViewMenu, 0, "&Picture on External Display").WithShortcut()}, {FrameKey(SDL_SCANCODE_V).AfterMarks()},
     kEveryGate, kAfterQuit, Run<TogglePictureOutput>},
    {Command::EventsTab, "EventsTab", {Place(kViewMenu, 1, "&Events")}, {CtrlKey(SDL_SCANCODE_1)}, kEveryGate,
     kAfterQuit, ShowTabOf<TabEvents>},
    {Command::ProjectTab, "ProjectTab", {Place(kViewMenu, 1, "&Project")}, {CtrlKey(SDL_SCANCODE_2)}, kEveryGate,
     kAfterQuit, ShowTabOf<TabProject>},
    {Command::TraceTab, "TraceTab", {Place(kViewMenu, 1, "&Trace")}, {CtrlKey(SDL_SCANCODE_3)}, kEveryGate, kAfterQuit,
     ShowTabOf<TabTrace>},
    {Command::MixerTab, "MixerTab", {Place(kViewMenu, 1, "&Mixer")}, {CtrlKey(SDL_SCANCODE_4)}, kEveryGate, kAfterQuit,
     ShowTabOf<TabMixer>},
    {Command::LibraryTab, "LibraryTab", {Place(kViewMenu, 1, "&Library")}, {CtrlKey(SDL_SCANCODE_5)}, kEveryGate,
     kAfterQuit, ShowTabOf<TabLibrary>},
    {Command::ExportTab, "ExportTab", {Place(kFileMenu, 3, "&Export\u2026").WithShortcut(), Place(kViewMenu, 1, "E&xport")},
     {CtrlShiftAccelerator(SDLK_e)}, kNoGate, kAfterQuit, ShowTabOf<TabExport>},
    {Command::SettingsTab, "SettingsTab",
     {Place(kFileMenu, 5, "Se&ttings\u2026").WithShortcut(), Place(kViewMenu, 1, "&Settings")},
     {CtrlAccelerator(SDLK_COMMA)}, kWhileExporting | kWhileBusy, kAfterQuit, ShowTabOf<TabSettings>},

    // The Help menu.
    {Command::UserGuide, "UserGuide", {Place(kHelpMenu, 0, "&User Guide").WithShortcut()}, {Accelerator(SDLK_F1)},
     kWhileExporting | kWhileBusy, kAfterQuit, Run<OpenUserGuide>},
    {Command::About, "About", {Place(kHelpMenu, 1, "&About Tessaloom")}, {}, kWhileExporting | kWhileBusy, kAfterQuit,
     [](ProjectContext& ctx, int32_t) { GetUIState().aboutShown = !GetUIState().aboutShown; }},

    // Keys only.
    {Command::PlayStop, "PlayStop", {}, {ToolkitKey(ImGuiKey_Space)}, kEveryGate, kBeforeFocusUpkeep, PlayOrStop},
    {Command::Escape, "Escape", {}, {ToolkitKey(ImGuiKey_Escape)}, kEveryGate, kBeforeFocusUpkeep,
     [](ProjectContext& ctx, int32_t) { EscapeCascade(ctx, TraceKeysApply()); }},
    {Command::StepBack, "StepBack", {}, {StepKey(SDL_SCANCODE_COMMA)}, kNoGate, kBeforeFocusUpkeep,
     [](ProjectContext& ctx, int32_t) { NudgeOrStep(ctx, -1); }},
    {Command::StepForward, "StepForward", {}, {StepKey(SDL_SCANCODE_PERIOD)}, kNoGate, kBeforeFocusUpkeep,
     [](ProjectContext& ctx, int32_t) { NudgeOrStep(ctx, +1); }},
    {Command::PanView, "PanView", {}, {FrameKey(SDL_SCANCODE_P).TimelineOnly()}, kNoGate, kBeforeFocusUpkeep,
     Run<TogglePanView>},
    {Command::EqView, "EqView", {}, {FrameKey(SDL_SCANCODE_Q).TimelineOnly()}, kNoGate, kBeforeFocusUpkeep,
     Run<ToggleEqView>},
    {Command::AudioFocus, "AudioFocus", {}, {FrameKey(SDL_SCANCODE_A).TimelineOnly()}, kEveryGate, kBeforeFocusUpkeep,
     Run<ToggleAudioFocus>},
    {Command::EventsLane, "EventsLane", {}, {FrameKey(SDL_SCANCODE_E).TimelineOnly()}, kEveryGate, kBeforeQuit,
     Run<ToggleEventsLane>},
    {Command::PreviousEvent, "PreviousEvent", {}, {ToolkitKey(ImGuiKey_UpArrow).Repeating().AfterMarks().TimelineOnly()},
     kWhileExporting, kBeforeQuit, [](ProjectContext& ctx, int32_t) { StepToEvent(ctx, -1); }},
    {Command::NextEvent, "NextEvent", {}, {ToolkitKey(ImGuiKey_DownArrow).Repeating().AfterMarks().TimelineOnly()},
     kWhileExporting, kBeforeQuit, [](ProjectContext& ctx, int32_t) { StepToEvent(ctx, +1); }},
    {Command::SceneFromWorkArea, "SceneFromWorkArea", {},
     {ToolkitKey(ImGuiKey_Enter).AfterMarks().TimelineOnly(), ToolkitKey(ImGuiKey_KeyPadEnter).AfterMarks().TimelineOnly()},
     kNoGate, kBeforeQuit, Run<SceneFromWorkAreaOrCut>},
    {Command::SceneBoundaryBack, "SceneBoundaryBack", {},
     {ToolkitKey(ImGuiKey_LeftArrow).Repeating().AfterMarks().TimelineOnly()}, kWhileExporting, kBeforeQuit,
     [](ProjectContext& ctx, int32_t) { StepToSceneBoundary(ctx, -1); }},
    {Command::SceneBoundaryForward, "SceneBoundaryForward", {},
     {ToolkitKey(ImGuiKey_RightArrow).Repeating().AfterMarks().TimelineOnly()}, kWhileExporting, kBeforeQuit,
     [](ProjectContext& ctx, int32_t) { StepToSceneBoundary(ctx, +1); }},
    {Command::TraceSelectAll, "TraceSelectAll", {}, {CtrlKey(SDL_SCANCODE_A).TraceOnly()}, kNoGate, kBeforeQuit,
     Run<SelectAllTraceItems>},
    {Command::TraceInclude, "TraceInclude", {}, {FrameKey(SDL_SCANCODE_EQUALS).TraceOnly()}, kNoGate, kBeforeQuit,
     [](ProjectContext& ctx, int32_t) { SetTraceItemsIncluded(true); }},
    {Command::TraceExclude, "TraceExclude", {}, {FrameKey(SDL_SCANCODE_MINUS).TraceOnly()}, kNoGate, kBeforeQuit,
     [](ProjectContext& ctx, int32_t) { SetTraceItemsIncluded(false); }},
    {Command::TraceApply, "TraceApply", {}, {FrameKey(SDL_SCANCODE_SEMICOLON).TraceOnly()}, kNoGate, kBeforeQuit,
     Run<ApplyTraceSelection>},
    {Command::ExportTabKey, "ExportTabKey", {}, {CtrlKey(SDL_SCANCODE_6)}, kEveryGate, kAfterQuit, ShowTabOf<TabExport>},
    {Command::SettingsTabKey, "SettingsTabKey", {}, {CtrlKey(SDL_SCANCODE_7)}, kEveryGate, kAfterQuit,
     ShowTabOf<TabSettings>},
};

// Checks both order and length. The loop compares each row's command with its position plus one,
// because position 0 belongs to the first command after None.
constexpr bool RowsFollowTheCommands() {
    for (size_t i = 0; i < std::size(kRows); ++i)
        if (static_cast<size_t>(kRows[i].command) != i + 1) return false;
    // The loop alone would accept a table that stops early. None takes the value 0, so Count must
    // equal the number of rows plus one: 3 rows would need Count to be 4.
    return std::size(kRows) + 1 == static_cast<size_t>(Command::Count);
}
// Evaluated while compiling, which is why the table must stay constexpr. A row out of place stops
// the build instead of making FindCommandRow return another command's row.
static_assert(RowsFollowTheCommands(), "one row per command, in Command's order");

// Covers the ten toolkit keys that the rows use. A new one needs a case here, or its shortcut text
// ends after the modifiers, as the default adds nothing.
const char* ToolkitKeyText(int32_t key) {
    switch (key) {
        case ImGuiKey_Delete: return "Del";
        case ImGuiKey_Backspace: return "Backspace";
        case ImGuiKey_Space: return "Space";
        case ImGuiKey_Escape: return "Esc";
        case ImGuiKey_Enter: return "Enter";
        case ImGuiKey_KeyPadEnter: return "Keypad Enter";
        case ImGuiKey_UpArrow: return "Up";
        case ImGuiKey_DownArrow: return "Down";
        case ImGuiKey_LeftArrow: return "Left";
        case ImGuiKey_RightArrow: return "Right";
        default: return "";
    }
}

}  // namespace

// The pair spans the array as a half-open range. The rows are constant and live as long as the
// program, so callers may keep pointers to them.
const CommandRow* CommandRowsBegin() { return std::begin(kRows); }
const CommandRow* CommandRowsEnd() { return std::end(kRows); }

const CommandRow* FindCommandRow(Command command) {
    const int n = static_cast<int>(command);
    // Must come before the subtraction: None is 0 and would give index -1, and Count would give
    // the position just past the last row.
    if (n < 1 || n >= static_cast<int>(Command::Count)) return nullptr;
    return &kRows[n - 1];
}

const char* CommandName(Command command) {
    const CommandRow* row = FindCommandRow(command);
    return row ? row->name : "None";
}

bool ShiftMatches(ShiftRule rule, bool shiftHeld) {
    // Once Any is ruled out, the rule is Held or Free, and one comparison covers both. Free with
    // Shift up gives false == false, a match; with Shift down, false == true, no match. Undo and
    // Redo share Ctrl+Z and are told apart this way.
    return rule == ShiftRule::Any || (rule == ShiftRule::Held) == shiftHeld;
}

std::string ShortcutText(const Shortcut& s) {
    // An unused shortcut slot has this source and key 0, so it gives an empty text instead of a
    // name looked up for key 0.
    if (s.source == KeySource::None) return std::string();
    std::string text;
    if (s.ctrl) text += "Ctrl+";
    // Only a required Shift is written. Any and Free both add nothing, so a key that must be
    // pressed without Shift reads the same as one that ignores it.
    if (s.shift == ShiftRule::Held) text += "Shift+";
    if (s.alt) text += "Alt+";
    // The key field holds one of three numberings, and this chain picks the lookup that fits. The
    // named test must come first, because toolkit keys have the source Keys or AfterMarks and
    // would otherwise reach the scancode lookup. Settings, an accelerator on the comma, gives
    // "Ctrl+,", and the first Redo shortcut gives "Ctrl+Shift+Z".
    if (s.named)
        text += ToolkitKeyText(s.key);
    else if (s.source == KeySource::Window || s.source == KeySource::Accelerator)
        text += SDL_GetKeyName(s.key);
    else
        text += SDL_GetScancodeName(static_cast<SDL_Scancode>(s.key));
    return text;
}
