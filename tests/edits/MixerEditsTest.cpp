/*
 * Drives SetBusReverbSend through a table of bus and send pairs, starting a fresh project per
 * pair, and reads back the stored send and undo depth.
 */
#include "edits/MixerEdits.h"

#include <gtest/gtest.h>

#include "tests/edits/EditFixture.h"

namespace {
class MixerEdits : public EditFixture {};

TEST_F(MixerEdits, ASendIsHeldWithinRangeOnBussesThatHaveOne) {
    struct Case {
        int bus;
        float send, stored;
        bool changed;
    } cases[] = {{0, 0.5f, 0.5f, true},  {15, 1.5f, 1.0f, true}, {3, -0.2f, 0.0f, true},
                 {16, 0.5f, 0.0f, false}, {-1, 0.5f, 0.0f, false}};
    for (const Case& c : cases) {
        Fresh();
        const EditResult result = SetBusReverbSend(ctx(), c.bus, c.send);
        EXPECT_EQ(result.changed, c.changed) << c.bus;
        EXPECT_EQ(UndoDepth(), c.changed ? 1u : 0u) << c.bus;
        if (c.changed) {
            // Bus -1 must not reach this index.
            EXPECT_EQ(mixer().reverb.groupSends[c.bus], c.stored) << c.bus;
        }
    }
    // The last case was refused at depth 0, so a step taken here would show.
    SetBusReverbSend(ctx(), 2, 0.9f, UndoStep::Continue);
    EXPECT_EQ(UndoDepth(), 0u) << "a drag's later frames continue its step";
}
}  // namespace
