#pragma once

// After undo or redo: drops pending work and interface references that name
// events by index.
void ResetSelectionState();
