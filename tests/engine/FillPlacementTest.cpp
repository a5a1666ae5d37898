/*
 * Checks how a fill layer, a list of source chunks joined by overlaps, is turned into a playable
 * voice by the varispeed, core and cached placement calls. The fixture writes a three-second bed
 * file and points the analysis cache at its own temporary directory. BedLayer then builds a layer
 * on that file, and the tests compare the voice with the chunk list the call leaves behind. A
 * chunk adds its length minus its overlap, so Covered gives the frames a list really fills.
 */
#include "engine/FillPlacement.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/ResultBlock.h"
#include "library/AnalysisCache.h"
#include "tests/engine/FillCoverage.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/SineFixture.h"
#include "tests/engine/TestRate.h"

namespace {

// Reports 100 GiB free whatever the disk holds, so caching in these tests does not depend on the
// machine.
bool PlentyOfSpace(const std::string&, uint64_t& available) {
    available = 100ull << 30;
    return true;
}

class FillPlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must precede the first placement of a test, since cache entries are to land in the
        // temporary directory.
        setenv("LOCALAPPDATA", dir_.File("cache").c_str(), 1);
        detail::SetAnalysisFreeSpaceQuery(&PlentyOfSpace);
        std::vector<float> samples = sinefixture::Sine(441.0, 3 * kRate);
        // The gain climbs from 0.2 to just under 0.8 every 9000 frames (0.5 at frame 4500), so
        // stretches of the bed differ in level.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] *= 0.2f + 0.6f * static_cast<float>(i % 9000) / 9000.0f;
        path_ = pagedtest::WriteFloatWav(dir_, "bed.wav", samples);
    }
    void TearDown() override {
        detail::SetAnalysisFreeSpaceQuery(nullptr);
        unsetenv("LOCALAPPDATA");
    }

    ResultBlock BedLayer(std::vector<FillChunk> chunks, float seconds = 1.0f) const {
        ResultBlock layer;
        layer.filepath = path_;
        layer.duration = seconds;
        layer.procMode = ProcFill;
        layer.fillChunks = std::move(chunks);
        return layer;
    }

    // Succeeds only if the call returns true and also sets done; either one alone counts as
    // failure.
    bool Place(ResultBlock& layer, CachedAudio& voice, bool* replanned = nullptr) {
        bool done = false;
        return LayerAnalysisPlacement(layer, kRate, voice, nullptr, done, true, true, nullptr, replanned) && done;
    }

    wavfixture::TempDir dir_;
    std::string path_;
};

TEST_F(FillPlacementTest, TheVarispeedPlacementRefusesWhatItCannotPlay) {
    const std::string three = dir_.File("three.wav");
    wavfixture::WriteSignal(three, 3, kRate, kRate, [](int64_t i, int) { return 0.1f * static_cast<float>(i % 7); });
    struct Case {
        const char* what;
        bool threeChannels;
        double seconds, rate;
        bool placed;
    };
    // The cases sit on both sides of the limits: rate 4 is placed but 4.5 is not, and 65 source
    // frames are placed but 64 are not.
    for (const Case& c : {Case{"rate 4.5", false, 1.0, 4.5, false}, Case{"rate 0.2", false, 1.0, 0.2, false},
                          Case{"three channels", true, 1.0, 1.5, false},
                          Case{"64 frames", false, 64.0 / kRate, 1.5, false},
                          Case{"65 frames", false, 65.0 / kRate, 1.5, true}, Case{"rate 4", false, 1.0, 4.0, true}}) {
        ResultBlock layer = BedLayer({{0, 30000, 0}, {40000, 30000, 2000}});
        if (c.threeChannels) layer.filepath = three;
        const std::vector<FillChunk> before = layer.fillChunks;
        CachedAudio voice;
        EXPECT_EQ(LayerAnalysisPlacementAlt(layer, kRate, voice, c.seconds, c.rate), c.placed) << c.what;
        // Placed or refused, the call must leave the layer covering the same 58000 frames.
        EXPECT_EQ(Covered(layer.fillChunks), Covered(before)) << c.what;
        if (!c.placed) continue;
        EXPECT_TRUE(voice.streamed && voice.pagedSource) << c.what;
        // Source frames divided by the rate, rounded: 48000 at rate 4 gives 12000, and 65 at 1.5
        // gives 43.
        EXPECT_EQ(voice.length, static_cast<int32_t>(static_cast<int64_t>(c.seconds * kRate) / c.rate + 0.5));
    }
}

TEST_F(FillPlacementTest, OnlySeamsInsideTheVarispeedVoiceGetGainPoints) {
    ResultBlock layer = BedLayer({{0, 20000, 100}, {30000, 20000, 2000}, {60000, 20000, 2000}});
    CachedAudio voice;
    ASSERT_TRUE(LayerAnalysisPlacementAlt(layer, kRate, voice, 1.0, 1.25));
    ASSERT_EQ(voice.gainPointCount, 2);
    // The first chunk adds 20000 - 100 = 19900 frames, and the point lies half of the next chunk's
    // 2000-frame overlap earlier, at 18900. The first chunk's own overlap has no predecessor,
    // hence two points for three chunks.
    EXPECT_FLOAT_EQ(voice.gainPointTimes[0], (19900.0f - 1000.0f) / 48000.0f);
    EXPECT_EQ(voice.segmentCount, 3);
    EXPECT_FALSE(voice.streamSegmentsValid);
}

TEST_F(FillPlacementTest, TheStreamedVoiceKeepsTrimmedChunksAddingUpToItsFrames) {
    ResultBlock layer = BedLayer({{0, 30000, 0}, {40000, 30000, 2000}, {80000, 30000, 2000}});
    CachedAudio voice;
    ASSERT_TRUE(LayerAnalysisPlacementCore(layer, kRate, voice, 1.75, kRate, nullptr));
    EXPECT_TRUE(voice.streamed && voice.pagedSource && voice.streamSegmentsValid);
    EXPECT_EQ(voice.length, kRate);
    EXPECT_EQ(Covered(layer.fillChunks), kRate);
    // The chunks cover 86000 frames but the voice needs 48000: 30000 from the first and 18000 from
    // the second, so the third is dropped.
    EXPECT_EQ(layer.fillChunks.size(), 2u);
    // The levels span the 1.75 s passed in, 84000 frames in blocks of 256 rounded up to 329, not
    // just the 48000 played.
    EXPECT_EQ(voice.levelPeak.size(), (84000u + 255u) / 256u);
    EXPECT_GT(voice.peak, 0.1f);
}

TEST_F(FillPlacementTest, TheSecondPlacementOfABedLayerComesFromTheAnalysisCache) {
    const ResultBlock original = BedLayer({{0, 30000, 0}, {40000, 30000, 2000}});
    // Separate copies, because a placement may rewrite the chunks of its layer.
    ResultBlock first = original, second = original;
    CachedAudio rendered, cached;
    const uint64_t hits = AnalysisCacheHits();
    ASSERT_TRUE(Place(first, rendered));
    EXPECT_EQ(AnalysisCacheHits(), hits);
    ASSERT_TRUE(Place(second, cached));
    EXPECT_EQ(AnalysisCacheHits(), hits + 1);
    EXPECT_EQ(cached.levelPeak, rendered.levelPeak);
    EXPECT_EQ(cached.levelPower, rendered.levelPower);
    EXPECT_EQ(cached.overviewPeak, rendered.overviewPeak);
    EXPECT_EQ(cached.loudness, rendered.loudness);
    EXPECT_EQ(cached.peak, rendered.peak);
    // A cached overview has equal content but still gets a serial of its own.
    EXPECT_NE(cached.overviewSerial, rendered.overviewSerial);
    EXPECT_EQ(second.fillChunks.size(), first.fillChunks.size());
}

TEST_F(FillPlacementTest, ChunksWithinFiftyMillisecondsAreNotExtended) {
    struct Case {
        int32_t frames;
        bool extended;
    };
    // 46000 frames fall 2000 short of one second, about 42 ms, and stay as they are; 40000 fall
    // 8000 short, about 167 ms, and gain chunks. The voice is a full second either way.
    for (const Case& c : {Case{46000, false}, Case{40000, true}}) {
        ResultBlock layer = BedLayer({{1000, c.frames, 0}});
        CachedAudio voice;
        ASSERT_TRUE(Place(layer, voice)) << c.frames;
        EXPECT_EQ(layer.fillChunks.size() > 1, c.extended) << c.frames;
        EXPECT_EQ(layer.fillChunks[0].s, 1000);
        EXPECT_EQ(voice.length, kRate);
    }
}

TEST_F(FillPlacementTest, AFailedPlacementKeepsTheOldChunks) {
    ResultBlock layer = BedLayer({{0, 1000, 0}});
    layer.filepath = dir_.File("gone.wav");
    CachedAudio voice;
    // Starts as true so that the check below proves the failing call clears it.
    bool replanned = true;
    EXPECT_FALSE(Place(layer, voice, &replanned));
    EXPECT_FALSE(replanned);
    ASSERT_EQ(layer.fillChunks.size(), 1u);
    EXPECT_EQ(layer.fillChunks[0].l, 1000);
}

TEST_F(FillPlacementTest, MissingChunksArePlannedAnewAndStreamed) {
    ResultBlock layer = BedLayer({});
    CachedAudio voice;
    bool replanned = false;
    ASSERT_TRUE(Place(layer, voice, &replanned));
    EXPECT_TRUE(replanned);
    EXPECT_TRUE(voice.streamed);
    EXPECT_EQ(Covered(layer.fillChunks), voice.length);
}

}  // namespace
