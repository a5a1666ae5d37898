/*
 * Checks manual panning of events by position, by height, by reset and by paste. The tests start
 * from three automatic events, read the pan fields back, in places with the voice at the same
 * index, and then undo. A call given UndoStep::Continue joins the step before it, so the depth
 * counts gestures and not calls.
 */
#include "edits/PanEdits.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/edits/EditFixture.h"

namespace {
class PanEdits : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        AddEvents({1.0f, 2.0f, 3.0f});
    }
    SyncEvent& E(int i) { return model().events[static_cast<size_t>(i)]; }
    const CachedAudio& Voice(int i) { return mixer().voices[static_cast<size_t>(i)]; }
};

TEST_F(PanEdits, TheFirstManualEditStartsFromCentreFrontAndTheVoicesFollow) {
    // These are automatic values, as panManual is still false. The height edit drops 0.4 and -0.2,
    // starts from x 0 and y 1, and then sets z to 0.5.
    E(0).panX = 0.4f;
    E(0).panY = -0.2f;
    E(0).panZ = 0.9f;
    EXPECT_TRUE(SetEventsPanHeight(ctx(), {0}, 0.5f).changed);
    EXPECT_TRUE(E(0).panManual);
    EXPECT_EQ(E(0).panX, 0.0f);
    EXPECT_EQ(E(0).panY, 1.0f);
    EXPECT_EQ(E(0).panZ, 0.5f);
    // Index 7 is past the three events and is skipped while 0 and 2 are still edited. Event 2
    // turns manual here, so its height starts from 0.
    EXPECT_TRUE(SetEventsPan(ctx(), {0, 2, 7}, 0.25f, -0.5f, UndoStep::Continue).changed);
    EXPECT_EQ(E(0).panZ, 0.5f) << "a manual pan keeps its height";
    EXPECT_EQ(E(2).panZ, 0.0f);
    for (int i : {0, 2}) {
        EXPECT_EQ(Voice(i).panX, 0.25f) << i;
        EXPECT_EQ(Voice(i).panY, -0.5f) << i;
    }
    EXPECT_FALSE(E(1).panManual);
    EXPECT_EQ(Voice(1).panX, 0.0f) << "another event's voice is left alone";
    EXPECT_EQ(UndoDepth(), 1u) << "the drag's frames continue its press's step";
    EXPECT_FALSE(SetEventsPan(ctx(), {9}, 1.0f, 1.0f).changed);
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_FALSE(E(0).panManual);
    EXPECT_EQ(E(0).panX, 0.4f);
    EXPECT_FALSE(E(2).panManual);
}

TEST_F(PanEdits, AResetTakesAStepOnlyWhenAPanWasManual) {
    EXPECT_FALSE(ResetEventsPan(ctx(), {0, 1}).changed);
    EXPECT_EQ(UndoDepth(), 0u);
    SetEventsPan(ctx(), {1}, -1.0f, 0.0f);
    SetEventsPanHeight(ctx(), {1}, 0.7f, UndoStep::Continue);
    // Event 0 was automatic and does not stop the reset of event 1. The pan with its height is one
    // step and the reset a second, hence depth 2.
    EXPECT_TRUE(ResetEventsPan(ctx(), {0, 1}).changed);
    EXPECT_FALSE(E(1).panManual);
    EXPECT_EQ(E(1).panX, 0.0f);
    EXPECT_EQ(E(1).panY, 1.0f);
    EXPECT_EQ(E(1).panZ, 0.0f);
    EXPECT_FALSE(Voice(1).panManual);
    EXPECT_EQ(UndoDepth(), 2u);
    UndoLastStep(ctx());
    EXPECT_TRUE(E(1).panManual);
    EXPECT_EQ(E(1).panX, -1.0f);
    EXPECT_EQ(E(1).panZ, 0.7f);
}

TEST_F(PanEdits, APasteIsCleanedUpAndAnAutomaticPanPastesAsAutomatic) {
    // A NaN falls back to the centre-front value of its own axis: x 0, y 1 or z 0. Other values
    // are held to -1..1 for x and y and to 0..1 for z, so a height of 2.0 is stored as 1.0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        PanPosition pan;
        bool manual;
        float x, y, z;
    } cases[] = {
        {{true, -0.5f, nan, 2.0f}, true, -0.5f, 1.0f, 1.0f},
        {{true, 3.0f, -3.0f, -1.0f}, true, 1.0f, -1.0f, 0.0f},
        {{true, nan, 0.3f, nan}, true, 0.0f, 0.3f, 0.0f},
        {{false, 0.7f, 0.7f, 0.7f}, false, 0.0f, 1.0f, 0.0f},
    };
    size_t depth = 0;
    // The project is not renewed between cases, so each paste lands on the one before. The
    // automatic paste still counts as a change because the third case left both events manual.
    for (const Case& c : cases) {
        EXPECT_TRUE(PasteEventsPan(ctx(), c.pan, {1, 2, 8}).changed);
        ++depth;
        for (int i : {1, 2}) {
            EXPECT_EQ(E(i).panManual, c.manual) << i;
            EXPECT_FLOAT_EQ(E(i).panX, c.x) << i;
            EXPECT_FLOAT_EQ(E(i).panY, c.y) << i;
            EXPECT_FLOAT_EQ(E(i).panZ, c.z) << i;
        }
        EXPECT_FALSE(E(0).panManual);
        EXPECT_EQ(UndoDepth(), depth);
    }
    EXPECT_FALSE(PasteEventsPan(ctx(), PanPosition{}, {-1}).changed);
    UndoLastStep(ctx());
    EXPECT_TRUE(E(1).panManual) << "back to the paste before";
    EXPECT_FLOAT_EQ(E(1).panY, 0.3f);
}
}  // namespace
