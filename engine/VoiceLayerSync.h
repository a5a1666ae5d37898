#pragma once
// Edits that leave a layer's audio alone (fades dragged, layers moved, a
// masking curve or an event equaliser changed) are copied into the voices
// that play those layers instead of rendering again. Each gathers from the
// model first and touches voices only under the engine mutex.
#include <cstdint>
#include <vector>

#include "core/ResultBlock.h"

struct AudioMixerState;

// Copies the fades of the event's layers into the engine's fade lists, for
// voices the lists reach.
void SyncVoiceFades(AudioMixerState& engine, const std::vector<ResultBlock>& layers, int32_t eventIdx);
// Copies start times and masking gain curves from the layers into their
// voices, found by layer uid; a voice whose layer is gone keeps its own.
void SyncVoicesToBlocks(AudioMixerState& engine, const std::vector<ResultBlock>& layers);
