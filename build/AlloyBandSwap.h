#pragma once
// Picking another library sound for one band of an Alloy layer. Thin for
// now: the best of the build's ranking (bans and keywords included) at the
// band's weight stands in for the ranked, curve-matched choice with reuse
// damping and a weighted draw.
#include "build/SwapCandidates.h"
#include "core/ProjectModel.h"
#include "library/LibraryCollection.h"

// Writes another library sound into the band of the Alloy layer. False, with
// nothing changed, when the layer is not an Alloy layer, its event index is
// not valid, the band is not 0..3 or no other sound fits.
bool SwapAlloyBandSound(ProjectModel& model, int layerIdx, int band, LibraryCollection& collection);
