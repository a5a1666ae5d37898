// Alternatives of a layer and its fit against delivery channel formats.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "core/LayerAlternatives.h"
#include "core/LayerExportRole.h"

namespace {
// The path doubles as the name, so a test that replaces the source can tell whether both fields
// were overwritten.
ResultBlock LayerWithSource(const std::string& path, float offset) {
    ResultBlock layer;
    layer.filepath = path;
    layer.name = path;
    layer.sourceOffset = offset;
    return layer;
}
}  // namespace

TEST(LayerAlternatives, PushKeepsTwentyAndDropsTheOldest) {
    ResultBlock layer = LayerWithSource("new.wav", 1.0f);
    // Filling the list to its limit makes the next push overflow by exactly one: old0.wav goes,
    // old1.wav becomes the front and the layer's current source lands at the back.
    for (int i = 0; i < kLayerAlternativesMax; ++i)
        layer.alternatives.push_back(LayerAlternative{"", "old" + std::to_string(i) + ".wav"});
    PushCurrentAlternative(layer);
    ASSERT_EQ(layer.alternatives.size(), 20u);
    EXPECT_EQ(layer.alternatives.front().filepath, "old1.wav");
    EXPECT_EQ(layer.alternatives.back().filepath, "new.wav");
    EXPECT_FLOAT_EQ(layer.alternatives.back().sourceOffset, 1.0f);
    EXPECT_EQ(layer.selectedAlternative, -1);
}

// With entry 2 selected, c.wav and d.wav are dropped before the current source is appended,
// leaving a, b, now. The selection returns to -1 because its entry is gone.
TEST(LayerAlternatives, PushDropsTheSelectedEntryAndLaterOnes) {
    ResultBlock layer = LayerWithSource("now.wav", 0.0f);
    for (const char* p : {"a.wav", "b.wav", "c.wav", "d.wav"}) layer.alternatives.push_back(LayerAlternative{"", p});
    layer.selectedAlternative = 2;
    PushCurrentAlternative(layer);
    ASSERT_EQ(layer.alternatives.size(), 3u);
    EXPECT_EQ(layer.alternatives[1].filepath, "b.wav");
    EXPECT_EQ(layer.alternatives[2].filepath, "now.wav");
    EXPECT_EQ(layer.selectedAlternative, -1);
}

TEST(LayerAlternatives, ReplaceClearsFillChunksOnlyWhenTheSourceMoves) {
    struct Case {
        const char* path;
        float offset;
        bool cleared;
    };
    // The layer starts as a.wav at 2.0, so only the first case leaves the source in place. NaN
    // compares unequal to every number, so a NaN offset counts as a move and clears the chunks.
    const Case cases[] = {
        {"a.wav", 2.0f, false}, {"b.wav", 2.0f, true}, {"a.wav", 2.5f, true}, {"a.wav", NAN, true}};
    for (const Case& c : cases) {
        ResultBlock layer = LayerWithSource("a.wav", 2.0f);
        layer.fillChunks = {FillChunk{0, 10, 0}};
        // Muting beforehand shows that a replacement unmutes the layer, even when path and offset
        // stay the same.
        layer.muted = true;
        LayerAlternative entry;
        entry.name = "Entry";
        entry.filepath = c.path;
        entry.sourceOffset = c.offset;
        entry.fadeIn = 0.2f;
        entry.srcW = 0.7f;
        ReplaceBlockSource(layer, entry);
        EXPECT_EQ(layer.fillChunks.empty(), c.cleared) << c.path << " " << c.offset;
        EXPECT_EQ(layer.filepath, c.path);
        EXPECT_EQ(layer.name, "Entry");
        EXPECT_FLOAT_EQ(layer.fadeIn, 0.2f);
        EXPECT_FLOAT_EQ(layer.srcW, 0.7f);
        EXPECT_FALSE(layer.muted);
    }
}

TEST(LayerExportRole, ChannelFitAgainstTargets) {
    ResultBlock stereo;
    stereo.fmt = ChannelFormatStereo;
    stereo.bandEnergy = {0.9f, 0.1f, 0.0f, 0.0f, 0.0f};  // low band dominant
    // Two source channels against six set fewer, and the dominant low band asks for the LFE.
    LayerExportRole surround = BlockExportRole(stereo, ChannelFormat51);
    EXPECT_EQ(surround.channels, 6);
    EXPECT_TRUE(surround.fewer);
    EXPECT_FALSE(surround.more);
    EXPECT_TRUE(surround.lfe);
    // The same low-heavy layer gets no LFE in mono, so lfe depends on the target as well as on the
    // energy.
    LayerExportRole mono = BlockExportRole(stereo, ChannelFormatMono);
    EXPECT_EQ(mono.channels, 1);
    EXPECT_FALSE(mono.fewer);
    EXPECT_TRUE(mono.more);
    EXPECT_FALSE(mono.lfe);
    EXPECT_EQ(BlockExportRole(stereo, ChannelFormat71).channels, 8);
    // The raw target value 9 still yields a usable count, two channels.
    EXPECT_EQ(BlockExportRole(stereo, 9).channels, 2);
}

TEST(LayerExportRole, LowBandDominance) {
    ResultBlock layer;
    layer.bandEnergy = {0.35f, 0.35f, 0.2f, 0.1f, 0.0f};  // equal to the largest and above 0.3
    EXPECT_TRUE(IsLowBandDominant(layer));
    layer.bandEnergy = {0.25f, 0.25f, 0.25f, 0.25f, 0.0f};  // largest but not above 0.3
    EXPECT_FALSE(IsLowBandDominant(layer));
    // 0.4 passes the 0.3 threshold, but the second band's 0.5 is larger, so both conditions have
    // to hold.
    layer.bandEnergy = {0.4f, 0.5f, 0.1f, 0.0f, 0.0f};
    EXPECT_FALSE(IsLowBandDominant(layer));

    // Without energy the profile is a bell around the weight.
    layer.bandEnergy = {};
    // Weight 0 puts the bell at the low end and weight 1 moves it away, so the fallback profile
    // alone decides dominance here.
    layer.weight = 0.0f;
    std::array<float, kBandEnergyCount> profile = LayerBandProfile(layer);
    EXPECT_NEAR(std::accumulate(profile.begin(), profile.end(), 0.0f), 1.0f, 1e-5f);
    EXPECT_TRUE(IsLowBandDominant(layer));
    layer.weight = 1.0f;
    EXPECT_FALSE(IsLowBandDominant(layer));
}
