#pragma once
// How an edit reaches the engine without a full render: a live rate change
// the audio thread picks up at once, and the per-voice gain and fades the
// offline renderers of deliveries use.
#include <cstdint>

#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"

// Stages a live rate for every voice of the event (clamped to 0.25..4 of
// the voice's own pitch rate) with how far its first layer moved; while
// stopped it applies at once. Ignores an invalid event, a non-finite rate
// and an event whose first layer has no finite start and length.
void SetEventLiveRate(ProjectModel& model, AudioMixerState& engine, int eventIdx, float rate);

// One voice's gain and fades in an offline render.
struct VoiceExportGain {
    bool active = false;
    float gain = 0.0f;
    float fadeIn = 0.0f;   // seconds
    float fadeOut = 0.0f;
    float invRate = 0.0f;  // 1 / sample rate
    float invLength = 0.0f;  // 1 / the voice's duration, 0 when it has none
    int64_t startFrame = 0;  // the voice's first sample in the render, truncated toward 0
    bool curveBypass = false;  // the intensity curve (or "intGain") is left out: a comp carries it instead
};

// The voice's own gain in an offline render (normalisation, balance and
// its event's gain as the engine's table holds it), without its bus's.
float VoiceOwnExportGain(const CachedAudio& voice, const AudioMixerState& engine);

// The gain and fades of voice `index` of the engine for a render at
// sampleRate whose frame 0 lies at timeOrigin seconds. Inactive for a muted
// or empty voice and for a gain below -120 dB.
VoiceExportGain ComputeVoiceExportGain(const CachedAudio& voice, int index, const AudioMixerState& engine,
                                       float groupGain, int sampleRate, float timeOrigin);
