#include "engine/VoiceLayerSync.h"

#include <mutex>
#include <unordered_map>

#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/Equaliser.h"

namespace {

// The voice's layer: at its layer index when that still holds its uid, else
// wherever the uid is now.
const ResultBlock* VoiceLayer(const CachedAudio& voice, const std::vector<ResultBlock>& layers) {
    const int32_t count = static_cast<int32_t>(layers.size());
    if (voice.blockIndex >= 0 && voice.blockIndex < count && layers[voice.blockIndex].uid == voice.blockUid)
        return &layers[voice.blockIndex];
    for (const ResultBlock& layer : layers) {
        if (layer.uid == voice.blockUid) return &layer;
    }
    return nullptr;
}

}  // namespace

void SyncVoiceFades(AudioMixerState& engine, const std::vector<ResultBlock>& layers, int32_t eventIdx) {
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    for (size_t i = 0; i < engine.voices.size(); ++i) {
        const CachedAudio& voice = engine.voices[i];
        if (voice.eventIndex != eventIdx) continue;
        const ResultBlock* layer = VoiceLayer(voice, layers);
        if (!layer) continue;
        if (i < engine.voiceFadeIn.size()) engine.voiceFadeIn[i] = layer->fadeIn;
        if (i < engine.voiceFadeOut.size()) engine.voiceFadeOut[i] = layer->fadeOut;
    }
}

void SyncVoicesToBlocks(AudioMixerState& engine, const std::vector<ResultBlock>& layers) {
    std::unordered_map<int32_t, size_t> byUid;
    byUid.reserve(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) byUid[layers[i].uid] = i;
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    RecordEngineCall([](EngineCallLog& log) { ++log.voiceSyncs; });
    for (CachedAudio& voice : engine.voices) {
        const auto found = byUid.find(voice.blockUid);
        if (found == byUid.end()) continue;
        const ResultBlock& layer = layers[found->second];
        voice.startTime = layer.startTime;
        voice.placedStart = layer.startTime + layer.deconOffset;
        voice.hasDeconGain = layer.hasDeconGain;
        if (layer.hasDeconGain) std::copy(layer.deconGain.begin(), layer.deconGain.end(), voice.deconGain.begin());
    }
}

void AudioMixerState::PrepareEventAudio(const SyncEvent* events, int32_t eventCount) {
    if (!events || eventCount <= 0) return;
    eventEqualisers.resize(static_cast<size_t>(eventCount));
    for (int32_t e = 0; e < eventCount; ++e) eventEqualisers[static_cast<size_t>(e)] = EventEqualiserRecord(events[e]);
    struct Change {
        size_t voice;
        int32_t layerUid;
        ChannelEQ record;
        EqBandSet coefficients;
    };
    struct Seen {
        int32_t eventIndex;
        int32_t layerUid;
        ChannelEQ record;
    };
    // A short snapshot under the lock, since other threads may replace
    // voices; the designs run without it and every copy is checked again.
    std::vector<Seen> seen;
    {
        std::lock_guard<std::mutex> lock(engineMutex);
        seen.reserve(voices.size());
        for (const CachedAudio& voice : voices) seen.push_back({voice.eventIndex, voice.blockUid, voice.eqSettings});
    }
    std::vector<Change> changes;
    const ChannelEQ flat;
    for (size_t j = 0; j < seen.size(); ++j) {
        const bool linked = seen[j].eventIndex >= 0 && seen[j].eventIndex < eventCount;
        const ChannelEQ& record = linked ? eventEqualisers[static_cast<size_t>(seen[j].eventIndex)] : flat;
        if (SameEqualiserRecord(seen[j].record, record)) continue;
        changes.push_back({j, seen[j].layerUid, record, DesignEQBiquads(record, sampleRate)});
    }
    if (changes.empty()) return;
    std::lock_guard<std::mutex> lock(engineMutex);
    for (const Change& change : changes) {
        if (change.voice >= voices.size()) continue;
        CachedAudio& voice = voices[change.voice];
        if (voice.blockUid != change.layerUid || SameEqualiserRecord(voice.eqSettings, change.record)) continue;
        if (voice.eqStates.size() < kVoiceEqStates) voice.eqStates.resize(kVoiceEqStates, EqChannelState{});
        voice.eqSettings = change.record;
        voice.eqTarget = change.coefficients;
        ++voice.eqSerial;
    }
    eqChangeCount.fetch_add(1);
}
