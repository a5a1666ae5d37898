#include "engine/DecodedAudioCaches.h"

#include <gtest/gtest.h>

#include "engine/AudioMixerState.h"
#include "library/PagedSource.h"
#include "library/SourceAudioCaches.h"
#include "tests/engine/PagedFixture.h"

namespace {

// Stores an entry under key that was last used two minutes and a second ago.
void PutStale(const std::string& key) {
    auto entry = std::make_shared<RawAudioEntry>();
    entry->left.assign(8, 0.0f);
    PutSourceAudio(GetSourceAudioCache(), key, entry);
    std::lock_guard<std::mutex> lock(GetSourceAudioCache().lock);
    GetSourceAudioCache().useTimes[key] = std::chrono::steady_clock::now() - std::chrono::seconds(121);
}

}  // namespace

TEST(DecodedAudioCaches, ExpiryRunsAtMostEveryTwoSeconds) {
    SourceAudioCache& cache = GetSourceAudioCache();
    cache.Clear();
    const auto t0 = std::chrono::steady_clock::now() + std::chrono::hours(1);
    PutStale("a");
    detail::ExpireAudioCachesAt(t0);
    EXPECT_EQ(cache.Size(), 0u);
    PutStale("b");
    detail::ExpireAudioCachesAt(t0 + std::chrono::seconds(1));
    EXPECT_EQ(cache.Size(), 1u);
    detail::ExpireAudioCachesAt(t0 + std::chrono::seconds(2));
    EXPECT_EQ(cache.Size(), 0u);
}

TEST(DecodedAudioCaches, ANewProjectEmptiesBothCaches) {
    PutSourceAudio(GetSourceAudioCache(), "k", std::make_shared<RawAudioEntry>());
    PutNativeAudio(GetNativeAudioCache(), "k", std::make_shared<NativeAudioEntry>());
    GetAudioMixerState().ResetForNewProject();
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

    engine.PrefetchAround(1.0, 2.0);  // voice frames 0 .. 3 s: pages 8, 9 and 0
    GetPageCache().WaitUntilIdle();
    std::vector<int> resident;
    for (int p = 0; p < source->pageCount; ++p)
        if (source->residentPages[p]) resident.push_back(p);
    EXPECT_EQ(resident, (std::vector<int>{0, 8, 9}));

    engine.playPosition.store(int64_t(40.0 * rate));  // past the voice
    engine.voices[0].pagedSource = source;
    const uint64_t read = GetPageCache().pagesRead.load();
    engine.PrefetchAround(1.0, 2.0);
    GetPageCache().WaitUntilIdle();
    EXPECT_EQ(GetPageCache().pagesRead.load(), read);
}
