/*
 * Keeps decoded audio under string keys within a byte budget and an entry limit, and hashes the
 * fields that identify a layer's audio. Put makes room and stores; Get finds an entry and marks it
 * as used, with a rising stamp that orders eviction and a clock time that ExpireIdle reads. The
 * entry, stamp and time maps and usedBytes must change together under the lock. Entries larger
 * than the whole budget are held by weak reference alone and are not counted.
 */
#include "library/SourceAudioCaches.h"

#include <algorithm>

#include "core/CacheClock.h"
#include "core/Hash.h"
#include "core/ResultBlock.h"

uint64_t EntryBytes(const RawAudioEntry& entry) {
    // Capacity is what the vectors really occupy: two channels of 48000 floats count 384000 + 128
    // bytes. Removal computes this again, so buffers must not be resized while the entry is
    // cached.
    return (entry.left.capacity() + entry.right.capacity()) * sizeof(float) + kEntryOverheadBytes;
}

uint64_t EntryBytes(const NativeAudioEntry& entry) {
    uint64_t samples = 0;
    for (const std::vector<float>& c : entry.channels) samples += c.capacity();
    return samples * sizeof(float) + kEntryOverheadBytes;
}

template <class Entry>
std::shared_ptr<Entry> AudioCache<Entry>::Get(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = entries.find(key);
    if (it == entries.end()) {
        // A lent entry has no stamp or time to refresh. If its last holder has let go, lock gives
        // null and the dead record is dropped.
        auto held = lent.find(key);
        if (held == lent.end()) return nullptr;
        std::shared_ptr<Entry> entry = held->second.lock();
        if (!entry) lent.erase(held);
        return entry;
    }
    useStamps[key] = ++counter;
    useTimes[key] = CacheClockNow();
    return it->second;
}

template <class Entry>
void AudioCache<Entry>::RemoveLocked(const std::string& key) {
    auto it = entries.find(key);
    if (it == entries.end()) return;
    // Clamped so that the unsigned total cannot wrap below zero.
    usedBytes -= std::min(usedBytes, EntryBytes(*it->second));
    useStamps.erase(key);
    useTimes.erase(key);
    entries.erase(it);
}

template <class Entry>
void AudioCache<Entry>::EvictToBudget(uint64_t incoming) {
    // The count test uses >= to leave a place for the newcomer: 512 entries shrink to 511 before
    // the insert. With 100 MiB used and 40 MiB incoming, eviction goes on until at most 88 MiB of
    // the 128 remain.
    while (!entries.empty() &&
           (usedBytes + incoming > budgetBytes || static_cast<int64_t>(entries.size()) >= maxEntries)) {
        auto victim = entries.end();
        uint64_t oldest = 0;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            auto stamp = useStamps.find(it->first);
            const uint64_t s = stamp == useStamps.end() ? 0 : stamp->second;
            if (victim == entries.end() || s < oldest) {
                victim = it;
                oldest = s;
            }
        }
        // Copied because the call erases the map node that owns this key.
        const std::string key = victim->first;
        RemoveLocked(key);
    }
}

template <class Entry>
bool AudioCache<Entry>::Put(const std::string& key, std::shared_ptr<Entry> entry, bool lend) {
    if (!entry) return false;
    const uint64_t bytes = EntryBytes(*entry);
    std::shared_ptr<Entry> replaced;  // released after the lock
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = entries.find(key); it != entries.end()) {
        replaced = it->second;
        // Taken out before the budget check, so the old entry's bytes do not count beside those of
        // its replacement.
        RemoveLocked(key);
    }
    // A leftover weak reference could bring back older audio once the new entry is evicted.
    lent.erase(key);
    // Keeping it would empty the cache and still leave it over budget, beside
    // the reader's own buffers.
    if (bytes > budgetBytes) {
        if (lend) lent[key] = entry;
        return false;
    }
    EvictToBudget(bytes);
    entries[key] = std::move(entry);
    useStamps[key] = ++counter;
    useTimes[key] = CacheClockNow();
    usedBytes += bytes;
    return true;
}

template <class Entry>
void AudioCache<Entry>::ExpireIdle(double seconds) {
    std::lock_guard<std::mutex> guard(lock);
    std::erase_if(lent, [](const auto& held) { return held.second.expired(); });
    const Clock::time_point now = CacheClockNow();
    for (auto it = entries.begin(); it != entries.end();) {
        auto used = useTimes.find(it->first);
        // An entry idle for exactly the limit stays, as does one without a recorded time.
        if (used == useTimes.end() || std::chrono::duration<double>(now - used->second).count() <= seconds) {
            ++it;
            continue;
        }
        usedBytes -= std::min(usedBytes, EntryBytes(*it->second));
        useStamps.erase(it->first);
        useTimes.erase(used);
        it = entries.erase(it);
    }
}

template <class Entry>
void AudioCache<Entry>::Clear() {
    std::lock_guard<std::mutex> guard(lock);
    // Readers that hold an entry keep its audio alive; the cache just forgets it. The counter runs
    // on, so later stamps still rise.
    entries.clear();
    useStamps.clear();
    useTimes.clear();
    lent.clear();
    usedBytes = 0;
}

template <class Entry>
size_t AudioCache<Entry>::Size() {
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}

// The member templates are defined in this file and declared extern in the header, so another
// entry type needs its own instantiation here and an EntryBytes overload.
template struct AudioCache<RawAudioEntry>;
template struct AudioCache<NativeAudioEntry>;

SourceAudioCache& GetSourceAudioCache() {
    static SourceAudioCache cache(kSourceAudioMaxEntries, kSourceAudioBudgetBytes);
    return cache;
}

NativeAudioCache& GetNativeAudioCache() {
    static NativeAudioCache cache(kNativeAudioMaxEntries, kNativeAudioBudgetBytes);
    return cache;
}

bool PutSourceAudio(SourceAudioCache& cache, const std::string& key, std::shared_ptr<RawAudioEntry> entry) {
    return cache.Put(key, std::move(entry));
}

bool PutNativeAudio(NativeAudioCache& cache, const std::string& key, std::shared_ptr<NativeAudioEntry> entry) {
    return cache.Put(key, std::move(entry));
}

namespace SourceKey {

uint64_t Hash(const ResultBlock& layer) {
    uint64_t h = kFileIdOffsetBasis;
    const char separator = '|';
    const uint8_t reversed = layer.reversed ? 1 : 0;
    h = HashBytesFnv1a(h, layer.filepath.data(), layer.filepath.size());
    // Keeps path and id apart: without it "ab" + "c" and "a" + "bc" would feed the same bytes.
    h = HashBytesFnv1a(h, &separator, 1);
    h = HashBytesFnv1a(h, layer.fileId.data(), layer.fileId.size());
    // Floats go in as their little-endian bytes, as the platform stores them.
    h = HashBytesFnv1a(h, &layer.sourceOffset, sizeof(float));
    h = HashBytesFnv1a(h, &layer.sourceDuration, sizeof(float));
    h = HashBytesFnv1a(h, &layer.duration, sizeof(float));
    h = HashBytesFnv1a(h, &reversed, 1);
    return HashBytesFnv1a(h, &layer.pitchVarShift, sizeof(float));
}

}  // namespace SourceKey
