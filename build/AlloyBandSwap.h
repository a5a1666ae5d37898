#pragma once
// Picking another library sound for one band of an Alloy layer. Thin for
// now: the nearest weight among the event's candidate files stands in for
// the build's ranked, curve-matched choice.
#include "core/ProjectModel.h"
#include "library/LibraryCollection.h"

// Bands of an Alloy layer.
enum AlloyBand : int {
    AlloyBandBase = 0,  // the layer's own source
    AlloyBandMid = 1,
    AlloyBandHigh = 2,
    AlloyBandEnv = 3,
};

// Writes another library sound into the band of the Alloy layer. False, with
// nothing changed, when the layer is not an Alloy layer, its event index is
// not valid, the band is not 0..3 or no other sound fits.
bool SwapAlloyBandSound(ProjectModel& model, int layerIdx, int band, LibraryCollection& collection);
