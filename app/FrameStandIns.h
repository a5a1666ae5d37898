#pragma once
// Thin stand-ins for the shell's frame services and start-up targets that
// have not been built yet, with those of the layers below that the frame
// calls. Each only notes that it ran, so the frame order can be checked.
#include "core/StandInCalls.h"

// Whether the interface counts as active this frame.
void UpdateInterfaceActivity();
