#pragma once
// Settling voice gains after every change of the voice set: per event, then
// against the headroom of everything that sounds at once.
#include <vector>

#include "engine/AudioMixerState.h"
#include "engine/EngineSync.h"

// What a rebalance writes into the voices, by voice index.
struct RebalancedVoices {
    std::vector<VoiceMeasure> measured;  // the voices measured for it
    std::vector<float> normGains;
    std::vector<float> gains;
};

// The new gain of every voice: from baseGain (full) or the current gain,
// after the per-event normalisation (of voices measured first) and the
// per-event power rule; a full pass also keeps the estimated peak of
// simultaneous voices under 0.7 / master gain. Writes nothing and takes no
// lock. The caller is the only thread that changes the voice set.
RebalancedVoices ComputeRebalancedGains(AudioMixerState& engine, bool full);

// Writes the measures, normalisation gains and gains under the engine
// mutex, unless the voice count changed since they were computed; returns
// whether they were written.
bool ApplyRebalancedGains(AudioMixerState& engine, const RebalancedVoices& rebalanced);
