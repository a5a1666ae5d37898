// The frame upkeep: the toast countdown, the output watch on its 2.5 s
// period, and the output holder's message as a toast and an activity note.
#include <gtest/gtest.h>

#include <vector>

#include "AppTestSupport.h"
#include "app/AudioOutputFrame.h"
#include "app/FrameUpkeep.h"
#include "core/Activity.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "project/Prefs.h"
#include "tests/engine/FakeOutput.h"
#include "tests/common/TestProject.h"

namespace {

// Steps the frame upkeep by hand with chosen time steps against a fake output, so the test decides
// when the output watch is due. One test loses a device and follows the message from the output
// holder to the toast and the activity note; the other counts stream wakes as the engine starts,
// stops and previews. The output, preferences and app states are shared by the whole process, so
// they are reset on both sides of a test.
class FrameUpkeepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAppStates();
        GetPreferences() = Preferences{};
        GetPreferences().autoSaveEnabled = false;
    }
    void TearDown() override {
        SetAudioOutput(nullptr);
        ResetAppStates();
        GetPreferences() = Preferences{};
    }
};

TEST_F(FrameUpkeepTest, TheOutputWatchRunsEveryTwoAndAHalfSecondsAndItsMessageBecomesANote) {
    using enginetest::FakeDevices;
    enginetest::FakeOutput fake(FakeDevices({{"Speakers", 2}, {"Headphones", 2}}));
    SetAudioOutput(&fake.out);
    fake.Fake()->disconnect(true);

    // The steps add up in deviceCheckSeconds: 1.25 + 1.0 = 2.25 stays below the period, and the
    // further 0.25 reaches 2.5, which runs the check and puts the count back to 0.
    StepFrameUpkeep(TestProject(), 1.25f);
    StepFrameUpkeep(TestProject(), 1.0f);
    EXPECT_FLOAT_EQ(fake.out.deviceCheckSeconds, 2.25f);
    EXPECT_EQ(GetStatusToast().text, "") << "the lost device is not looked at before 2.5 s";
    StepFrameUpkeep(TestProject(), 0.25f);
    EXPECT_FLOAT_EQ(fake.out.deviceCheckSeconds, 0.0f);
    // The reopen runs off the interface thread; its message shows on a frame after it ends.
    ASSERT_TRUE(fake.out.SettleDeviceCheck(kDeviceCheckWaitMs));
    // A step of zero length picks up the message without counting the new toast down, so its full
    // time can be compared.
    StepFrameUpkeep(TestProject(), 0.0f);
    const std::string message = "\"Speakers\" is gone - now playing through \"Headphones\"";
    EXPECT_EQ(GetStatusToast().text, message);
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, kOutputMessageToastSeconds);
    EXPECT_EQ(fake.out.message, "");
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_EQ(GetActivityNotes().front().title, "\"Speakers\" is gone");

    // The toast counts down and the message is shown once.
    StepFrameUpkeep(TestProject(), 2.0f);
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 3.0f);
    // The watch count goes 2.0, then 5.0, which is past 2.5. It restarts at 0 and the excess is
    // not carried over.
    StepFrameUpkeep(TestProject(), 3.0f);
    EXPECT_LE(GetStatusToast().seconds, 0.0f);
    EXPECT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_FLOAT_EQ(fake.out.deviceCheckSeconds, 0.0f) << "2 s + 3 s ran the watch once more";
}

TEST_F(FrameUpkeepTest, TheFrameWakesTheOutputOnlyWhileTheEngineWantsSound) {
    enginetest::FakeOutput fake(enginetest::FakeDevices({{"Speakers", 2}}));
    SetAudioOutput(&fake.out);
    AudioMixerState& engine = TestProject().mixer;
    WakeAudioOutputForSound(TestProject());
    EXPECT_EQ(fake.Fake()->wakes.load(), 0) << "stopped and silent: the stream may rest";
    engine.playing = true;
    WakeAudioOutputForSound(TestProject());
    EXPECT_EQ(fake.Fake()->wakes.load(), 1);
    engine.playing = false;
    const std::vector<float> click(480, 0.5f);
    engine.LoadPreviewBufferMono(click.data(), click.size(), 48000);
    WakeAudioOutputForSound(TestProject());
    EXPECT_EQ(fake.Fake()->wakes.load(), 2) << "a preview sounds while stopped";
    // Moving the position to the length ends the preview, so the count stays at 2.
    engine.previewPosition.store(engine.previewLength.load());
    WakeAudioOutputForSound(TestProject());
    EXPECT_EQ(fake.Fake()->wakes.load(), 2);
}

}  // namespace
