// The two process-wide caches of decoded source audio: mono/stereo reads
// (RawAudioEntry) and multichannel reads (NativeAudioEntry), keyed by the
// readers' key strings, bounded by bytes and entry count, least recently used
// out first; and the 64-bit source key that tells whether a voice's audio
// still matches its layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct ResultBlock;

struct RawAudioEntry {
    std::vector<float> left;   // mono, or the left channel
    std::vector<float> right;  // empty when mono
    bool stereo = false;
    int32_t rate = 0;
    int32_t frames = 0;  // length of left
    bool truncated = false;  // the read stopped at three hours
};

struct NativeAudioEntry {
    std::vector<std::vector<float>> channels;  // one per file channel
    std::vector<int32_t> roles;  // channel role codes; empty for a B-format read
    int32_t frames = 0;          // length of the first channel
};

constexpr int64_t kEntryOverheadBytes = 128;  // counted per entry beside its samples
constexpr int64_t kSourceAudioMaxEntries = 512;
constexpr uint64_t kSourceAudioBudgetBytes = 134217728;  // 128 MiB
constexpr int64_t kNativeAudioMaxEntries = 64;
constexpr uint64_t kNativeAudioBudgetBytes = 67108864;  // 64 MiB
constexpr double kAudioCacheIdleSeconds = 120.0;

// Bytes an entry counts: what its sample lists hold allocated, plus 128.
uint64_t EntryBytes(const RawAudioEntry& entry);
uint64_t EntryBytes(const NativeAudioEntry& entry);

template <class Entry>
struct AudioCache {
    using Clock = std::chrono::steady_clock;

    std::unordered_map<std::string, std::shared_ptr<Entry>> entries;
    std::mutex lock;  // guards every field
    int64_t maxEntries = 0;
    uint64_t budgetBytes = 0;
    uint64_t usedBytes = 0;
    std::unordered_map<std::string, uint64_t> useStamps;
    uint64_t counter = 0;
    std::unordered_map<std::string, Clock::time_point> useTimes;
    // Entries over the whole budget are not kept, only found again while a
    // reader still holds them, so their audio lives once.
    std::unordered_map<std::string, std::weak_ptr<Entry>> lent;

    AudioCache(int64_t maxEntries, uint64_t budgetBytes) : maxEntries(maxEntries), budgetBytes(budgetBytes) {}

    // The entry under key, refreshed as just used, or a lent entry still held
    // elsewhere; null on a miss.
    std::shared_ptr<Entry> Get(const std::string& key);
    // Stores entry under key (replacing what was there) after making room. A
    // null entry is not kept (false), nor is one larger than the whole budget:
    // with lend it is only lent (found while held elsewhere).
    bool Put(const std::string& key, std::shared_ptr<Entry> entry, bool lend = true);
    // With lock held: drops the least recently used entries while the
    // incoming bytes would not fit or the entry count is at its limit.
    void EvictToBudget(uint64_t incoming);
    // Drops the entries not used for more than seconds.
    void ExpireIdle(double seconds);
    void Clear();
    size_t Size();

private:
    void RemoveLocked(const std::string& key);
};

using SourceAudioCache = AudioCache<RawAudioEntry>;
using NativeAudioCache = AudioCache<NativeAudioEntry>;

// The process-wide caches (512 entries / 128 MiB and 64 entries / 64 MiB).
SourceAudioCache& GetSourceAudioCache();
NativeAudioCache& GetNativeAudioCache();

// Whether the cache kept the entry.
bool PutSourceAudio(SourceAudioCache& cache, const std::string& key, std::shared_ptr<RawAudioEntry> entry);
bool PutNativeAudio(NativeAudioCache& cache, const std::string& key, std::shared_ptr<NativeAudioEntry> entry);

namespace SourceKey {
// Identity of a layer's decoded audio: its file and the part of it used, the
// length, direction and varispeed; not where the layer sits, its pitch shift
// or its gains.
uint64_t Hash(const ResultBlock& layer);
}  // namespace SourceKey

extern template struct AudioCache<RawAudioEntry>;
extern template struct AudioCache<NativeAudioEntry>;
