#pragma once
// The undo step of a change made through a drag field, which may be
// pressed and let go without changing anything.
#include "edits/EditResult.h"

// Called every frame right after the item is drawn, with whether it changes
// the model this frame: Take for the first change since the item was
// activated, Continue for the rest (and on frames without a change).
UndoStep ItemUndoStep(bool changing);

// The step of a press-and-hold control that changes the model on every frame
// it is held, the first included: taken on the frame it is pressed.
UndoStep PressUndoStep();
