#pragma once
// Settling voice gains after every change of the voice set: per event, then
// against the headroom of everything that sounds at once.
#include <vector>

#include "engine/AudioMixerState.h"

// The new gain of every voice: from baseGain (full) or the current gain,
// after the Scatter-mix normalisation (voices measured first without the
// engine mutex, gains written under it) and
// the per-event power rule; a full pass also keeps the estimated peak of
// simultaneous voices under 0.7 / master gain. The caller is the only thread
// that changes the voice set.
std::vector<float> ComputeRebalancedGains(AudioMixerState& engine, bool full);

// Writes the gains under the engine mutex, unless the voice count changed
// since they were computed; returns whether they were written.
bool ApplyRebalancedGains(AudioMixerState& engine, const std::vector<float>& gains);
