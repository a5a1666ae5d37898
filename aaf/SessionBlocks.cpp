/*
 * Indexes voices and comps by block once, so that finding a block's audio needs no search, and
 * answers range and fold questions about layers. The lookup holds pointers and positions, not
 * copies, so both lists must outlive it and keep their order.
 */
#include "aaf/SessionBlocks.h"

#include "engine/AudioMixerState.h"

SessionVoiceLookup BuildSessionVoiceLookup(const AudioMixerState& mixer, const std::vector<CachedAudio>* comps,
                                           size_t blockCount) {
    SessionVoiceLookup lookup;
    lookup.mixer = &mixer;
    lookup.comps = comps;
    lookup.firstVoice.assign(blockCount, -1);
    lookup.firstVoiceWithAudio.assign(blockCount, -1);
    lookup.firstComp.assign(blockCount, -1);
    for (size_t i = 0; i < mixer.voices.size(); ++i) {
        const CachedAudio& v = mixer.voices[i];
        if (v.blockIndex < 0 || size_t(v.blockIndex) >= blockCount) continue;
        const size_t b = size_t(v.blockIndex);
        if (lookup.firstVoice[b] < 0) lookup.firstVoice[b] = int32_t(i);
        // Can differ from firstVoice: if voices 0 (empty) and 3 (480 long) both belong to block 2,
        // the entries are 0 and 3.
        if (lookup.firstVoiceWithAudio[b] < 0 && v.length >= 1) lookup.firstVoiceWithAudio[b] = int32_t(i);
    }
    if (comps != nullptr) {
        for (size_t i = 0; i < comps->size(); ++i) {
            const int32_t b = (*comps)[i].blockIndex;
            if (b >= 0 && size_t(b) < blockCount && lookup.firstComp[size_t(b)] < 0) {
                lookup.firstComp[size_t(b)] = int32_t(i);
            }
        }
    }
    return lookup;
}

const CachedAudio* VoiceForBlock(const SessionVoiceLookup& lookup, int32_t block) {
    if (block < 0 || size_t(block) >= lookup.firstVoice.size()) return nullptr;
    const size_t b = size_t(block);
    // Readiness is read at each call, not when the lookup is built. Until it is set, or for a
    // block without a voice, the comps answer instead.
    if (lookup.mixer != nullptr && lookup.mixer->voicesReady.load() && lookup.firstVoice[b] >= 0) {
        return &lookup.mixer->voices[size_t(lookup.firstVoice[b])];
    }
    if (lookup.comps != nullptr && lookup.firstComp[b] >= 0) return &(*lookup.comps)[size_t(lookup.firstComp[b])];
    return nullptr;
}

bool ExportRangeValid(float rangeStart, float rangeEnd) { return rangeStart >= 0.0f && rangeEnd > rangeStart; }

bool InExportRange(const ResultBlock& layer, float rangeStart, float rangeEnd) {
    // Without a valid range the whole session is exported, so each layer counts as inside.
    if (!ExportRangeValid(rangeStart, rangeEnd)) return true;
    // Touching ends do not overlap: a layer from 2 to 5 seconds is outside a range starting at 5.
    return rangeStart < layer.startTime + layer.duration && layer.startTime < rangeEnd;
}

bool IsFoldedAway(const ResultBlock& layer) {
    return layer.foldState == FoldMember || layer.foldState == FoldLeftOut;
}
