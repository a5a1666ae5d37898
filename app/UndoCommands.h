#pragma once
// The Undo and Redo commands of the interface.

constexpr int kCommandUndo = 3;
constexpr int kCommandRedo = 4;
constexpr float kUndoToastSeconds = 1.5f;

// Runs command 3 or 4; ignored without a message while busy work runs or when
// its stack is empty. True when a step was taken.
bool RunUndoCommand(int command);
