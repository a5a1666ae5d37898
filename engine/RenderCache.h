#pragma once
// The Alloy render cache: finished Alloy renders kept under a key of what
// they depend on, so an unchanged layer re-renders as a lookup. Bounded by
// entry count and bytes, and emptied whole rather than entry by entry.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ResultBlock;

constexpr size_t kRenderCacheMaxEntries = 32;
constexpr uint64_t kRenderCacheMaxBytes = 256ull << 20;
constexpr double kRenderCacheIdleSeconds = 120.0;

struct RenderCache {
    struct Entry {
        std::vector<float> left;
        std::vector<float> right;
        bool stereo = false;
        int32_t frames = 0;
        float lowHz = 0.0f;  // crossovers the render used
        float highHz = 0.0f;
    };

    std::mutex mutex;
    std::chrono::steady_clock::time_point lastUse{};
    std::map<uint64_t, Entry> entries;
    uint64_t totalBytes = 0;
    uint64_t maxBytes = kRenderCacheMaxBytes;

    // Copies the entry under key into out; false on a miss. Stamps the last use.
    bool Lookup(uint64_t key, Entry& out);
    // Stores a copy; a render above the byte limit is not kept. A full cache
    // is emptied before the store.
    void Put(uint64_t key, Entry entry);
    // Empties the cache when it holds entries and was last used idleSeconds
    // or more before now.
    void ExpireIdle(std::chrono::steady_clock::time_point now, double idleSeconds);
    void Clear();
    size_t Size();
};

// The process-wide Alloy render cache.
RenderCache& GetRenderCache();

// Appends one band (path bytes, then offset and length) to a key text.
void AppendBandKey(std::string& text, const std::string& path, float offset, float length);
// The text the Alloy render key hashes.
std::string AlloyRenderKeyText(const ResultBlock& block, int rate, bool stereo);
// The key of a layer's Alloy render at rate, mono or stereo. Pitch is applied
// after the render and is not part of it.
uint64_t AlloyRenderKey(const ResultBlock& block, int rate, bool stereo);
// The layer's Alloy seed: alloySeed, else derived from its four band paths; never 0.
int32_t AlloySeed(const ResultBlock& block);
