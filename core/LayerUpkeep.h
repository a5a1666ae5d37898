#pragma once
// Upkeep of the model's layers and length after builds and edits: density
// envelopes, start staggers and masking gains, silence-gap cuts, healing of
// non-finite times and the export-equaliser decision. The caller keeps other
// writers of the layer list out (blocks mutex, or the interface thread
// between builds); HealNonFiniteTimes takes the blocks mutex itself.
#include "core/ProjectModel.h"

// Turns quiet layers down (at most 4 dB) where many layers play at once;
// writes each layer's density envelope.
void ComputeBlockDensity(ProjectModel& model);

// Marks every layer's hero-clearance envelope absent.
void UpdateBlockLanes(ProjectModel& model);

// Staggers layers of one event that start together and turns layers masked
// by louder ones in the same band down (at most 9 dB); writes deconOffset
// and deconGain.
void DeconflictLayers(ProjectModel& model);

// Cuts (or mutes) layer tails that ring on past their event into a stretch
// where no event plays.
void ProtectSilenceGaps(ProjectModel& model);

// Replaces non-finite layer and event times, logging each healed one.
void HealNonFiniteTimes(ProjectModel& model);

// Decides exportEQ once, when some event uses its equaliser.
void UpdateProcessingFlag(ProjectModel& model);

// Lengthens the project to time + 1 s when the time is finite and beyond its end.
void ExtendProjectLength(ProjectModel& model, float time);
