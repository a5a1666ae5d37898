// The transport, view, work area and scene commands through the dispatch.
#include "app/ViewCommands.h"

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "ui/AppState.h"
#include "app/CommandInput.h"
#include "app/SceneCommands.h"
#include "app/UndoCommands.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "engine/AudioMixerState.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "edits/ProjectContext.h"
#include "ui/timeline/TimelineState.h"
#include "tests/common/TestProject.h"

namespace {
// Each test sends commands through DispatchCommand and reads the outcome from the UI state and the
// test project. Both are shared by the whole process, so SetUp puts back what the tests depend on
// and TearDown resets the application state again.
class ViewCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAppStates();
        // The clock stands still at 100 s until a test moves g_fakeNow, so the grouping of key
        // presses into undo steps does not depend on how fast the test runs.
        UseFakeClock(100.0);
        ProjectModel& m = model();
        m.events.clear();
        m.blocks.clear();
        m.scenes.clear();
        // At 25 frames per second one frame is 0.04 s. The step, snap and cut values expected
        // below all follow from this rate, and the clamped views from the 60 s length.
        m.totalDuration = 60.0f;
        m.fps = 25.0f;
        GetTimelineState() = TimelineState{};
        GetProjectSession().confirmState = kConfirmNone;
        AudioMixerState& mixer = TestProject().mixer;
        mixer.voices.clear();
        // With the history emptied here, undoDepth() counts just the steps that the test's own
        // commands record.
        ClearUndoHistory(TestProject());
    }
    void TearDown() override {
        // The audio focus test turns this latch on. It is a preference rather than UI state, so it
        // is put back by hand for the tests that follow.
        GetPreferences().audioFocusLatched = false;
        ResetAppStates();
    }
    static UIState& ui() { return GetUIState(); }
    static ProjectModel& model() { return TestProject().model; }
    static size_t undoDepth() { return TestProject().history.undoStack.size(); }
    // Appends straight to the model, so no undo step is recorded and nothing is sorted: the order
    // of the calls is the order of the scene indices.
    static void AddScene(const char* name, float in, float out) {
        SceneMarker s;
        SetFixedText(s.name, name);
        s.inTime = in;
        s.outTime = out;
        model().scenes.push_back(s);
    }
    // Moves the playhead alone; the mixer's play position stays where it was.
    static void At(float t) { ui().playheadTime = t; }
};

// A value of -1 marks an unset In or Out. Setting an end a second time at the same place clears
// it, and an end that would leave no forward range clears the opposite one.
TEST_F(ViewCommands, InAndOutSetClearAndExcludeEachOther) {
    At(4.0f);
    DispatchCommand(TestProject(), Command::SetIn);
    EXPECT_FLOAT_EQ(ui().workAreaIn, 4.0f);
    DispatchCommand(TestProject(), Command::SetIn);  // again at the same place
    EXPECT_FLOAT_EQ(ui().workAreaIn, -1.0f);

    DispatchCommand(TestProject(), Command::SetIn);
    At(2.0f);
    // No scene exists here. The index is set just so that the fall back to -1 shows that setting
    // an Out drops the scene selection.
    ui().selectedScene = 0;
    DispatchCommand(TestProject(), Command::SetOut);  // Out before In
    EXPECT_FLOAT_EQ(ui().workAreaOut, 2.0f);
    EXPECT_FLOAT_EQ(ui().workAreaIn, -1.0f);
    EXPECT_EQ(ui().selectedScene, -1);
    At(1.0f);
    // In at 1 with the Out still at 2 is a proper range. The next command moves the Out to 1 as
    // well, which leaves no length, so the newest mark stays and the In goes.
    DispatchCommand(TestProject(), Command::SetIn);
    DispatchCommand(TestProject(), Command::SetOut);  // a second Out at another place moves it
    EXPECT_FLOAT_EQ(ui().workAreaOut, 1.0f);
    EXPECT_FLOAT_EQ(ui().workAreaIn, -1.0f);  // In at the new Out is cleared

    At(1.0f);
    DispatchCommand(TestProject(), Command::SetIn);
    At(3.0f);
    DispatchCommand(TestProject(), Command::SetOut);
    // One command has to unset both ends, whichever was set last.
    DispatchCommand(TestProject(), Command::ClearWorkArea);
    EXPECT_FLOAT_EQ(ui().workAreaIn, -1.0f);
    EXPECT_FLOAT_EQ(ui().workAreaOut, -1.0f);
}

TEST_F(ViewCommands, SaveSceneMakesSceneOneWithItsRenameBoxOpen) {
    DispatchCommand(TestProject(), Command::SaveScene);  // no work area: the drawing mode
    EXPECT_TRUE(ui().sceneDrawMode);
    // Without a valid work area the command is a toggle: the first press turns the drawing mode on
    // and this one turns it off, without making a scene.
    DispatchCommand(TestProject(), Command::SaveScene);
    EXPECT_FALSE(ui().sceneDrawMode);

    // This scene holds index 0, and the one saved below runs from 5 to 9, so the new scene has to
    // be inserted before it.
    AddScene("Later", 40.0f, 50.0f);
    SyncEvent linked = MakeShapeEvent(40.0f, ShapeBed, 0.5f);
    // A scene link is an index into the scene list. Inserting in front of scene 0 makes it scene
    // 1, and the link must be raised with it or the event would belong to the new scene.
    linked.sceneLink = 0;
    model().events.push_back(linked);
    SetFixedText(ui().sceneKeywords, "rain");
    At(5.0f);
    DispatchCommand(TestProject(), Command::SetIn);
    At(9.0f);
    DispatchCommand(TestProject(), Command::SetOut);
    DispatchCommand(TestProject(), Command::SaveScene);
    ASSERT_EQ(model().scenes.size(), 2u);
    const SceneMarker& made = model().scenes[0];
    // The number in the name is not the position: the new scene sits at index 0 but is called
    // Scene 2, as one scene was there already.
    EXPECT_EQ(FixedTextView(made.name), "Scene 2");
    EXPECT_EQ(FixedTextView(made.keywords), "rain");
    EXPECT_FLOAT_EQ(made.inTime, 5.0f);
    EXPECT_FLOAT_EQ(made.outTime, 9.0f);
    EXPECT_EQ(model().events[0].sceneLink, 1);  // still the later scene
    EXPECT_EQ(ui().selectedScene, 0);
    EXPECT_EQ(ui().renameScene, 0);
    EXPECT_EQ(FixedTextView(ui().sceneNameEdit), "Scene 2");
    EXPECT_TRUE(ui().sceneNameEditOpen);
    // This flag tells a box opened for a fresh scene from one opened by RenameScene, which leaves
    // it false.
    EXPECT_TRUE(ui().sceneNameEditNew);
    EXPECT_FALSE(InOutValid(ui().workAreaIn, ui().workAreaOut));
    // The insertion and the shifted link share one undo step, and the two drawing mode toggles
    // before them add none.
    EXPECT_EQ(undoDepth(), 1u);
}

// With no scenes to count, the numbering starts at 1 and the name box opens just the same.
TEST_F(ViewCommands, IOSOnAnEmptyProjectMakesSceneOne) {
    At(2.0f);
    DispatchCommand(TestProject(), Command::SetIn);
    At(6.0f);
    DispatchCommand(TestProject(), Command::SetOut);
    DispatchCommand(TestProject(), Command::SaveScene);
    ASSERT_EQ(model().scenes.size(), 1u);
    EXPECT_EQ(FixedTextView(model().scenes[0].name), "Scene 1");
    EXPECT_TRUE(ui().sceneNameEditOpen);
}

TEST_F(ViewCommands, EnterMakesAWorkAreaSceneOrACutOnTheFrameGrid) {
    AddScene("Scene 1", 0.0f, 10.0f);
    At(1.0f);
    DispatchCommand(TestProject(), Command::SetIn);
    At(5.0f);
    DispatchCommand(TestProject(), Command::SetOut);
    // The range from 1 to 5 lies inside the existing scene from 0 to 10. Overlap does not stop it;
    // it becomes a scene of its own at index 1, after the one that starts at 0.
    DispatchCommand(TestProject(), Command::SceneFromWorkArea);
    ASSERT_EQ(model().scenes.size(), 2u);
    EXPECT_FLOAT_EQ(model().scenes[1].inTime, 1.0f);
    EXPECT_EQ(FixedTextView(model().scenes[1].name), "Scene 2");
    EXPECT_FALSE(InOutValid(ui().workAreaIn, ui().workAreaOut));

    // A work area equal to an existing scene makes a cut at the playhead.
    ui().workAreaIn = 1.005f;
    // The In is 5 ms away from the scene made above at 1 to 5, yet the two count as equal, so a
    // small rounding difference does not produce a second copy of the scene.
    ui().workAreaOut = 5.0f;
    // 20.013 s is 500.325 frames at 25 per second. Rounded to frame 500 it gives a cut at exactly
    // 20 s.
    At(20.013f);
    DispatchCommand(TestProject(), Command::SceneFromWorkArea);
    ASSERT_EQ(model().scenes.size(), 3u);
    EXPECT_FLOAT_EQ(model().scenes[2].inTime, 20.0f);  // on the frame grid

    // A scene already starts at 20 s, so a second cut there is refused: the count stays at 3 and a
    // message shows for 3 s.
    At(20.0f);
    DispatchCommand(TestProject(), Command::SceneFromWorkArea);
    EXPECT_EQ(model().scenes.size(), 3u);
    EXPECT_EQ(GetStatusToast().text, kSceneCutTakenText);
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 3.0f);

    // With a scene selected Enter cuts, and drops the work area with the scene.
    ui().selectedScene = 0;
    ui().workAreaIn = 30.0f;
    ui().workAreaOut = 35.0f;
    // The work area from 30 to 35 matches no scene and would become one by itself. The selected
    // scene takes precedence, so the fourth scene comes from a cut at 40.
    At(40.0f);
    DispatchCommand(TestProject(), Command::SceneFromWorkArea);
    EXPECT_EQ(model().scenes.size(), 4u);
    EXPECT_FALSE(InOutValid(ui().workAreaIn, ui().workAreaOut));
    EXPECT_EQ(ui().selectedScene, -1);
}

// The boundaries are 2, 10 and 30, with 10 shared by the end of one scene and the start of the
// next. A step from 10 must not stop at its twin.
TEST_F(ViewCommands, BoundaryStepsSkipTheBoundaryUnderThePlayhead) {
    AddScene("Scene 1", 2.0f, 10.0f);
    AddScene("Scene 2", 10.0f, 30.0f);
    ui().viewStart = 5.0f;
    ui().viewEnd = 25.0f;
    At(10.0f);
    DispatchCommand(TestProject(), Command::SceneBoundaryForward);
    EXPECT_FLOAT_EQ(ui().playheadTime, 30.0f);
    // The view keeps its span of 20 s, and 30 lies outside 5 to 25, so the new view is 30 less and
    // plus 10.
    EXPECT_FLOAT_EQ(ui().viewStart, 20.0f);  // centred on the playhead once it left the view
    EXPECT_FLOAT_EQ(ui().viewEnd, 40.0f);
    // Nothing lies beyond 30, so the playhead stays put rather than wrapping round.
    DispatchCommand(TestProject(), Command::SceneBoundaryForward);
    EXPECT_FLOAT_EQ(ui().playheadTime, 30.0f);
    At(10.01f);  // within half a frame of 10
    // Half a frame is 0.02 s, so 10.01 counts as standing on 10. Without that tolerance the step
    // back would move by just 0.01 s.
    DispatchCommand(TestProject(), Command::SceneBoundaryBack);
    EXPECT_FLOAT_EQ(ui().playheadTime, 2.0f);
    // The audio position has to follow the playhead. It counts in samples at the mixer's rate, so
    // 2 s is twice the sample rate.
    EXPECT_EQ(TestProject().mixer.playPosition.load(), 2 * TestProject().mixer.sampleRate);
    // During playback the boundary steps are ignored, and the playhead stays at 2.
    ui().playing = true;
    DispatchCommand(TestProject(), Command::SceneBoundaryForward);
    EXPECT_FLOAT_EQ(ui().playheadTime, 2.0f);
}

TEST_F(ViewCommands, RenameNeedsASceneAndBringsItIntoView) {
    At(45.0f);
    DispatchCommand(TestProject(), Command::RenameScene);
    EXPECT_EQ(GetStatusToast().text, kRenameNeedsSceneText);
    AddScene("Harbour", 40.0f, 50.0f);
    ui().viewStart = 0.0f;
    ui().viewEnd = 20.0f;
    // The playhead at 45 lies within the scene from 40 to 50, which makes it the one to rename.
    // The view keeps its 20 s span and starts 2 s before the scene, at 38.
    DispatchCommand(TestProject(), Command::RenameScene);
    EXPECT_EQ(ui().renameScene, 0);
    EXPECT_EQ(FixedTextView(ui().sceneNameEdit), "Harbour");
    EXPECT_TRUE(ui().sceneNameEditOpen);
    EXPECT_FALSE(ui().sceneNameEditNew);
    EXPECT_FLOAT_EQ(ui().viewStart, 38.0f);
    EXPECT_FLOAT_EQ(ui().viewEnd, 58.0f);
}

// Nine layers are opened at once, then closed one by one. Each press may close just the topmost
// open layer, so that one key press never discards more than the user sees going.
TEST_F(ViewCommands, EscapePeelsOneLayerPerPress) {
    model().events.push_back(MakeShapeEvent(1.0f, ShapeSpot, 0.5f));
    ui().deliveryFitPreview = true;
    ui().deliveryFitPreviewIndex = 2;
    ui().panView = ui().eqView = ui().eventsLaneOpen = true;
    GetProjectSession().confirmState = kConfirmSaveChanges;
    TimelineState& timeline = GetTimelineState();
    timeline.selectedMarkers = {0};
    timeline.hoveredTraceIndex = 3;
    ui().drawMode = true;
    ui().drawModeSavedView = true;
    // Leaving the drawing mode brings back the saved view, which is held as a start and a span: 4
    // and 8 give a view from 4 to 12.
    ui().drawSavedViewStart = 4.0f;
    ui().drawSavedViewSpan = 8.0f;
    ui().selectedScene = 0;
    timeline.sceneEditIndex = 0;
    ui().selectedEvents = {0};
    ui().currentEvent = 0;

    // The order of this list is the order in which the layers must close, and the loop below
    // relies on it. A new layer in the cascade belongs here at its own place, with the press count
    // raised.
    auto layers = [&] {
        return std::vector<bool>{ui().deliveryFitPreview, ui().panView, ui().eqView, ui().eventsLaneOpen,
                                 GetProjectSession().confirmState != kConfirmNone,
                                 !timeline.selectedMarkers.empty(), ui().drawMode, ui().selectedScene >= 0,
                                 !ui().selectedEvents.empty()};
    };
    for (size_t peeled = 1; peeled <= 9; ++peeled) {
        EscapeCascade(TestProject(), true);
        std::vector<bool> open = layers();
        // After press n the first n entries must be closed and the rest still open. After press 3,
        // for example, entries 0 to 2 are false and 3 to 8 are true.
        for (size_t k = 0; k < open.size(); ++k)
            EXPECT_EQ(open[k], k >= peeled) << "press " << peeled << " layer " << k;
    }
    // Closing a layer must also reset the index that goes with it, or that index would still point
    // at something no longer shown.
    EXPECT_EQ(ui().deliveryFitPreviewIndex, -1);
    EXPECT_EQ(timeline.hoveredTraceIndex, -1);
    EXPECT_FLOAT_EQ(ui().viewStart, 4.0f);
    EXPECT_FLOAT_EQ(ui().viewEnd, 12.0f);
    EXPECT_EQ(timeline.sceneEditIndex, -1);
    EXPECT_EQ(ui().currentEvent, -1);

    // Outside the trace keys the trace selection is not a layer.
    timeline.selectedMarkers = {0};
    ui().selectedScene = 0;
    // With false as the second argument the cascade passes over the selected markers, so this
    // press reaches the scene and leaves the marker selected.
    EscapeCascade(TestProject(), false);
    EXPECT_EQ(ui().selectedScene, -1);
    EXPECT_FALSE(timeline.selectedMarkers.empty());
}

TEST_F(ViewCommands, ARunOfPeriodPressesUndoesInOneStep) {
    model().events.push_back(MakeShapeEvent(2.0f, ShapeSpot, 0.5f));
    model().events.push_back(MakeShapeEvent(7.0f, ShapeSpot, 0.5f));
    ResultBlock layer;
    // The block and the voice below both refer to event 1. They keep start times of their own, so
    // a nudge has to move all three by the same amount.
    layer.eventIdx = 1;
    layer.startTime = 7.0f;
    model().blocks.push_back(layer);
    CachedAudio voice;
    voice.eventIndex = 1;
    voice.startTime = voice.placedStart = 7.0f;
    TestProject().mixer.voices.push_back(voice);
    // Playback is running in both the mixer and the UI, and a step has to stop it in both.
    TestProject().mixer.playing = true;
    ui().playing = true;
    ui().selectedEvents = {1};
    ui().currentEvent = 1;
    // Five presses 0.1 s apart move the event by 5 times 0.04 s, from 7.0 to 7.2. The short gaps
    // keep them in one run, so a single Undo takes back all five.
    for (int i = 0; i < 5; ++i) {
        DispatchCommand(TestProject(), Command::StepForward);
        g_fakeNow += 0.1;
    }
    EXPECT_FALSE(ui().playing);
    EXPECT_FALSE(TestProject().mixer.playing.load());
    EXPECT_NEAR(model().events[1].time, 7.2f, 1e-5);
    EXPECT_NEAR(model().blocks[0].startTime, 7.2f, 1e-5);
    EXPECT_NEAR(TestProject().mixer.voices[0].placedStart, 7.2f, 1e-5);
    EXPECT_FLOAT_EQ(model().events[0].time, 2.0f);
    // The playhead goes along with the nudged event.
    EXPECT_NEAR(ui().playheadTime, 7.2f, 1e-5);
    EXPECT_EQ(undoDepth(), 1u);
    DispatchCommand(TestProject(), Command::Undo);
    EXPECT_FLOAT_EQ(model().events[1].time, 7.0f);

    // After a pause the next nudge is a step of its own.
    ui().selectedEvents = {1};
    // A gap of a full second ends a run, so the two presses below record two steps. The Undo above
    // left the history empty, and two frames back from 7.0 is 6.92.
    g_fakeNow += 1.0;
    DispatchCommand(TestProject(), Command::StepBack);
    g_fakeNow += 1.0;
    DispatchCommand(TestProject(), Command::StepBack);
    EXPECT_EQ(undoDepth(), 2u);
    EXPECT_NEAR(model().events[1].time, 6.92f, 1e-5);

    // Without a selection the playhead steps, held inside the project.
    ui().selectedEvents.clear();
    At(0.0f);
    // One frame before 0 would be -0.04, so the playhead is held at 0.
    DispatchCommand(TestProject(), Command::StepBack);
    EXPECT_FLOAT_EQ(ui().playheadTime, 0.0f);
    DispatchCommand(TestProject(), Command::StepForward);
    EXPECT_FLOAT_EQ(ui().playheadTime, 0.04f);
}

TEST_F(ViewCommands, AudioFocusLeavesWhenTheSelectionChangesUnlatched) {
    model().events.push_back(MakeShapeEvent(10.0f, ShapeSpot, 0.5f));
    model().events.push_back(MakeShapeEvent(40.0f, ShapeSpot, 0.5f));
    ui().viewStart = 0.0f;
    ui().viewEnd = 60.0f;
    ui().selectedEvents = {0};
    DispatchCommand(TestProject(), Command::AudioFocus);
    ASSERT_TRUE(ui().audioFocus);
    EXPECT_LT(ui().viewEnd - ui().viewStart, 60.0f);
    // Upkeep with an unchanged selection has to leave the focus alone; it ends the focus below
    // just because the selected event is another one.
    AudioFocusUpkeep(TestProject());
    EXPECT_TRUE(ui().audioFocus);

    ui().selectedEvents = {1};
    AudioFocusUpkeep(TestProject());
    EXPECT_FALSE(ui().audioFocus);
    // The view from before the focus comes back, not one fitted to the newly selected event.
    EXPECT_FLOAT_EQ(ui().viewStart, 0.0f);
    EXPECT_FLOAT_EQ(ui().viewEnd, 60.0f);

    // Latched, the focus follows the selection; A on the same one restores.
    GetPreferences().audioFocusLatched = true;
    DispatchCommand(TestProject(), Command::AudioFocus);
    // The focus is on the event at 40 s here. When the selection goes to the event at 10 s, the
    // view must move to an earlier start.
    const float firstStart = ui().viewStart;
    ui().selectedEvents = {0};
    AudioFocusUpkeep(TestProject());
    EXPECT_TRUE(ui().audioFocus);
    EXPECT_LT(ui().viewStart, firstStart);
    // The view that comes back is still the one from before the focus began. Following the
    // selection must not replace that saved view.
    DispatchCommand(TestProject(), Command::AudioFocus);
    EXPECT_FALSE(ui().audioFocus);
    EXPECT_FLOAT_EQ(ui().viewEnd, 60.0f);
}

TEST_F(ViewCommands, DrawModeNeedsOneDrawableEventAndRestoresTheView) {
    SyncEvent e = MakeShapeEvent(20.0f, ShapeFill, 0.5f);
    e.duration = 10.0f;
    e.syncOffset = 0.0f;
    model().events.push_back(e);
    model().events.push_back(MakeShapeEvent(40.0f, ShapeFill, 0.5f));
    ui().viewStart = 0.0f;
    ui().viewEnd = 60.0f;
    // The drawing mode switches the curve lane to 2 for as long as it lasts, so a start value of 1
    // shows whether the old one is put back.
    ui().curveLaneMode = 1;
    ui().selectedEvents = {0, 1};
    ui().currentEvent = 0;
    // Two selected events leave it open which curve to draw, so the mode does not start, although
    // there is a current event.
    DispatchCommand(TestProject(), Command::DrawMode);
    EXPECT_FALSE(ui().drawMode);
    ui().selectedEvents = {0};
    model().events[0].muted = true;  // a muted event's curve is not drawable
    DispatchCommand(TestProject(), Command::DrawMode);
    EXPECT_FALSE(ui().drawMode);
    model().events[0].muted = false;
    ui().selectedEvents = {0};
    DispatchCommand(TestProject(), Command::DrawMode);
    ASSERT_TRUE(ui().drawMode);
    EXPECT_EQ(ui().curveLaneMode, 2);
    // The view shows the event from 20 to 30 with a margin of a twentieth of its length at either
    // end: 10 s gives 0.5 s, so 19.5 to 30.5.
    EXPECT_FLOAT_EQ(ui().viewStart, 19.5f);
    EXPECT_FLOAT_EQ(ui().viewEnd, 30.5f);
    DispatchCommand(TestProject(), Command::DrawMode);
    EXPECT_FALSE(ui().drawMode);
    EXPECT_EQ(ui().curveLaneMode, 1);
    EXPECT_FLOAT_EQ(ui().viewEnd, 60.0f);
}

TEST_F(ViewCommands, PannerAndEqualiserViewsExcludeEachOther) {
    model().events.push_back(MakeShapeEvent(1.0f, ShapeSpot, 0.5f));
    model().events[0].muted = true;
    DispatchCommand(TestProject(), Command::PanView);
    EXPECT_FALSE(ui().panView);  // no selection
    ui().selectedEvents = {0};
    DispatchCommand(TestProject(), Command::PanView);
    EXPECT_FALSE(ui().panView);  // only muted events
    model().events[0].muted = false;
    DispatchCommand(TestProject(), Command::PanView);
    EXPECT_TRUE(ui().panView);
    // Opening the equaliser closes the panner, so the two are not open together.
    DispatchCommand(TestProject(), Command::EqView);
    EXPECT_TRUE(ui().eqView);
    EXPECT_FALSE(ui().panView);
    // Muting the one selected event would prevent the view from opening, but it must not prevent
    // it from closing.
    model().events[0].muted = true;
    DispatchCommand(TestProject(), Command::EqView);
    EXPECT_FALSE(ui().eqView);
}

// The events at 30, 10 and 20 s have indices 0, 1 and 2, so the order in time is 1, 2, 0. Stepping
// by index would give a different sequence.
TEST_F(ViewCommands, EventStepsFollowTimeOrder) {
    for (float t : {30.0f, 10.0f, 20.0f}) model().events.push_back(MakeShapeEvent(t, ShapeSpot, 0.5f));
    ui().viewStart = 0.0f;
    ui().viewEnd = 15.0f;
    DispatchCommand(TestProject(), Command::NextEvent);
    EXPECT_EQ(ui().currentEvent, 1);
    EXPECT_FLOAT_EQ(ui().playheadTime, 10.0f);
    DispatchCommand(TestProject(), Command::NextEvent);
    EXPECT_EQ(ui().currentEvent, 2);
    EXPECT_EQ(ui().selectedEvents, (std::set<int32_t>{2}));
    // The view is 15 s long and the event lies at 20, outside 0 to 15, so the start becomes 20
    // less 7.5.
    EXPECT_FLOAT_EQ(ui().viewStart, 12.5f);  // centred once the event left the view
    DispatchCommand(TestProject(), Command::NextEvent);
    // The press before this one reached index 0, the last event in time. This one stays there
    // instead of wrapping to the first.
    DispatchCommand(TestProject(), Command::NextEvent);
    EXPECT_EQ(ui().currentEvent, 0);
    ui().currentEvent = -1;
    // Without a current event the step back lands on index 0, the latest event in time.
    DispatchCommand(TestProject(), Command::PreviousEvent);
    EXPECT_EQ(ui().currentEvent, 0);
    DispatchCommand(TestProject(), Command::PreviousEvent);
    EXPECT_EQ(ui().currentEvent, 2);
}

TEST_F(ViewCommands, ZoomScalesAroundThePlayheadInsideTheProject) {
    ui().viewStart = 10.0f;
    ui().viewEnd = 30.0f;
    At(20.0f);
    DispatchCommand(TestProject(), Command::ZoomIn);
    // One press scales the span by 0.7, from 20 s to 14 s. The playhead sits in the middle and
    // stays there, so the start is 20 less 7.
    EXPECT_FLOAT_EQ(ui().viewEnd - ui().viewStart, 14.0f);
    EXPECT_FLOAT_EQ(ui().viewStart, 13.0f);
    // Ten presses would stretch the view far beyond the project, so both ends stop at its limits.
    for (int i = 0; i < 10; ++i) DispatchCommand(TestProject(), Command::ZoomOut);
    EXPECT_FLOAT_EQ(ui().viewStart, 0.0f);
    EXPECT_FLOAT_EQ(ui().viewEnd, 60.0f);
    ui().viewStart = 5.0f;
    ui().viewEnd = 6.0f;
    DispatchCommand(TestProject(), Command::ZoomToFit);
    EXPECT_FLOAT_EQ(ui().viewStart, 0.0f);
    EXPECT_FLOAT_EQ(ui().viewEnd, 60.0f);
}

TEST_F(ViewCommands, ZoomKeysKeepTheSpanWithinHalfASecondAndTheProject) {
    model().totalDuration = 120.0f;
    ui().viewStart = 0.0f;
    ui().viewEnd = 120.0f;
    At(61.0f);
    // At 0.7 a press, 120 s falls below half a second after 16 presses. The remaining ones must
    // leave the span at 0.5 s with the playhead still in view.
    for (int i = 0; i < 30; ++i) DispatchCommand(TestProject(), Command::ZoomIn);
    EXPECT_FLOAT_EQ(ui().viewEnd - ui().viewStart, 0.5f);
    EXPECT_LE(ui().viewStart, 61.0f);
    EXPECT_GE(ui().viewEnd, 61.0f);
    for (int i = 0; i < 30; ++i) DispatchCommand(TestProject(), Command::ZoomOut);
    EXPECT_FLOAT_EQ(ui().viewStart, 0.0f);
    EXPECT_FLOAT_EQ(ui().viewEnd, 120.0f);
    // Draw mode on an event from 12 s to 14 s: zooming out stops at 2.2 s.
    ui().drawMode = true;
    ui().drawModeSavedView = true;
    // The limit is the event's length plus a twentieth at either end: 2 s and twice 0.1 s make 2.2
    // s, starting at 11.9. Here that takes the place of the project's length, although the view
    // was 120 s long.
    ui().drawSpanStart = 12.0f;
    ui().drawSpanEnd = 14.0f;
    At(13.0f);
    DispatchCommand(TestProject(), Command::ZoomOut);
    EXPECT_NEAR(ui().viewEnd - ui().viewStart, 2.2f, 1e-4f);
    EXPECT_NEAR(ui().viewStart, 11.9f, 1e-4f);
}

TEST_F(ViewCommands, SpaceTogglesPlaybackAndTriesAFindHitFirstInFindMode) {
    DispatchCommand(TestProject(), Command::PlayStop);
    EXPECT_TRUE(ui().playing);
    ui().findMode = true;
    // A length above 0 stands for an audition in progress, and stopping playback has to bring it
    // back to 0.
    TestProject().mixer.previewLength.store(100);
    DispatchCommand(TestProject(), Command::PlayStop);  // the panel does not have the keyboard: playback stops
    EXPECT_FALSE(ui().playing);
    EXPECT_EQ(TestProject().mixer.previewLength.load(), 0);  // and so does the audition
}

}  // namespace
