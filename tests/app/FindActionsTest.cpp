/*
 * Checks what becomes of a sound found in the library when the user acts on it: it is pinned to
 * the selected event, added as a layer to a bed, made the new source of a clip, or placed as a new
 * clip. FindActOn chooses among these by the selected event, while FindPlaceClipAt places at a
 * given time. Pinning a single file is finished on return, but placing clips and joining mono
 * members go through the shared busy state, so those tests run frames until it clears before they
 * look at the project. The undo history and the modified flag show whether an action counted as a
 * change.
 */
#include "ui/library/FindActions.h"

#include <gtest/gtest.h>

#include "ui/AppState.h"
#include "core/EventOps.h"
#include "core/FileIdentityHook.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/VoiceLinks.h"
#include "edits/ProjectContext.h"
#include "project/UserFolders.h"
#include "tests/app/AppTestSupport.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"
#include "ui/library/MaterialPreview.h"
#include "tests/common/TestProject.h"

namespace {
constexpr int kRate = 8000;

class FindActions : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        ResetAppStates();
        UseFakeClock(100.0);
        ProjectModel& m = model();
        m.events.clear();
        m.blocks.clear();
        m.totalDuration = 60.0f;
        AudioMixerState& mixer = TestProject().mixer;
        mixer.voices.clear();
        mixer.seekPending = false;
        mixer.pendingSeek = 0;
        // Cleared and marked as saved only after the project has been emptied, so an undo step or
        // a modified flag seen later comes from the test's own steps.
        ClearUndoHistory(TestProject());
        MarkTestProjectSaved();
        ui().playheadTime = 10.0f;
        GetMaterialPreview().playingPath.clear();
    }
    void TearDown() override {
        ResetAppStates();
        GetMaterialPreview().playingPath.clear();
        UserFolderEnv::TearDown();
    }
    static UIState& ui() { return GetUIState(); }
    static ProjectModel& model() { return TestProject().model; }

    // The low rate keeps the files small: 4 seconds at 8000 are 32000 frames. The length matters,
    // because the tests expect it back as the duration of events and layers.
    std::string Wav(const std::string& name, float seconds, int channels = 1) {
        wavfixture::WavSpec spec;
        spec.sampleRate = kRate;
        spec.frames = static_cast<int>(seconds * kRate);
        spec.channels = channels;
        const std::string path = dir_.File(name);
        EXPECT_TRUE(wavfixture::WriteWav(path, spec));
        return path;
    }
    FindHit Plain(const std::string& name, float seconds) {
        FindHit hit;
        hit.path = Wav(name + ".wav", seconds);
        hit.name = name;
        return hit;
    }
    // A sound stored as one mono file per channel, left as 0 and right as 1, with the first
    // member's path standing for the whole. Passing 2 makes the right file stereo, which the join
    // has to refuse.
    FindHit Set(int rightChannels = 1) {
        FindHit hit;
        hit.name = "Door";
        hit.members = {{Wav("Door.L.wav", 4.0f), "", 0}, {Wav("Door.R.wav", 4.0f, rightChannels), "", 1}};
        hit.path = hit.members[0].path;
        return hit;
    }
    int AddEvent(int32_t shape) {
        return AppendEventLocked(TestProject().mixer, model().events, MakePlacedEvent(1.0f, shape, 2.0f));
    }
    // Sets both the selection and the current event, which the UI keeps apart.
    static void Select(int idx) {
        ui().selectedEvents = {idx};
        ui().currentEvent = idx;
    }
    // The result is false if the work did not end in time, so callers assert it before reading
    // what the work should have changed.
    static bool RunBusyWork() { return FramesUntil([] { return !GetBusyWork().busy.load(); }); }

    wavfixture::TempDir dir_;
    EngineCallRecorder recorder;  // installed for each test, removed after it
};

TEST_F(FindActions, APlainHitIsPinnedAtOnce) {
    const int spot = AddEvent(ShapeSpot);
    // Locked beforehand so that the unlocking checked below is seen to be the action's doing; the
    // event is to be built anew with the pinned file.
    model().events[spot].locked = true;
    Select(spot);
    const FindHit hit = Plain("Thud", 1.0f);
    FindActOn(TestProject(), hit);
    EXPECT_FALSE(GetBusyWork().busy.load());
    const SyncEvent& e = model().events[spot];
    EXPECT_EQ(e.pinnedFiles, std::vector<std::string>{hit.path});
    EXPECT_FALSE(e.pinnedFileIds[0].empty());
    EXPECT_FALSE(e.locked);
    EXPECT_EQ(ui().buildRequest.kind, BuildRequestEvent);
    EXPECT_EQ(ui().buildRequest.eventIdx, spot);
    EXPECT_TRUE(ProjectModified());
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
}

TEST_F(FindActions, AMultiMonoHitPinsTheJoinedFileAndItsId) {
    const int spot = AddEvent(ShapeSpot);
    Select(spot);
    FindActOn(TestProject(), Set());
    ASSERT_TRUE(GetBusyWork().busy.load());
    EXPECT_STREQ(GetBusyWork().busyText, "Preparing multichannel\xE2\x80\xA6");
    EXPECT_TRUE(GetBusyWork().cancellable);
    EXPECT_TRUE(model().events[spot].pinnedFiles.empty());  // not before the join
    ASSERT_TRUE(RunBusyWork());
    const SyncEvent& e = model().events[spot];
    ASSERT_EQ(e.pinnedFiles.size(), 1u);
    const std::string& joined = e.pinnedFiles[0];
    // The pinned file is the joined one, kept under the documents folder and named after the set
    // without the channel letters. Its id is taken from that file too, not from a member.
    EXPECT_EQ(joined.rfind(DocumentsFolder() + "/Multichannel/", 0), 0u) << joined;
    EXPECT_EQ(FileNameFromPath(joined), "Door.wav");
    EXPECT_EQ(e.pinnedFileIds[0], FileIdentityForPath(joined).id);
    EXPECT_TRUE(ProjectModified());
}

TEST_F(FindActions, APlacedHitTakesThePreviewSelection) {
    const FindHit plain = Plain("Rain", 5.0f);
    const FindHit set = Set();
    struct Case {
        const FindHit* hit;
        std::string previewed;
        float start, end;
        float offset, length, fade;
    };
    // A selection from 1.2 to 3.0 gives offset 1.2, length 1.8 and fades of 5 ms. One of 1 ms is
    // ignored, and one of 10 ms is widened to 20 ms. Without a usable selection the offset and
    // length are 0, the fades are -1 and the event lasts as long as the file, 5 seconds for
    // "Rain".
    const Case cases[] = {
        {&plain, plain.path, 1.2f, 3.0f, 1.2f, 1.8f, 0.005f},
        {&plain, set.path, 1.2f, 3.0f, 0.0f, 0.0f, -1.0f},      // the preview played another file
        {&plain, plain.path, 1.2f, 1.201f, 0.0f, 0.0f, -1.0f},  // a click, not a selection
        {&plain, plain.path, 0.0f, 1.0f, 0.0f, 1.0f, 0.005f},
        {&set, set.path, 0.5f, 0.51f, 0.5f, 0.02f, 0.005f},     // a set's selection is its first member's
    };
    for (const Case& c : cases) {
        GetMaterialPreview().playingPath = c.previewed;
        GetMaterialPreview().trimStart = c.start;
        GetMaterialPreview().trimEnd = c.end;
        FindPlaceClipAt(TestProject(), *c.hit, 4.0f);
        ASSERT_TRUE(RunBusyWork());
        // The rows add to the same project, so the clip just placed is the last event.
        const int idx = static_cast<int>(model().events.size()) - 1;
        const SyncEvent& e = model().events[idx];
        EXPECT_EQ(e.shape, ShapeClip);
        EXPECT_TRUE(e.locked && e.pinned);
        EXPECT_FLOAT_EQ(e.time, 4.0f);
        EXPECT_FLOAT_EQ(e.clipSourceOffset, c.offset);
        EXPECT_FLOAT_EQ(e.clipSourceDuration, c.length);
        EXPECT_FLOAT_EQ(e.clipFadeIn, c.fade);
        EXPECT_FLOAT_EQ(e.clipFadeOut, c.fade);
        EXPECT_FLOAT_EQ(e.duration, c.length > 0.0f ? c.length : c.hit == &set ? 4.0f : 5.0f);
        EXPECT_EQ(ui().selectedEvents, std::set<int32_t>{idx});
        EXPECT_EQ(ui().currentEvent, idx);
        EXPECT_TRUE(ProjectModified());
    }
    // The last row placed the set, so its clip must point to the joined file and not to a member.
    EXPECT_EQ(model().events.back().pinnedFile.rfind(DocumentsFolder(), 0), 0u);
    EXPECT_EQ(TestProject().history.undoStack.size(), 0u);  // the timeline's drop takes it
}

TEST_F(FindActions, WithNoEventSelectedAClipLandsAtThePlayhead) {
    AddEvent(ShapeSpot);
    // The index lies outside the list of one event, so it counts as no selection and a new clip is
    // made at the playhead, 10 seconds in.
    ui().currentEvent = 7;  // gone
    FindActOn(TestProject(), Plain("Wind", 2.0f));
    ASSERT_TRUE(RunBusyWork());  // the file is read on a worker
    ASSERT_EQ(model().events.size(), 2u);
    EXPECT_EQ(model().events[1].shape, ShapeClip);
    EXPECT_FLOAT_EQ(model().events[1].time, 10.0f);
    EXPECT_EQ(ui().currentEvent, 1);
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
}

TEST_F(FindActions, AClipGivenANewSourceLosesItsLayersAndReseeks) {
    const int clip = AddEvent(ShapeClip);
    model().events[clip].pinnedFile = Wav("Old.wav", 1.0f);
    model().events[clip].pinned = false;
    // Two layers of the old source, so that the single block left afterwards shows both were
    // replaced and not just one added.
    model().blocks.resize(2);
    for (ResultBlock& b : model().blocks) b.eventIdx = clip;
    Select(clip);
    const FindHit hit = Plain("New", 3.0f);
    FindActOn(TestProject(), hit);
    ASSERT_TRUE(RunBusyWork());  // the new file is read on a worker
    ASSERT_EQ(model().blocks.size(), 1u);
    EXPECT_EQ(model().blocks[0].filepath, hit.path);
    EXPECT_FLOAT_EQ(model().blocks[0].duration, 3.0f);
    const SyncEvent& e = model().events[clip];
    EXPECT_EQ(e.pinnedFile, hit.path);
    EXPECT_EQ(e.pinnedFileId, FileIdentityForPath(hit.path).id);
    EXPECT_TRUE(e.pinned);
    AudioMixerState& mixer = TestProject().mixer;
    EXPECT_TRUE(mixer.seekPending.load());
    // The seek target is in samples: the playhead's 10 seconds times the mixer's rate. The seek
    // makes playback pick up the new source at the place where it stands.
    EXPECT_EQ(mixer.pendingSeek.load(), static_cast<int64_t>(mixer.sampleRate) * 10);
    EXPECT_EQ(recorder.log.staleEventAudio, std::vector<int>{clip});
    EXPECT_EQ(recorder.log.integrityChecks, 1);
}

TEST_F(FindActions, ABedGainsTheHitAsALayer) {
    const int bed = AddEvent(ShapeBed);
    Select(bed);
    const FindHit hit = Plain("Room", 2.0f);
    FindActOn(TestProject(), hit);
    EXPECT_EQ(model().events[bed].pinnedFiles, std::vector<std::string>{hit.path});
    // A bed asks for its rebuild through this field, not through the build request a spot event
    // gets.
    EXPECT_EQ(ui().pendingRebuildEvent, bed);
    EXPECT_TRUE(ProjectModified());

    // Marked as saved again so that the modified flag below belongs to the second layer alone.
    MarkTestProjectSaved();
    AddFindHitToBed(TestProject(), Plain("Hall", 3.0f), bed);  // other content: another id
    EXPECT_EQ(model().events[bed].pinnedFiles.size(), 2u);
    EXPECT_TRUE(ProjectModified());

    const int spot = AddEvent(ShapeSpot);  // only a Bed takes layers this way
    // Reset so that a rebuild wrongly asked for by either call below would show. One names an
    // event that is not a bed, the other an index outside the list.
    ui().pendingRebuildEvent = -1;
    AddFindHitToBed(TestProject(), hit, spot);
    AddFindHitToBed(TestProject(), hit, 9);
    EXPECT_TRUE(model().events[spot].pinnedFiles.empty());
    EXPECT_EQ(ui().pendingRebuildEvent, -1);
}

TEST_F(FindActions, FailedOrCancelledJoinsChangeNothing) {
    const int spot = AddEvent(ShapeSpot);
    Select(spot);

    FindActOn(TestProject(), Set());
    ASSERT_TRUE(GetBusyWork().busy.load());
    // The request is made before a frame has run. The join's result is then dropped without a
    // toast or a note, since the user asked for it.
    GetBusyWork().cancelRequested = true;
    ASSERT_TRUE(RunBusyWork());
    EXPECT_TRUE(model().events[spot].pinnedFiles.empty());
    EXPECT_TRUE(GetStatusToast().text.empty());
    EXPECT_TRUE(GetActivityNotes().empty());
    EXPECT_FALSE(ProjectModified());

    FindActOn(TestProject(), Set(2));
    ASSERT_TRUE(RunBusyWork());
    EXPECT_EQ(GetStatusToast().text, "Could not prepare Door - a member is not mono");

    // With none of these three variables set there is no documents folder to put the joined file
    // in, so the action is refused before busy work begins, unlike the stereo member, which is
    // found out during it.
    Unset("USERPROFILE");
    Unset("APPDATA");
    Unset("HOME");
    FindActOn(TestProject(), Set());
    EXPECT_FALSE(GetBusyWork().busy.load());
    EXPECT_EQ(GetStatusToast().text, "Could not prepare Door - no folder for it");
    EXPECT_TRUE(model().events[spot].pinnedFiles.empty());
    EXPECT_FALSE(ProjectModified());
    EXPECT_EQ(TestProject().history.undoStack.size(), 0u);
}

TEST_F(FindActions, RefusedWhileBusy) {
    AddEvent(ShapeSpot);
    Select(0);
    const FindHit hit = Plain("Thud", 1.0f);
    // The flag is raised by hand with no work behind it. All four entry points have to refuse,
    // including the two that take an already prepared path.
    GetBusyWork().busy.store(true);
    FindActOn(TestProject(), hit);
    FindPlaceClipAt(TestProject(), Set(), 1.0f);
    ApplyFindHitToEvent(TestProject(), hit, hit.path, 0);
    PlaceFindHitAt(TestProject(), hit, 1.0f, hit.path);
    // Lowered again so that the last call is refused for its index, 1 in a list of one event, and
    // not for being busy.
    GetBusyWork().busy.store(false);
    ApplyFindHitToEvent(TestProject(), hit, hit.path, 1);  // no such event
    EXPECT_EQ(TestProject().history.undoStack.size(), 0u);
    EXPECT_EQ(GetStatusToast().text, "Busy - try again in a moment");
    EXPECT_EQ(model().events.size(), 1u);
    EXPECT_TRUE(model().events[0].pinnedFiles.empty());
}

}  // namespace
