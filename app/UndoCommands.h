#pragma once
// The Undo and Redo commands of the interface.
#include "ui/Command.h"

struct ProjectContext;

constexpr float kUndoToastSeconds = 1.5f;

// Runs Undo or Redo; ignored without a message while busy work runs or when
// its stack is empty, and for any other command. True when a step was taken.
bool RunUndoCommand(ProjectContext& ctx, Command command);
