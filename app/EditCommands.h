#pragma once
// The editing commands of the key map and the menus: the clipboard of events
// and scene backgrounds, select all, mute, lock, group, ungroup and the build
// request. Each one that changes the model takes the undo snapshot first.
#include "ui/timeline/SelectionCommands.h"

struct ProjectContext;

inline constexpr float kClipboardToastSeconds = 3.0f;

// Copies the selected events with their layers and voices; true when any
// valid event was selected. Scene backgrounds copied before are dropped.
bool CopySelectedEvents(ProjectContext& ctx);

// Ctrl+X: the selection goes to the clipboard and is deleted.
void CutSelection(ProjectContext& ctx);
// Ctrl+C: the selection, or without one the backgrounds of the scene for
// the command.
void CopyCommand(ProjectContext& ctx);
// Ctrl+V: copied scene backgrounds into the scene for the command, else the
// copied events at the playhead, sounding at once.
void PasteCommand(ProjectContext& ctx);

// Ctrl+A: every event; the first becomes primary when none was.
void SelectAllEvents(ProjectContext& ctx);
// M: mutes the selection unless all of it is muted already, then unmutes it.
void ToggleMuteSelection(ProjectContext& ctx);
// Ctrl+L: locks the selection's unmuted events unless all are locked (or
// muted), then unlocks them; muted events keep their lock.
void ToggleLockSelection(ProjectContext& ctx);
// B: asks for a build of the project.
void RequestProjectBuild(ProjectContext& ctx);
