// The Timeline and Musical Scale settings of the project tab.
#include <cmath>
#include <string>

#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "project/Prefs.h"
#include "tests/ui/BusLayoutFixture.h"
#include "ui/export/ProjectColumn.h"
#include "edits/ProjectSettingsEdits.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

// Checks the setters behind the project tab's timing and scale controls against the shared test
// project. Start times go in and come out as timecode labels at the model's current rate, which
// shows whether a rate change kept the label rather than the seconds. Engine calls are caught by a
// recorder, so a test can tell a rebuild made at once from one put off or not needed. Preferences,
// the video player and the render queue are global and are put back after each test.
class ProjectColumnTest : public BusLayoutFixture {
protected:
    void TearDown() override {
        GetPreferences() = Preferences{};
        GetVideoPlayer() = VideoPlayer{};
        GetEventRenderQueue().audioUpdateRequested.store(false);
        BusLayoutFixture::TearDown();
    }
    // Reads the start back at whatever rate the model has now, so a call after a rate change gives
    // the label the user would see.
    std::string StartLabel() const {
        const TimecodeRate rate = ProjectTimecodeRate(model);
        char text[32];
        FormatTimecode(SecondsToFrames(model.startTC, rate), rate, text, sizeof text);
        return text;
    }
    // Leaves startTC alone if the label does not parse. The cast to float is fine enough for
    // labels: at one hour its steps are about 0.00024 s, against 0.04 s for a frame at 25.
    void SetStart(const char* label) {
        double seconds = 0.0;
        ASSERT_TRUE(TimecodeTextSeconds(label, ProjectTimecodeRate(model), &seconds)) << label;
        model.startTC = static_cast<float>(seconds);
    }
};

// Frame 24 does not exist at 24 frames a second, so it becomes 23, the last of that second. Frame
// 20 exists at both 25 and 30, so that label stays while the seconds behind it go from 10.8 to
// about 10.667.
TEST_F(ProjectColumnTest, ChangingTheFrameRateKeepsTheStartLabel) {
    model.fps = 25.0f;
    SetStart("01:00:00:24");
    // Saved first, so the modified flag checked below can come only from the setter.
    MarkTestProjectSaved();
    SetProjectFrameRate(TestProject(), 24.0f);
    EXPECT_EQ(model.fps, 24.0f);
    EXPECT_EQ(StartLabel(), "01:00:00:23");
    EXPECT_TRUE(ProjectModified()) << "the rate is saved with the project";

    model.fps = 0.0f;  // read as 25
    SetStart("00:00:10:20");
    SetProjectFrameRate(TestProject(), 30.0f);
    EXPECT_EQ(StartLabel(), "00:00:10:20");
}

// Drop-frame counting leaves out labels 00 and 01 at the start of each minute except every tenth.
// So 00:01:00:00 has to move to frame 02, while 00:10:00:00 keeps its numbers. The semicolon marks
// a drop-frame label.
TEST_F(ProjectColumnTest, DropFrameMovesLabelsItSkips) {
    model.fps = 29.97f;
    model.dropFrame = false;
    SetStart("00:01:00:00");
    MarkTestProjectSaved();
    SetProjectDropFrame(TestProject(), true);
    EXPECT_TRUE(model.dropFrame);
    EXPECT_EQ(StartLabel(), "00:01:00;02");
    EXPECT_TRUE(ProjectModified());
    // Back to plain counting, so that the next label is set at the rate without drops.
    SetProjectDropFrame(TestProject(), false);
    SetStart("00:10:00:00");
    SetProjectDropFrame(TestProject(), true);
    EXPECT_EQ(StartLabel(), "00:10:00;00");
}

TEST_F(ProjectColumnTest, TimecodeTextThatDoesNotParseChangesNothing) {
    const TimecodeRate rate = MakeTimecodeRate(25.0, false);
    // Three fields are hours, minutes and seconds: 3600 + 120 + 3 = 3723. A fourth counts frames,
    // and 5 at 25 a second add 0.2. Letters, empty fields and any other number of fields are
    // refused.
    struct Case {
        const char* text;
        bool parses;
        double seconds;
    } cases[] = {{"1:2:3", true, 3723.0},      {"01:02:03:00", true, 3723.0}, {"1:2:3:5", true, 3723.2},
                 {"1:2:a", false, 0.0},        {"1:2", false, 0.0},           {"1:2:3:4:5", false, 0.0},
                 {":2:3", false, 0.0},         {"", false, 0.0}};
    for (const Case& c : cases) {
        // A value no label here can give, which shows that a refused text leaves the output
        // untouched.
        double seconds = -1.0;
        EXPECT_EQ(TimecodeTextSeconds(c.text, rate, &seconds), c.parses) << c.text;
        if (c.parses) EXPECT_NEAR(seconds, c.seconds, 1e-9) << c.text;
        else EXPECT_EQ(seconds, -1.0) << c.text;
    }
}

TEST_F(ProjectColumnTest, DurationAndVideoStartKeepTheTimelineLongEnough) {
    // A timeline has at least one second.
    SetTimelineDuration(TestProject(), 0.0);
    EXPECT_EQ(model.totalDuration, 1.0f);
    SetTimelineDuration(TestProject(), 95.5);
    EXPECT_EQ(model.totalDuration, 95.5f);

    VideoPlayer& video = GetVideoPlayer();
    video.loaded = true;
    video.duration = 300.0;
    SetVideoStart(TestProject(), 600.0);
    EXPECT_EQ(video.startTime, 600.0f);
    EXPECT_EQ(model.totalDuration, 900.0f);  // 00:10:00:00 plus five minutes of picture
    model.totalDuration = 2000.0f;
    // A negative start is held at 0, so the picture ends at 300, well inside the timeline.
    SetVideoStart(TestProject(), -5.0);
    EXPECT_EQ(video.startTime, 0.0f);
    EXPECT_EQ(model.totalDuration, 2000.0f);  // a longer timeline stays
}

TEST_F(ProjectColumnTest, OnlyANewSampleRateRebuildsTheAudio) {
    EngineCallRecorder recorder;
    model.hasBlocks = true;
    GetPreferences().projectSampleRate = 48000;
    // The rate already in use is no change, so there is neither a rebuild nor an unsaved edit.
    ChooseProjectSampleRate(TestProject(), 48000);
    EXPECT_TRUE(recorder.log.cacheRebuilds.empty());
    EXPECT_FALSE(ProjectModified());
    ChooseProjectSampleRate(TestProject(), 96000);
    EXPECT_EQ(GetPreferences().projectSampleRate, 96000);
    EXPECT_EQ(TestProject().mixer.sampleRate.load(), 96000);
    ASSERT_EQ(recorder.log.cacheRebuilds.size(), 1u);
    EXPECT_EQ(recorder.log.cacheRebuilds[0], "Changing sample rate\xE2\x80\xA6");
    EXPECT_TRUE(ProjectModified());
    // The mixer belongs to the shared project and TearDown does not reset it, so the rate and the
    // effects prepared for it are put back here.
    TestProject().mixer.sampleRate = 48000;
    TestProject().mixer.PrepareEffects(48000);
}

// A rebuild happens only if the model has blocks. Choosing the current scale again still rebuilds,
// whereas choosing the current root does not. During busy work the new root is stored at once but
// the rebuild is left as a request in the event render queue.
TEST_F(ProjectColumnTest, ScaleChangesRebuildNowOrAfterBusyWork) {
    EngineCallRecorder recorder;
    ChooseScale(TestProject(), 1);  // no layers: nothing to rebuild
    EXPECT_EQ(model.scaleType, 1);
    EXPECT_TRUE(recorder.log.cacheRebuilds.empty());

    model.hasBlocks = true;
    ChooseScale(TestProject(), 1);  // the current one too
    ASSERT_EQ(recorder.log.cacheRebuilds.size(), 1u);
    EXPECT_EQ(recorder.log.cacheRebuilds[0], "Applying musical scale\xE2\x80\xA6");
    ChooseScaleRoot(TestProject(), 0);  // unchanged root
    EXPECT_EQ(recorder.log.cacheRebuilds.size(), 1u);

    GetBusyWork().busy.store(true);
    ChooseScaleRoot(TestProject(), 7);
    // Cleared before the checks, since the flag is global and a failed assertion would otherwise
    // leave it set for later tests.
    GetBusyWork().busy.store(false);
    EXPECT_EQ(model.scaleRoot, 7);
    EXPECT_EQ(recorder.log.cacheRebuilds.size(), 1u);
    EXPECT_TRUE(GetEventRenderQueue().audioUpdateRequested.load());
    EXPECT_TRUE(ProjectModified()) << "the scale is saved with the project";
}

}  // namespace
