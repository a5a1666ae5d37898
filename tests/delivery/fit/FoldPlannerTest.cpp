/*
 * Checks the parts of the fold planner directly, then the choices they lead to in whole fits.
 * PackLanes spreads layers over a number of lanes; when a bus has too few tracks, layers sounding
 * at the first peak are the candidates and a pair of them folds. The reason names the pass that
 * found the pair, from close profiles through different events to the last resorts, and pins and
 * targets change which pair goes first.
 */
#include "delivery/fit/FoldPlanner.h"

#include <gtest/gtest.h>

#include "tests/delivery/fit/FitTestSupport.h"

using namespace fittest;

namespace {

TEST(FoldPlanner, ALayerMayStartAMillisecondBeforeALanesEnd) {
    const std::vector<SyncEvent> events(2);
    std::map<int32_t, int32_t> lanes;
    // A ends at 1.0, so a start at 0.999 may share its lane while 0.998, two milliseconds early,
    // may not. A layer without a lane is entered as -1 and the other keeps its own.
    std::vector<ResultBlock> layers = {Layer("A", 0, 0, 1), Layer("B", 1, 0.999f, 1)};
    EXPECT_TRUE(PackLanes(layers, events, {0, 1}, 1, lanes));
    EXPECT_EQ(lanes, (std::map<int32_t, int32_t>{{0, 0}, {1, 0}}));
    layers[1].startTime = 0.998f;
    EXPECT_FALSE(PackLanes(layers, events, {0, 1}, 1, lanes));
    EXPECT_EQ(lanes, (std::map<int32_t, int32_t>{{0, 0}, {1, -1}}));
    EXPECT_FALSE(PackLanes(layers, events, {0, 1}, 0, lanes));
    EXPECT_EQ(lanes, (std::map<int32_t, int32_t>{{0, -1}, {1, -1}}));
    // Nothing to place succeeds even with no lanes, and the map is cleared of the previous result.
    EXPECT_TRUE(PackLanes(layers, events, {}, 0, lanes));
    EXPECT_TRUE(lanes.empty());
}

TEST(FoldPlanner, AHerosTransientPacksFirstAndALowBandLayerLast) {
    std::vector<SyncEvent> events(2);
    events[0].hero = true;
    // Hit is short and of the hero event, Other is short without a hero, Fill is long, and Low
    // holds 0.9 of its energy in the lowest band, which outweighs being short and of the hero
    // event.
    std::vector<ResultBlock> layers = {Layer("Fill", 0, 0, 2), Layer("Low", 0, 0, 0.2f), Layer("Hit", 0, 0, 0.2f),
                                       Layer("Other", 1, 0, 0.2f), Layer("Loud", 0, 0, 2)};
    layers[0].procMode = ProcFill;
    layers[1].bandEnergy = {0.9f, 0.1f, 0, 0, 0};
    layers[4].layerGain = 1.5f;
    EXPECT_EQ(LayerPackClass(events, layers[2]), 0);
    EXPECT_EQ(LayerPackClass(events, layers[3]), 1);
    EXPECT_EQ(LayerPackClass(events, layers[0]), 2);
    EXPECT_EQ(LayerPackClass(events, layers[1]), 3);
    std::map<int32_t, int32_t> lanes;
    // The class orders layers within an event: Other has class 1 but comes after Low with class 3,
    // because Low's event is the lower one.
    EXPECT_TRUE(PackLanes(layers, events, {0, 1, 2, 3, 4}, 5, lanes));
    // Event 0 first (ties on start go to the lower event), the louder long layer before the fill.
    EXPECT_EQ(lanes, (std::map<int32_t, int32_t>{{2, 0}, {4, 1}, {0, 2}, {1, 3}, {3, 4}}));
}

TEST(FoldPlanner, PeakOverlapIsTheFirstMomentMostLayersSound) {
    struct Case {
        std::vector<std::pair<float, float>> spans;
        float peak;
    };
    // Spans are (start, duration). In the second case two layers sound from 0.5 to 1.0, so the
    // answer is 0.5. With no overlap the earliest start wins whatever the list order, and a start
    // that is not a number is ignored.
    const Case cases[] = {
        {{}, 0.0f},
        {{{0, 1}, {0.5f, 1}, {2, 1}}, 0.5f},
        {{{0, 1}, {1, 1}}, 1.0f},  // a start counts before an end at the same time
        {{{3, 1}, {0, 1}}, 0.0f},
        {{{std::numeric_limits<float>::quiet_NaN(), 1}, {2, 1}}, 2.0f},
    };
    for (const Case& c : cases) {
        std::vector<ResultBlock> layers;
        std::vector<int32_t> list;
        for (const auto& [start, duration] : c.spans) {
            list.push_back(static_cast<int32_t>(layers.size()));
            layers.push_back(Layer("L", 0, start, duration));
        }
        EXPECT_EQ(FindPeakOverlapTime(layers, list), c.peak);
    }
}

TEST(FoldPlanner, OverlapFractionAndSpectralDistance) {
    ResultBlock a = Layer("A", 0, 0, 1), b = Layer("B", 0, 0.5f, 2);
    // The overlap is divided by the first argument's duration, so the order matters: the 0.5 s
    // shared is half of a's 1 s but a quarter of b's 2 s.
    EXPECT_FLOAT_EQ(BlockOverlapFraction(a, b), 0.5f);
    EXPECT_FLOAT_EQ(BlockOverlapFraction(b, a), 0.25f);
    ResultBlock tiny = Layer("T", 0, 0.5f, 0.004f);
    EXPECT_NEAR(BlockOverlapFraction(tiny, a), 0.4f, 1e-5);  // a duration counts as at least 10 ms
    ResultBlock later = Layer("C", 0, 1, 1);
    EXPECT_EQ(BlockOverlapFraction(a, later), 0.0f);
    EXPECT_EQ(BlockSpectralDistance(a, b), 0.0f);
    // Profiles are scaled before they are compared; the raw values would be the square root of 8
    // apart.
    b.bandEnergy = {0, 0, 0, 0, 2};
    a.bandEnergy = {2, 0, 0, 0, 0};
    EXPECT_FLOAT_EQ(BlockSpectralDistance(a, b), std::sqrt(2.0f));
}

// Two short layers of different events, 0.3 apart in profile, qualify for the spectral pass.
TEST(FoldPlanner, SpectralMergeTakesProfilesUpToThreeTenthsApart) {
    TrackLayout layout;
    Declare(layout, 0, {{1, 1}});
    std::vector<ResultBlock> layers = {Layer("A", 0, 0, 0.5f), Layer("B", 1, 0.1f, 0.5f)};
    layers[0].bandEnergy = {0, 0.5f, 0.5f, 0, 0};
    layers[1].bandEnergy = {0, 0.5f + 0.15f, 0.5f - 0.15f, 0, 0};
    ASSERT_LE(BlockSpectralDistance(layers[0], layers[1]), 0.3f);
    DeliveryPlan plan = Fit(layers, std::vector<SyncEvent>(2), layout);
    ASSERT_EQ(plan.folds.size(), 1u);
    EXPECT_EQ(plan.folds[0].reason, "spectral merge");
    layers[1].bandEnergy = {0, 0.9f, 0.1f, 0, 0};  // too far apart: the pass that joins different events
    plan = Fit(layers, std::vector<SyncEvent>(2), layout);
    ASSERT_EQ(plan.folds.size(), 1u);
    EXPECT_EQ(plan.folds[0].reason, "cross-event merge");
}

TEST(FoldPlanner, ATargetedPartnerIsFoldedFirst) {
    TrackLayout layout;
    Declare(layout, 0, {{2, 1}});
    std::vector<ResultBlock> layers = {Layer("A", 0, 0, 2), Layer("B", 1, 0, 2), Layer("C", 2, 0, 2)};
    // In each of the two bands B and C differ by 0.05, A and B by 0.1, A and C by 0.15. Folding A
    // with C, the worst match, therefore shows that the target overrides the distance.
    layers[0].bandEnergy = {0, 1, 0, 0, 0};
    layers[1].bandEnergy = {0, 0.9f, 0.1f, 0, 0};
    layers[2].bandEnergy = {0, 0.85f, 0.15f, 0, 0};
    DeliveryPlan plan = Fit(layers, std::vector<SyncEvent>(3), layout);
    ASSERT_EQ(plan.folds.size(), 1u);
    EXPECT_EQ(plan.folds[0].members, (std::vector<int32_t>{1, 2}));  // the closest pair
    layers[2].foldTarget = layers[0].uid;
    plan = Fit(layers, std::vector<SyncEvent>(3), layout);
    ASSERT_EQ(plan.folds.size(), 1u);
    EXPECT_EQ(plan.folds[0].members, (std::vector<int32_t>{0, 2}));
}

}  // namespace

namespace {

// The first fold's members and reason for layers on a bus with `tracks` stereo tracks.
DeliveryFold FirstFold(const std::vector<ResultBlock>& layers, const std::vector<SyncEvent>& events, int tracks) {
    TrackLayout layout;
    Declare(layout, 0, {{tracks, 1}});
    const DeliveryPlan plan = Fit(layers, events, layout);
    // With no fold an empty one is returned, so a comparison fails instead of reading past the
    // list.
    return plan.folds.empty() ? DeliveryFold{} : plan.folds[0];
}

TEST(FoldPlanner, PassesKeepHeroAndLowBandLayersApartAsLongAsTheyCan) {
    std::vector<SyncEvent> events(3);
    events[0].hero = true;
    // A hero event's quieter long layer overlaps a long layer of another event;
    // the hero's loudest layer is protected.
    std::vector<ResultBlock> layers = {Layer("Loud", 0, 0, 2), Layer("Quiet", 0, 0, 2), Layer("Other", 1, 0, 2)};
    layers[0].layerGain = 2.0f;
    EXPECT_EQ(FirstFold(layers, events, 2).reason, "last resort: hero with non-hero");
    EXPECT_EQ(FirstFold(layers, events, 2).members, (std::vector<int32_t>{1, 2}));

    // A low-band layer folds with another only when separability is given up.
    std::vector<ResultBlock> low = {Layer("Sub", 1, 0, 2), Layer("Air", 2, 0, 2)};
    low[0].bandEnergy = {0.9f, 0.1f, 0, 0, 0};
    EXPECT_EQ(FirstFold(low, events, 1).reason, "last resort: separability given up to fit");
}

TEST(FoldPlanner, PreferredAndTargetedLayersFoldFirstFromEitherSide) {
    const std::vector<SyncEvent> events(3);
    std::vector<ResultBlock> layers = {Layer("A", 0, 0, 2), Layer("B", 1, 0, 2), Layer("C", 2, 0, 2)};
    layers[0].bandEnergy = {0, 1, 0, 0, 0};
    layers[1].bandEnergy = {0, 0.9f, 0.1f, 0, 0};
    layers[2].bandEnergy = {0, 0.85f, 0.15f, 0, 0};
    EXPECT_EQ(FirstFold(layers, events, 2).members, (std::vector<int32_t>{1, 2}));
    layers[0].foldTarget = layers[2].uid;
    EXPECT_EQ(FirstFold(layers, events, 2).members, (std::vector<int32_t>{0, 2}));
    // Cleared so that the preference acts alone; A then folds with B, the closer of its two
    // partners.
    layers[0].foldTarget = -1;
    layers[0].foldPin = 2;  // folding A is preferred
    EXPECT_EQ(FirstFold(layers, events, 2).members, (std::vector<int32_t>{0, 1}));
}

TEST(FoldPlanner, OnlyTheLayersSoundingAtThePeakAreCandidates) {
    const std::vector<SyncEvent> events(4);
    // Two pairs, each two deep; the earlier pair is the peak although the later one mixes better.
    std::vector<ResultBlock> layers = {Layer("A", 0, 0, 1), Layer("B", 1, 0.5f, 1), Layer("C", 2, 5, 1),
                                       Layer("D", 3, 5.5f, 1)};
    // C and D keep the shared profile and match exactly, while A and B differ, so a choice over
    // the whole timeline would pick the later pair. Both peaks are two deep, at 0.5 and 5.5, and
    // the first one counts.
    layers[0].bandEnergy = {0, 1, 0, 0, 0};
    layers[1].bandEnergy = {0, 0.8f, 0.2f, 0, 0};
    EXPECT_EQ(FirstFold(layers, events, 1).members, (std::vector<int32_t>{0, 1}));
}

}  // namespace
