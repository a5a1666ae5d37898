/*
 * Renders short passes of two constant voices through the mixer and compares their peaks before
 * and after a gain edit, so a change counts only if it reaches the output. The fixture sets the
 * mixer state by hand and puts one voice hard left and the other hard right, which lets each
 * stereo side stand for one event. The tests go through stereo and six-channel mixes, a deletion
 * that renumbers the voices, and undo and redo.
 */
#include "edits/EventLevelEdits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "edits/EventRemoval.h"
#include "engine/EngineCalls.h"
#include "engine/SpeakerLayouts.h"
#include "tests/edits/EditFixture.h"

namespace {

constexpr int kMixRate = 48000;
constexpr int kFrames = 256;

// Two events playing constant voices through the live mix: the first on the
// left only, the second on the right only, both sounding from the start.
class EventGainMix : public EditFixture {
protected:
    void SetUp() override { Prepare(0); }

    // May be called again inside a test to change the layout: it starts with Fresh, so the events
    // and voices are set up anew.
    void Prepare(int32_t layout) {
        Fresh();
        mixer().Reset(kMixRate, 0);
        PrepareMixerDsp(mixer());
        mixer().reverb.enabled = false;
        mixer().voicesReady = true;
        mixer().playing = true;
        mixer().stopFade = 1.0f;
        mixer().monitorLayout = layout;
        AddEvents({0.0f, 0.0f});
        for (size_t i = 0; i < mixer().voices.size(); ++i) {
            CachedAudio& v = mixer().voices[i];
            v.placedStart = -1.0f;
            // 20 s at 48000 Hz is 960000 samples, so the few passes of 256 frames in a test never
            // reach the end of a voice.
            v.length = 20 * kMixRate;
            v.duration = 20.0f;
            // With every sample the same, the peak of a pass depends on the gains and not on where
            // in the sound the pass falls.
            v.samplesLeft.assign(static_cast<size_t>(v.length), 0.1f);
            v.panX = i == 0 ? -1.0f : 1.0f;
        }
    }

    // The loudest sample of each side of one stereo pass.
    std::pair<float, float> Stereo() {
        std::vector<float> left(kFrames), right(kFrames);
        mixer().RenderStereo(left.data(), right.data(), kFrames);
        return {Peak(left), Peak(right)};
    }
    // The loudest sample of one multichannel pass.
    float Multichannel() {
        // Six samples per frame, 1536 in all. The peak is taken over all channels together, so
        // measuring one event needs the other one silent.
        std::vector<float> out(static_cast<size_t>(kFrames) * 6);
        mixer().RenderMultichannel(out.data(), 6, kFrames);
        return Peak(out);
    }
    static float Peak(const std::vector<float>& samples) {
        float p = 0.0f;
        for (float s : samples) p = std::max(p, std::abs(s));
        return p;
    }
};

TEST_F(EventGainMix, AGainChangeIsHeardAtOnceWithoutARebuild) {
    const auto [left, right] = Stereo();
    // Without an audible start level the comparisons below would also hold between zeros.
    ASSERT_GT(left, 0.01f);
    ASSERT_GT(right, 0.01f);
    EngineCallRecorder calls;
    ASSERT_TRUE(SetEventsGain(ctx(), {0}, 0.5f).changed);
    const auto [halved, kept] = Stereo();
    EXPECT_NEAR(halved, left * 0.5f, 1e-5f) << "the event's own voices follow its gain";
    EXPECT_NEAR(kept, right, 1e-5f) << "the other event keeps its level";
    ASSERT_TRUE(ShiftEventsGainDb(ctx(), {1}, -6.0f).changed);
    // -6 dB is a factor of about 0.501, so the check multiplies by the gain stored in the model
    // rather than by an exact half.
    EXPECT_NEAR(Stereo().second, right * model().events[1].gain, 1e-5f);
    EXPECT_TRUE(calls.log.renderedLayerUids.empty());
    EXPECT_EQ(calls.log.voiceSyncs, 0);
}

TEST_F(EventGainMix, TheMultichannelMixFollowsTheGainToo) {
    Prepare(kLayoutCode51);
    SetEventsGain(ctx(), {1}, 0.0f);  // only the first event sounds
    const float full = Multichannel();
    ASSERT_GT(full, 0.01f);
    SetEventsGain(ctx(), {0}, 0.25f);
    EXPECT_NEAR(Multichannel(), full * 0.25f, 1e-5f);
}

TEST_F(EventGainMix, DeletingAnEventBeforeAnotherKeepsTheOthersGainOnItsVoices) {
    // Deleting rebalances the voices left: the level is taken per unit of the voice's own gain.
    const auto ownGain = [this](size_t i) { return mixer().voices[i].gain * mixer().voices[i].normGain; };
    const float right = Stereo().second / ownGain(1);
    SetEventsGain(ctx(), {0}, 0.2f);
    SetEventsGain(ctx(), {1}, 0.5f);
    // Event 1 becomes event 0 here. Had the gain stayed with the index instead of the event, the
    // right side would play at 0.2 rather than 0.5.
    ASSERT_EQ(DeleteEvents(ctx(), {0}, 0.0f).removed, std::vector<int32_t>{0});
    ASSERT_EQ(mixer().voices.size(), 1u);
    ASSERT_EQ(mixer().voices[0].eventIndex, 0);
    const auto [left, kept] = Stereo();
    EXPECT_NEAR(left, 0.0f, 1e-6f);
    EXPECT_NEAR(kept / ownGain(0), right * 0.5f, 1e-5f) << "the renumbered voice reads its own event's gain";
}

TEST_F(EventGainMix, UndoAndRedoOfAGainChangeAreHeard) {
    const float left = Stereo().first;
    // The step taken here holds the gain of 1 from before the edit, which the undo returns to; the
    // redo then brings back 0.5.
    SetEventsGain(ctx(), {0}, 0.5f, UndoStep::Take);
    ASSERT_TRUE(UndoLastStep(ctx()));
    EXPECT_FLOAT_EQ(model().events[0].gain, 1.0f);
    EXPECT_NEAR(Stereo().first, left, 1e-5f);
    ASSERT_TRUE(RedoLastStep(ctx()));
    EXPECT_NEAR(Stereo().first, left * 0.5f, 1e-5f);
}

}  // namespace
