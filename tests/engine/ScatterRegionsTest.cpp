#include "engine/ScatterRegions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/ResultBlock.h"
#include "tests/engine/SineFixture.h"
#include "tests/library/WavFixture.h"
#include "tests/engine/TestRate.h"

namespace {

// A decaying burst: loudest at once, quiet after.
std::vector<float> Burst(int64_t n) {
    std::vector<float> v = sinefixture::Sine(440.0, n);
    for (int64_t i = 0; i < n; ++i) v[i] *= static_cast<float>(std::exp(-static_cast<double>(i) / (0.02 * kRate)));
    return v;
}

}  // namespace

TEST(MergeRegionSpans, NearbyRegionsShareAWholeSecondSpan) {
    const std::vector<RegionSpan> spans = MergeRegionSpans({{9.5, 0.3}, {4.9, 0.2}, {1.2, 0.3}});
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].start, 1.0);
    EXPECT_EQ(spans[0].length, 5.0);  // [1, 6)
    EXPECT_EQ(spans[1].start, 9.0);
    EXPECT_EQ(spans[1].length, 1.0);  // [9, 10)
    // A region at the very start keeps its span at 0; a contained one does not shrink the span.
    const std::vector<RegionSpan> early = MergeRegionSpans({{0.0, 3.0}, {0.5, 0.1}});
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].start, 0.0);
    EXPECT_EQ(early[0].length, 4.0);
}

TEST(RegionHasAttack, ShortSilentEarlyAndLateRegions) {
    const int64_t window = kRate / 200;
    EXPECT_TRUE(RegionHasAttack(std::vector<float>(11 * window, 0.5f), kRate));  // under 12 windows
    EXPECT_TRUE(RegionHasAttack(std::vector<float>(40 * window, 0.0f), kRate));  // silent
    EXPECT_TRUE(RegionHasAttack(Burst(kRate / 2), kRate));
    // Steady: the loudest window is early but the tail is as loud.
    EXPECT_FALSE(RegionHasAttack(sinefixture::Sine(440.0, kRate / 2), kRate));
    // A swell peaking late has no attack of its own.
    std::vector<float> swell = Burst(kRate / 2);
    std::reverse(swell.begin(), swell.end());
    EXPECT_FALSE(RegionHasAttack(swell, kRate));
}

TEST(BuildScatterRegions, CutsLevelsAndEmphasisesFromOneDecodedSpan) {
    wavfixture::TempDir dir;
    const std::string path = dir.File("hits.wav");
    // A quiet and a loud second of A sharp, then silence.
    wavfixture::WriteSignal(path, 1, kRate, 4 * kRate, [](int64_t i, int) {
        const double amp = i < kRate ? 0.01 : (i < 2 * kRate ? 0.2 : 0.0);
        return static_cast<float>(amp * std::sin(2.0 * 3.14159265358979 * 466.16 * static_cast<double>(i) / kRate));
    });
    ResultBlock block;
    block.scatterSources.resize(1);
    block.scatterSources[0].filepath = path;
    block.scatterAttack = 5;  // like 2: every hit emphasised
    ScatterHit quiet, loud, longer, brief;
    quiet.sliceStart = 0.25f;
    quiet.sliceLength = 0.3f;
    quiet.pitchRatio = 1.0f;
    longer = quiet;
    longer.sliceLength = 0.5f;
    loud = quiet;
    loud.sliceStart = 1.25f;
    brief = loud;  // shorter than the level window: measured over its own length
    brief.sliceStart = 1.6f;
    brief.sliceLength = 0.05f;
    block.scatterHits = {quiet, longer, loud, brief};
    ScatterRegionMap regions;
    std::vector<ScatterHitRender> hits;
    BuildScatterRegions(block, kRate, 0, 0, regions, hits);
    ASSERT_EQ(regions.size(), 3u);
    const std::vector<float>& q = regions[{0, 250}];
    const std::vector<float>& l = regions[{0, 1250}];
    EXPECT_EQ(q.size(), static_cast<size_t>(std::ceil(0.502 * kRate)));  // the longest hit, plus 2 ms
    // Both scaled by one gain, from the upper median (the loud region's level).
    const float gain = 0.25f / (0.2f / std::sqrt(2.0f));
    float peakQuiet = 0.0f, peakLoud = 0.0f;
    for (float v : q) peakQuiet = std::max(peakQuiet, std::fabs(v));
    for (float v : l) peakLoud = std::max(peakLoud, std::fabs(v));
    EXPECT_NEAR(peakLoud, 0.2f * gain, 0.01f);
    EXPECT_NEAR(peakQuiet, 0.01f * gain, 0.001f);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_NEAR(hits[0].attack, 0.3f * 0.4f, 1e-6f);
    EXPECT_NEAR(hits[1].attack, 0.5f * 0.4f, 1e-6f);

    // Automatic: a steady region has no attack of its own and gets emphasis.
    block.scatterAttack = 0;
    BuildScatterRegions(block, kRate, 0, 0, regions, hits);
    EXPECT_GT(hits[0].attack, 0.0f);
    block.scatterAttack = 1;
    BuildScatterRegions(block, kRate, 0, 0, regions, hits);
    EXPECT_EQ(hits[0].attack, 0.0f);
    EXPECT_EQ(hits[0].pitch, 1.0f);  // no scale: rates stay

    // C major: A sharp goes down to A (the earlier of two degrees a semitone away).
    BuildScatterRegions(block, kRate, 1, 0, regions, hits);
    EXPECT_NEAR(hits[2].pitch, std::pow(2.0, -1.0 / 12.0), 0.003);
}
