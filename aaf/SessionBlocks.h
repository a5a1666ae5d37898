#pragma once
// Which layers a session export delivers and which voice holds each one's
// audio: the mixer's voice, or the delivery fit's comp voice for a comp layer.
#include <cstdint>
#include <vector>

#include "core/ResultBlock.h"
#include "engine/CachedAudio.h"

struct AudioMixerState;

// One entry per block index, -1 when none.
struct SessionVoiceLookup {
    std::vector<int32_t> firstVoice;
    std::vector<int32_t> firstVoiceWithAudio;  // the first with at least one frame
    std::vector<int32_t> firstComp;
    const AudioMixerState* mixer = nullptr;
    const std::vector<CachedAudio>* comps = nullptr;  // null: no fold comps
};

SessionVoiceLookup BuildSessionVoiceLookup(const AudioMixerState& mixer, const std::vector<CachedAudio>* comps,
                                           size_t blockCount);
// The block's mixer voice while the voices are ready, else its comp voice; null when none.
const CachedAudio* VoiceForBlock(const SessionVoiceLookup& lookup, int32_t block);

// The export range applies only when it starts at 0 or later and ends after it starts.
bool ExportRangeValid(float rangeStart, float rangeEnd);
// Any overlap with a valid range counts: the layer is exported whole.
bool InExportRange(const ResultBlock& layer, float rangeStart, float rangeEnd);
// A folded member ships inside its comp; a layer the fit left out ships not at all.
bool IsFoldedAway(const ResultBlock& layer);
