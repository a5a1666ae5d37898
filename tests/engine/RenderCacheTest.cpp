/*
 * Tests the cache of finished renders and the keys under which they are kept. A key is the hash of
 * a text that lists what a render depends on, so equal texts mean a render can be reused. The
 * cache counts entries and bytes, and when a new render would pass either limit it drops
 * everything before storing it. Idle time empties it as well.
 */
#include "engine/RenderCache.h"

#include <gtest/gtest.h>

#include "core/Hash.h"
#include "core/ResultBlock.h"

namespace {

ResultBlock AlloyLayer() {
    ResultBlock b;
    b.procMode = ProcAlloy;
    b.duration = 2.0f;
    b.alloyTilt = 0.25f;
    b.alloySeed = 7;
    b.filepath = "/s/low.wav";
    b.sourceOffset = 1.5f;
    b.sourceDuration = 2.0f;
    b.alloyMid.filepath = "/s/mid.wav";
    b.alloyHigh.filepath = "/s/high.wav";
    b.alloyEnv.filepath = "/s/env.wav";
    b.alloyEnv.offset = 0.25f;
    b.alloyEnv.duration = 3.0f;
    return b;
}

// Only the left channel is filled, so an entry takes four bytes a frame: 10 frames are 40 bytes.
RenderCache::Entry EntryOf(size_t frames) {
    RenderCache::Entry e;
    e.left.assign(frames, 0.5f);
    e.frames = static_cast<int32_t>(frames);
    return e;
}

}  // namespace

TEST(AlloyRenderKey, TextStartsWithTheLayerValuesThenEachBand) {
    const std::string text = AlloyRenderKeyText(AlloyLayer(), 48000, true);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("a4|48000|1|2.000000|0.2500|7|/s/low.wav|1.500000|2.000000|", 0), 0u) << text;
    EXPECT_NE(text.find("/s/env.wav|0.250000|3.000000|"), std::string::npos);
    EXPECT_EQ(AlloyRenderKey(AlloyLayer(), 48000, true),
              HashBytesFnv1a(kFnv1aOffsetBasis, text.data(), text.size()));
}

TEST(AlloyRenderKey, ChangesOnlyWithWhatTheRenderDependsOn) {
    const ResultBlock base = AlloyLayer();
    const uint64_t key = AlloyRenderKey(base, 48000, true);
    ResultBlock pitched = base;
    pitched.pitchShift = 3.0f;
    // The pitch shift is not part of the key, so layers that differ only in pitch share one
    // render.
    EXPECT_EQ(AlloyRenderKey(pitched, 48000, true), key);
    ResultBlock tiny = base;
    // The tilt enters the text with four decimals: 0.25004 still reads 0.2500 and keeps the key,
    // while 0.2501 changes it.
    tiny.alloyTilt += 0.00004f;
    EXPECT_EQ(AlloyRenderKey(tiny, 48000, true), key);
    ResultBlock tilted = base;
    tilted.alloyTilt += 0.0001f;
    EXPECT_NE(AlloyRenderKey(tilted, 48000, true), key);
    EXPECT_NE(AlloyRenderKey(base, 48000, false), key);
    ResultBlock lead = base;
    lead.alloyIntLead = true;
    EXPECT_NE(AlloyRenderKey(lead, 48000, true), key);
    EXPECT_NE(AlloyRenderKeyText(lead, 48000, true).find("|int"), std::string::npos);
    ResultBlock weighted = base;
    weighted.hasAlloyW = true;
    weighted.alloyW[3] = 0.25f;
    EXPECT_NE(AlloyRenderKeyText(weighted, 48000, true).find("0.000,0.000,0.000,0.250,"), std::string::npos);
}

TEST(AlloySeed, StoredSeedElseHashOfTheFourPaths) {
    ResultBlock b = AlloyLayer();
    EXPECT_EQ(AlloySeed(b), 7);
    // A seed of 0 means none is stored. The paths, joined by bars, are then hashed and the low 32
    // bits used, so the same sounds get the same seed again.
    b.alloySeed = 0;
    const std::string text = "/s/low.wav|/s/mid.wav|/s/high.wav|/s/env.wav";
    const uint32_t low = static_cast<uint32_t>(HashBytesFnv1a(kFnv1aOffsetBasis, text.data(), text.size()));
    EXPECT_EQ(static_cast<uint32_t>(AlloySeed(b)), low);
}

TEST(RenderCache, ThirtyThirdStoreEmptiesFirstAndKeepsOne) {
    RenderCache cache;
    // Keys 0 to 31 fill the cache to its limit without dropping anything.
    for (uint64_t k = 0; k < kRenderCacheMaxEntries; ++k) cache.Put(k, EntryOf(10));
    EXPECT_EQ(cache.Size(), 32u);
    cache.Put(100, EntryOf(10));
    EXPECT_EQ(cache.Size(), 1u);
    RenderCache::Entry out;
    EXPECT_TRUE(cache.Lookup(100, out));
    EXPECT_FALSE(cache.Lookup(0, out));
    EXPECT_EQ(cache.totalBytes, 40u);
}

TEST(RenderCache, SameKeyReplacesAndBytesFollow) {
    RenderCache cache;
    cache.Put(1, EntryOf(10));
    cache.Put(1, EntryOf(30));
    EXPECT_EQ(cache.Size(), 1u);
    // The replaced entry's 40 bytes must be taken off before the new 120 are added, or the total
    // would creep up to 160.
    EXPECT_EQ(cache.totalBytes, 120u);
    RenderCache::Entry out;
    ASSERT_TRUE(cache.Lookup(1, out));
    EXPECT_EQ(out.left.size(), 30u);
}

TEST(RenderCache, OverBudgetRenderIsNotKept) {
    RenderCache cache;
    cache.Put(1, EntryOf(10));
    RenderCache::Entry huge;
    // One float more than the budget holds. Emptying the cache could not make room, so the entry
    // is refused and the others stay.
    huge.left.resize(kRenderCacheMaxBytes / 4 + 1);
    cache.Put(2, std::move(huge));
    EXPECT_EQ(cache.Size(), 1u);  // not stored, nothing dropped
    RenderCache::Entry out;
    EXPECT_FALSE(cache.Lookup(2, out));
}

TEST(RenderCache, ByteTotalOverTheBudgetEmptiesFirst) {
    RenderCache cache;
    cache.maxBytes = 100;
    cache.Put(1, EntryOf(10));
    cache.Put(2, EntryOf(15));  // 40 + 60 bytes: exactly the budget
    EXPECT_EQ(cache.Size(), 2u);
    // Four more bytes would make 104, so both older entries go and only the new one counts.
    cache.Put(3, EntryOf(1));
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.totalBytes, 4u);
}

TEST(RenderCache, IdleExpiryEmptiesAfter120Seconds) {
    RenderCache cache;
    cache.Put(1, EntryOf(4));
    // Times are counted from the cache's own last use and passed in, so the test need not wait.
    // The limit itself already counts as idle: 119 seconds keep the entry, 120 drop it.
    const auto used = cache.lastUse;
    cache.ExpireIdle(used + std::chrono::seconds(119), kRenderCacheIdleSeconds);
    EXPECT_EQ(cache.Size(), 1u);
    cache.ExpireIdle(used + std::chrono::seconds(120), kRenderCacheIdleSeconds);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.totalBytes, 0u);
}
