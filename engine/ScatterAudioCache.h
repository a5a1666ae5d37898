#pragma once
// The process-wide cache of Scatter material: finished stereo mixes under the
// layer's mix key, the stems made from them and the decoded source spans the
// hits are cut from. Renders and decodes run outside the lock; the lock covers
// lookups, time stamps and stores.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/CacheClock.h"
#include "engine/ScatterHitRender.h"

struct ResultBlock;

constexpr uint64_t kScatterMixBudgetBytes = 256ull << 20;
constexpr uint64_t kScatterRegionBudgetBytes = 384ull << 20;
constexpr uint64_t kScatterStemBudgetBytes = 768ull << 20;

// Three maps, each bounded by its own byte budget and evicting in insertion
// order; the cache ages as a whole through one last-use time.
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
    // A decoded span of one source, mixed to mono at the render rate.
    struct Region {
        double start = 0.0;  // seconds into the source
        int32_t rate = 0;
        std::vector<float> samples;
    };
    using Stems = std::vector<std::vector<float>>;

    // One map's insertion order and byte total. The queue may still name keys
    // the map has lost; those pop without touching the total.
    template <class Key>
    struct Ledger {
        std::deque<Key> order;
        uint64_t bytes = 0;
        uint64_t budget = 0;
    };

    std::mutex mutex;
    CacheTimePoint lastUse{};
    std::map<uint64_t, std::shared_ptr<MixEntry>> mixes;
    std::map<std::string, std::shared_ptr<Region>> regions;
    std::map<uint64_t, Stems> stems;
    // What the regions were found to be (attack, pitch), keyed by source, rate and region.
    std::unordered_map<std::string, float> analyses;
    Ledger<uint64_t> mixLedger{{}, 0, kScatterMixBudgetBytes};
    Ledger<std::string> regionLedger{{}, 0, kScatterRegionBudgetBytes};
    Ledger<uint64_t> stemLedger{{}, 0, kScatterStemBudgetBytes};

    // The mix under key, or null; stamps the last use.
    std::shared_ptr<MixEntry> FindMix(uint64_t key);
    // Copies the stems under key into out; stamps the last use.
    bool FindStems(uint64_t key, Stems& out);
    // Each stores under key unless the key is already held (the cached value
    // stays), then drops the oldest keys while the map is over its budget,
    // never the last one. Every put stamps the last use.
    void PutMix(uint64_t key, std::shared_ptr<MixEntry> entry);
    void PutRegion(const std::string& key, std::shared_ptr<Region> region);
    void PutStems(uint64_t key, Stems channels);
    // Empties the three maps when any holds entries and the last use is
    // idleSeconds or more before now.
    void ExpireIdle(CacheTimePoint now, double idleSeconds);
    void Clear();

private:
    void ClearLocked();
};

ScatterAudioCache& GetScatterAudioCache();

// The key of a Scatter layer's mix: its sources and hits, the rate, stereo,
// the length in frames and the scale it is tuned to.
uint64_t ScatterKeyHash(const ResultBlock& block, int rate, bool stereo, int32_t frames, int32_t scaleType,
                        int32_t scaleRoot);

