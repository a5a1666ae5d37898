// The editing commands through the dispatch: the clipboard of events and of
// scene backgrounds, mute, lock, group and the build request.
#include "app/EditCommands.h"

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "ui/AppState.h"
#include "app/CommandInput.h"
#include "app/UndoCommands.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "project/Prefs.h"
#include "edits/ProjectContext.h"
#include "tests/engine/LockHoldProbe.h"
#include "tests/common/TestProject.h"

namespace {
// Runs commands through DispatchCommand on the shared test project and checks model, mixer, UI
// state and undo depth together. Nothing renders here: AddBuiltEvent puts layers and voices in
// place by hand, as if a build had made them.
class EditCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAppStates();
        ProjectModel& m = model();
        m.events.clear();
        m.blocks.clear();
        m.scenes.clear();
        // The paste tests place events against this 60 second length.
        m.totalDuration = 60.0f;
        ui().playheadTime = 10.0f;
        AudioMixerState& mixer = TestProject().mixer;
        // The voices and their fade and side lists go together, as the lists are matched to the
        // voices by index; clearing only some would leave entries for voices that are gone.
        mixer.voices.clear();
        mixer.voiceFadeIn.clear();
        mixer.voiceFadeOut.clear();
        mixer.voiceSideA.clear();
        mixer.voiceSideB.clear();
        ClearUndoHistory(TestProject());
    }
    void TearDown() override {
        ResetAppStates();
    }
    static UIState& ui() { return GetUIState(); }
    static ProjectModel& model() { return TestProject().model; }
    static AudioMixerState& mixer() { return TestProject().mixer; }
    // Counts snapshots, so a test can tell a command that changed the project from one that only
    // looked at it.
    static size_t undoDepth() { return TestProject().history.undoStack.size(); }

    // An event at t with one rendered layer and its voice.
    static void AddBuiltEvent(float t) {
        // Taken before the push, so it is the index the new event is about to get; layer and voice
        // both refer to the event by it.
        const int idx = static_cast<int>(model().events.size());
        model().events.push_back(MakeShapeEvent(t, ShapeSpot, 0.5f));
        ResultBlock layer;
        layer.eventIdx = idx;
        layer.startTime = t;
        layer.filepath = "/sounds/hit.wav";
        // The first event's layer has no fade-in and later ones have 0.3 s, so the paste test sees
        // both cases.
        layer.fadeIn = idx == 0 ? 0.0f : 0.3f;
        model().blocks.push_back(layer);
        CachedAudio voice;
        voice.eventIndex = idx;
        // The uid ties the voice to its layer, independent of where the layer stands in the list.
        voice.blockUid = layer.uid;
        voice.blockIndex = static_cast<int>(model().blocks.size()) - 1;
        voice.startTime = voice.placedStart = t;
        voice.samplesLeft = {0.25f, 0.5f};
        // A pointer into the event list, good only until the list reallocates. Commands that add
        // events must point the voices at the new place, which the paste test checks.
        voice.intensityCurve = &model().events[idx].intensity;
        mixer().voices.push_back(voice);
    }
};

// Pasting copies the finished layers and voices along with the events, so no new build is needed
// before they are heard.
TEST_F(EditCommands, PastedEventsSoundAtOnceAndStayInTheProject) {
    AddBuiltEvent(5.0f);
    AddBuiltEvent(8.0f);
    AddBuiltEvent(20.0f);  // not copied
    ui().selectedEvents = {0, 1};
    DispatchCommand(TestProject(), Command::Copy);
    // Copy changes nothing in the project, so it takes no undo step.
    EXPECT_EQ(undoDepth(), 0u);

    ui().playheadTime = 57.0f;  // the second copy would start at 60 + 3
    const int32_t serial = mixer().voiceSerial.load();
    DispatchCommand(TestProject(), Command::Paste);
    EXPECT_GT(mixer().voiceSerial.load(), serial);  // results made for the old voices no longer fit
    ASSERT_EQ(model().events.size(), 5u);
    EXPECT_FLOAT_EQ(model().events[3].time, 57.0f);
    // Copies keep their distance from the earliest one: 57 + (8 - 5) = 60, right at the project's
    // end.
    EXPECT_FLOAT_EQ(model().events[4].time, 60.0f);
    // A pasted event is free of any scene.
    EXPECT_EQ(model().events[3].sceneLink, -1);
    EXPECT_EQ(ui().selectedEvents, (std::set<int32_t>{3, 4}));
    EXPECT_EQ(ui().currentEvent, 3);
    EXPECT_EQ(undoDepth(), 1u);

    ASSERT_EQ(model().blocks.size(), 5u);
    ASSERT_EQ(mixer().voices.size(), 5u);
    EXPECT_EQ(mixer().voiceCount.load(), 5);
    EXPECT_TRUE(CheckCacheIntegrity(model(), mixer()));
    // Copies 3 and 4 come from events 0 and 1, hence k - 3 for the source. Layers and voices stand
    // in the same order as the events, so one index serves all three lists.
    for (int k = 3; k < 5; ++k) {
        const ResultBlock& layer = model().blocks[k];
        const CachedAudio& voice = mixer().voices[k];
        EXPECT_EQ(layer.eventIdx, k);
        // A copy needs a uid of its own, or its voice could be matched to the source's layer.
        EXPECT_NE(layer.uid, model().blocks[k - 3].uid);
        EXPECT_FLOAT_EQ(layer.startTime, model().events[k].time);
        EXPECT_EQ(voice.eventIndex, k);
        EXPECT_EQ(voice.blockUid, layer.uid);
        EXPECT_FLOAT_EQ(voice.placedStart, model().events[k].time);
        EXPECT_EQ(voice.intensityCurve, &model().events[k].intensity);
    }
    // The engine's voices all point into the event list as it is now.
    for (const CachedAudio& voice : mixer().voices)
        EXPECT_EQ(voice.intensityCurve, &model().events[voice.eventIndex].intensity);
    // AddBuiltEvent leaves this list empty, so the paste has to fill it up for the three old
    // voices as well as the two new ones.
    ASSERT_EQ(mixer().voiceFadeIn.size(), 5u);
    EXPECT_FLOAT_EQ(mixer().voiceFadeIn[3], 0.02f);  // a layer without a fade-in
    EXPECT_FLOAT_EQ(mixer().voiceFadeIn[4], 0.3f);
    // An old voice with no entry gets the default fade-in.
    EXPECT_FLOAT_EQ(mixer().voiceFadeIn[0], kDefaultFadeInSeconds);
    // The play position in samples agrees with the playhead at 57 s.
    EXPECT_EQ(mixer().playPosition.load(), static_cast<int64_t>(57.0 * mixer().sampleRate));
}

TEST_F(EditCommands, CopyingAndPastingALongVoiceLeavesTheAudioThreadItsLock) {
    AddBuiltEvent(5.0f);
    AddBuiltEvent(8.0f);
    // A minute of stereo audio that plays on, its play state moving.
    constexpr size_t kFrames = 60 * 48000;
    // Holds while voices are only copied out; the paste below grows the list, after which this
    // reference is not used.
    CachedAudio& voice = mixer().voices[1];
    // 60 * 48000 is 2,880,000 samples a side, enough that copying them takes most of the time of
    // the call.
    voice.samplesLeft.assign(kFrames, 0.5f);
    voice.samplesRight.assign(kFrames, -0.5f);
    voice.length = static_cast<int32_t>(kFrames);
    voice.segmentCursor = 3;
    ui().selectedEvents = {1};
    // Measures how long the engine mutex is held during the command, against the length of the
    // whole call.
    const lockprobe::Hold copy = lockprobe::Measure(mixer().engineMutex, [] { DispatchCommand(TestProject(), Command::Copy); });
    ASSERT_EQ(ui().copyBuffer.voices.size(), 1u);
    const CachedAudio& copied = ui().copyBuffer.voices[0];
    EXPECT_EQ(copied.samplesLeft, mixer().voices[1].samplesLeft);
    EXPECT_EQ(copied.samplesRight, mixer().voices[1].samplesRight);
    // The play state is copied along with the samples.
    EXPECT_EQ(copied.segmentCursor, 3);
    EXPECT_EQ(mixer().voices[1].samplesLeft.size(), kFrames);  // the live voice keeps its audio
    // Copying the samples under the lock would hold it for nearly the whole call. The limit is a
    // share of the call and not a fixed time, so a slow machine does not change the outcome.
    EXPECT_LT(copy.longestHeldMs, 0.25 * copy.callMs) << copy.longestHeldMs << " of " << copy.callMs << " ms";

    // The paste has to bring the long voice into the mixer under the same limit.
    const lockprobe::Hold paste = lockprobe::Measure(mixer().engineMutex, [] { DispatchCommand(TestProject(), Command::Paste); });
    ASSERT_EQ(mixer().voices.size(), 3u);
    EXPECT_EQ(mixer().voices[2].samplesRight.size(), kFrames);
    EXPECT_LT(paste.longestHeldMs, 0.25 * paste.callMs) << paste.longestHeldMs << " of " << paste.callMs << " ms";
}

TEST_F(EditCommands, PasteBeforeTheStartIsClampedToZero) {
    AddBuiltEvent(5.0f);
    AddBuiltEvent(8.0f);
    // The selection is a set, so the order written here has no effect and the copies come in event
    // order.
    ui().selectedEvents = {1, 0};
    DispatchCommand(TestProject(), Command::Copy);
    ui().playheadTime = 0.0f;
    ui().copyBuffer.earliest = 6.0f;  // as if the earliest copy had started later
    DispatchCommand(TestProject(), Command::Paste);
    ASSERT_EQ(model().events.size(), 4u);
    // 0 + (5 - 6) = -1 is raised to 0. The second copy lands at 0 + (8 - 6) = 2, so each event is
    // clamped by itself and the distance shrinks from 3 s to 2 s.
    EXPECT_FLOAT_EQ(model().events[2].time, 0.0f);
    // The layer starts where its clamped event starts.
    EXPECT_FLOAT_EQ(model().blocks[2].startTime, 0.0f);
    EXPECT_FLOAT_EQ(model().events[3].time, 2.0f);
}

TEST_F(EditCommands, CutThenUndoRestoresEventsAndLayers) {
    AddBuiltEvent(5.0f);
    AddBuiltEvent(8.0f);
    AddBuiltEvent(20.0f);
    // The first and last are cut, so the one between them moves from index 1 to 0.
    ui().selectedEvents = {0, 2};
    DispatchCommand(TestProject(), Command::Cut);
    ASSERT_EQ(model().events.size(), 1u);
    EXPECT_FLOAT_EQ(model().events[0].time, 8.0f);
    EXPECT_EQ(model().blocks.size(), 1u);
    // The buffer holds events, layers and voices alike, so a cut can be pasted back with its
    // sound.
    EXPECT_EQ(ui().copyBuffer.events.size(), 2u);
    EXPECT_EQ(ui().copyBuffer.layers.size(), 2u);
    EXPECT_EQ(ui().copyBuffer.voices.size(), 2u);
    EXPECT_FLOAT_EQ(ui().copyBuffer.earliest, 5.0f);

    DispatchCommand(TestProject(), Command::Undo);
    ASSERT_EQ(model().events.size(), 3u);
    EXPECT_FLOAT_EQ(model().events[2].time, 20.0f);
    ASSERT_EQ(model().blocks.size(), 3u);
    // The layer points at event 2 again, although the cut had renumbered what was left.
    EXPECT_EQ(model().blocks[2].eventIdx, 2);
    // Undo drops the selection, since its indices may no longer name the same events.
    EXPECT_TRUE(ui().selectedEvents.empty());
}

TEST_F(EditCommands, SceneBackgroundsCopyAndPasteIntoAnotherScene) {
    for (auto [name, in, out] : {std::tuple{"Street", 0.0f, 10.0f}, std::tuple{"Scene 2", 10.0f, 30.0f}}) {
        SceneMarker s;
        SetFixedText(s.name, name);
        s.inTime = in;
        s.outTime = out;
        model().scenes.push_back(s);
    }
    // Two kinds of background for the first scene, since only the Bed gets locked when pasted.
    for (int32_t shape : {ShapeBed, ShapeFill}) {
        SyncEvent e = MakeShapeEvent(0.0f, shape, 0.5f);
        e.sceneLink = 0;
        e.sceneFill = true;
        model().events.push_back(e);
    }
    ui().playheadTime = 3.0f;
    // No event is selected, so Copy takes the backgrounds of the scene under the playhead: 3 s
    // lies in the first, from 0 to 10.
    DispatchCommand(TestProject(), Command::Copy);
    EXPECT_EQ(GetStatusToast().text, "Copied 2 backgrounds from Street");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 3.0f);

    ui().playheadTime = 15.0f;
    DispatchCommand(TestProject(), Command::Paste);
    ASSERT_EQ(model().events.size(), 4u);
    // The second scene takes over the name of the one the backgrounds came from.
    EXPECT_EQ(FixedTextView(model().scenes[1].name), "Street");
    for (int i : {2, 3}) {
        const SyncEvent& e = model().events[i];
        EXPECT_EQ(e.sceneLink, 1);
        // The backgrounds are fitted to the new scene, from 10 to 30: they start at 10 and last 30
        // - 10 = 20 s.
        EXPECT_FLOAT_EQ(e.time, 10.0f);
        EXPECT_FLOAT_EQ(e.duration, 20.0f);
        EXPECT_EQ(FixedTextView(e.folder), "Street");
        // True for the pasted Bed, false for the pasted Fill.
        EXPECT_EQ(e.locked, e.shape == ShapeBed);
    }
    EXPECT_EQ(ui().currentEvent, 2);
    EXPECT_EQ(GetStatusToast().text, "Pasted 2 backgrounds into Street");

    // The first scene takes backgrounds too.
    ui().selectedEvents.clear();
    // The playhead is still at 15 s, so this copies the two just pasted into the second scene, 20
    // s long.
    DispatchCommand(TestProject(), Command::Copy);
    ui().playheadTime = 3.0f;
    DispatchCommand(TestProject(), Command::Paste);
    // The scene's own two backgrounds stay and the copies are added: 4 + 2 = 6.
    ASSERT_EQ(model().events.size(), 6u);
    EXPECT_EQ(model().events[5].sceneLink, 0);
    // Fitted again, from 20 s down to the first scene's 10.
    EXPECT_FLOAT_EQ(model().events[5].duration, 10.0f);

    ui().playheadTime = 45.0f;  // outside every scene
    DispatchCommand(TestProject(), Command::Paste);
    EXPECT_EQ(GetStatusToast().text, "Put the playhead in a scene to paste its backgrounds");
    // With the events gone the scene is still found, so the message names it and says it has
    // nothing to copy.
    model().events.clear();
    ui().playheadTime = 3.0f;
    DispatchCommand(TestProject(), Command::Copy);
    EXPECT_EQ(GetStatusToast().text, "Street has no backgrounds to copy");
}

TEST_F(EditCommands, MuteAndLockFollowTheSelection) {
    AddBuiltEvent(1.0f);
    AddBuiltEvent(2.0f);
    // A mixed selection: the first Mute must mute both and not flip each one.
    model().events[1].muted = true;
    ui().selectedEvents = {0, 1};
    DispatchCommand(TestProject(), Command::Mute);
    EXPECT_TRUE(model().events[0].muted && model().events[1].muted);
    // The voices get the flag at once, with no build between.
    EXPECT_TRUE(mixer().voices[0].muted && mixer().voices[1].muted);
    // Now that both are muted, the same command unmutes both.
    DispatchCommand(TestProject(), Command::Mute);
    EXPECT_FALSE(model().events[0].muted || model().events[1].muted);
    EXPECT_FALSE(mixer().voices[0].muted || mixer().voices[1].muted);
    model().blocks[1].muted = true;  // a muted layer keeps its voice muted
    // Muting and unmuting brings the events back to unmuted, yet the second voice stays silent
    // because its layer is muted.
    DispatchCommand(TestProject(), Command::Mute);
    DispatchCommand(TestProject(), Command::Mute);
    EXPECT_TRUE(mixer().voices[1].muted);
    // Four Mute commands so far, one undo step each.
    EXPECT_EQ(undoDepth(), 4u);

    model().events[1].muted = true;
    DispatchCommand(TestProject(), Command::Lock);
    EXPECT_TRUE(model().events[0].locked);
    EXPECT_FALSE(model().events[1].locked);  // muted events keep their lock
    DispatchCommand(TestProject(), Command::Lock);
    EXPECT_FALSE(model().events[0].locked);
    model().events[1].locked = true;
    // Event 1 is muted and locked, event 0 neither. If the muted one took part, the first Lock
    // would lock both and the second unlock both; its lock surviving the pair shows it is skipped.
    DispatchCommand(TestProject(), Command::Lock);
    DispatchCommand(TestProject(), Command::Lock);
    EXPECT_TRUE(model().events[1].locked);
}

TEST_F(EditCommands, GroupTakesAFreeNameAndUngroupClearsIt) {
    for (float t : {1.0f, 2.0f, 3.0f}) model().events.push_back(MakeShapeEvent(t, ShapeSpot, 0.5f));
    // An event outside the selection already uses "Group", so the new group has to be called
    // "Group 2".
    SetFixedText(model().events[2].folder, "Group");
    ui().selectedEvents = {0, 1};
    // A collapsed state left under the very name about to be used; the new group must still show
    // open.
    ui().collapsedGroups = {"Group 2"};
    DispatchCommand(TestProject(), Command::Group);
    EXPECT_EQ(FixedTextView(model().events[0].folder), "Group 2");
    EXPECT_EQ(FixedTextView(model().events[1].folder), "Group 2");
    EXPECT_EQ(ui().lastGroupName, "Group 2");
    EXPECT_EQ(FixedTextView(ui().groupNameEdit), "Group 2");
    // The name field opens filled in, so the group can be renamed right away.
    EXPECT_TRUE(ui().groupNameEditOpen);
    EXPECT_TRUE(ui().groupedFolders.count("Group 2"));
    EXPECT_TRUE(ui().collapsedGroups.empty());
    DispatchCommand(TestProject(), Command::Ungroup);
    EXPECT_EQ(FixedTextView(model().events[0].folder), "");
    // Ungroup works on the selection only, so the third event keeps its folder.
    EXPECT_EQ(FixedTextView(model().events[2].folder), "Group");
}

TEST_F(EditCommands, SelectionlessCommandsTakeNoSnapshot) {
    model().events.push_back(MakeShapeEvent(1.0f, ShapeSpot, 0.5f));
    // Only index 0 exists, so the selection is not empty but names nothing the commands could work
    // on.
    ui().selectedEvents = {7};  // not an event
    for (Command command : {Command::Cut, Command::Mute, Command::Lock, Command::Group, Command::Ungroup, Command::Delete})
        DispatchCommand(TestProject(), command);
    // An undo step that changes nothing would cost the user a press of Undo, so these commands
    // must find a valid event before they take one.
    EXPECT_EQ(undoDepth(), 0u);
    EXPECT_EQ(model().events.size(), 1u);

    DispatchCommand(TestProject(), Command::SelectAll);
    EXPECT_EQ(ui().selectedEvents.count(0), 1u);
    EXPECT_EQ(ui().currentEvent, 0);
    DispatchCommand(TestProject(), Command::Build);
    // Build only leaves a request in the UI state; nothing is rendered here.
    EXPECT_EQ(ui().buildRequest.kind, BuildRequestBuild);
    // SelectAll and Build take one step between them.
    EXPECT_EQ(undoDepth(), 1u);
}

TEST_F(EditCommands, CreateCommandsMakeShapesAndUndoRemovesOnlyTheNewEvent) {
    const struct {
        Command command;
        int32_t shape;
    } creates[] = {{Command::CreateSpot, ShapeSpot},
                   {Command::CreateBloom, ShapeBloom},
                   {Command::CreateContour, ShapeContour},
                   {Command::CreateFill, ShapeFill},
                   {Command::CreateScatter, ShapeScatter}};
    // Each new event is added at the end and becomes the whole selection, so its index is n.
    for (int32_t n = 0; n < 5; ++n) {
        DispatchCommand(TestProject(), creates[n].command);
        ASSERT_EQ(model().events.size(), static_cast<size_t>(n + 1));
        EXPECT_EQ(model().events.back().shape, creates[n].shape);
        EXPECT_EQ(ui().selectedEvents, (std::set<int32_t>{n}));
    }
    // Written straight into the model, so no snapshot is taken for it.
    model().events[0].gain = 0.25f;  // an edit after the last create
    DispatchCommand(TestProject(), Command::Undo);
    ASSERT_EQ(model().events.size(), 4u);
    // Undo puts back the state from before the last create, in which the gain was still 1; the
    // later 0.25 goes with it.
    EXPECT_FLOAT_EQ(model().events[0].gain, 1.0f);
}

TEST_F(EditCommands, AFlatFillStartsHalfWay) {
    Preferences& prefs = GetPreferences();
    // The preferences are shared by the whole process, so the old mode is kept and put back at the
    // end.
    const int before = prefs.lastIntensityMode;
    for (int mode : {1, 2}) {
        prefs.lastIntensityMode = mode;
        DispatchCommand(TestProject(), Command::CreateFill);
        const SyncEvent& fill = model().events.back();
        EXPECT_EQ(fill.intensityMode, mode);
        // In mode 1 the whole curve must lie at 0.5; for mode 2 only the mode itself is checked.
        if (mode == 1) {
            for (float v : fill.intensity) EXPECT_FLOAT_EQ(v, 0.5f);
        }
    }
    prefs.lastIntensityMode = before;
}

}  // namespace
