#pragma once
// How well a library sound suits intense passages of an event.
#include "library/LibraryFile.h"

// 0..1 from the sound's spectral flatness (mostly), harmonic ratio and
// temporal centroid: noisy, inharmonic sounds with an early body score high.
float EventIntensityScore(const LibraryFile& file);
