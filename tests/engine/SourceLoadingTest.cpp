/*
 * Checks the steps that turn a file or a ready plan into a voice of a wanted length: adding chunks
 * to a block, cutting a plan, loading a span, capping a long source and planning over the capped
 * source. Tests that read audio write a WAV into a ScratchCache folder first, and the analysis
 * cache lands in the same folder, so its entries can be counted or prepared in advance. The
 * cutting tests need no file, because they fill in the voice by hand.
 */
#include "engine/SourceLoading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/ResultBlock.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "engine/CachedAudio.h"
#include "library/AnalysisCache.h"
#include "library/SourceAudioCaches.h"
#include "tests/engine/FillCoverage.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/TestRate.h"

namespace {

// Repeatable noise in blocks of 7000 samples that alternate between low-passed and white, starting
// with the low-passed kind, under a level moving between 0.2 and 0.6.
std::vector<float> Rain(int64_t n) {
    std::vector<float> x(n);
    uint32_t seed = 77;
    float lp = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float white = float(seed >> 8) / float(1 << 24) - 0.5f;
        lp += 0.1f * (white - lp);
        x[i] = (0.4f + 0.2f * std::sin(float(i) * 1.7e-4f)) * ((i / 7000) % 2 ? white : 3.0f * lp);
    }
    return x;
}

// Keeps the analysis cache this test writes inside its own folder.
struct ScratchCache {
    // The folder is a member, so it exists before the constructor points the variable at it, and
    // the destructor clears the variable before the folder object goes. The variable belongs to
    // the whole process, so the object has to live as long as the test uses the cache.
    wavfixture::TempDir dir;
    ScratchCache() { setenv("LOCALAPPDATA", dir.path.c_str(), 1); }
    ~ScratchCache() { unsetenv("LOCALAPPDATA"); }
    // Counts cache entries at any depth. The WAV files share the folder, which is why the
    // extension is checked.
    size_t Entries() const {
        size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path))
            n += e.path().extension() == ".qxan";
        return n;
    }
};

}  // namespace

TEST(ExtendFillChunks, ChunksCloseEnoughAddNothing) {
    ResultBlock block;
    block.filepath = "/nowhere/rain.wav";
    block.fillChunks = {{0, 48000, 0}, {0, 48000, 16000}};  // 80000 covered, overlap 16000
    // 80000 covered frames less the 16000 of the overlap leave 64000, and a request 0.049 s above
    // that still counts as met. The path does not exist, so success also shows that the source was
    // not needed.
    EXPECT_TRUE(ExtendFillChunks(block, kRate, (80000.0 - 16000.0) / kRate + 0.049, 1));
    EXPECT_EQ(block.fillChunks.size(), 2u);
    EXPECT_FALSE(ExtendFillChunks(block, kRate, 10.0, 1));  // the source cannot be read
    EXPECT_EQ(block.fillChunks.size(), 2u);
    EXPECT_FALSE(ExtendFillChunks(block, 0, 10.0, 1));
    block.fillChunks.clear();
    EXPECT_FALSE(ExtendFillChunks(block, kRate, 1.0, 1));
}

TEST(ExtendFillChunks, AddsAStretchThatCrossfadesIn) {
    ScratchCache cache;
    const std::string path = pagedtest::WriteFloatWav(cache.dir, "rain.wav", Rain(4 * kRate));
    for (float offset : {0.0f, 0.5f}) {  // paged from the start, a decoded span from an offset
        ResultBlock block;
        block.filepath = path;
        block.sourceOffset = offset;
        // Two seconds are already in place, so the call has to add the other four. The new chunk
        // starts with an overlap, and the old one must stay where it is.
        block.fillChunks = {{0, 96000, 0}};
        ASSERT_TRUE(ExtendFillChunks(block, kRate, 6.0, 3)) << offset;
        ASSERT_GE(block.fillChunks.size(), 3u) << offset;
        // The overlap is a third of the last chunk, at most half a second.
        EXPECT_EQ(block.fillChunks[1].x, std::min(block.fillChunks[1].l / 3, kRate / 2)) << offset;
        EXPECT_EQ(Covered(block.fillChunks), 6 * kRate) << offset;
    }
    EXPECT_EQ(cache.Entries(), 1u);  // the paged load kept the source's summary
}

// The same voice is fitted three times, to 400000, to 150000 and to what a shorter source allows.
// After each call the length, the chunks and the seams have to agree.
TEST(FitVoiceToLength, CutsThePlanAndKeepsItsSeams) {
    CachedAudio voice;
    voice.streamed = true;
    voice.sourceFrames = 500000;
    voice.streamSegments = {{0, 100000, 0}, {10, 100000, 20000}, {20, 100000, 20000}};
    voice.samplesLeft.assign(1000, 1.0f);

    // The chunks cover 100000 + 80000 + 80000 = 260000 frames, less than the target, so none is
    // cut. The samples are padded with zeros to the full length.
    FitVoiceToLength(voice, 400000, 400000.0 / kRate, false);
    EXPECT_EQ(voice.length, 400000);
    ASSERT_EQ(voice.segmentCount, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(voice.segments[i].l, 100000);
    ASSERT_EQ(voice.samplesLeft.size(), 400000u);
    EXPECT_EQ(voice.samplesLeft[999], 1.0f);
    EXPECT_EQ(voice.samplesLeft[1000], 0.0f);
    ASSERT_EQ(voice.gainPointCount, 2);
    // Seams sit in the middle of their crossfades: 100000 - 10000 = 90000 and 180000 - 10000 =
    // 170000.
    EXPECT_FLOAT_EQ(voice.gainPointTimes[0], 90000.0f / 400000.0f);
    EXPECT_FLOAT_EQ(voice.gainPointTimes[1], 170000.0f / 400000.0f);
    EXPECT_FLOAT_EQ(voice.gainPointValues[1], 20000.0f / 400000.0f);

    // The second chunk starts at 80000, so 70000 of its frames fit into 150000. The third would
    // start at 160000 and is dropped together with its seam.
    FitVoiceToLength(voice, 150000, 150000.0 / kRate, false);
    ASSERT_EQ(voice.segmentCount, 2);
    EXPECT_EQ(voice.segments[1].l, 70000);
    EXPECT_EQ(voice.gainPointCount, 1);
    EXPECT_EQ(voice.samplesLeft.size(), 150000u);
    EXPECT_DOUBLE_EQ(voice.duration, 150000.0 / kRate);

    voice.sourceFrames = 120000;  // the source holds less than asked
    FitVoiceToLength(voice, 150000, 3.0, false);
    EXPECT_EQ(voice.length, 120000);
    // The length is now limited to 120000, which leaves 120000 - 80000 = 40000 frames for the
    // second chunk.
    EXPECT_EQ(voice.segments[1].l, 40000);
}

TEST(FitVoiceToLength, RenderedVoiceIsCutToItsSamplesAndGetsAnOverview) {
    CachedAudio voice;
    voice.samplesLeft.assign(5000, 0.5f);
    voice.streamSegments = {{0, 5000, 0}};
    // Noted before the call, because a changed serial is what shows that the overview was made
    // again.
    const int32_t serial = voice.overviewSerial;
    FitVoiceToLength(voice, 8000, 1.0, true);
    // This voice is not streamed, so its 5000 rendered samples set the limit and the 8000 asked
    // for are not padded.
    EXPECT_EQ(voice.length, 5000);
    EXPECT_EQ(voice.samplesLeft.size(), 5000u);
    EXPECT_NE(voice.overviewSerial, serial);
    EXPECT_FLOAT_EQ(voice.overviewPeak[2047], 0.5f);
}

// The file holds 2 s at 24000 Hz, and from 0.25 s on only 1.75 s remain. Five seconds at 48000 Hz
// therefore need both resampling and extension, and the result must still be exactly 240000
// frames.
TEST(LoadSourceSpan, ASourceAtAnotherRateIsResampledToExactlyTheWantedFrames) {
    ScratchCache cache;
    const std::string path = pagedtest::WriteFloatWav(cache.dir, "rain.wav", Rain(2 * 24000), 24000);
    CachedAudio voice;
    voice.AddGainPoint(0.5f, 0.1f);
    ASSERT_TRUE(LoadSourceSpan(path, 0.25, 5.0, kRate, true, voice, 9, false));
    EXPECT_EQ(voice.samplesLeft.size(), size_t(5 * kRate));
    EXPECT_EQ(voice.stereo, 0);  // a mono file stays mono even when stereo is wanted
    EXPECT_FLOAT_EQ(voice.duration, 5.0f);
    EXPECT_GE(voice.segmentCount, 1);
    EXPECT_FALSE(LoadSourceSpan(cache.dir.File("none.wav"), 0.0, 1.0, kRate, false, voice, 9, false));
}

// Lengths round up to the next multiple of 600 s: 601 gives 1200, while 600 and 7200 stay as they
// are. Zero and negative lengths get one block, and 18000 stops at 10800.
TEST(SourceExtensionCap, WholeTenMinuteBlocksUpToThreeHours) {
    struct Case {
        float seconds;
        int64_t frames;
    } cases[] = {{0.0f, 600 * kRate},  {-5.0f, 600 * kRate},    {600.0f, 600 * kRate},
                 {601.0f, 1200 * kRate}, {7200.0f, 7200LL * kRate}, {18000.0f, 10800LL * kRate}};
    for (const Case& c : cases) EXPECT_EQ(SourceExtensionCap(c.seconds, kRate), c.frames) << c.seconds;
}

TEST(PlanSourceExtension, OpensACappedSourceAndRemeasuresABadSummary) {
    ScratchCache cache;
    constexpr int kLowRate = 1000;  // 700 s of source stays small
    std::vector<float> tone(700 * kLowRate);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
    const std::string path = pagedtest::WriteFloatWav(cache.dir, "long.wav", tone, kLowRate);
    std::shared_ptr<Paged::Source> whole = Paged::OpenSource(GetPageCache(), path, kLowRate, false, 0, 0);
    ASSERT_TRUE(whole && whole->opened);

    // A summary of the capped source that cannot be right: end before start.
    std::shared_ptr<Paged::Source> capped =
        Paged::OpenSource(GetPageCache(), path, kLowRate, false, 0, SourceExtensionCap(2.0f, kLowRate));
    ASSERT_TRUE(capped && capped->opened);
    AnalysisCacheFile key;
    key.key = SerializeCacheKey(kAnalysisKindSummary, path, capped->fileSize, capped->fileTime, capped->keySuffix);
    // The frame count of the cap closes the key, so a summary of the capped source is kept apart
    // from one of the whole file. The hash is made after this, once the key is complete.
    AppendU32LE(key.key, 600u * kLowRate);
    key.HashKey();
    AnalysisSummary bad;
    bad.first = 5000;
    bad.end = 4000;
    key.Serialize(bad);

    CachedAudio voice;
    ASSERT_TRUE(PlanSourceExtension(whole, path, 2.0f, kLowRate, 1, false, voice));
    // Comparing pointers works because opening the same file with the same cap gives back the same
    // shared source.
    EXPECT_EQ(voice.pagedSource, capped);  // read only the first 600 s
    EXPECT_EQ(whole->fileFrames, 700 * kLowRate);                // the caller's handle is untouched
    // Read back under the same key: the bad summary must have been replaced in the cache, not
    // merely ignored.
    AnalysisSummary measured;
    ASSERT_TRUE(ReadAnalysisSummary(key, measured));
    EXPECT_LE(measured.first, measured.end);
    EXPECT_GT(measured.end, 599 * kLowRate);  // measured again over the capped source
    EXPECT_LE(measured.end, 600 * kLowRate);

    std::shared_ptr<Paged::Source> none;
    EXPECT_FALSE(PlanSourceExtension(none, path, 2.0f, kLowRate, 1, false, voice));
    std::shared_ptr<Paged::Source> channels = Paged::OpenSource(GetPageCache(), path, kLowRate, true, 1, 0);
    EXPECT_FALSE(PlanSourceExtension(channels, path, 2.0f, kLowRate, 1, false, voice));  // multichannel
}
