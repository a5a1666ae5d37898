#pragma once
// Adopting a finished delivery-fold render into the engine, so playback
// sounds like the delivery with its folded layers.
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/FoldRender.h"
#include "engine/AudioMixerState.h"

// Each frame: when a fold render has finished, joins its thread and installs
// its overlay while delivery listening is on and the layout hash, voice serial,
// voice count and readiness it was made from still hold; a job that lacked
// layers leaves them for the next job, a failed one blocks its layout. The
// job is freed in every case.
void RefreshEngineEventList(FoldRenderState& fold, const DeliveryPlanState& plan, AudioMixerState& engine);
