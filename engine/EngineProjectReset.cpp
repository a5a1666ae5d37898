// What New and Open ask of the engine, and the stop that empties it.
#include "engine/AudioMixerState.h"
#include "engine/DecodedAudioCaches.h"
#include "engine/EngineCalls.h"

void AudioMixerState::ResetForNewProject() {
    voicesReady.store(false);
    voiceCount.store(0);
    renderProgress.store(0);
    playing.store(false);
    DropStreamLoaderWork(*this);
    FoldOverlay overlay;
    std::vector<CachedAudio> oldVoices;  // both destroyed after the lock is released
    {
        std::lock_guard<std::mutex> lock(engineMutex);
        TakeVoices(overlay);
        voices.swap(oldVoices);
        voiceSideA.clear();
        voiceSideB.clear();
        voiceFadeIn.clear();
        voiceFadeOut.clear();
        foldExtraLayers.clear();
        foldExtraHash = -1;
        ClearNativeSourceCache();
        ClearNativeRateCache();
        ClearSpanCache();
        ClearScatterAudioCaches();
    }
    voiceSerial.fetch_add(1);  // a background result taken before this no longer fits
    std::lock_guard<std::mutex> lock(pendingMutex);
    pendingEventRenders.clear();
}

void AudioMixerState::PrepareEffects(int rate) {
    effectsRate = rate;
    PrepareEffects(reverbProcessor, rate);
}

void AudioMixerState::PrepareEffects(ReverbProcessor& processor, int rate) { PrepareReverb(processor, rate); }

void StopPlaybackAndReset(AudioMixerState& mixer, bool resetVoices) {
    mixer.playing.store(false);
    if (!resetVoices) return;
    std::vector<CachedAudio> oldVoices;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    mixer.voices.swap(oldVoices);
    mixer.voiceSideA.clear();
    mixer.voiceSideB.clear();
    mixer.voiceFadeIn.clear();
    mixer.voiceFadeOut.clear();
    mixer.voiceCount.store(0);
    RelaxedFill<float>(mixer.groupGains, 1.0f);
}
