#pragma once
// Command input: the keys the frame reads, the code posted by the menu and
// the accelerators, the three gates and the dispatch to the handlers. At
// most one command runs per frame.
#include <cstdint>

#include "ui/timeline/TimelineNavigation.h"

// Codes of the key map and the dispatch; the menu's own codes (Exit, the
// recent, recipe and chain ranges, picture out) are in MainMenu.h, Undo and
// Redo in UndoCommands.h.
enum CommandCode : int {
    kCmdPlayStop = 1,
    kCmdEscape = 2,
    kCmdCut = 5,
    kCmdCopy = 6,
    kCmdPaste = 7,
    kCmdDelete = 8,
    kCmdSelectAll = 9,
    kCmdSave = 10,
    kCmdDrawMode = 11,
    kCmdPanView = 12,
    kCmdEqView = 13,
    kCmdStepBack = 14,
    kCmdStepForward = 15,
    kCmdZoomIn = 16,
    kCmdZoomOut = 17,
    kCmdAudioFocus = kAudioFocusCommand,
    kCmdEventsLane = 19,
    kCmdPreviousEvent = 20,
    kCmdNextEvent = 21,
    kCmdMute = 22,
    kCmdGroup = 23,
    kCmdUngroup = 24,
    kCmdBuild = 25,
    kCmdSetIn = 26,
    kCmdSetOut = 27,
    kCmdClearWorkArea = 28,
    kCmdSaveScene = 29,
    kCmdLock = 30,
    kCmdCreateFirst = 31,
    kCmdCreateLast = 35,
    kCmdTraceSelectAll = 36,
    kCmdTraceInclude = 37,
    kCmdTraceExclude = 38,
    kCmdTraceApply = 39,
    kCmdNewProject = 40,
    kCmdOpenProject = 41,
    kCmdSaveAs = 42,
    kCmdCloseProject = 44,
    kCmdZoomToFit = 49,
    kCmdFindSound = 50,
    kCmdPlaceClip = 65,
    kCmdPlaceBed = 66,
    kCmdBounce = 67,
    kCmdSceneFromWorkArea = 69,
    kCmdSceneBoundaryBack = 70,
    kCmdSceneBoundaryForward = 71,
    kCmdRenameScene = 72,
};

inline constexpr const char* kExportGateText = "Editing resumes when the export finishes";
// Ctrl+S with nothing to save: an untitled project with no events or changes.
inline constexpr const char* kNothingToSaveText = "No changes to save";

enum class CommandGate { Export, Drag, Busy };

// Whether a code may run while the gate's condition holds.
bool CommandAllowed(int code, CommandGate gate);

// What the frame's gates see.
struct GateState {
    bool exporting = false;
    bool dragging = false;     // the left button holds an active item
    bool busy = false;
};

// The code that runs this frame, or 0: a key command wins over the posted
// code. A code the export gate refuses shows the 3 s toast.
int GateCommand(int keyCommand, int postedCode, const GateState& gates);

// The key command of this toolkit frame, or 0. traceKeys: the Trace tab is
// showing and holds trace data. Shift+Up and Shift+Down step to a conform
// mark at once and give no code.
int ReadKeyCommand(bool traceKeys);

// The frame's command after the gates: the key command (unless a text
// field, busy work or the activity list has the keyboard) or the posted code.
int TakeFrameCommand();

// Runs a code's handler; codes without a handler do nothing.
void DispatchCommand(int code);

// The whole step, once per frame: the frame's command and the dispatch,
// with the every-frame upkeep between the handler groups.
void RunCommandInput();
