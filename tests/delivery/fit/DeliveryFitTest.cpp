/*
 * Runs whole delivery fits through the Fit helper and checks the plan that comes back: the pool
 * and track a layer gets, what is left out, and which overlapping layers fold into comps. The
 * tests declare slots on bus 0, build layers, call CountGroupTracks on both and then fit. In the
 * plan the layers' own blocks keep their order and indices and the comps follow them, so
 * plan.blocks[i] answers for layers[i].
 */
#include "delivery/fit/DeliveryPlan.h"

#include <gtest/gtest.h>

#include "core/EventGroups.h"
#include "tests/delivery/fit/FitTestSupport.h"

using namespace fittest;

namespace {

// One layer of format layerFmt on bus 0, whose slots are (count, format) pairs; the last three
// fields are what its block must show after the fit. A srcFmt of -1 means the layer ships in its
// own format, any other value is the format it was converted from.
struct FitCase {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> slots;
    int32_t layerFmt;
    int32_t track;
    int32_t fmt;
    int32_t srcFmt;
};

TEST(DeliveryFit, EachLayerGoesToThePoolWhoseChannelsSuitItBest) {
    // Tracks are numbered through the slots in declared order, so two mono tracks take 0 and 1 and
    // the stereo one after them is 2. Formats run 0 mono, 1 stereo, 2 5.1 and 3 7.1: a 5.1 layer
    // offered mono and stereo goes to stereo, track 1, and keeps 2 as its srcFmt.
    const FitCase cases[] = {
        {"stereo on 2 mono + 1 stereo", {{2, 0}, {1, 1}}, 1, 2, 1, -1},
        {"5.1 on mono + stereo ships stereo", {{1, 0}, {1, 1}}, 2, 1, 1, 2},
        {"mono on stereo + mono", {{1, 1}, {1, 0}}, 0, 1, 0, -1},
        {"7.1 on 5.1 + stereo", {{1, 2}, {1, 1}}, 3, 0, 2, 3},
        {"negative slot format counts as mono", {{1, 1}, {1, -4}}, 0, 1, 0, -1},
        {"a slot of no tracks makes no pool", {{1, 1}, {0, 0}}, 0, 0, 1, 0},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.what);
        TrackLayout layout;
        Declare(layout, 0, c.slots);
        std::vector<ResultBlock> layers = {Layer("A", 0, 0, 1, 0, c.layerFmt)};
        CountGroupTracks(layout, layers);
        const DeliveryPlan plan = Fit(layers, std::vector<SyncEvent>(1), layout);
        ASSERT_TRUE(plan.conformed);
        EXPECT_EQ(plan.blocks[0].groupTrack, c.track);
        EXPECT_EQ(plan.blocks[0].track, c.track);
        EXPECT_EQ(plan.blocks[0].fmt, c.fmt);
        EXPECT_EQ(plan.blocks[0].srcFmt, c.srcFmt);
        EXPECT_EQ(plan.deferred, 0);
        // Delivered tracks are the declared ones, used or not: the first case places a single
        // layer and still counts 2 + 1 = 3.
        int declared = 0;
        for (const auto& slot : c.slots) declared += slot.first;
        EXPECT_EQ(plan.deliveredTracks, declared);
    }
}

// The layers overlap on three session tracks while the bus declares one, so fitting them would
// take folds or deferrals; with keep set, the plan must pass tracks and uids through unchanged
// instead.
TEST(DeliveryFit, KeepingSourceChannelsChangesNothing) {
    TrackLayout layout;
    Declare(layout, 0, {{1, 1}});
    std::vector<ResultBlock> layers = {Layer("A", 0, 0, 2), Layer("B", 0, 0.5f, 2), Layer("C", 1, 1, 2)};
    layers[1].groupTrack = 1;
    layers[2].groupTrack = 2;
    for (ResultBlock& l : layers) l.track = l.groupTrack;
    CountGroupTracks(layout, layers);
    const DeliveryPlan plan = Fit(layers, std::vector<SyncEvent>(2), layout, true);
    EXPECT_FALSE(plan.conformed);
    EXPECT_TRUE(plan.folds.empty());
    EXPECT_EQ(plan.deferred, 0);
    EXPECT_EQ(plan.sourceTracks, 3);
    EXPECT_EQ(plan.deliveredTracks, 3);
    ASSERT_EQ(plan.blocks.size(), 3u);
    EXPECT_EQ(plan.blockCount, 3);
    for (size_t i = 0; i < layers.size(); ++i) {
        EXPECT_EQ(plan.blocks[i].track, layers[i].track);
        EXPECT_EQ(plan.blocks[i].foldState, FoldNone);
        EXPECT_EQ(plan.blocks[i].uid, layers[i].uid);
    }
    EXPECT_EQ(plan.busNames, (std::vector<std::string>{"FX A", "FX B", "FX C"}));
}

// A start or duration that is not finite becomes 0, as does a negative duration, and the block is
// muted in the plan. Muted blocks take no part in the packing, so they cannot use up a track or
// force a fold.
TEST(DeliveryFit, BrokenTimesAndMutedEventsAreLeftOutOfTheDelivery) {
    TrackLayout layout;
    Declare(layout, 0, {{1, 1}});
    std::vector<SyncEvent> events(3);
    events[2].muted = true;
    std::vector<ResultBlock> layers = {Layer("Nan", 0, std::numeric_limits<float>::quiet_NaN(), 1),
                                       Layer("Negative", 0, 3, -1), Layer("Muted event", 2, 0, 5),
                                       Layer("Kept", 1, 0, 5), Layer("Endless", 0, 1, 1)};
    layers[0].track = 7;
    layers[4].duration = std::numeric_limits<float>::infinity();
    CountGroupTracks(layout, layers);
    const DeliveryPlan plan = Fit(layers, events, layout);
    EXPECT_EQ(plan.blocks[0].startTime, 0.0f);
    EXPECT_EQ(plan.blocks[0].duration, 1.0f);
    EXPECT_TRUE(plan.blocks[0].muted);
    EXPECT_EQ(plan.blocks[4].startTime, 1.0f);
    EXPECT_EQ(plan.blocks[4].duration, 0.0f);
    EXPECT_TRUE(plan.blocks[4].muted);
    EXPECT_EQ(plan.blocks[0].track, 7);  // never assigned: keeps the session's track
    EXPECT_EQ(plan.blocks[1].duration, 0.0f);
    EXPECT_TRUE(plan.blocks[1].muted);
    EXPECT_TRUE(plan.blocks[2].muted);
    EXPECT_EQ(plan.blocks[2].foldState, FoldNone);
    // The one track is free for the layer that sounds; nothing folds or is deferred.
    EXPECT_EQ(plan.blocks[3].foldState, FoldNone);
    EXPECT_EQ(plan.blocks[3].track, 0);
    EXPECT_TRUE(plan.folds.empty());
    EXPECT_EQ(plan.deferred, 0);
    EXPECT_FALSE(layers[0].muted);  // the project's layers are only read
}

// Three pinned stereo layers overlap on a bus with one stereo and one mono track. P0 takes the
// stereo track, P1 moves on to the mono pool and becomes mono, and P2 finds no room in either.
TEST(DeliveryFit, WhatTheLastPoolOfABusCannotPlaceIsDeferred) {
    TrackLayout layout;
    Declare(layout, 0, {{1, 1}, {1, 0}});  // the stereo pool, then the mono pool
    std::vector<ResultBlock> layers = {Layer("P0", 0, 0, 1), Layer("P1", 0, 0.1f, 1), Layer("P2", 0, 0.2f, 1),
                                       Layer("Free", 0, 0, 1, 1)};
    for (int i = 0; i < 3; ++i) layers[i].foldPin = 1;
    layers[3].groupTrack = 0;
    layers[3].track = 9;
    CountGroupTracks(layout, layers);
    const DeliveryPlan plan = Fit(layers, std::vector<SyncEvent>(1), layout);
    EXPECT_TRUE(plan.folds.empty());  // pinned layers never fold
    EXPECT_EQ(plan.blocks[0].groupTrack, 0);
    EXPECT_EQ(plan.blocks[0].fmt, 1);
    // Carried to the bus's next pool and converted to its format.
    EXPECT_EQ(plan.blocks[1].groupTrack, 1);
    EXPECT_EQ(plan.blocks[1].track, 1);
    EXPECT_EQ(plan.blocks[1].fmt, 0);
    EXPECT_EQ(plan.blocks[1].srcFmt, 1);
    EXPECT_EQ(plan.blocks[2].foldState, FoldLeftOut);
    EXPECT_EQ(plan.blocks[2].track, -1);
    EXPECT_EQ(plan.blocks[2].groupTrack, 0);
    EXPECT_EQ(plan.deferred, 1);
    // A bus that declares nothing ships as the session has it, after the declaring bus.
    EXPECT_EQ(plan.blocks[3].track, 9);
    EXPECT_EQ(plan.layout.groups[0].lanes, 2);
    // Two declared tracks of bus 0 plus the one session track that Free occupies on bus 1.
    EXPECT_EQ(plan.deliveredTracks, 3);
    EXPECT_NE(plan.report.find("*** WARNING: 1 layer could not be placed"), std::string::npos);
}

// Four overlapping layers of one event on a bus with one track: the first two
// fold, then the last two, then the two comps.
struct DoorSlam : ::testing::Test {
    DoorSlam() {
        Declare(layout, 0, {{1, 1}});
        layers = {Layer("Door Slam", 0, 1.0f, 1), Layer("Door Creak", 0, 1.1f, 1), Layer("Latch", 0, 1.2f, 1),
                  Layer("Handle", 0, 1.3f, 1)};
        // The offset lengthens the sounding time beyond the duration: 1.3 + 1.0 + 0.5 = 2.8. The
        // comp's expected duration of 1.8 is measured from 1.0 to this end.
        layers[3].deconOffset = 0.5f;  // sounds until 2.8 s
        CountGroupTracks(layout, layers);
    }
    TrackLayout layout;
    std::vector<ResultBlock> layers;
    std::vector<SyncEvent> events = std::vector<SyncEvent>(1);
};

TEST_F(DoorSlam, FoldsIntoOneCompNamedAfterItsFirstMember) {
    const DeliveryPlan plan = Fit(layers, events, layout);
    // Four layers and two comps: 0 and 1 fold into block 4, 2 and 3 into block 5, and then block 5
    // merges into block 4, which takes over its members.
    ASSERT_EQ(plan.blocks.size(), 6u);
    ASSERT_EQ(plan.folds.size(), 2u);
    const DeliveryFold& fold = plan.folds[0];
    EXPECT_EQ(fold.members, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(fold.comp, 4);
    EXPECT_EQ(fold.reason, "spectral merge");
    // The fold that was merged away stays in the list with its members emptied, so code that walks
    // the folds must expect one without members.
    EXPECT_TRUE(plan.folds[1].members.empty());
    EXPECT_EQ(plan.folds[1].comp, 5);
    const ResultBlock& comp = plan.blocks[4];
    EXPECT_EQ(comp.name, "Door Slam +3");
    EXPECT_EQ(comp.foldState, FoldComp);
    EXPECT_FLOAT_EQ(comp.startTime, 1.0f);
    EXPECT_FLOAT_EQ(comp.duration, 1.8f);
    EXPECT_NE(comp.uid, layers[0].uid);
    EXPECT_EQ(comp.track, 0);
    EXPECT_EQ(plan.blocks[5].foldState, FoldMember);  // the comp merged into the first
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(plan.blocks[i].foldState, FoldMember);
        // Members point straight at the surviving comp by block index; 2 and 3 must not be left
        // pointing at 5.
        EXPECT_EQ(plan.blocks[i].foldComp, 4);
        EXPECT_EQ(plan.blocks[i].track, 0);
    }
    EXPECT_EQ(plan.deferred, 0);
    // Both folds are counted; the emptied one is not listed.
    EXPECT_NE(plan.report.find("delivery 1 tracks, 2 folds\n"), std::string::npos);
    EXPECT_EQ(plan.report.find("+1"), std::string::npos);
}

TEST_F(DoorSlam, ACompWithoutAudioShipsItsMembersUnfolded) {
    testing::internal::CaptureStdout();
    const DeliveryPlan plan = Fit(layers, events, layout, false, true);
    // The quiet mixer holds no voice of any member.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Delivery] fold member 0 had no cached audio - shipping it unfolded\n"
              "[Delivery] fold member 1 had no cached audio - shipping it unfolded\n"
              "[Delivery] fold member 2 had no cached audio - shipping it unfolded\n"
              "[Delivery] fold member 3 had no cached audio - shipping it unfolded\n"
              "[Delivery] fold comp 4 had no audio - 4 member(s) reverted to unfolded\n");
    EXPECT_TRUE(plan.comps.empty());
    EXPECT_EQ(plan.blocks[4].foldState, FoldLeftOut);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(plan.blocks[i].foldState, FoldNone);
        EXPECT_EQ(plan.blocks[i].foldComp, -1);
    }
    // The reverted layers overlap on one track again, yet they are not counted as deferred, and
    // the fold list and report still describe the fold as planned.
    EXPECT_EQ(plan.deferred, 0);
    EXPECT_EQ(plan.folds.size(), 2u);
    EXPECT_NE(plan.report.find("  Door Slam +3  (spectral merge, 4 layers)\n"), std::string::npos);
}

TEST(DeliveryFit, AHeroTransientFoldsOnlyAsALastResort) {
    TrackLayout layout;
    Declare(layout, 0, {{1, 1}});
    std::vector<SyncEvent> events(2);
    events[0].hero = true;
    // Hit is short and Tail is the louder layer, both of the hero event, so two of the three
    // layers are protected and any pair includes at least one of them. With a single track,
    // folding a protected layer cannot be avoided.
    std::vector<ResultBlock> layers = {Layer("Hit", 0, 1, 0.3f), Layer("Bed", 1, 0.5f, 3), Layer("Tail", 0, 1, 2)};
    layers[2].layerGain = 2.0f;  // the hero event's loudest layer: protected as well
    CountGroupTracks(layout, layers);
    const DeliveryPlan plan = Fit(layers, events, layout);
    ASSERT_FALSE(plan.folds.empty());
    EXPECT_EQ(plan.folds[0].reason, "last resort: separability given up to fit");

    // Without the hero flag the same layers fold in an earlier pass.
    events[0].hero = false;
    const DeliveryPlan plain = Fit(layers, events, layout);
    ASSERT_FALSE(plain.folds.empty());
    EXPECT_NE(plain.folds[0].reason, "last resort: separability given up to fit");
}

}  // namespace
