#include "engine/EngineCalls.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/AudioMixerState.h"
#include "engine/EngineSync.h"
#include "engine/VoiceRebalance.h"

EngineCallLog& GetEngineCallLog() {
    static EngineCallLog log;
    return log;
}

namespace {
constexpr float kLimiterAttackSeconds = 0.002f;
constexpr float kLimiterReleaseSeconds = 0.2f;

// Busy-work jobs and the interface thread both make these calls.
template <class Entry>
void Record(Entry entry) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    entry(GetEngineCallLog());
}
}  // namespace

void InvalidateEventAudio(int eventIdx) {
    Record([eventIdx](EngineCallLog& log) { log.staleEventAudio.push_back(eventIdx); });
}
void InvalidateEventBlocks(int eventIdx) {
    Record([eventIdx](EngineCallLog& log) { log.staleEventBlocks.push_back(eventIdx); });
}

bool CheckCacheIntegrity() {
    Record([](EngineCallLog& log) { ++log.integrityChecks; });
    return true;
}

void RebuildCacheAsync(const std::string& label, bool) {
    Record([&label](EngineCallLog& log) { log.cacheRebuilds.push_back(label); });
}
void RebuildBlockVoiceIndex() {
    Record([](EngineCallLog& log) { ++log.voiceIndexRebuilds; });
}

void AudioMixerState::Seek(double seconds) {
    int64_t frame = static_cast<int64_t>(static_cast<double>(sampleRate) * seconds);
    playPosition.store(frame);
    pendingSeek.store(frame);
    seekPending.store(true);
}

void AudioMixerState::SetLimiterRate(int rate) {
    const float rateF = static_cast<float>(rate);
    limiterAttack = 1.0f - std::exp(-1.0f / (rateF * kLimiterAttackSeconds));
    limiterRelease = 1.0f - std::exp(-1.0f / (rateF * kLimiterReleaseSeconds));
    limiterEnvelope = 0.0f;
}

void AudioMixerState::Reset(int rate, int voiceCapacity) {
    voicesReady.store(false);
    voiceCount.store(0);
    renderProgress.store(0);
    FoldOverlay overlay;
    std::vector<CachedAudio> oldVoices;  // both destroyed after the lock is released
    {
        std::lock_guard<std::mutex> lock(engineMutex);
        TakeVoices(overlay);
        sampleRate = rate;
        SetLimiterRate(rate);
        voices.swap(oldVoices);
        voices.reserve(static_cast<size_t>(voiceCapacity > 0 ? voiceCapacity : kDefaultVoiceCapacity));
        voiceSideA.clear();
        voiceSideB.clear();
        voiceFadeIn.clear();
        voiceFadeOut.clear();
        missingSources.clear();
    }
    std::lock_guard<std::mutex> lock(pendingMutex);
    pendingEventRenders.clear();
}

// Thin renderer: the voice carries its links, gains, length and timing but no
// audio until the engine's renderers come.
void AudioMixerState::RenderBlock(const ResultBlock& layer, int layerIdx, int rate,
                                  const std::vector<float>& eventGains, const std::vector<SyncEvent>& events) {
    Record([&layer](EngineCallLog& log) { log.renderedLayerUids.push_back(layer.uid); });
    const bool validEvent = IsValidEventIndex(events, layer.eventIdx);
    const float eventGain = (layer.eventIdx >= 0 && static_cast<size_t>(layer.eventIdx) < eventGains.size())
                                ? eventGains[layer.eventIdx]
                                : 1.0f;
    CachedAudio voice;
    voice.eventIndex = layer.eventIdx;
    voice.group = layer.group;
    voice.track = layer.track;
    voice.blockIndex = layerIdx;
    voice.blockUid = layer.uid;
    voice.intensityCurve = validEvent ? &events[layer.eventIdx].intensity : nullptr;
    voice.baseGain = layer.layerGain * layer.userVolume * eventGain;
    voice.gain = voice.baseGain;
    voice.muted = layer.muted || (validEvent && events[layer.eventIdx].muted);
    voice.duration = std::max(layer.duration, 0.0f);
    voice.length = static_cast<int32_t>(voice.duration * static_cast<float>(std::max(rate, 0)));
    voice.weight = std::clamp(layer.weight, 0.0f, 1.0f);
    voice.looped = voice.fillLoop = layer.fillLoop;
    voice.pitchShift = layer.pitchShift;
    voice.fillChunks = layer.fillChunks;
    voice.placedStart = layer.startTime + layer.deconOffset;
    voice.startTime = layer.startTime;

    std::lock_guard<std::mutex> lock(engineMutex);
    const bool fadesParallel = voiceFadeIn.size() == voices.size() && voiceFadeOut.size() == voices.size();
    auto same = std::find_if(voices.begin(), voices.end(), [&](const CachedAudio& v) { return v.blockUid == layer.uid; });
    size_t at;
    if (same != voices.end()) {
        at = static_cast<size_t>(same - voices.begin());
        std::swap(*same, voice);  // the old voice is destroyed after the lock is released
    } else {
        at = voices.size();
        voices.push_back(std::move(voice));
        if (fadesParallel) {
            voiceFadeIn.push_back(0.0f);
            voiceFadeOut.push_back(0.0f);
        }
    }
    if (fadesParallel) {
        voiceFadeIn[at] = layer.fadeIn;
        voiceFadeOut[at] = layer.fadeOut;
    }
    voiceCount.store(static_cast<int32_t>(voices.size()));
    voiceSerial.fetch_add(1);
}

void AudioMixerState::RenderAllBlocks(const std::vector<ResultBlock>& layers, int rate,
                                      const std::vector<float>& eventGains, const std::vector<SyncEvent>& events, int,
                                      int) {
    for (size_t i = 0; i < layers.size(); ++i) RenderBlock(layers[i], static_cast<int>(i), rate, eventGains, events);
    voicesReady.store(true);
}

void AudioMixerState::AdoptRebuiltVoices(std::vector<CachedAudio> rebuilt, std::vector<float> fadeIn,
                                         std::vector<float> fadeOut, const std::vector<uint8_t>& layerFlags) {
    FoldOverlay previous;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(engineMutex);
    TakeVoices(previous);
    foldVoices = std::move(rebuilt);
    foldFadeIn = std::move(fadeIn);
    foldFadeOut = std::move(fadeOut);
    voiceFolded.assign(voices.size(), 0);
    for (size_t i = 0; i < voices.size(); ++i) {
        const int32_t layer = voices[i].blockIndex;
        if (layer >= 0 && static_cast<size_t>(layer) < layerFlags.size() && layerFlags[layer]) voiceFolded[i] = 1;
    }
    foldActive = true;
}

void AudioMixerState::RebalanceVoices(bool full) {
    Record([](EngineCallLog& log) { ++log.rebalances; });
    ApplyRebalancedGains(*this, ComputeRebalancedGains(*this, full));
    voiceSerial.fetch_add(1);
    voicesReady.store(true);
}
