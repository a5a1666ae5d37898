/*
 * Stores finished renders in a map under a 64-bit hash and builds the text that hash is made from.
 * A render is found again only when AlloyRenderKey gives Lookup the key it gave Put, so whatever
 * changes a render must show in AlloyRenderKeyText. One mutex guards the map, the byte total and
 * the last-use time; each method of the cache holds it throughout, so none may call another.
 */
#include "engine/RenderCache.h"

#include <cstdio>

#include "core/CacheClock.h"
#include "core/Hash.h"
#include "core/ResultBlock.h"

bool RenderCache::Lookup(uint64_t key, Entry& out) {
    std::lock_guard<std::mutex> lock(mutex);
    // A miss counts as use too and puts off ExpireIdle.
    lastUse = CacheClockNow();
    auto it = entries.find(key);
    if (it == entries.end()) return false;
    out = it->second;
    return true;
}

void RenderCache::Put(uint64_t key, Entry entry) {
    std::lock_guard<std::mutex> lock(mutex);
    lastUse = CacheClockNow();
    const uint64_t bytes = 4ull * (entry.left.size() + entry.right.size());
    // Refused before anything is emptied, so an oversized render does not cost the entries already
    // held.
    if (bytes > maxBytes) return;
    // Tested before the key is looked up, so replacing an entry in a full cache empties it as
    // well.
    if (entries.size() >= kRenderCacheMaxEntries || totalBytes + bytes > maxBytes) {
        entries.clear();
        totalBytes = 0;
    }
    auto it = entries.find(key);
    if (it != entries.end()) {
        // The old entry's bytes leave the total before the new ones are added, or a replaced key
        // would count twice.
        totalBytes -= 4ull * (it->second.left.size() + it->second.right.size());
        entries.erase(it);
    }
    entries.emplace(key, std::move(entry));
    totalBytes += bytes;
}

void RenderCache::ExpireIdle(std::chrono::steady_clock::time_point now, double idleSeconds) {
    std::lock_guard<std::mutex> lock(mutex);
    if (entries.empty() || std::chrono::duration<double>(now - lastUse).count() < idleSeconds) return;
    entries.clear();
    totalBytes = 0;
}

void RenderCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    entries.clear();
    totalBytes = 0;
}

size_t RenderCache::Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

RenderCache& GetRenderCache() {
    static RenderCache cache;
    return cache;
}

void AppendBandKey(std::string& text, const std::string& path, float offset, float length) {
    text += path;
    char numbers[96];
    // The path stays out of the fixed buffer, so its length has no limit here.
    std::snprintf(numbers, sizeof(numbers), "|%.6f|%.6f|", offset, length);
    text += numbers;
}

std::string AlloyRenderKeyText(const ResultBlock& block, int rate, bool stereo) {
    char head[128];
    std::snprintf(head, sizeof(head), "a4|%d|%d|%.6f|%.4f|%u|", rate, stereo ? 1 : 0, block.duration,
                  block.alloyTilt, static_cast<uint32_t>(AlloySeed(block)));
    std::string text = head;
    AppendBandKey(text, block.filepath, block.sourceOffset, block.sourceDuration);
    for (const AlloyBandRef* band : {&block.alloyMid, &block.alloyHigh, &block.alloyEnv})
        AppendBandKey(text, band->filepath, band->offset, band->duration);
    if (block.alloyIntLead) text += "|int";
    if (block.hasAlloyW) {
        char weight[32];
        for (int i = 0; i < kAlloyWPoints; ++i) {
            std::snprintf(weight, sizeof(weight), "%.3f,", block.alloyW[i]);
            text += weight;
        }
    }
    return text;
}

uint64_t AlloyRenderKey(const ResultBlock& block, int rate, bool stereo) {
    const std::string text = AlloyRenderKeyText(block, rate, stereo);
    return HashBytesFnv1a(kFnv1aOffsetBasis, text.data(), text.size());
}

int32_t AlloySeed(const ResultBlock& block) {
    if (block.alloySeed != 0) return block.alloySeed;
    const std::string text =
        block.filepath + "|" + block.alloyMid.filepath + "|" + block.alloyHigh.filepath + "|" + block.alloyEnv.filepath;
    const uint32_t low = static_cast<uint32_t>(HashBytesFnv1a(kFnv1aOffsetBasis, text.data(), text.size()));
    // Zero means an unset seed, so a hash whose low 32 bits are 0 becomes 1.
    return low == 0 ? 1 : static_cast<int32_t>(low);
}
