// The track area in the delivery view, through DrawUI headless frames with a
// plan the test fills: the layers of one delivery track become one merged
// clip while the others fade out, layers that did not fit are marked, and
// a folded track shows its fade corners.
#include <gtest/gtest.h>

#include <algorithm>

#include "TimelineFixture.h"
#include "core/BusLanes.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "ui/timeline/TrackArea.h"
#include "ui/timeline/TrackPlan.h"
#include "tests/common/TestProject.h"

namespace {

// Draws the track area from a delivery plan that the test writes by hand. FourLayers fills the
// model and routes its layers, ShowFoldedPlan copies them into the plan state and switches the
// delivery view on, and Clips reads back what the last frame drew. FourLayers has to come first,
// because the plan takes its layout, blocks and group from the model. The move into the delivery
// view runs over several frames, so the number of Frame calls decides which moment of it is seen.
class TrackAreaPlanTest : public TimelineFixture {
protected:
    void TearDown() override {
        GetDeliveryPlanState() = DeliveryPlanState{};
        // Undoes the track that ShowFoldedPlan declared. The frame after the cleanup then draws
        // once without plan or layers before the base fixture goes.
        for (BusGroup& g : TestProject().model.trackLayout.groups) g.slotCount = 0;
        TestProject().model.blocks.clear();
        Frame();
        TimelineFixture::TearDown();
    }
    // Four Spot events at 1, 4, 7 and 12 s, each with one layer.
    static void FourLayers() {
        ProjectModel& model = TestProject().model;
        model.events = {Event(1.0f, 2.0f), Event(4.0f, 2.0f), Event(7.0f, 2.0f), Event(12.0f, 2.0f)};
        model.blocks.clear();
        for (size_t i = 0; i < model.events.size(); ++i) {
            ResultBlock b;
            b.eventIdx = static_cast<int32_t>(i);
            b.startTime = model.events[i].time;
            b.duration = model.events[i].duration;
            // The fades give a folded track something to show as corners.
            b.fadeIn = 0.5f;
            b.fadeOut = 0.5f;
            model.blocks.push_back(b);
        }
        // Gives the layers their groups, which ShowFoldedPlan later reads from the first block.
        RerouteStaleBusBlocks(model);
        for (BusGroup& group : TestProject().model.trackLayout.groups) group.rowOpen = true;
        Frame();
    }
    // The first three layers folded onto delivery track 0 of their group, the
    // fourth left out.
    static void ShowFoldedPlan(uint8_t firstThree = FoldMember) {
        ProjectModel& model = TestProject().model;
        // The group declares a track, so the frames' plan upkeep keeps the staged plan.
        model.trackLayout.groups[model.blocks[0].group].slotCount = 1;
        DeliveryPlanState& state = GetDeliveryPlanState();
        state.plan = DeliveryPlan{};
        state.plan.layout = model.trackLayout;
        // A copy, so the fold states and tracks set below change the plan and leave the model's
        // own blocks as they were.
        state.plan.blocks = model.blocks;
        state.plan.blockCount = static_cast<int32_t>(model.blocks.size());
        state.plan.conformed = true;
        for (int i = 0; i < 3; ++i) {
            ResultBlock& b = state.plan.blocks[static_cast<size_t>(i)];
            b.foldState = firstThree;
            b.track = 0;
            b.groupTrack = 0;
            // All three take the first layer's group, since only layers of the same group and
            // track can merge into one clip.
            b.group = model.blocks[0].group;
        }
        state.plan.blocks[3].foldState = FoldLeftOut;
        // No track of its own, which goes with being left out.
        state.plan.blocks[3].track = -1;
        state.plan.blocks[3].groupTrack = 0;
        // Computed after slotCount was set, so that it describes the layout the coming frames will
        // see.
        state.deliveryLayoutHash = DeliveryLayoutKey(model);
        state.planValid = true;
        state.deliveryView = true;
    }
    // Returns copies, so a result can still be compared after later frames have replaced the frame
    // record.
    static std::vector<DrawnLayerClip> Clips(int planFlag) {
        std::vector<DrawnLayerClip> out;
        for (const DrawnLayerClip& c : LastTrackAreaFrame().clips)
            if (c.planFlag == planFlag) out.push_back(c);
        return out;
    }
};

TEST_F(TrackAreaPlanTest, ThreeFoldedLayersDrawOneClipWhileTheOtherTwoFadeOut) {
    FourLayers();
    ASSERT_EQ(LastTrackAreaFrame().clips.size(), 4u) << "without a plan every layer is its own clip";
    ShowFoldedPlan();
    Frame();
    std::vector<DrawnLayerClip> folded = Clips(PlanFlagFolded);
    ASSERT_EQ(folded.size(), 3u) << "while the view moves, the two others still show";
    EXPECT_TRUE(folded[0].merged);
    EXPECT_NEAR(folded[0].left, std::floor(X(1.0f)), 1.0f);
    // The third layer starts at 7 s and lasts 2 s, so the merged clip reaches from 1 to 9 s across
    // the gaps. Its edges are snapped outwards to whole pixels, hence floor and ceil.
    EXPECT_NEAR(folded[0].right, std::ceil(X(9.0f)), 1.0f) << "the merged clip spans the whole track";
    // Kept from the first frame of the move, when the fade has only begun, to compare with the
    // value eight frames later.
    const float early = folded[1].alpha;
    EXPECT_LT(early, 1.0f);
    EXPECT_GT(early, 0.9f);
    EXPECT_FLOAT_EQ(folded[1].alpha, folded[2].alpha);
    for (int i = 0; i < 8; ++i) Frame();
    folded = Clips(PlanFlagFolded);
    ASSERT_EQ(folded.size(), 3u);
    EXPECT_LT(folded[1].alpha, early) << "fading out as the view moves";
    EXPECT_FLOAT_EQ(folded[0].alpha, 1.0f);
    // With the frames above this makes 21, enough for the move to end and the faded clips to drop
    // out of the record.
    for (int i = 0; i < 12; ++i) Frame();
    folded = Clips(PlanFlagFolded);
    ASSERT_EQ(folded.size(), 1u) << "once the move ends the track is one clip";
    // The merged clip goes by the index of the first layer in it.
    EXPECT_EQ(folded[0].layer, 0);
    EXPECT_TRUE(folded[0].merged);
}

TEST_F(TrackAreaPlanTest, ALayerThatDidNotFitIsMarkedAndAFoldedTrackShowsItsFadeCorners) {
    FourLayers();
    EXPECT_EQ(LastTrackAreaFrame().unfitMarks, 0);
    EXPECT_EQ(LastTrackAreaFrame().foldCorners, 0);
    ShowFoldedPlan();
    // Lets the move into the delivery view finish before the marks are counted.
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_EQ(LastTrackAreaFrame().unfitMarks, 1);
    const std::vector<DrawnLayerClip> unfit = Clips(PlanFlagUnfit);
    ASSERT_EQ(unfit.size(), 1u);
    EXPECT_EQ(unfit[0].layer, 3);
    EXPECT_EQ(LastTrackAreaFrame().foldCorners, 2) << "the fade-in and the fade-out corner";

    // Placed (not folded) layers on one track merge too, without corners.
    ShowFoldedPlan(FoldNone);
    // One frame is enough here, as the view is already all the way in.
    Frame();
    EXPECT_EQ(LastTrackAreaFrame().foldCorners, 0);
    const std::vector<DrawnLayerClip> placed = Clips(PlanFlagPlaced);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_TRUE(placed[0].merged);
}

TEST_F(TrackAreaPlanTest, MutedLayersAreNotDrawnInTheDeliveryViewAndLeavingItRestoresEveryClip) {
    FourLayers();
    // The plan still lists this layer as left out, so muting alone is what keeps it from being
    // drawn and marked.
    TestProject().model.events[3].muted = true;
    ShowFoldedPlan();
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_TRUE(Clips(PlanFlagUnfit).empty()) << "a muted layer ships nowhere";
    EXPECT_EQ(LastTrackAreaFrame().unfitMarks, 0);

    GetDeliveryPlanState().deliveryView = false;
    for (int i = 0; i < 20; ++i) Frame();
    // The muted layer is back among the four: muting hides it in the delivery view only.
    EXPECT_EQ(LastTrackAreaFrame().clips.size(), 4u);
    EXPECT_TRUE(Clips(PlanFlagNone).size() == 4u);
}

}  // namespace
