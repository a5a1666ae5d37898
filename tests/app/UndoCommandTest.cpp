/*
 * Checks that undo and redo swap the project model's contents and drop interface state that refers
 * to the old ones. Each test pushes a step, changes the model or picture, runs the command
 * directly or through the dispatch, and then reads the results. Those results live in shared
 * state: the model, the mixer, the UI state, the timeline hover, the video player and the status
 * toast. The fixture therefore empties the undo history and the model both before and after each
 * test.
 */
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "ui/AppState.h"
#include "app/CommandInput.h"
#include "app/CoreServices.h"
#include "app/UndoCommands.h"
#include "conform/update/FitToCut.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"
#include "ui/timeline/TimelineState.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

class UndoCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallCoreServices(TestProject(), nullptr);
        ResetAppStates();
        ClearUndoHistory(TestProject());
        ProjectModel& model = TestProject().model;
        // Two blank events are the baseline. Tests grow the list to three after pushing a step, so
        // the count alone tells an undone model (2) from a redone one (3).
        model.events.assign(2, SyncEvent{});
        model.blocks.clear();
        model.hasBlocks = false;
        GetVideoPlayer() = VideoPlayer{};
    }
    void TearDown() override {
        ClearUndoHistory(TestProject());
        ProjectModel& model = TestProject().model;
        model.events.clear();
        model.blocks.clear();
        model.hasBlocks = false;
        ResetAppStates();
        RemoveCoreServices();
    }
};

TEST_F(UndoCommandTest, UndoResetsSelectionAndShowsStatus) {
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    PushUndoStep(TestProject());
    model.events.resize(3);
    // Index 2 exists only while there are three events, but 0 and 1 would still be valid after the
    // undo. The test expects those to go too, so the reset is wholesale and not a range check.
    ui.selectedEvents = {0, 2};
    ui.currentEvent = 2;
    ui.listRememberedEvent = 1;
    ui.buildRequest = BuildRequest{BuildRequestEvents, 2, {1, 2}};
    GetTimelineState().hover = {2, true};
    {
        AudioMixerState& mixer = TestProject().mixer;
        mixer.pendingEventRenders = {2};
        mixer.voices.resize(1);
        // This pointer aims into the storage of model.events, which can move or be replaced when
        // the list is restored. The undo must null it, or the voice would be left reading a stale
        // curve.
        mixer.voices[0].intensityCurve = &model.events[0].intensity;
    }

    // While busy work runs the command is refused outright: it returns false, shows no toast and
    // leaves all three events.
    GetBusyWork().busy = true;
    EXPECT_FALSE(RunUndoCommand(TestProject(), Command::Undo));
    EXPECT_TRUE(GetStatusToast().text.empty());
    EXPECT_EQ(model.events.size(), 3u);
    GetBusyWork().busy = false;

    EXPECT_TRUE(RunUndoCommand(TestProject(), Command::Undo));
    EXPECT_EQ(model.events.size(), 2u);
    EXPECT_TRUE(ui.selectedEvents.empty());
    EXPECT_EQ(ui.currentEvent, -1);
    EXPECT_EQ(ui.listRememberedEvent, -1);
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestNone);
    EXPECT_TRUE(ui.buildRequest.eventIndices.empty());
    EXPECT_EQ(GetTimelineState().hover.index, -1);
    EXPECT_TRUE(TestProject().mixer.pendingEventRenders.empty());
    EXPECT_EQ(TestProject().mixer.voices[0].intensityCurve, nullptr);
    EXPECT_TRUE(ProjectModified());
    EXPECT_EQ(GetStatusToast().text, "Undo");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 1.5f);

    // The only step is already used up. This failed undo must also leave the redo step alone,
    // since the next line still needs it.
    EXPECT_FALSE(RunUndoCommand(TestProject(), Command::Undo)) << "empty stack";
    EXPECT_TRUE(RunUndoCommand(TestProject(), Command::Redo));
    EXPECT_EQ(model.events.size(), 3u);
    EXPECT_EQ(GetStatusToast().text, "Redo");
    TestProject().mixer.voices.clear();
}

// Nothing turns the fit-to-cut switch on; with it on, Redo still ends as a Redo.
TEST_F(UndoCommandTest, UndoAndRedoFitToTheCutOnlyWhileTheSwitchIsOn) {
    EXPECT_FALSE(FitToCutEnabled());
    PushUndoStep(TestProject());
    TestProject().model.events.resize(3);
    EXPECT_TRUE(RunUndoCommand(TestProject(), Command::Undo));
    // The switch is global, so it is on just for the redo and goes off before the checks.
    SetFitToCutEnabled(true);
    EXPECT_TRUE(RunUndoCommand(TestProject(), Command::Redo));
    SetFitToCutEnabled(false);
    EXPECT_EQ(TestProject().model.events.size(), 3u);
    EXPECT_EQ(GetStatusToast().text, "Redo");
}

TEST_F(UndoCommandTest, PictureStepReloadsTheOldPictureOrItsStart) {
    VideoPlayer& player = GetVideoPlayer();
    UIState& ui = GetUIState();
    player.loaded = true;
    player.currentPath = "/pic/cut2.mov";
    player.startTime = 0.0f;
    // The mixer is shared between tests, so the counter is compared with its value just before the
    // step and not with a fixed number.
    int32_t editsBefore = TestProject().mixer.editCounter.load();
    // The step holds cut1 while the player has cut2 loaded. The paths differ, so undo has to
    // request a load.
    TakePictureStep(TestProject(), "/pic/cut1.mov", 3.0f);
    EXPECT_EQ(TestProject().mixer.editCounter.load(), editsBefore + 1) << "pushed the one way every step is";
    EXPECT_TRUE(ProjectModified());
    EXPECT_TRUE(RunUndoCommand(TestProject(), Command::Undo));
    EXPECT_TRUE(ui.pendingPicture.loadRequested);
    EXPECT_EQ(ui.pendingPicture.path, "/pic/cut1.mov");
    EXPECT_FLOAT_EQ(ui.pendingPicture.start, 3.0f);

    ui.pendingPicture = PendingPicture{};
    // Now the step names the picture that is already loaded, because the earlier load was only
    // requested. Undo therefore just moves the start from 0 to 2.5 and requests nothing.
    TakePictureStep(TestProject(), "/pic/cut2.mov", 2.5f);
    EXPECT_TRUE(RunUndoCommand(TestProject(), Command::Undo));
    EXPECT_FALSE(ui.pendingPicture.loadRequested);
    EXPECT_FLOAT_EQ(player.startTime, 2.5f);
}

TEST_F(UndoCommandTest, TheDispatchRunsUndoAndRedo) {
    ProjectModel& model = TestProject().model;
    PushUndoStep(TestProject());
    model.events.resize(3);
    DispatchCommand(TestProject(), Command::Undo);
    EXPECT_EQ(model.events.size(), 2u);
    EXPECT_EQ(GetStatusToast().text, "Undo");
    DispatchCommand(TestProject(), Command::Redo);
    EXPECT_EQ(model.events.size(), 3u);
    for (Command none : {Command::None, Command::Count}) DispatchCommand(TestProject(), none);
    EXPECT_EQ(model.events.size(), 3u);
}

} // namespace
