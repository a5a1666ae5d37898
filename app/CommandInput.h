#pragma once
// Command input: the keys the frame reads, the command posted by the menu,
// the accelerators and the panels, the three gates and the dispatch to the
// handlers of the command table. At most one command runs per frame.
#include <cstdint>

#include "app/CommandTable.h"
#include "ui/Command.h"

struct ProjectContext;

inline constexpr const char* kExportGateText = "Editing resumes when the export finishes";
// Ctrl+S with nothing to save: an untitled project with no events or changes.
inline constexpr const char* kNothingToSaveText = "No changes to save";

// Whether a command may run while the gate's condition holds.
bool CommandAllowed(Command command, CommandGate gate);

// What the frame's gates see.
struct GateState {
    bool exporting = false;
    bool dragging = false;     // the left button holds an active item
    bool busy = false;
};

// The command that runs this frame, or None: a key command wins over the
// posted one. A command the export gate refuses shows the 3 s toast.
PostedCommand GateCommand(Command keyCommand, PostedCommand posted, const GateState& gates);

// The key command of this toolkit frame, or None. traceKeys: the Trace tab
// is showing and holds trace data. Shift+Up and Shift+Down step to a conform
// mark at once and give no command.
Command ReadKeyCommand(ProjectContext& ctx, bool traceKeys);

// The frame's command after the gates: the key command (unless a text
// field, busy work or the activity list has the keyboard) or the posted one.
PostedCommand TakeFrameCommand(ProjectContext& ctx);

// Runs a command's handler; index picks the row of a list submenu.
void DispatchCommand(ProjectContext& ctx, Command command, int32_t index = 0);

// The whole step, once per frame: the frame's command and the dispatch,
// with the every-frame upkeep between the handler steps.
void RunCommandInput(ProjectContext& ctx);

// The handlers of Save, Save As, Open and Open Recent (n: the recent
// project's place in the list).
void SaveProject(ProjectContext& ctx);
void SaveProjectUnderNewName(ProjectContext& ctx);
void OpenProjectFromDialog(ProjectContext& ctx);
void OpenRecentProject(ProjectContext& ctx, int n);
