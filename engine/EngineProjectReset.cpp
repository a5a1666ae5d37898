// What New and Open ask of the engine. Thin for now: the caches and effects
// come with the engine's renderers.
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"

void AudioMixerState::ResetForNewProject() {
    Reset(sampleRate, 0);
    std::lock_guard<std::mutex> lock(engineMutex);
    foldVoices.clear();
    foldFadeIn.clear();
    foldFadeOut.clear();
    layerFolded.clear();
    foldExtraLayers.clear();
    foldExtraGeneration = -1;
    voicesReady.store(false);
    changeCounter.fetch_add(1);
}

void AudioMixerState::PrepareEffects(int rate) { effectsRate = rate; }

void StopPlaybackAndReset(bool resetVoices) {
    AudioMixerState& mixer = GetAudioMixerState();
    mixer.playing.store(false);
    if (!resetVoices) return;
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    mixer.voices.clear();
    mixer.voiceSideA.clear();
    mixer.voiceSideB.clear();
    mixer.voiceFadeIn.clear();
    mixer.voiceFadeOut.clear();
    mixer.groupGains.fill(1.0f);
}
