#pragma once
// Gain matrices that send a voice's source channels to the channels of a
// speaker layout (one row per source channel, one gain per output channel),
// first-order ambisonic rows for AmbiX, and a voice's reverb send level.
#include <cstdint>
#include <vector>

#include "engine/CachedAudio.h"
#include "engine/SpeakerGains.h"
#include "engine/SpeakerLayouts.h"

using GainRows = std::vector<std::vector<float>>;

// One row per role: where a channel of that role lands in the layout.
void RoleGainMatrix(GainRows& rows, const std::vector<int32_t>& roles, const SpeakerLayout& layout);

// Reshapes the rows of a pannable mono (1) or stereo (2) voice by its pan:
// its pan position, or for a Scatter mix its direction blended in by
// `blend` at each row's power (lifted by `elevation` when its event pans it).
// Rows of a voice that is not pannable are left as they are.
void PanVoiceOverLayout(GainRows& rows, const CachedAudio& voice, int32_t sourceChannels, int32_t outputChannels,
                        const SpeakerLayout& layout, float blend, float elevation, bool pannable);

// The whole matrix of a mono or stereo voice over a speaker layout, with
// `lfeSend` shared between its rows on the layout's first LFE channel.
// `spatial` is accepted for callers that pass their spatial setting along.
GainRows VoiceOutputChannels(const CachedAudio& voice, bool stereo, const SpeakerLayout& layout, int32_t spatial,
                             float lfeSend);

// Ambisonic rows (W, Y, Z, X) for source channels by role: a single channel
// at the front, a pannable pair at +-30 degrees, others by their role's
// direction; a role without an ear-level direction feeds W only.
std::vector<AmbisonicGains> EncodeRolesFOA(int32_t sourceChannels, bool pannable, const std::vector<int32_t>& roles);

// A voice's reverb send for a room amount, its layer's weight (0..1) and its
// scatter factor (1 for Scatter layers), at most 0.67.
float ReverbSendAmount(float roomAmount, float weight, float scatter);
