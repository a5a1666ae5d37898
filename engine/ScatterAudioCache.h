#pragma once
// The process-wide cache of Scatter renders: finished stereo mixes under the
// layer's mix key, and the stems made from them. Renders run outside the
// lock; the lock covers lookups, time stamps and stores.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/ScatterHitRender.h"

struct ResultBlock;

struct ScatterAudioCache {
    struct MixEntry {
        std::vector<float> left;
        std::vector<float> right;
        bool stereo = false;
        int32_t frames = 0;
        float mixGain = 1.0f;
        float loudness = -1000.0f;  // LUFS; below -900 not measured
        float peak = -1.0f;
    };

    std::mutex mutex;
    std::chrono::steady_clock::time_point lastUse{};
    std::map<uint64_t, std::shared_ptr<MixEntry>> mixes;
    std::map<uint64_t, std::vector<std::vector<float>>> stems;

    // The mix under key, or null; stamps the last use.
    std::shared_ptr<MixEntry> FindMix(uint64_t key);
    // Stores the mix unless one is already kept under key; returns the kept one.
    std::shared_ptr<MixEntry> PutMix(uint64_t key, std::shared_ptr<MixEntry> entry);
    // Empties the maps when any holds entries and the last use is idleSeconds or more before now.
    void ExpireIdle(std::chrono::steady_clock::time_point now, double idleSeconds);
    void Clear();
};

ScatterAudioCache& GetScatterAudioCache();

// The key of a Scatter layer's mix: its sources and hits, the rate, stereo,
// the length in frames and the scale it is tuned to.
uint64_t ScatterKeyHash(const ResultBlock& block, int rate, bool stereo, int32_t frames, int32_t scaleType,
                        int32_t scaleRoot);

// The decoded regions the layer's hits play and the hits ready to render.
void BuildScatterRegions(const ResultBlock& block, int rate, int32_t scaleType, int32_t scaleRoot,
                         ScatterRegionMap& regions, std::vector<ScatterHitRender>& hits);
