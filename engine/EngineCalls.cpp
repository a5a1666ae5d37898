#include "engine/EngineCalls.h"

#include <cmath>

#include "engine/AudioMixerState.h"

EngineCallLog& GetEngineCallLog() {
    static EngineCallLog log;
    return log;
}

void InvalidateEventAudio(int eventIdx) { GetEngineCallLog().staleEventAudio.push_back(eventIdx); }
void InvalidateEventBlocks(int eventIdx) { GetEngineCallLog().staleEventBlocks.push_back(eventIdx); }

bool CheckCacheIntegrity() {
    ++GetEngineCallLog().integrityChecks;
    return true;
}

void RebuildCacheAsync(const std::string& label, bool) { GetEngineCallLog().cacheRebuilds.push_back(label); }
void RebuildBlockVoiceIndex() { ++GetEngineCallLog().voiceIndexRebuilds; }

void AudioMixerState::Seek(double seconds) {
    int64_t frame = static_cast<int64_t>(static_cast<double>(sampleRate) * seconds);
    playPosition.store(frame);
    pendingSeek.store(frame);
    seekRequested.store(true);
}

void AudioMixerState::RenderBlock(const ResultBlock& layer, int, int, const std::vector<float>&,
                                  const std::vector<SyncEvent>&) {
    GetEngineCallLog().renderedLayerUids.push_back(layer.uid);
}

void AudioMixerState::RebalanceVoices(bool) { ++GetEngineCallLog().rebalances; }
