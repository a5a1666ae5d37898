#include "edits/MixerEdits.h"

#include <gtest/gtest.h>

#include <array>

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
            EXPECT_EQ(mixer().reverb.groupSends[c.bus], c.stored) << c.bus;
        }
    }
    SetBusReverbSend(ctx(), 2, 0.9f, UndoStep::Continue);
    EXPECT_EQ(UndoDepth(), 0u) << "a drag's later frames continue its step";
}
TEST_F(MixerEdits, TheFirstAndLastBusTakeGainMuteAndSoloAndNoneBeyond) {
    const int last = kMixerGroups - 1;
    for (int bus : {0, last}) {
        EXPECT_TRUE(SetStripGain(ctx(), bus, 0.5f).changed) << bus;
        EXPECT_FLOAT_EQ(mixer().groupGains[bus], 0.5f) << bus;
        SetStripMute(ctx(), bus, true);
        EXPECT_TRUE(mixer().groupMute[bus]) << bus;
        SetBusSolo(ctx(), bus, true);
        EXPECT_TRUE(mixer().groupSolo[bus]) << bus;
    }
    const std::array<float, kMixerGroups> gains = mixer().groupGains;
    for (int bus : {-3, kMixerGroups}) {  // -1 and -2 are the reference and master strips
        EXPECT_FALSE(SetStripGain(ctx(), bus, 0.25f).changed) << bus;
        SetStripMute(ctx(), bus, false);
        SetBusSolo(ctx(), bus, false);
    }
    EXPECT_EQ(mixer().groupGains, gains);
    EXPECT_TRUE(mixer().groupMute[0] && mixer().groupMute[last]);
    EXPECT_TRUE(mixer().groupSolo[0] && mixer().groupSolo[last]);
}
}  // namespace
