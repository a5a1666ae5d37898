// The bus colour mapping and the order fix-up of a removed bus.
#include <gtest/gtest.h>

#include "core/TrackLayout.h"

TEST(TrackLayoutBus, GroupColorIndexMapsEveryValueIntoThePalette) {
    struct Case {
        int32_t in, out;
    } cases[] = {{7, 107}, {8, 110}, {-1, 115}, {100, 100}, {115, 115}, {0, 102}, {1, 105}, {2, 103},
                 {3, 101}, {4, 106}, {5, 100}, {6, 104}, {9, 113}, {15, 115}, {16, 102}, {99, 101},
                 {116, 106}, {-16, 102}, {-9, 107}};
    for (const Case& c : cases) EXPECT_EQ(GroupColorIndex(c.in), c.out) << c.in;
}

TEST(TrackLayoutBus, RemoveFromBusOrderClosesTheGapAndRenumbers) {
    TrackLayout layout;
    layout.busCount = 4;
    const int32_t order[4] = {3, 1, 0, 2};
    for (int i = 0; i < 4; ++i) layout.busOrder[i] = order[i];
    layout.RemoveFromBusOrder(1);
    EXPECT_EQ(layout.busCount, 3);
    EXPECT_EQ(layout.busOrder[0], 2);
    EXPECT_EQ(layout.busOrder[1], 0);
    EXPECT_EQ(layout.busOrder[2], 1);
    // The unused tail keeps standing for its own positions, lowered with the rest.
    EXPECT_EQ(layout.busOrder[15], 14);
}
