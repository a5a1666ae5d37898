/*
 * Checks how a cache of mixes, stems and regions counts bytes and evicts. Each kind has its own
 * map and a ledger with a budget, a running byte total and a queue of keys in insertion order. The
 * tests fill the cache through the Put calls, then read the maps and ledgers directly, so map,
 * total and queue must stay in step after each call.
 */
#include "engine/ScatterAudioCache.h"

#include <gtest/gtest.h>

#include "tests/core/FakeCacheClock.h"

namespace {

std::shared_ptr<ScatterAudioCache::MixEntry> MixEntryOf(size_t frames, bool stereo = false) {
    auto mix = std::make_shared<ScatterAudioCache::MixEntry>();
    mix->left.assign(frames, 0.5f);
    if (stereo) mix->right.assign(frames, 0.25f);
    mix->frames = int32_t(frames);
    return mix;
}

std::shared_ptr<ScatterAudioCache::Region> Region(size_t samples) {
    auto region = std::make_shared<ScatterAudioCache::Region>();
    region->samples.assign(samples, 0.5f);
    return region;
}

TEST(ScatterAudioCache, AKeyAlreadyHeldKeepsItsValueAndStillStampsTheUse) {
    cacheclock::FakeCacheClock clock;
    ScatterAudioCache cache;
    auto first = MixEntryOf(10, true);
    cache.PutMix(7, first);
    // 10 frames x 2 channels x 4 bytes; a mono entry leaves right empty and counts half of that.
    EXPECT_EQ(cache.mixLedger.bytes, 80u);
    clock.Advance(50.0);
    // This entry would count 120 bytes if it replaced the first one. A second queue entry for key
    // 7 would also break the one-entry-per-key order checked below.
    cache.PutMix(7, MixEntryOf(30));
    EXPECT_EQ(cache.FindMix(7), first);
    EXPECT_EQ(cache.mixLedger.bytes, 80u);
    EXPECT_EQ(cache.mixLedger.order.size(), 1u);
    EXPECT_EQ(cache.lastUse, clock.Now());

    cache.PutStems(3, {{1.0f, 2.0f}, {3.0f}});
    cache.PutStems(3, {{9.0f}});
    ScatterAudioCache::Stems stems;
    ASSERT_TRUE(cache.FindStems(3, stems));
    EXPECT_EQ(stems, (ScatterAudioCache::Stems{{1.0f, 2.0f}, {3.0f}}));
    EXPECT_EQ(cache.stemLedger.bytes, 12u);
}

TEST(ScatterAudioCache, OverBudgetTheOldestKeysGoButTheNewestStays) {
    ScatterAudioCache cache;
    cache.mixLedger.budget = 100;
    cache.PutMix(1, MixEntryOf(10));  // 40 bytes each
    cache.PutMix(2, MixEntryOf(10));
    cache.PutMix(3, MixEntryOf(5));  // exactly the budget: nothing goes
    EXPECT_EQ(cache.mixes.size(), 3u);
    // 140 bytes against 100: dropping key 1 leaves 40 + 20 + 40, which fits, so eviction stops
    // there.
    cache.PutMix(4, MixEntryOf(10));
    EXPECT_EQ(cache.mixes.count(1), 0u);
    EXPECT_EQ(cache.mixes.size(), 3u);
    EXPECT_EQ(cache.mixLedger.bytes, 100u);
    cache.PutMix(5, MixEntryOf(100));  // larger than the budget: kept alone
    EXPECT_EQ(cache.mixes.size(), 1u);
    EXPECT_EQ(cache.mixes.count(5), 1u);
    EXPECT_EQ(cache.mixLedger.bytes, 400u);

    // The three maps keep separate budgets and totals.
    cache.regionLedger.budget = 10;
    cache.PutRegion("a", Region(2));
    cache.PutRegion("b", Region(2));
    // Two regions of 8 bytes make 16 against a budget of 10, so "a" goes.
    EXPECT_EQ(cache.regions.size(), 1u);
    EXPECT_EQ(cache.regions.count("b"), 1u);
    EXPECT_EQ(cache.regionLedger.bytes, 8u);
    cache.stemLedger.budget = 10;
    cache.PutStems(1, {{1.0f}, {2.0f}});
    cache.PutStems(2, {{1.0f, 2.0f}});
    EXPECT_EQ(cache.stems.size(), 1u);
    EXPECT_EQ(cache.stemLedger.bytes, 8u);
    EXPECT_EQ(cache.mixes.size(), 1u);
}

TEST(ScatterAudioCache, AQueuedKeyNoLongerHeldPopsWithoutChangingTheTotal) {
    ScatterAudioCache cache;
    cache.mixLedger.budget = 100;
    cache.PutMix(1, MixEntryOf(10));
    cache.PutMix(2, MixEntryOf(10));
    cache.mixes.erase(1);  // gone by another path; the queue still names it
    cache.mixLedger.bytes -= 40;
    cache.PutMix(3, MixEntryOf(18));  // 40 + 72 bytes: key 1 pops for nothing, key 2 goes
    EXPECT_EQ(cache.mixes.size(), 1u);
    EXPECT_EQ(cache.mixes.count(3), 1u);
    EXPECT_EQ(cache.mixLedger.bytes, 72u);
    EXPECT_EQ(cache.mixLedger.order.size(), 1u);
}

}  // namespace
