#pragma once
// Adds one mixer voice into export buffers laid out as Stereo, 5.1, 7.1 or
// 7.1.4, with its gain, fades, gain curves, export equaliser, pan, speaker
// routing and LFE send. The caller clears the buffers and writes them.
#include <cstdint>

#include "engine/AudioMixerState.h"
#include "engine/CachedAudio.h"

// outputs: channelCount buffers of at least `end` samples, added to; 2 is
// Stereo, 3 or more a speaker layout by count (fewer channels than the
// layout has: nothing is mixed). Output sample 0 lies at startTime on the
// timeline. noFadeIn/noFadeOut drop the voice's fades after they are
// reported through fadeInOut/fadeOutOut; curveBypass leaves its intensity
// curve out. `spatial` and `channelOrder` are accepted for callers that pass
// their settings along.
void MixVoiceToChannels(const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer, float* const* outputs,
                        int channelCount, int64_t end, int sampleRate, float gain, float startTime, float spatial,
                        int channelOrder, float lfeSend, bool noFadeIn, bool noFadeOut, float* fadeInOut,
                        float* fadeOutOut, bool curveBypass);

// The Stereo form, with the voice's own fades and curves.
void MixVoiceStereo(const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer, float* left, float* right,
                    int64_t end, int sampleRate, float gain, float startTime);
