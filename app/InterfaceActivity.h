#pragma once
#include "ui/FrameChanges.h"

struct ProjectContext;

// The live detector over the model and the toolkit; first thing in DrawUI.
bool DetectFrameChanges(ProjectContext& ctx, bool nonMoveInput);

// Whether the interface counts as active this frame: what the detector above
// counts as a change (input, a held item, a change of the model, the scenes,
// busy work or an export, and at least every 0.25 s), or a pointer move. The
// Bed sweep and the scene-following read the flag it sets.
void UpdateInterfaceActivity();
