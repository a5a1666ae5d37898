#include "engine/ScatterAudioCache.h"

#include <cmath>

#include "core/Hash.h"
#include "core/ResultBlock.h"
#include "library/SourceAudio.h"

namespace {

constexpr double kRegionTailSeconds = 0.002;

template <typename T>
uint64_t HashValue(uint64_t h, T value) {
    return HashBytesFnv1a(h, &value, sizeof(value));
}

}  // namespace

std::shared_ptr<ScatterAudioCache::MixEntry> ScatterAudioCache::FindMix(uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex);
    lastUse = std::chrono::steady_clock::now();
    auto it = mixes.find(key);
    return it == mixes.end() ? nullptr : it->second;
}

std::shared_ptr<ScatterAudioCache::MixEntry> ScatterAudioCache::PutMix(uint64_t key, std::shared_ptr<MixEntry> entry) {
    std::lock_guard<std::mutex> lock(mutex);
    lastUse = std::chrono::steady_clock::now();
    auto [it, inserted] = mixes.emplace(key, std::move(entry));
    return it->second;
}

void ScatterAudioCache::ExpireIdle(std::chrono::steady_clock::time_point now, double idleSeconds) {
    std::lock_guard<std::mutex> lock(mutex);
    if ((mixes.empty() && stems.empty()) || std::chrono::duration<double>(now - lastUse).count() < idleSeconds) return;
    mixes.clear();
    stems.clear();
}

void ScatterAudioCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    mixes.clear();
    stems.clear();
}

ScatterAudioCache& GetScatterAudioCache() {
    static ScatterAudioCache cache;
    return cache;
}

uint64_t ScatterKeyHash(const ResultBlock& block, int rate, bool stereo, int32_t frames, int32_t scaleType,
                        int32_t scaleRoot) {
    // Little-endian hosts only, like the rest of the stored keys.
    uint64_t h = kFileIdOffsetBasis;
    h = HashValue<int32_t>(h, rate);
    h = HashValue<int32_t>(h, stereo ? 1 : 0);
    h = HashValue<int32_t>(h, frames);
    h = HashValue<int32_t>(h, scaleType);
    h = HashValue<int32_t>(h, scaleRoot);
    h = HashValue<int32_t>(h, block.scatterAttack);
    for (const ScatterSource& source : block.scatterSources) {
        h = HashBytesFnv1a(h, source.filepath.data(), source.filepath.size());
        h = HashValue<char>(h, '|');
    }
    for (const ScatterHit& hit : block.scatterHits) {
        const float panEnd = hit.panEnd < kScatterPanEndSameBelow ? hit.pan : hit.panEnd;
        for (float v : {hit.time, hit.sliceStart, hit.sliceLength, hit.gain, hit.pitchRatio, hit.pan, panEnd,
                        hit.depth, hit.lateralStart, hit.lateralEnd, hit.height})
            h = HashValue<float>(h, v);
        h = HashValue<uint16_t>(h, hit.member);
    }
    return h;
}

void BuildScatterRegions(const ResultBlock& block, int rate, int32_t, int32_t, ScatterRegionMap& regions,
                         std::vector<ScatterHitRender>& hits) {
    regions.clear();
    hits.clear();
    std::map<ScatterRegionKey, float> lengths;
    for (const ScatterHit& h : block.scatterHits) {
        if (h.member >= block.scatterSources.size()) continue;
        ScatterHitRender r;
        r.start = h.time;
        r.sourceOffset = h.sliceStart;
        r.length = h.sliceLength;
        r.gain = h.gain * h.densityGain;
        r.pitch = h.pitchRatio;
        r.panStart = h.pan;
        r.panEnd = h.panEnd;
        r.member = h.member;
        r.lateral = h.depth;
        r.pathStart = h.lateralStart;
        r.pathEnd = h.lateralEnd;
        r.height = h.height;
        hits.push_back(r);
        float& length = lengths[ScatterRegionKeyFor(r)];
        length = std::max(length, h.sliceLength);
    }
    for (const auto& [key, length] : lengths) {
        std::vector<float> samples;
        if (ReadSourceSection(block.scatterSources[key.first].filepath, static_cast<float>(key.second / 1000.0),
                              static_cast<float>(length + kRegionTailSeconds), rate, samples))
            regions[key] = std::move(samples);
    }
}
