/*
 * Checks how a weight becomes a displayed value, how layer statistics are gathered for an event,
 * and how one file's weight is found. Small in-memory collections feed WeightPercentile, which
 * keeps sorted weights in the collection itself. UpdateEventLayerStats reads the same collection,
 * so a layer's source weight is ranked among the library files. Its result lives in a stats object
 * passed in again on later calls, where an unchanged revision number means the old figures stay.
 */
#include "library/WeightPercentile.h"

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "library/LibraryCollection.h"
#include "tests/library/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One enabled library of n files weighing 0.01, 0.02, ... n / 100.
void FillWeights(LibraryCollection& c, int n) {
    SFXLibrary lib;
    lib.name = "W";
    for (int i = 1; i <= n; ++i) {
        LibraryFile f;
        f.path = "/w/" + std::to_string(i) + ".wav";
        f.weight = float(i) / 100.0f;
        lib.files.push_back(f);
    }
    c.libraries.push_back(std::move(lib));
    // Marks the sorted weights as out of date; the next WeightPercentile call takes in the files
    // and clears the flag.
    c.weightsStale = true;
}

// A srcW of -1 stands for no source weight, and the layer then counts with its plain weight.
ResultBlock Layer(int eventIdx, float weight, float srcW = -1.0f, bool muted = false) {
    ResultBlock b;
    b.eventIdx = eventIdx;
    b.weight = weight;
    b.srcW = srcW;
    b.muted = muted;
    return b;
}

std::vector<SyncEvent> Events(std::initializer_list<float> times) {
    std::vector<SyncEvent> events;
    for (float t : times) {
        SyncEvent e;
        e.time = t;
        events.push_back(e);
    }
    return events;
}

} // namespace

TEST(WeightPercentile, FewWeightsShowThemselvesManyGiveRanks) {
    LibraryCollection few;
    FillWeights(few, 31);
    // 31 weights are still too few for ranks, so 0.2 comes back unchanged; one more file, below,
    // switches to ranks.
    EXPECT_FLOAT_EQ(WeightPercentile(few, 0.2f), 0.2f);
    EXPECT_FALSE(few.weightsStale);

    LibraryCollection many;
    FillWeights(many, 32);
    // These 100 files must stay out of the sorted weights, or the divisor in the cases below would
    // no longer be 31.
    SFXLibrary disabled;
    disabled.enabled = false;
    disabled.files.resize(100);
    many.libraries.push_back(disabled);
    // The rank is the number of smaller weights divided by n - 1. For 0.165 the 16 weights 0.01 to
    // 0.16 are smaller, giving 16/31. A weight above the largest has all 32 below it and so passes
    // 1, while a negative weight is returned as it is.
    struct Case {
        float weight;
        float expected;
    } cases[] = {{0.01f, 0.0f}, {0.0f, 0.0f}, {0.32f, 1.0f},
                 {0.9f, 32.0f / 31.0f}, {-0.5f, -0.5f}, {0.165f, 16.0f / 31.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(WeightPercentile(many, c.weight), c.expected) << c.weight;
    EXPECT_EQ(many.sortedWeights.size(), 32u);
}

TEST(WeightPercentile, LayerStatsKeepFivePointsOfUnmutedLayers) {
    LibraryCollection c;
    FillWeights(c, 40);
    std::vector<SyncEvent> events = Events({3.0f, 1.0f, 2.0f});
    std::vector<ResultBlock> layers;
    const float nine[9] = {0.9f, 0.1f, 0.5f, 0.3f, 0.7f, 0.2f, 0.8f, 0.4f, 0.6f};
    for (float w : nine) layers.push_back(Layer(0, w));
    layers.push_back(Layer(0, 0.99f, -1.0f, true));
    layers.push_back(Layer(1, 0.5f, 0.205f));  // a source weight shows as its rank
    layers.push_back(Layer(1, 0.25f));
    layers.push_back(Layer(7, 0.5f));          // no such event

    EventLayerStats stats;
    UpdateEventLayerStats(stats, events, layers, c, 1, false);
    // Event indices by rising time: 1.0 is event 1, 2.0 is event 2, 3.0 is event 0.
    EXPECT_EQ(stats.order, (std::vector<int32_t>{1, 2, 0}));
    // The muted layer counts here, making 10, but gives no quantile. The layer for event 7 is
    // dropped.
    EXPECT_EQ(stats.layerCounts, (std::vector<int32_t>{10, 2, 0}));
    EXPECT_EQ(stats.quantileCounts, (std::vector<int32_t>{5, 2, 0}));
    const float expected0[5] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
    for (int q = 0; q < 5; ++q) EXPECT_FLOAT_EQ(stats.quantiles[0][q], expected0[q]);
    EXPECT_FLOAT_EQ(stats.quantiles[1][0], 0.25f);
    // 20 of the 40 weights lie below 0.205, so its rank is 20/39, about 0.51, and it sorts after
    // 0.25.
    EXPECT_FLOAT_EQ(stats.quantiles[1][1], 20.0f / 39.0f);

    // Unchanged inputs skip the work; a new revision redoes it.
    layers[0].muted = true;
    UpdateEventLayerStats(stats, events, layers, c, 1, false);
    EXPECT_EQ(stats.quantileCounts[0], 5);
    UpdateEventLayerStats(stats, events, layers, c, 2, false);
    EXPECT_EQ(stats.quantileCounts[0], 5);
    EXPECT_FLOAT_EQ(stats.quantiles[0][4], 0.8f);  // 8 values: positions 0, 2, 4, 6, 7

    // The order is re-checked only when asked.
    events[1].time = 5.0f;
    UpdateEventLayerStats(stats, events, layers, c, 2, false);
    EXPECT_EQ(stats.order, (std::vector<int32_t>{1, 2, 0}));
    UpdateEventLayerStats(stats, events, layers, c, 2, true);
    // The times are now 3, 5 and 2, so event 2 leads and event 1 comes last.
    EXPECT_EQ(stats.order, (std::vector<int32_t>{2, 0, 1}));
}

TEST(WeightPercentile, FileWeightFromTheLibrariesOrByAnalysis) {
    LibraryCollection c;
    SFXLibrary lib;
    LibraryFile heavy;
    heavy.path = "/sfx/heavy.wav";
    heavy.fileId = "00000000000000aa";
    heavy.weight = 1.5f;
    LibraryFile odd;
    odd.path = "/sfx/odd.wav";
    odd.weight = NAN;
    lib.files = {heavy, odd};
    lib.enabled = false;  // disabled libraries still answer
    c.libraries.push_back(lib);

    // The file id finds the file although the path differs, and 1.5 is limited to 1. The NAN
    // weight below reads as 0.
    EXPECT_FLOAT_EQ(LibraryFileWeight("/elsewhere.wav", "00000000000000aa", &c, false), 1.0f);
    EXPECT_FLOAT_EQ(LibraryFileWeight("/sfx/odd.wav", "", &c, false), 0.0f);
    EXPECT_FLOAT_EQ(LibraryFileWeight("/nowhere.wav", "", &c, false), -1.0f);
    // With analysis allowed, a file that cannot be read gets the middle value 0.5 instead of -1,
    // with or without a collection.
    EXPECT_FLOAT_EQ(LibraryFileWeight("/nowhere.wav", "", &c, true), 0.5f);
    EXPECT_FLOAT_EQ(LibraryFileWeight("/nowhere.wav", "", nullptr, true), 0.5f);

    libtest::TempDir dir;
    wavfixture::WavSpec spec;
    spec.frames = 4096;
    ASSERT_TRUE(wavfixture::WriteWav(dir.File("quiet.wav"), spec));
    const float analysed = LibraryFileWeight(dir.File("quiet.wav"), "", &c, true);
    EXPECT_GE(analysed, 0.0f);
    EXPECT_LE(analysed, 1.0f);
}
