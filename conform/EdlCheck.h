#pragma once
// The check of a finished match against the EDLs and change lists kept with
// or lying beside the two pictures.
#include "conform/PictureConform.h"

// Runs on the conform thread after an uncancelled match: may sharpen
// state.result and fills state.keptEdlText and state.edlNote.
void CheckMatchAgainstEdls(PictureConformState& state);
