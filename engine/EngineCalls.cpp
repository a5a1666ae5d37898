#include "engine/EngineCalls.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/AudioMixerState.h"
#include "engine/EngineSync.h"

EngineCallLog& GetEngineCallLog() {
    static EngineCallLog log;
    return log;
}

namespace {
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
    seekRequested.store(true);
}

void SyncVoicesToBlocks() {
    Record([](EngineCallLog& log) { ++log.voiceSyncs; });
}

void AudioMixerState::Reset(int rate, int layerCount) {
    {
        std::lock_guard<std::mutex> lock(engineMutex);
        voices.clear();
        voiceSideA.clear();
        voiceSideB.clear();
        voiceFadeIn.clear();
        voiceFadeOut.clear();
        voices.reserve(static_cast<size_t>(std::max(layerCount, 0)));
        sampleRate = rate;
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
    voice.eventIdx = layer.eventIdx;
    voice.busIdx = layer.group;
    voice.layerIdx = layerIdx;
    voice.layerUid = layer.uid;
    voice.eventIntensity = validEvent ? &events[layer.eventIdx].intensity : nullptr;
    voice.baseGain = layer.layerGain * layer.userVolume * eventGain;
    voice.duration = std::max(layer.duration, 0.0f);
    voice.frames = static_cast<int64_t>(voice.duration * std::max(rate, 0));
    voice.weight = std::clamp(layer.weight, 0.0f, 1.0f);
    voice.looped = voice.fillLoop = layer.fillLoop;
    voice.pitchShift = layer.pitchShift;
    voice.fillChunks = layer.fillChunks;
    voice.startTime = static_cast<double>(layer.startTime) + layer.deconOffset;
    voice.startTimeAlt = layer.startTime;

    std::lock_guard<std::mutex> lock(engineMutex);
    const bool fadesParallel = voiceFadeIn.size() == voices.size() && voiceFadeOut.size() == voices.size();
    auto same = std::find_if(voices.begin(), voices.end(), [&](const CachedAudio& v) { return v.layerUid == layer.uid; });
    size_t at;
    if (same != voices.end()) {
        at = static_cast<size_t>(same - voices.begin());
        *same = std::move(voice);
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
    changeCounter.fetch_add(1);
}

void AudioMixerState::RenderAllBlocks(const std::vector<ResultBlock>& layers, int rate,
                                      const std::vector<float>& eventGains, const std::vector<SyncEvent>& events, int,
                                      int) {
    for (size_t i = 0; i < layers.size(); ++i) RenderBlock(layers[i], static_cast<int>(i), rate, eventGains, events);
    voicesReady.store(true);
}

void AudioMixerState::RebalanceVoices(bool) {
    Record([](EngineCallLog& log) { ++log.rebalances; });
    std::lock_guard<std::mutex> lock(engineMutex);
    NormalizeEventVoices(*this);
    changeCounter.fetch_add(1);
}

void AudioMixerState::AdoptRebuiltVoices(std::vector<CachedAudio> rebuilt, std::vector<float> fadeIn,
                                         std::vector<float> fadeOut, std::vector<uint8_t> flags) {
    std::lock_guard<std::mutex> lock(engineMutex);
    foldVoices = std::move(rebuilt);
    foldFadeIn = std::move(fadeIn);
    foldFadeOut = std::move(fadeOut);
    layerFolded = std::move(flags);
}
