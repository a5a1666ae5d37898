/*
 * Pins the lookup by list position: a position inside the list gives its entry, any other gives
 * -1.
 */
#include "protools/DeliveryTrackLookup.h"

#include <gtest/gtest.h>

TEST(DeliveryTrackLookup, OutsideTheListGivesNoTrack) {
    const std::vector<int32_t> tracks = {4, 0, 7};
    EXPECT_EQ(TrackIndexAt(tracks, 0), 4);
    EXPECT_EQ(TrackIndexAt(tracks, 2), 7);
    EXPECT_EQ(TrackIndexAt(tracks, -1), -1);
    EXPECT_EQ(TrackIndexAt(tracks, 3), -1);
    EXPECT_EQ(TrackIndexAt({}, 0), -1);
}
