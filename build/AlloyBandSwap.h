#pragma once
// Changing the sounds of an Alloy layer's bands without a rebuild: another
// library sound for one band, aimed at the part of the event's weight curve
// the band stands for and started where it follows the event's curve best;
// or every band's sound moved one band on. Both run on the busy-work thread
// and take no lock.
#include "build/SwapCandidates.h"
#include "core/ProjectModel.h"
#include "library/LibraryCollection.h"

// The layer's tilt towards its envelope sound's weight: twice the event's
// mean weight less that weight, within -1..1; NaN gives -1.
float AlloyTilt(float meanWeight, float envelopeWeight);

// Writes another library sound into the band (AlloyBand) of the Alloy layer:
// never the band's current sound nor one of the layer's other bands. False,
// with nothing written, for a layer that is not an Alloy layer, a bad event
// index or band, an empty pool or no sound that fits.
bool SwapAlloyBandSound(ProjectModel& model, int layerIdx, int band, LibraryCollection& collection);

// Moves each band's sound to the next band (main to mid, mid to high, the
// last to main), over the envelope band too when includeEnvelope; the event
// then remembers the new envelope sound. False, with nothing changed, for a
// layer that is not an Alloy layer, a bad event index, or fewer than two
// bands with a sound.
bool RotateAlloyBands(ProjectModel& model, int layerIdx, bool includeEnvelope, LibraryCollection& collection);
