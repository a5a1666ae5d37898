/*
 * Checks how the source and native audio caches charge bytes, evict, lend out oversized entries
 * and expire idle ones, then how a block's fields become the hash that names its decoded audio.
 * The cache tests store through the Put helpers, look up through Get, and read the cache's own
 * maps and byte count to see what stayed. A Get also refreshes an entry's place in the eviction
 * order, so the order of lookups matters in these tests.
 */
#include "library/SourceAudioCaches.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/Hash.h"
#include "core/ResultBlock.h"

namespace {

// The right list stays empty for mono, so a mono entry is charged for its left samples alone.
std::shared_ptr<RawAudioEntry> Entry(size_t samples, bool stereo = false) {
    auto e = std::make_shared<RawAudioEntry>();
    e->left.assign(samples, 0.5f);
    if (stereo) e->right.assign(samples, 0.25f);
    e->stereo = stereo;
    e->frames = int32_t(samples);
    return e;
}

TEST(SourceAudioCache, TheEntryPastTheLimitEvictsTheLeastRecentlyUsed) {
    SourceAudioCache cache(kSourceAudioMaxEntries, kSourceAudioBudgetBytes);
    for (int i = 0; i < 512; ++i) PutSourceAudio(cache, "k" + std::to_string(i), Entry(4));
    ASSERT_TRUE(cache.Get("k0"));  // now the most recent
    PutSourceAudio(cache, "new", Entry(4));
    EXPECT_EQ(cache.Size(), 512u);
    EXPECT_TRUE(cache.Get("k0"));
    EXPECT_FALSE(cache.Get("k1"));
    EXPECT_TRUE(cache.Get("k2"));
    // Each entry is charged 4 samples of 4 bytes plus a fixed 128, so 144 bytes.
    EXPECT_EQ(cache.usedBytes, 512u * (4 * 4 + 128));
}

TEST(NativeAudioCache, TheSixtyFifthEntryEvictsTheLeastRecentlyUsedFarBelowBudget) {
    NativeAudioCache cache(kNativeAudioMaxEntries, kNativeAudioBudgetBytes);
    for (int i = 0; i < 64; ++i) PutNativeAudio(cache, "k" + std::to_string(i), std::make_shared<NativeAudioEntry>());
    ASSERT_TRUE(cache.Get("k0"));
    PutNativeAudio(cache, "new", std::make_shared<NativeAudioEntry>());
    EXPECT_EQ(cache.Size(), 64u);
    // Counting in the map checks presence without going through Get, which would refresh the
    // entry.
    EXPECT_FALSE(cache.entries.count("k1"));
    EXPECT_TRUE(cache.entries.count("k0"));
    // Entries without samples still cost 128 bytes each, so here the count limit forces the
    // eviction.
    EXPECT_EQ(cache.usedBytes, 64u * 128);
}

TEST(SourceAudioCache, BytesCountWhatTheListsHoldAllocated) {
    SourceAudioCache cache(kSourceAudioMaxEntries, kSourceAudioBudgetBytes);
    auto entry = Entry(10);
    // Capacity grows to at least 100 while the size stays 10, so a charge based on size would come
    // out too small.
    entry->left.reserve(100);
    PutSourceAudio(cache, "a", entry);
    EXPECT_EQ(cache.usedBytes, entry->left.capacity() * 4 + 128);
}

TEST(SourceAudioCache, BytesCountSamplesOnStoreReplaceAndOverflow) {
    SourceAudioCache cache(kSourceAudioMaxEntries, 1000);
    PutSourceAudio(cache, "a", Entry(10, true));
    EXPECT_EQ(cache.usedBytes, 20u * 4 + 128);
    PutSourceAudio(cache, "a", Entry(5));
    EXPECT_EQ(cache.usedBytes, 5u * 4 + 128);
    PutSourceAudio(cache, "b", Entry(100));
    // "a" holds 148 bytes and "b" 528. Adding 728 makes 1404, and dropping "a" still leaves 1256,
    // over the limit of 1000, so "b" goes too.
    PutSourceAudio(cache, "c", Entry(150));  // 728 bytes: "a" and "b" make room
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_FALSE(PutSourceAudio(cache, "huge", Entry(1000)));  // bigger than the budget: not kept
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.usedBytes, 728u);
    EXPECT_FALSE(PutSourceAudio(cache, "none", nullptr));
    EXPECT_EQ(cache.Size(), 1u);
}

TEST(SourceAudioCache, AnEntryOverTheBudgetIsFoundOnlyWhileAReaderHoldsIt) {
    SourceAudioCache cache(kSourceAudioMaxEntries, 1000);
    EXPECT_TRUE(PutSourceAudio(cache, "small", Entry(100)));
    // 1000 samples cost 4128 bytes against a budget of 1000. The cache lends such an entry without
    // owning it, so this local pointer is what keeps it findable.
    auto huge = Entry(1000);
    EXPECT_FALSE(PutSourceAudio(cache, "huge", huge));
    EXPECT_TRUE(cache.entries.count("small"));  // nothing was evicted for it
    EXPECT_EQ(cache.usedBytes, 528u);
    EXPECT_EQ(cache.Get("huge"), huge);
    huge.reset();
    // The failed lookup also removes the dead record, which the next check relies on.
    EXPECT_EQ(cache.Get("huge"), nullptr);
    EXPECT_TRUE(cache.lent.empty());

    // With false as the last argument the entry isn't lent, so Get misses it even though this
    // pointer still holds it.
    auto unlent = Entry(1000);
    EXPECT_FALSE(cache.Put("unlent", unlent, false));
    EXPECT_EQ(cache.Get("unlent"), nullptr);
    // The temporary entry dies with this statement and no Get follows, so clearing its record is
    // left to ExpireIdle.
    EXPECT_FALSE(PutSourceAudio(cache, "gone", Entry(1000)));
    cache.ExpireIdle(kAudioCacheIdleSeconds);
    EXPECT_TRUE(cache.lent.empty());
    EXPECT_TRUE(cache.entries.count("small"));
}

TEST(SourceAudioCache, EntriesIdleForTwoMinutesExpire) {
    NativeAudioCache cache(kNativeAudioMaxEntries, kNativeAudioBudgetBytes);
    for (const char* key : {"old", "recent", "untimed"}) {
        auto e = std::make_shared<NativeAudioEntry>();
        e->channels.assign(3, std::vector<float>(10));
        PutNativeAudio(cache, key, e);
    }
    // Use times are backdated instead of waiting: 121 and 119 seconds lie either side of the
    // two-minute limit. An entry with no recorded time is kept.
    const auto now = std::chrono::steady_clock::now();
    cache.useTimes["old"] = now - std::chrono::seconds(121);
    cache.useTimes["recent"] = now - std::chrono::seconds(119);
    cache.useTimes.erase("untimed");
    cache.ExpireIdle(kAudioCacheIdleSeconds);
    EXPECT_FALSE(cache.entries.count("old"));
    EXPECT_TRUE(cache.entries.count("recent"));
    EXPECT_TRUE(cache.entries.count("untimed"));
    // Three channels of 10 samples make 30 floats, so each of the two survivors costs 248 bytes.
    EXPECT_EQ(cache.usedBytes, 2u * (30 * 4 + 128));
    EXPECT_FALSE(cache.useStamps.count("old"));
}

TEST(SourceKey, HashesWhatMakesTheDecodedAudio) {
    ResultBlock layer;
    layer.filepath = "/sfx/door.wav";
    layer.fileId = "0123456789abcdef";
    layer.sourceOffset = 1.5f;
    layer.sourceDuration = 3.0f;
    layer.duration = 2.0f;
    layer.pitchVarShift = 0.25f;

    // Rebuilds the hashed bytes by hand, where order and width matter: 13 path characters, a
    // separator, 16 id characters, three raw floats, one zero byte and a last float, 47 bytes in
    // all.
    std::string bytes = layer.filepath + "|" + layer.fileId;
    for (float f : {layer.sourceOffset, layer.sourceDuration, layer.duration}) bytes.append((const char*)&f, 4);
    bytes += '\0';
    bytes.append((const char*)&layer.pitchVarShift, 4);
    const uint64_t hash = SourceKey::Hash(layer);
    EXPECT_EQ(hash, HashBytesFnv1a(kFileIdOffsetBasis, bytes.data(), bytes.size()));

    // Start time and pitchShift stay out of the hash, so blocks differing just in these share one
    // key.
    ResultBlock moved = layer;
    moved.startTime = 12.0f;
    moved.pitchShift = 3.0f;
    EXPECT_EQ(SourceKey::Hash(moved), hash);
    ResultBlock reversed = layer;
    reversed.reversed = true;
    EXPECT_NE(SourceKey::Hash(reversed), hash);
    ResultBlock varied = layer;
    varied.pitchVarShift = 0.5f;
    EXPECT_NE(SourceKey::Hash(varied), hash);
}

}  // namespace
