#include "engine/AudioMixerState.h"

uint64_t ShapeAudioBytes(const ShapeAudio& audio) {
    uint64_t total = 0;
    auto wholeSamples = [](const std::vector<float>& buffer) {
        return static_cast<uint64_t>(buffer.size()) * sizeof(float);
    };
    for (const CachedAudio& voice : audio.voices) {
        total += wholeSamples(voice.samples) + wholeSamples(voice.samplesAlt);
    }
    return total;
}

void AudioMixerState::ClearVoiceEventLinks() {
    for (CachedAudio& voice : voices) voice.eventIntensity = nullptr;
}

// The masking analysis comes with the engine; nothing runs yet.
void AudioMixerState::StopDeconEQ() {}

AudioMixerState& GetAudioMixerState() {
    static AudioMixerState state;
    return state;
}

// The pending-event renderer comes with the engine; nothing is pending yet.
void FlushPendingEventRenders() {}
