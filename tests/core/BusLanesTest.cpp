/*
 * Checks how layers are packed into lanes inside a bus and how those lanes become track numbers.
 * RerouteBlocksToTracks handles one bus, writes each layer's groupTrack and returns the number of
 * lanes used. RerouteStaleBusBlocks works on the whole model: it first moves layers off busses
 * that are gone, then packs the busses and numbers tracks in the order they are shown. It also
 * raises routingRevision when the layout has changed, so callers can compare revisions.
 */
#include "core/BusLanes.h"

#include <gtest/gtest.h>

namespace {
// A row of -1 means no pack row; such layers can share a lane even across events, as long as their
// times fit.
ResultBlock Layer(int32_t event, float start, float duration, int bus = 0, int16_t row = -1) {
    ResultBlock b;
    b.eventIdx = event;
    b.startTime = start;
    b.duration = duration;
    b.group = bus;
    b.packRow = row;
    return b;
}
}  // namespace

TEST(BusLanes, PackRowsShareOnlyTheirOwnLane) {
    std::vector<SyncEvent> events(1);
    std::vector<ResultBlock> layers = {Layer(0, 0, 1, 0, 0), Layer(0, 2, 1, 0, 0), Layer(0, 5, 1, 0, 1)};
    EXPECT_EQ(RerouteBlocksToTracks(events, layers, 0), 2);
    EXPECT_EQ(layers[0].groupTrack, 0);
    EXPECT_EQ(layers[1].groupTrack, 0);
    EXPECT_EQ(layers[2].groupTrack, 1);  // fits lane 0 but another row holds it
    // Packing one bus gives a lane but no track number, since that depends on the lanes of the
    // busses shown before it.
    EXPECT_EQ(layers[2].track, -1);
}

TEST(BusLanes, OneMillisecondTouchFits) {
    std::vector<SyncEvent> events(3);
    // Layer 0 ends at 1.0 and layer 1 starts at 0.9995, an overlap of 0.5 ms that is tolerated.
    // Layer 2 starts at 1.5 while layer 1 runs to 1.9995, so it needs a second lane.
    std::vector<ResultBlock> layers = {Layer(0, 0, 1), Layer(1, 0.9995f, 1), Layer(2, 1.5f, 1)};
    EXPECT_EQ(RerouteBlocksToTracks(events, layers, 0), 2);
    EXPECT_EQ(layers[0].groupTrack, 0);
    EXPECT_EQ(layers[1].groupTrack, 0);
    EXPECT_EQ(layers[2].groupTrack, 1);
}

TEST(BusLanes, HeroEventsFirstThenLargerEvents) {
    std::vector<SyncEvent> events(2);
    events[1].hero = true;
    std::vector<ResultBlock> layers;
    // The five short layers fill 0 to 9 s with gaps, and the long one spans 0 to 10 s. They can
    // never share a lane, so lane 0 shows which event was placed first.
    for (int i = 0; i < 5; ++i) layers.push_back(Layer(0, static_cast<float>(i * 2), 1));
    layers.push_back(Layer(1, 0, 10));
    EXPECT_EQ(RerouteBlocksToTracks(events, layers, 0), 2);
    EXPECT_EQ(layers[5].groupTrack, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(layers[i].groupTrack, 1);

    events[1].hero = false;  // now the five-layer event goes first
    EXPECT_EQ(RerouteBlocksToTracks(events, layers, 0), 2);
    EXPECT_EQ(layers[0].groupTrack, 0);
    EXPECT_EQ(layers[5].groupTrack, 1);
}

TEST(BusLanes, EmptyBusAndOtherBussesUntouched) {
    std::vector<SyncEvent> events(1);
    std::vector<ResultBlock> layers = {Layer(0, 0, 1, 1)};
    // 7 and 9 are marker values: packing bus 0 must leave a layer of bus 1 exactly as it was.
    layers[0].groupTrack = 7;
    layers[0].track = 9;
    EXPECT_EQ(RerouteBlocksToTracks(events, layers, 0), 0);
    EXPECT_EQ(layers[0].groupTrack, 7);
    EXPECT_EQ(layers[0].track, 9);

    EventLayerMap map{{0, {0}}, {3, {}}};
    EXPECT_EQ(EarliestLayerStart(map, layers, 0), 0.0f);
    // An event with an empty layer list and an event absent from the map give the same huge start,
    // which compares later than any ordinary time.
    EXPECT_EQ(EarliestLayerStart(map, layers, 3), 1e30f);
    EXPECT_EQ(EarliestLayerStart(map, layers, 5), 1e30f);
}

TEST(BusLanes, RerouteMovesStaleLayersAndNumbersTracks) {
    ProjectModel m;
    TrackLayout& layout = m.trackLayout;
    layout.busCount = 2;  // bus 2 (home of Fill and Bed) is gone
    layout.busOrder[0] = 1;
    layout.busOrder[1] = 0;
    m.events.resize(3);
    m.events[0].shape = ShapeSpot;   // home bus 0
    m.events[1].shape = ShapeBloom;  // home bus 1
    m.events[2].shape = ShapeFill;   // home gone: last shown bus, 0
    // Blocks 0 and 1 overlap on bus 0 and force two lanes. Blocks 3 and 4 sit on the missing bus 2
    // and have to move, and block 5 names event 9, which does not exist.
    m.blocks = {Layer(0, 0, 2, 0), Layer(0, 1, 2, 0), Layer(1, 0, 1, 1), Layer(2, 5, 1, 2), Layer(0, 8, 1, 2),
                Layer(9, 0, 1, 2)};
    // The number of moved blocks is visible only in the printed line, so the output is captured;
    // block 5 is not counted.
    testing::internal::CaptureStdout();
    RerouteStaleBusBlocks(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Layout] re-routed 2 block(s) whose bus had gone stale\n");
    EXPECT_EQ(m.blocks[3].group, 0);
    EXPECT_EQ(m.blocks[4].group, 0);   // the Spot's home bus still exists
    EXPECT_EQ(m.blocks[5].group, 2);   // no valid event: left where it was
    EXPECT_EQ(m.blocks[5].track, -1);
    // The moved blocks at 5 to 6 s and 8 to 9 s start after the overlap has ended, so they add no
    // third lane.
    EXPECT_EQ(layout.groups[0].lanes, 2);
    EXPECT_EQ(layout.groups[1].lanes, 1);
    // Bus 1 is shown first, so its single lane is track 0 and bus 0 follows.
    EXPECT_EQ(m.blocks[2].track, 0);
    // Bus 1 uses one lane, so lanes 0 and 1 of bus 0 become tracks 1 and 2.
    EXPECT_EQ(m.blocks[0].track, 1 + m.blocks[0].groupTrack);
    EXPECT_EQ(m.blocks[1].track, 1 + m.blocks[1].groupTrack);
    EXPECT_NE(m.blocks[0].groupTrack, m.blocks[1].groupTrack);
    EXPECT_EQ(m.routingRevision, 1);
}

TEST(BusLanes, RoutingRevisionFollowsMillisecondChanges) {
    ProjectModel m;
    m.events.resize(1);
    m.blocks = {Layer(0, 1.0001f, 1)};
    RerouteStaleBusBlocks(m);
    // The first call sets the baseline, and repeating it without a change must not raise the
    // revision.
    const int revision = m.routingRevision;
    RerouteStaleBusBlocks(m);
    EXPECT_EQ(m.routingRevision, revision);
    // 1.0001 s and 1.0004 s are both 1000 in whole milliseconds, while 1.0014 s is 1001 and counts
    // as a change.
    m.blocks[0].startTime = 1.0004f;
    RerouteStaleBusBlocks(m);
    EXPECT_EQ(m.routingRevision, revision);
    m.blocks[0].startTime = 1.0014f;
    RerouteStaleBusBlocks(m);
    EXPECT_EQ(m.routingRevision, revision + 1);
}

TEST(BusLanes, WithoutBussesEveryLayerHasNoTrack) {
    ProjectModel m;
    m.trackLayout.busCount = 0;
    m.events.resize(1);
    // The blocks cover a layer on bus 0, one on bus 1 and one without an event; with no busses
    // none of them can get a track.
    m.blocks = {Layer(0, 0, 1), Layer(0, 0.5f, 1, 1), Layer(-1, 2, 1, 0)};
    RerouteStaleBusBlocks(m);
    for (const ResultBlock& layer : m.blocks) EXPECT_EQ(layer.track, -1);
    EXPECT_EQ(m.blocks[0].group, 0);  // BusIndexForShape gives 0 without busses
}
