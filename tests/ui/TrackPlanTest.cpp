// The delivery plan as the track area reads it: flags, track segments,
// merged levels, how a layer shows while the view moves, and fold corners.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/timeline/TrackPlan.h"

namespace {

// Every entry is in group 2, with its group track equal to its track, so a test that reads a
// layer's group or row back from the plan knows what to expect. A track of -1 stands for a layer
// that got no place.
ResultBlock Entry(float start, float duration, int track, uint8_t fold = FoldNone, float fadeIn = 0.0f,
                  float fadeOut = 0.0f) {
    ResultBlock b;
    b.startTime = start;
    b.duration = duration;
    b.track = track;
    b.groupTrack = track;
    b.group = 2;
    b.foldState = fold;
    b.fadeIn = fadeIn;
    b.fadeOut = fadeOut;
    return b;
}

DeliveryPlan Plan(std::vector<ResultBlock> entries) {
    DeliveryPlan plan;
    plan.blocks = std::move(entries);
    // The count is taken from the entries passed in. An entry pushed onto blocks afterwards lies
    // at or beyond blockCount and is not read as a layer, which is how the first test adds its
    // comp.
    plan.blockCount = static_cast<int32_t>(plan.blocks.size());
    plan.conformed = true;
    return plan;
}

TEST(TrackPlanTest, FlagsFollowTheFitAndOnlyTheShownPlanCounts) {
    DeliveryPlanState state;
    state.plan = Plan({Entry(0, 1, 0), Entry(0, 1, 0, FoldMember), Entry(0, 1, -1, FoldLeftOut)});
    ResultBlock comp = Entry(0, 1, 0, FoldComp);
    state.plan.blocks.push_back(comp);  // comps follow the layers
    // The state has to pass two separate switches, planValid and deliveryView. They are turned on
    // one at a time, so a reader that checked just one of them would fail here.
    EXPECT_EQ(ShownDeliveryPlan(state), nullptr);
    state.planValid = true;
    EXPECT_EQ(ShownDeliveryPlan(state), nullptr) << "the view is off";
    state.deliveryView = true;
    const DeliveryPlan* plan = ShownDeliveryPlan(state);
    ASSERT_EQ(plan, &state.plan);
    EXPECT_EQ(LayerPlanFlag(plan, 0), PlanFlagPlaced);
    EXPECT_EQ(LayerPlanFlag(plan, 1), PlanFlagFolded);
    EXPECT_EQ(LayerPlanFlag(plan, 2), PlanFlagUnfit);
    EXPECT_EQ(LayerPlanFlag(plan, 3), PlanFlagNone) << "a comp is no layer";
    EXPECT_EQ(LayerPlanFlag(plan, -1), PlanFlagNone);
    EXPECT_EQ(LayerPlanFlag(nullptr, 0), PlanFlagNone);

    TrackLayout layout;
    EXPECT_TRUE(IsGroupRowOpen(layout, plan, 5)) << "every group shows open under a plan";
    EXPECT_FALSE(IsGroupRowOpen(layout, nullptr, 5));
    layout.groups[5].rowOpen = true;
    EXPECT_TRUE(IsGroupRowOpen(layout, nullptr, 5));
    EXPECT_FALSE(IsGroupRowOpen(layout, nullptr, 16));

    // The model holds four layers and the plan only three. Layer 1 therefore takes group 2 and
    // track 0 from the plan, while layer 3 falls back to its own groupTrack. Without a plan, layer
    // 0 shows the model's 3.
    ProjectModel model;
    model.blocks.resize(4);
    model.blocks[0].groupTrack = 3;
    EXPECT_EQ(PlanLayerGroup(model, plan, 1), 2);
    EXPECT_EQ(LayerTrackInGroup(model, plan, 1), 0);
    EXPECT_EQ(LayerTrackInGroup(model, nullptr, 0), 3);
    EXPECT_EQ(LayerTrackInGroup(model, plan, 3), model.blocks[3].groupTrack) << "outside the plan: the layer's own";
}

TEST(TrackPlanTest, ASegmentSpansItsTracksLayersWithTheOuterFades) {
    // Track 1 holds the spans 4-6, 1-3 and 2-8 s, so its segment runs from the least start, 1, to
    // the greatest end, 8. The fade in comes from entry 1, which starts first, and the fade out
    // from entry 2, which ends last. The entry left out is also on track 0 and 30 s long, so
    // counting it would stretch that segment's end from 1 to 30.
    const DeliveryPlan plan = Plan({Entry(4, 2, 1, FoldMember, 0.3f, 0.4f), Entry(1, 2, 1, FoldMember, 0.1f, 0.2f),
                                    Entry(2, 6, 1, FoldNone, 0.5f, 0.6f), Entry(0, 1, 0),
                                    Entry(0, 30, 0, FoldLeftOut)});
    std::vector<TrackSegment> segments;
    BuildTrackSegments(&plan, segments);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_FLOAT_EQ(segments[1].start, 1.0f);
    EXPECT_FLOAT_EQ(segments[1].end, 8.0f);
    EXPECT_FLOAT_EQ(segments[1].fadeIn, 0.1f) << "of the earliest layer";
    EXPECT_FLOAT_EQ(segments[1].fadeOut, 0.6f) << "of the latest";
    // The lowest entry index on the track, not the earliest start: entry 1 begins sooner, yet
    // entry 0 is the one that stands for the track.
    EXPECT_EQ(segments[1].first, 0);
    EXPECT_FLOAT_EQ(segments[0].end, 1.0f) << "a layer that did not fit adds nothing";
    EXPECT_EQ(SegmentOfEntry(segments, &plan, 2), &segments[1]);
    EXPECT_EQ(SegmentOfEntry(segments, &plan, 4), nullptr);
    BuildTrackSegments(nullptr, segments);
    EXPECT_TRUE(segments.empty());
}

TEST(TrackPlanTest, TheMergedLevelSumsPowerOverTheTrackAndIsCappedAtOne) {
    const DeliveryPlan plan = Plan({Entry(0, 1, 0), Entry(1, 1, 0), Entry(0.5f, 1, 0), Entry(0, 2, 1)});
    std::vector<TrackSegment> segments;
    BuildTrackSegments(&plan, segments);
    // Four bins over a 1 s layer have their centres at 0.125, 0.375, 0.625 and 0.875 s from its
    // start. The 2 s track has 2048 bins, or 1024 to the second, so the time 0.125 s falls in bin
    // 128.
    const std::vector<float> quiet(4, 0.6f), loud(4, 0.8f);
    std::vector<std::vector<float>> overviews;
    BuildTrackOverviews(
        &plan, segments,
        [&](int layer) -> const std::vector<float>* {
            if (layer == 3) return nullptr;  // no voice
            return layer == 2 ? &loud : &quiet;
        },
        overviews);
    ASSERT_EQ(overviews.size(), 2u);
    ASSERT_EQ(overviews[0].size(), 2048u);
    EXPECT_TRUE(overviews[1].empty()) << "a track without a voice has no level";
    // Layer 0's bins at 0.125 and 0.375 s of the 2 s track alone; 0.625 s is where layer 2 joins it.
    EXPECT_NEAR(overviews[0][static_cast<size_t>(0.125 / 2 * 2048)], 0.6f, 1e-5);
    // Layer 0's third bin and the first bin of layer 2, which starts at 0.5 s, both have their
    // centre at 0.625 s. The squares 0.6 * 0.6 and 0.8 * 0.8 add up to 1.
    EXPECT_NEAR(overviews[0][static_cast<size_t>(0.625 / 2 * 2048)], 1.0f, 1e-5) << "0.36 + 0.64 under the cap";
    // Here layer 1's first bin meets layer 2's third, 0.5 + 0.625 s.
    EXPECT_FLOAT_EQ(overviews[0][static_cast<size_t>(1.125 / 2 * 2048)], 1.0f) << "capped";
    EXPECT_FLOAT_EQ(overviews[0][10], 0.0f) << "bins no voice bin falls in stay silent";
}

TEST(TrackPlanTest, TheFirstLayerDrawsTheTrackAndTheOthersFadeOnlyWhileTheViewMoves) {
    // Layer 0 starts later than layer 1 but has the lower index, so it draws the whole segment
    // from 1 to 4 s. Layer 1 fades out as the move goes on: at progress 0.25 its alpha is 1 -
    // 0.25.
    const DeliveryPlan plan = Plan({Entry(3, 1, 0, FoldMember), Entry(1, 1, 0, FoldMember), Entry(5, 1, -1, FoldLeftOut)});
    std::vector<TrackSegment> segments;
    BuildTrackSegments(&plan, segments);
    PlanClip first = PlaceLayerInPlan(plan, segments, 0, 0.25f, true);
    EXPECT_TRUE(first.draw);
    EXPECT_TRUE(first.merged);
    EXPECT_FLOAT_EQ(first.start, 1.0f);
    EXPECT_FLOAT_EQ(first.end, 4.0f);
    EXPECT_FLOAT_EQ(first.alpha, 1.0f);
    const PlanClip moving = PlaceLayerInPlan(plan, segments, 1, 0.25f, true);
    EXPECT_TRUE(moving.draw);
    EXPECT_FALSE(moving.merged);
    EXPECT_FLOAT_EQ(moving.alpha, 0.75f);
    EXPECT_FALSE(PlaceLayerInPlan(plan, segments, 1, 1.0f, false).draw);
    const PlanClip unfit = PlaceLayerInPlan(plan, segments, 2, 1.0f, false);
    EXPECT_TRUE(unfit.draw) << "drawn where it is, to be marked";
    EXPECT_FLOAT_EQ(unfit.start, 5.0f);
    EXPECT_FALSE(unfit.merged);
    // Index 3 is past the plan's three layers, so there is nothing to draw.
    EXPECT_FALSE(PlaceLayerInPlan(plan, segments, 3, 1.0f, false).draw);
}

TEST(TrackPlanTest, OutlineAlphaAndFoldCornerWidths) {
    EXPECT_EQ(PlanOutlineAlpha(1.0f), 221);
    EXPECT_EQ(PlanOutlineAlpha(0.5f), 111);
    EXPECT_EQ(PlanOutlineAlpha(0.01f), 0) << "3 or below draws nothing";
    // 0.02 of 221 is 4.42 and 5 is expected, so rounding to the nearest number would fail here.
    EXPECT_EQ(PlanOutlineAlpha(0.02f), 5);
    EXPECT_EQ(PlanOutlineAlpha(0.0f), 0);

    TrackSegment s;
    s.start = 0.0f;
    s.end = 10.0f;
    s.fadeIn = 1.0f;
    s.fadeOut = 8.0f;
    // 10 s over 100 px makes 10 px a second. The 1 s fade in gets 10 px, and the 8 s fade out
    // would get 80 but stops at half the width, 50.
    FoldFadeCorners c = FoldedFadeWidths(s, 100.0f);
    EXPECT_FLOAT_EQ(c.in, 10.0f);
    EXPECT_FLOAT_EQ(c.out, 50.0f) << "at most half the width";
    s.fadeIn = 0.001f;
    EXPECT_FLOAT_EQ(FoldedFadeWidths(s, 100.0f).in, 0.0f) << "a fade of 1 ms or less has no corner";
    EXPECT_FLOAT_EQ(FoldedFadeWidths(s, 2.9f).out, 0.0f) << "narrower than 3 px";
    EXPECT_GT(FoldedFadeWidths(s, 3.0f).out, 0.0f);
}

}  // namespace
