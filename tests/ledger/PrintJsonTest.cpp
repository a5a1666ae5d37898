/*
 * Checks which layers ClipsOfEvents copies for a list of event indices, and how it renumbers each
 * copy's event to that event's place in the list.
 */
#include "ledger/PrintJson.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PrintJson, ClipsOfEventsKeepsTheChosenEventsLayersInTheirNewPlaces) {
    std::vector<ResultBlock> layers(6);
    const int32_t eventOf[] = {2, 5, 3, 5, 2, -1};
    for (size_t i = 0; i < layers.size(); ++i) layers[i].eventIdx = eventOf[i];
    struct Case {
        std::vector<int32_t> indices;
        std::vector<size_t> kept;         // positions in layers, in order
        std::vector<int32_t> eventIdx;    // of each copy
    };
    // For {5, 2}, event 5 becomes 0 and event 2 becomes 1, while the copies keep the order of
    // layers. An empty list takes every layer unchanged, even the one at -1.
    const Case cases[] = {
        {{5, 2}, {0, 1, 3, 4}, {1, 0, 0, 1}},
        {{2, 5, 2}, {0, 1, 3, 4}, {2, 1, 1, 2}},  // a repeated event takes its last place
        {{}, {0, 1, 2, 3, 4, 5}, {2, 5, 3, 5, 2, -1}},
        {{4}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<ResultBlock> chosen = ClipsOfEvents(layers, c.indices);
        ASSERT_EQ(chosen.size(), c.kept.size()) << c.indices.size();
        for (size_t i = 0; i < chosen.size(); ++i) {
            EXPECT_EQ(chosen[i].uid, layers[c.kept[i]].uid) << i;
            EXPECT_EQ(chosen[i].eventIdx, c.eventIdx[i]) << i;
        }
    }
}

}  // namespace
