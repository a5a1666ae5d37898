/*
 * Drives the expiry of the decoded audio caches with a fake clock, then the clearing on a new
 * project and the prefetch of pages for streamed voices. The caches are reached through global
 * getters, so their contents outlast a test unless they are cleared. Source entries age one by
 * one, while the render and scatter caches are emptied as a whole by the time since their last
 * use. Expiry happens only when ExpireAudioCaches is called, and a call too soon after the
 * previous pass does nothing.
 */
#include "engine/DecodedAudioCaches.h"

#include <gtest/gtest.h>

#include "engine/AudioMixerState.h"
#include "engine/RenderCache.h"
#include "engine/ScatterAudioCache.h"
#include "library/PagedSource.h"
#include "library/SourceAudioCaches.h"
#include "tests/core/FakeCacheClock.h"
#include "tests/engine/PagedFixture.h"

namespace {

std::shared_ptr<RawAudioEntry> SourceEntry() {
    auto entry = std::make_shared<RawAudioEntry>();
    entry->left.assign(8, 0.0f);
    return entry;
}

RenderCache::Entry RenderEntry() {
    RenderCache::Entry entry;
    entry.left.assign(16, 0.5f);
    entry.frames = 16;
    return entry;
}

// Empties every cache the expiry pass looks at, under a fake clock.
class ExpiryTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetSourceAudioCache().Clear();
        GetNativeAudioCache().Clear();
        GetRenderCache().Clear();
        GetScatterAudioCache().Clear();
    }
    // Clearing again afterwards keeps entries stamped with fake times out of later tests that use
    // the same global caches.
    void TearDown() override { SetUp(); }
    cacheclock::FakeCacheClock clock_;
};

TEST_F(ExpiryTest, RunsAtMostEveryTwoSecondsAndAgesSourceEntriesOneByOne) {
    SourceAudioCache& cache = GetSourceAudioCache();
    PutSourceAudio(cache, "old", SourceEntry());
    // The steps add up to 120.5 s for "old" and 119 s for "young", so the two fall on either side
    // of the limit in one pass.
    clock_.Advance(1.5);
    PutSourceAudio(cache, "young", SourceEntry());
    clock_.Advance(119.0);
    ExpireAudioCaches();  // 120.5 s and 119 s unused: strictly over 120 s goes
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.entries.count("young"), 1u);
    PutSourceAudio(cache, "old", SourceEntry());
    clock_.Advance(121.0);
    ExpireAudioCaches();
    EXPECT_EQ(cache.Size(), 0u);
    PutSourceAudio(cache, "late", SourceEntry());
    clock_.Advance(1.0);
    {
        std::lock_guard<std::mutex> lock(cache.lock);
        // Backdating the entry by 200 s makes it overdue, so its survival in the next call can be
        // due only to the spacing between passes. The inner scope drops the lock before that call,
        // because a std::mutex cannot be locked twice by the same thread.
        cache.useTimes["late"] = clock_.Now() - std::chrono::seconds(200);
    }
    ExpireAudioCaches();  // 1 s after the last pass: nothing happens
    EXPECT_EQ(cache.Size(), 1u);
    // Now exactly 2 s have gone by since the last pass, which is enough for it to run.
    clock_.Advance(1.0);
    ExpireAudioCaches();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.usedBytes, 0u);
}

TEST_F(ExpiryTest, RenderAndScatterCachesAgeAsAWhole) {
    RenderCache& render = GetRenderCache();
    ScatterAudioCache& scatter = GetScatterAudioCache();
    render.Put(1, RenderEntry());
    render.Put(2, RenderEntry());
    scatter.PutMix(1, std::make_shared<ScatterAudioCache::MixEntry>());
    scatter.PutRegion("a.wav|48000|0|2", std::make_shared<ScatterAudioCache::Region>());
    scatter.PutStems(1, {{0.5f, 0.25f}});

    // One lookup of each, even a miss, keeps every entry of its cache.
    clock_.Advance(100.0);
    RenderCache::Entry out;
    EXPECT_TRUE(render.Lookup(1, out));
    ScatterAudioCache::Stems stems;
    // The key 99 was not stored, yet the miss renews the mixes, regions and stems together.
    EXPECT_FALSE(scatter.FindStems(99, stems));
    // The entries are 218 s old by now but their caches were used 118 s ago, and it is the last
    // use that counts.
    clock_.Advance(118.0);
    ExpireAudioCaches();
    EXPECT_EQ(render.Size(), 2u);
    EXPECT_EQ(scatter.mixes.size() + scatter.regions.size() + scatter.stems.size(), 3u);
    // Unlike source entries, which must exceed 120 s, these caches go at 120 s exactly. The 2 s
    // step also just satisfies the spacing since the previous pass.
    clock_.Advance(2.0);  // exactly 120 s unused empties both
    ExpireAudioCaches();
    EXPECT_EQ(render.Size(), 0u);
    EXPECT_EQ(render.totalBytes, 0u);
    EXPECT_EQ(scatter.mixes.size() + scatter.regions.size() + scatter.stems.size(), 0u);
    // The ledgers must be emptied with the maps, or later accounting would count entries that are
    // gone.
    EXPECT_EQ(scatter.stemLedger.bytes, 0u);
    EXPECT_TRUE(scatter.stemLedger.order.empty());
    EXPECT_TRUE(scatter.regionLedger.order.empty());
}

TEST_F(ExpiryTest, APutOfAKeyAlreadyHeldStillCountsAsAUse) {
    ScatterAudioCache& scatter = GetScatterAudioCache();
    scatter.PutMix(1, std::make_shared<ScatterAudioCache::MixEntry>());
    clock_.Advance(119.0);
    scatter.PutMix(1, std::make_shared<ScatterAudioCache::MixEntry>());  // held already, still a use
    clock_.Advance(119.0);
    // 238 s after the first put but 119 s after the second, so the mix stays. Two seconds later it
    // is 121 s and the cache is emptied.
    ExpireAudioCaches();
    EXPECT_EQ(scatter.mixes.size(), 1u);
    clock_.Advance(2.0);
    ExpireAudioCaches();
    EXPECT_TRUE(scatter.mixes.empty());
}

TEST(DecodedAudioCaches, ANewProjectEmptiesBothCaches) {
    PutSourceAudio(GetSourceAudioCache(), "k", std::make_shared<RawAudioEntry>());
    PutNativeAudio(GetNativeAudioCache(), "k", std::make_shared<NativeAudioEntry>());
    std::make_unique<AudioMixerState>()->ResetForNewProject();
    // Both sizes are unsigned, so a sum of zero means that each cache is empty.
    EXPECT_EQ(GetSourceAudioCache().Size() + GetNativeAudioCache().Size(), 0u);
    EXPECT_EQ(GetSourceAudioCache().usedBytes, 0u);
}

TEST(PagePrefetch, StreamedVoicesAskForThePagesAroundThePlayPosition) {
    wavfixture::TempDir dir;
    const int rate = 48000;
    auto source = Paged::OpenSource(GetPageCache(),
                                    pagedtest::WriteFloatWav(dir, "long.wav", std::vector<float>(10 * 65536), rate),
                                    rate, false, 0, 0);
    ASSERT_TRUE(source);
    AudioMixerState engine;
    engine.sampleRate = rate;
    CachedAudio voice;
    voice.streamed = true;
    voice.pagedSource = source;
    voice.placedStart = 10.0f;
    voice.duration = 20.0f;
    voice.length = 20 * rate;
    voice.sourceFrames = 10 * 65536;
    // Two segments: the file's page 8 onwards plays first, then its start.
    voice.streamSegments = {{8 * 65536, 2 * 65536, 0}, {0, 8 * 65536, 0}};
    voice.segmentFrames = {0, 2 * 65536};
    engine.voices.push_back(voice);
    engine.voicesReady.store(true);
    engine.playPosition.store(int64_t(11.0 * rate));

    // The voice starts at 10 s and the position is 11 s, so one second back and two ahead is voice
    // time 0 to 3 s, or 144000 frames. The first segment supplies 131072 of them and the remaining
    // 12928 fall in page 0.
    engine.PrefetchAround(1.0, 2.0);  // voice frames 0 .. 3 s: pages 8, 9 and 0
    // Pages are read in the background, so the resident flags mean something only once the cache
    // is idle.
    GetPageCache().WaitUntilIdle();
    std::vector<int> resident;
    for (int p = 0; p < source->pageCount; ++p)
        if (source->residentPages[p]) resident.push_back(p);
    EXPECT_EQ(resident, (std::vector<int>{0, 8, 9}));

    engine.playPosition.store(int64_t(40.0 * rate));  // past the voice
    engine.voices[0].pagedSource = source;
    // The voice ends at 30 s and the window around 40 s misses it. Comparing the read counter
    // shows that no page was fetched.
    const uint64_t read = GetPageCache().pagesRead.load();
    engine.PrefetchAround(1.0, 2.0);
    GetPageCache().WaitUntilIdle();
    EXPECT_EQ(GetPageCache().pagesRead.load(), read);
}

}  // namespace
