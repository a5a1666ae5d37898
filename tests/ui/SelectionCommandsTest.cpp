/*
 * Checks that deleting, grouping and ungrouping events keep the event list, its blocks, the
 * selection and the undo history in step. The fixture fills the shared test project with seven
 * events, each with a block that points to it by index, and resets the busy flag and the toast.
 * The tests run the commands on that project and read back times, block indices, folders and undo
 * depth.
 */
#include <gtest/gtest.h>

#include "core/BusyWork.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/StatusToast.h"
#include "tests/ui/ModelFixture.h"
#include "ui/timeline/SelectionCommands.h"
#include "tests/common/TestProject.h"

namespace {
class SelectionCommands : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        GetBusyWork().busy = false;
        GetStatusToast() = StatusToast{};
        TestProject().mixer.voices.clear();
        for (int i = 0; i < 7; ++i) {
            // An event's time equals its first index, so the times left after a deletion tell
            // which events survived.
            model().events.push_back(MakePlacedEvent(static_cast<float>(i), ShapeSpot, 1.0f));
            ResultBlock layer;
            layer.eventIdx = i;
            model().blocks.push_back(layer);
        }
    }
    void TearDown() override {
        GetBusyWork().busy = false;
        GetStatusToast() = StatusToast{};
        model().blocks.clear();
        ModelFixture::TearDown();
    }
};

std::vector<float> Times() {
    std::vector<float> times;
    for (const SyncEvent& e : TestProject().model.events) times.push_back(e.time);
    return times;
}

TEST_F(SelectionCommands, DeletingAListTakesEachEventOnceWithItsLayers) {
    GetUIState().selectedEvents = {2, 5, 6};
    GetUIState().currentEvent = 5;
    // Index 5 comes twice and 40 and -1 are out of range, so just events 2 and 5 may go. Event 6
    // is selected but not listed, and stays.
    DeleteEventsInStep(TestProject(), {2, 5, 5, 40, -1});
    EXPECT_EQ(Times(), (std::vector<float>{0, 1, 3, 4, 6}));
    ASSERT_EQ(model().blocks.size(), 5u);
    // Block indices have to close up with the events: the block of the event at 6 s now points to
    // 4.
    for (size_t i = 0; i < model().blocks.size(); ++i) EXPECT_EQ(model().blocks[i].eventIdx, static_cast<int>(i));
    EXPECT_TRUE(GetUIState().selectedEvents.empty());
    // The current event was deleted itself, so the index must move to a remaining event, here the
    // one at 6 s.
    EXPECT_FLOAT_EQ(model().events[GetUIState().currentEvent].time, 6.0f);
    EXPECT_EQ(UndoDepth(), 0u);  // the asking command takes the undo step
}

TEST_F(SelectionCommands, EveryCommandWaitsForBusyWork) {
    GetUIState().selectedEvents = {1, 3};
    GetBusyWork().busy = true;
    for (void (*command)(ProjectContext&) : {&DeleteSelectedEvents, &GroupSelection, &UngroupSelection}) {
        // The toast is cleared before each command, so the message cannot be left over from the
        // one before.
        GetStatusToast() = StatusToast{};
        command(TestProject());
        EXPECT_EQ(GetStatusToast().text, "Busy - try again in a moment");
    }
    EXPECT_EQ(model().events.size(), 7u);
    EXPECT_TRUE(FixedTextView(model().events[1].folder).empty());
    EXPECT_EQ(UndoDepth(), 0u);

    GetBusyWork().busy = false;
    // Works on the selection {1, 3} set at the top, which the refused commands must have left as
    // it was.
    GroupSelection(TestProject());
    EXPECT_EQ(FixedTextView(model().events[3].folder), "Group");
    UngroupSelection(TestProject());
    EXPECT_TRUE(FixedTextView(model().events[3].folder).empty());
    DeleteSelectedEvents(TestProject());
    EXPECT_EQ(Times(), (std::vector<float>{0, 2, 4, 5, 6}));
    // One step each for grouping, ungrouping and deleting, unlike DeleteEventsInStep, which leaves
    // the step to its caller.
    EXPECT_EQ(UndoDepth(), 3u);
}

}  // namespace
