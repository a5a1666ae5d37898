/*
 * Keeps mixes, source regions and stems in three maps behind one mutex, each evicted in insertion
 * order once it passes its own byte budget. All puts go through PutInOrder, which keeps a map and
 * its ledger in step; finds and puts alike restart the idle clock that ExpireIdle measures. A
 * lookup does not move a key back in the eviction queue. ScatterKeyHash turns a layer's sources,
 * hits and render settings into the 64-bit key.
 */
#include "engine/ScatterAudioCache.h"

#include <algorithm>
#include <cmath>

#include "core/Hash.h"
#include "core/ResultBlock.h"

namespace {

// Hashes the value's raw bytes, so the explicit template argument at the calls fixes the width
// that goes in. Floats hash by bit pattern: 0.0 and -0.0 give different keys.
template <typename T>
uint64_t MixHashValue(uint64_t h, T value) {
    return HashBytesFnv1a(h, &value, sizeof(value));
}

uint64_t CountedBytes(const ScatterAudioCache::MixEntry& mix) {
    return sizeof(float) * (mix.left.size() + mix.right.size());
}
uint64_t CountedBytes(const ScatterAudioCache::Region& region) { return sizeof(float) * region.samples.size(); }
uint64_t CountedBytes(const ScatterAudioCache::Stems& stems) {
    uint64_t bytes = 0;
    for (const std::vector<float>& channel : stems) bytes += sizeof(float) * channel.size();
    return bytes;
}
template <class T>
uint64_t CountedBytes(const std::shared_ptr<T>& value) {
    return value ? CountedBytes(*value) : 0;
}

// Inserts unless the key is held, then pops the oldest keys while over budget,
// keeping the newest. Values that leave go into dropped, to be freed unlocked.
template <class Map, class Key, class Value>
void PutInOrder(Map& map, ScatterAudioCache::Ledger<Key>& ledger, const Key& key, Value& value,
                std::vector<Value>& dropped) {
    if (map.count(key)) return;
    // The size has to be taken before the move below empties value. One value larger than the
    // budget is still kept: a 300 MiB mix against 256 MiB evicts everything older and stays alone.
    ledger.bytes += CountedBytes(value);
    map.emplace(key, std::move(value));
    ledger.order.push_back(key);
    while (ledger.bytes > ledger.budget && ledger.order.size() > 1) {
        auto it = map.find(ledger.order.front());
        ledger.order.pop_front();
        if (it == map.end()) continue;
        // Holders of a shared pointer can resize a stored value, so its size now may exceed what
        // was added; the min keeps the unsigned total from wrapping below zero.
        ledger.bytes -= std::min(ledger.bytes, CountedBytes(it->second));
        dropped.push_back(std::move(it->second));
        map.erase(it);
    }
}

template <class Key>
void ResetLedger(ScatterAudioCache::Ledger<Key>& ledger) {
    ledger.order.clear();
    ledger.bytes = 0;
}

}  // namespace

std::shared_ptr<ScatterAudioCache::MixEntry> ScatterAudioCache::FindMix(uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex);
    lastUse = CacheClockNow();
    auto it = mixes.find(key);
    return it == mixes.end() ? nullptr : it->second;
}

bool ScatterAudioCache::FindStems(uint64_t key, Stems& out) {
    std::lock_guard<std::mutex> lock(mutex);
    lastUse = CacheClockNow();
    auto it = stems.find(key);
    if (it == stems.end()) return false;
    out = it->second;
    return true;
}

void ScatterAudioCache::PutMix(uint64_t key, std::shared_ptr<MixEntry> entry) {
    // Declared before the lock so that it is destroyed after it: large evicted buffers are freed
    // once other threads can already take the mutex.
    std::vector<std::shared_ptr<MixEntry>> dropped;
    std::lock_guard<std::mutex> lock(mutex);
    lastUse = CacheClockNow();
    PutInOrder(mixes, mixLedger, key, entry, dropped);
}

void ScatterAudioCache::PutRegion(const std::string& key, std::shared_ptr<Region> region) {
    std::vector<std::shared_ptr<Region>> dropped;
    std::lock_guard<std::mutex> lock(mutex);
    lastUse = CacheClockNow();
    PutInOrder(regions, regionLedger, key, region, dropped);
}

void ScatterAudioCache::PutStems(uint64_t key, Stems channels) {
    std::vector<Stems> dropped;
    std::lock_guard<std::mutex> lock(mutex);
    lastUse = CacheClockNow();
    PutInOrder(stems, stemLedger, key, channels, dropped);
}

// The caller must hold the mutex, which is not recursive. Ledgers are reset with their maps,
// otherwise their totals would count audio that is gone and later puts would evict too early.
void ScatterAudioCache::ClearLocked() {
    mixes.clear();
    regions.clear();
    stems.clear();
    ResetLedger(mixLedger);
    ResetLedger(regionLedger);
    ResetLedger(stemLedger);
}

void ScatterAudioCache::ExpireIdle(CacheTimePoint now, double idleSeconds) {
    std::lock_guard<std::mutex> lock(mutex);
    if ((mixes.empty() && regions.empty() && stems.empty()) ||
        std::chrono::duration<double>(now - lastUse).count() < idleSeconds)
        return;
    ClearLocked();
}

void ScatterAudioCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    ClearLocked();
}

ScatterAudioCache& GetScatterAudioCache() {
    static ScatterAudioCache cache;
    return cache;
}

uint64_t ScatterKeyHash(const ResultBlock& block, int rate, bool stereo, int32_t frames, int32_t scaleType,
                        int32_t scaleRoot) {
    // Little-endian hosts only, like the rest of the stored keys.
    uint64_t h = kFileIdOffsetBasis;
    h = MixHashValue<int32_t>(h, rate);
    h = MixHashValue<int32_t>(h, stereo ? 1 : 0);
    h = MixHashValue<int32_t>(h, frames);
    h = MixHashValue<int32_t>(h, scaleType);
    h = MixHashValue<int32_t>(h, scaleRoot);
    h = MixHashValue<int32_t>(h, block.scatterAttack);
    for (const ScatterSource& source : block.scatterSources) {
        h = HashBytesFnv1a(h, source.filepath.data(), source.filepath.size());
        // The separator keeps path boundaries in the hash, so that ab followed by c differs from a
        // followed by bc.
        h = MixHashValue<char>(h, '|');
    }
    for (const ScatterHit& hit : block.scatterHits) {
        // A panEnd under the threshold means no pan movement and is hashed as pan itself, so a hit
        // written either way gets the same key.
        const float panEnd = hit.panEnd < kScatterPanEndSameBelow ? hit.pan : hit.panEnd;
        for (float v : {hit.time, hit.sliceStart, hit.sliceLength, hit.gain, hit.pitchRatio, hit.pan, panEnd,
                        hit.depth, hit.lateralStart, hit.lateralEnd, hit.height})
            h = MixHashValue<float>(h, v);
        h = MixHashValue<uint16_t>(h, hit.member);
    }
    return h;
}
