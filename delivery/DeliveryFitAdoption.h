#pragma once
// Adopting a finished background delivery fit into the engine, so playback
// sounds like the delivery with its folded layers.
#include "delivery/DeliveryFit.h"
#include "engine/AudioMixerState.h"

// Each frame: when a fit has finished, joins it and adopts its voices if
// nothing it was made from changed; records missing layers or an owed refit
// otherwise. The result is freed in every case.
void RefreshEngineEventList(DeliveryPreviewState& preview, AudioMixerState& engine);
