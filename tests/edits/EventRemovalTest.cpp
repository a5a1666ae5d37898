/*
 * Deletes events by index and checks that their layers and voices go with them, and that the ones
 * left point at the new positions of their events. Undo must bring everything back and redo must
 * delete it again. A second test deletes inside an edit that already holds an undo step.
 */
#include "edits/EventRemoval.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/edits/EditFixture.h"

namespace {
class EventRemoval : public EditFixture {};

TEST_F(EventRemoval, DeletesEachValidEventOnceWithItsLayersAndVoicesInOneUndoStep) {
    struct Case {
        const char* what;
        std::vector<int> indices;
        // In the order the indices were given, without repeats and invalid ones: {3, 0, 3, 40, -1}
        // gives {3, 0}.
        std::vector<int32_t> removed;
        // Each event's time equals its first index, so these times tell which events are left.
        std::vector<float> left;
    } cases[] = {
        {"one", {2}, {2}, {0, 1, 3, 4}},
        {"repeated and out of range", {3, 0, 3, 40, -1}, {3, 0}, {1, 2, 4}},
        {"every one", {4, 3, 2, 1, 0}, {4, 3, 2, 1, 0}, {}},
        {"none valid", {5, -2}, {}, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({0, 1, 2, 3, 4});
        const EditResult result = DeleteEvents(ctx(), c.indices, 0.0f);
        EXPECT_EQ(result.removed, c.removed) << c.what;
        EXPECT_EQ(result.changed, !c.removed.empty()) << c.what;
        EXPECT_EQ(Times(), c.left) << c.what;
        EXPECT_EQ(LayerStarts(), c.left) << c.what << ": the layers go with their events";
        ASSERT_EQ(mixer().voices.size(), c.left.size()) << c.what;
        for (size_t i = 0; i < c.left.size(); ++i) {
            EXPECT_EQ(model().blocks[i].eventIdx, static_cast<int>(i)) << c.what;
            EXPECT_EQ(mixer().voices[i].eventIndex, static_cast<int>(i)) << c.what;
            EXPECT_FLOAT_EQ(mixer().voices[i].startTime, c.left[i]) << c.what << ": the voices are renumbered";
        }
        EXPECT_EQ(UndoDepth(), c.removed.empty() ? 0u : 1u) << c.what;
        if (c.removed.empty()) continue;
        UndoLastStep(ctx());
        EXPECT_EQ(Times(), (std::vector<float>{0, 1, 2, 3, 4})) << c.what;
        EXPECT_EQ(LayerStarts(), (std::vector<float>{0, 1, 2, 3, 4})) << c.what;
        RedoLastStep(ctx());
        EXPECT_EQ(Times(), c.left) << c.what;
    }
}

TEST_F(EventRemoval, InsideALargerEditItTakesNoUndoStepOfItsOwn) {
    AddEvents({0, 1, 2});
    // Plays the part of the larger edit: its step already holds all three events, so one undo also
    // takes back the deletion.
    PushUndoStep(ctx());
    const EditResult result = DeleteEvents(ctx(), {1}, 0.0f, UndoStep::Continue);
    EXPECT_EQ(result.removed, (std::vector<int32_t>{1}));
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_EQ(Times(), (std::vector<float>{0, 1, 2}));
}
}  // namespace
