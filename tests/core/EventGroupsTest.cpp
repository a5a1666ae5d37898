#include "core/EventGroups.h"

#include <gtest/gtest.h>

TEST(EventGroups, OverrideFallsBackToHomeBus) {
    TrackLayout layout;  // busses 0, 1, 2 with ids 0, 1, 2
    SyncEvent e;
    e.shape = ShapeFill;
    e.groupOverride = 1;
    EXPECT_EQ(ResolveEventGroup(layout, e), 1);
    e.groupOverride = 9;  // no longer exists
    EXPECT_EQ(ResolveEventGroup(layout, e), BusIndexForShape(layout, ShapeFill));
    e.groupOverride = -1;
    EXPECT_EQ(ResolveEventGroup(layout, e), 2);
}

TEST(EventGroups, LinkedGroupFollowsDisplayOrder) {
    TrackLayout layout;
    layout.busOrder[0] = 2;
    layout.busOrder[1] = 0;
    layout.busOrder[2] = 7;  // out of range: stands for its own position
    EXPECT_EQ(ResolveLinkedGroup(layout, 0), 2);
    EXPECT_EQ(ResolveLinkedGroup(layout, 1), 0);
    EXPECT_EQ(ResolveLinkedGroup(layout, 2), 2);
    EXPECT_EQ(ResolveLinkedGroup(layout, 3), 0);
    EXPECT_EQ(ResolveLinkedGroup(layout, -1), 0);
}

TEST(EventGroups, TrackCountsAndOrder) {
    TrackLayout layout;
    std::vector<ResultBlock> layers(3);
    layers[0].group = 0;
    layers[0].groupTrack = 2;
    layers[1].group = 2;
    layers[1].groupTrack = 0;
    layers[2].group = 5;  // not a bus
    CountGroupTracks(layout, layers);
    EXPECT_EQ(layout.groups[0].lanes, 3);
    EXPECT_EQ(layout.groups[1].lanes, 0);
    EXPECT_EQ(layout.groups[2].lanes, 1);

    layout.groups[0].slotCount = 1;
    layout.groups[0].slots[0].n = 4;  // declares more than it uses
    EXPECT_EQ(GroupOrderIndex(layout, 0), 0);
    EXPECT_EQ(GroupOrderIndex(layout, 1), 4);
    EXPECT_EQ(GroupOrderIndex(layout, 2), 4);  // bus 1 has no layers: adds nothing
}

TEST(EventGroups, BusWidthsOffsetsAndTotalFollowTheBusOrder) {
    TrackLayout layout;
    layout.groups[0].slotCount = 1;
    layout.groups[0].slots[0].n = 2;  // declares 2, uses 3
    layout.groups[0].lanes = 3;
    layout.groups[1].lanes = 1;       // free
    layout.groups[2].lanes = 0;       // no layers
    layout.groups[2].slotCount = 1;   // declaring does not widen a bus without layers
    layout.busOrder[0] = 0;
    layout.busOrder[1] = 2;
    layout.busOrder[2] = 1;
    EXPECT_EQ(BusWidth(layout, 0), 3);
    EXPECT_EQ(BusWidth(layout, 1), 1);
    EXPECT_EQ(BusWidth(layout, 2), 0);
    EXPECT_EQ(BusWidth(layout, kMaxBusses), 0);
    EXPECT_EQ(BusWidth(layout, -1), 0);
    EXPECT_EQ(GroupOrderIndex(layout, 0), 0);
    EXPECT_EQ(GroupOrderIndex(layout, 2), 3);
    EXPECT_EQ(GroupOrderIndex(layout, 1), 3);
    EXPECT_EQ(TotalDeliveryTracks(layout), 4);
    layout.groups[0].slots[0].n = 5;  // now it declares more than it uses
    EXPECT_EQ(TotalDeliveryTracks(layout), 6);
    layout.busCount = 0;
    EXPECT_EQ(TotalDeliveryTracks(layout), 0);
}
