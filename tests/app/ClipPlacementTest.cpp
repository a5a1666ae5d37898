/*
 * Checks how audio files become clips on the timeline, and how the selection is renumbered when an
 * event is deleted. Placing is asynchronous: the call starts busy work, a worker reads the files,
 * and events and layers appear when frames wind that work up. The tests therefore pump
 * FramesUntil() before looking at the model. They share the global test project and interface
 * state, which they set up by hand at the start. Recorded engine calls and a hook on file opens
 * show what happened behind the model.
 */
#include "ui/timeline/ClipPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/AppState.h"
#include "app/EventCommands.h"
#include "ui/library/FindActions.h"
#include "app/SelectionState.h"
#include "ui/UIState.h"
#include "core/BusyWork.h"
#include "engine/AudioMixerState.h"
#include "core/EventOps.h"
#include "core/FileIdentityHook.h"
#include "engine/EngineCalls.h"
#include "engine/VoiceLinks.h"
#include "library/WaveformOverview.h"
#include "platform/FileCopy.h"
#include "platform/FileDialogHooks.h"
#include "edits/ProjectContext.h"
#include "tests/app/AppTestSupport.h"
#include "tests/library/WavFixture.h"
#include "ui/library/MaterialPreview.h"
#include "tests/common/TestProject.h"

namespace {
// Looks for a layer's uid among the renders noted by the recorder; the order of rendering does not
// matter.
bool Rendered(const EngineCallLog& log, int32_t uid) {
    const std::vector<int>& uids = log.renderedLayerUids;
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}
}  // namespace

TEST(ClipPlacement, PlacesLockedClipsAndRendersTheirVoices) {
    ResetAppStates();
    UseFakeClock(100.0);
    ProjectModel& model = TestProject().model;
    model.events.clear();
    model.blocks.clear();
    model.totalDuration = 2.0f;
    // The new clips therefore land at indices 1 and 2, which the loop below relies on.
    model.events.resize(1);  // an existing event keeps its place and is not rendered again
    AudioMixerState& engine = TestProject().mixer;
    engine.voices.clear();
    engine.voicesReady = true;
    // Has to exist before the files are placed, so that the renders and the rebalance are
    // recorded.
    EngineCallRecorder recorder;
    GetUIState().playheadTime = 1.5f;

    wavfixture::TempDir dir;
    wavfixture::WavSpec spec;
    // One second at the fixture's default rate; the second file has half as many frames and lasts
    // 0.5 s. Different lengths show that each clip takes its own file's duration.
    spec.frames = 48000;
    const std::string a = dir.File("Rain_Light.wav");
    ASSERT_TRUE(wavfixture::WriteWav(a, spec));
    spec.frames = 24000;
    const std::string b = dir.File("Door-Creak.wav");
    ASSERT_TRUE(wavfixture::WriteWav(b, spec));

    PlaceFilesAsClips(TestProject(), {a, b}, 3.0f);
    // The call returns with the work still pending; the model is complete once busy clears.
    ASSERT_TRUE(GetBusyWork().busy.load());
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
    EXPECT_FALSE(GetBusyWork().failed);

    ASSERT_EQ(model.events.size(), 3u);
    const float lengths[] = {1.0f, 0.5f};
    for (int i = 1; i <= 2; ++i) {
        const SyncEvent& e = model.events[i];
        EXPECT_EQ(e.shape, ShapeClip);
        EXPECT_TRUE(e.locked && e.pinned);
        EXPECT_EQ(e.pinnedFile, i == 1 ? a : b);
        EXPECT_FALSE(e.pinnedFileId.empty());
        // Both files are placed at the same time, not one after the other.
        EXPECT_FLOAT_EQ(e.time, 3.0f);
        EXPECT_FLOAT_EQ(e.duration, lengths[i - 1]);
    }
    EXPECT_FLOAT_EQ(model.totalDuration, 5.0f);  // the longer clip ends at 4 s, plus 1 s
    // Two layers for three events: the event that was there before gets none.
    ASSERT_EQ(model.blocks.size(), 2u);
    for (const ResultBlock& layer : model.blocks) {
        EXPECT_TRUE(Rendered(recorder.log, layer.uid));
        EXPECT_GE(layer.track, 0);
    }
    // One rebalance serves both clips, after their renders, instead of one per file.
    EXPECT_EQ(recorder.log.rebalances, 1);
    EXPECT_TRUE(engine.voicesReady.load());  // the rebalance after the renders marks them ready
    // A seek to the playhead, 1.5 s in samples, is left for the engine to carry out.
    EXPECT_EQ(engine.pendingSeek.load(), static_cast<int64_t>(engine.sampleRate * 1.5));
    ResetAppStates();
}

TEST(ClipPlacement, EventTakesItsLayersLengthAndId) {
    ResetAppStates();
    UseFakeClock(100.0);
    ProjectModel& model = TestProject().model;
    model.events.clear();
    model.blocks.clear();
    model.totalDuration = 10.0f;
    TestProject().mixer.voices.clear();

    wavfixture::TempDir dir;
    wavfixture::WavSpec spec;
    spec.frames = 2400;  // 0.05 s: the layer's length holds, below the 0.1 s floor
    const std::string shortFile = dir.File("Tick.wav");
    ASSERT_TRUE(wavfixture::WriteWav(shortFile, spec));
    // Never written to disk, so this path stands for a file that cannot be read.
    const std::string missing = dir.File("Gone.wav");

    PlaceFilesAsClips(TestProject(), {shortFile, missing}, 1.0f);
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
    ASSERT_EQ(model.events.size(), 2u);
    ASSERT_EQ(model.blocks.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const SyncEvent& e = model.events[i];
        const ResultBlock& layer = model.blocks[i];
        EXPECT_EQ(layer.eventIdx, i);
        // The layer and its event must agree on the file's identity, for the missing file as well
        // as the readable one.
        EXPECT_EQ(layer.fileId, e.pinnedFileId);
        EXPECT_FLOAT_EQ(e.duration, layer.duration);
    }
    EXPECT_NEAR(model.events[0].duration, 0.05f, 1e-6f);
    // An unreadable file keeps the placed length on its stand-in layer.
    EXPECT_TRUE(model.blocks[1].unplayable);
    // With no length to read, the default takes over on the event, and the loop above has shown
    // that its layer matches.
    EXPECT_FLOAT_EQ(model.events[1].duration, kPlacedClipDuration);
    EXPECT_FLOAT_EQ(model.totalDuration, 10.0f);  // nothing reaches past the end
    ResetAppStates();
}

// Deleting an event shifts every later index down by one. With 3 deleted from {1, 3, 5}, 1 stays,
// 3 drops out and 5 becomes 4. References to the deleted event itself are cleared to -1, and a
// build request for it is withdrawn.
TEST(SelectionRemap, DeletedEventLeavesTheSelection) {
    UIState ui;
    ui.selectedEvents = {1, 3, 5};
    ui.currentEvent = 3;
    ui.listRememberedEvent = 5;
    ui.buildRequest.kind = BuildRequestEvent;
    ui.buildRequest.eventIdx = 3;
    RemapSelectionAfterDelete(ui, 3);
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{1, 4}));
    EXPECT_EQ(ui.currentEvent, -1);
    EXPECT_EQ(ui.listRememberedEvent, 4);
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestNone);
    EXPECT_EQ(ui.buildRequest.eventIdx, -1);

    ui.buildRequest.kind = BuildRequestEvent;  // a request for another event survives, renumbered
    ui.buildRequest.eventIdx = 4;
    RemapSelectionAfterDelete(ui, 0);
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestEvent);
    // Event 0 is deleted, so the request for event 4 now points to 3.
    EXPECT_EQ(ui.buildRequest.eventIdx, 3);

    ui.buildRequest.kind = BuildRequestEvents;
    ui.buildRequest.eventIndices = {2, 6};
    RemapSelectionAfterDelete(ui, 2);
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestEvents);
    // 2 is removed and 6 becomes 5; a request for several events survives as long as one of them
    // is left.
    EXPECT_EQ(ui.buildRequest.eventIndices, (std::vector<int32_t>{5}));
    RemapSelectionAfterDelete(ui, 5);
    // Deleting the last listed event empties the request, which then turns into no request at all.
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestNone);
}

namespace {
// Guards g_opens, since the hook below runs on whichever thread opens a file.
std::mutex g_opensMutex;
std::vector<std::pair<std::thread::id, std::string>> g_opens;

// Installed as the read hook. It notes the calling thread with the path, so that reads on the
// interface thread can be told from those on workers.
void NoteOpen(const char* path) {
    std::lock_guard<std::mutex> lock(g_opensMutex);
    g_opens.emplace_back(std::this_thread::get_id(), path);
}

// Opens of path, on this thread or on others.
int OpensOf(const std::string& path, bool onThisThread) {
    std::lock_guard<std::mutex> lock(g_opensMutex);
    // Comparing the thread match with onThisThread lets one predicate serve both questions: true
    // counts this thread's opens, false those of the other threads.
    return static_cast<int>(std::count_if(g_opens.begin(), g_opens.end(), [&](const auto& open) {
        return open.second == path && (open.first == std::this_thread::get_id()) == onThisThread;
    }));
}
}  // namespace

// A clip placed or repinned from the interface reads its file on a worker: a
// slow disk or a long file never holds a frame. The clip lands when the work
// is wound up.
TEST(ClipPlacement, AClipsNewFileIsReadOffTheInterfaceThread) {
    ResetAppStates();
    UseFakeClock(100.0);
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    AudioMixerState& engine = TestProject().mixer;
    // Has to happen on the thread that pumps the frames, so that waveform code takes this one for
    // the interface thread.
    RecordWaveformInterfaceThread();  // this test's thread draws the frames
    GetMaterialPreview().playingPath.clear();

    wavfixture::TempDir dir;
    wavfixture::WavSpec spec;
    spec.sampleRate = 8000;
    // Three seconds at 8000 Hz, the duration expected of each placed clip below.
    spec.frames = 8000 * 3;
    const std::string path = dir.File("Door_Slam.wav");
    ASSERT_TRUE(wavfixture::WriteWav(path, spec));
    FindHit hit;
    hit.path = path;
    hit.name = "Door_Slam";
    // A selected Clip at 10 s with two layers of an older file.
    const auto selectedOldClip = [&model, &ui, &engine, &dir] {
        SyncEvent clip = MakePlacedEvent(10.0f, ShapeClip, 3.0f);
        clip.pinnedFile = dir.File("Old.wav");
        AppendEventLocked(engine, model.events, clip);
        // Two old layers, so the final count of one shows that repinning replaces the layers
        // instead of adding to them.
        model.blocks.resize(2);
        for (ResultBlock& layer : model.blocks) layer.eventIdx = 0;
        ui.selectedEvents = {0};
        ui.currentEvent = 0;
    };
    struct Case {
        const char* label;
        std::function<void()> setup;
        std::function<void()> act;
        size_t undoSteps;  // a placed find hit's caller takes the step
    };
    const Case cases[] = {
        {"Place Audio File", nullptr, [] { PlaceAudioFileAsClip(TestProject()); }, 1},
        {"find hit placed", nullptr, [&hit] { FindPlaceClipAt(TestProject(), hit, 10.0f); }, 0},
        {"find hit on a selected clip", selectedOldClip, [&hit] { FindActOn(TestProject(), hit); }, 1},
    };
    // Answers the file dialog at once with the test's file. The lambda holds a reference to the
    // local path, so the hook must be cleared before the test returns.
    GetOpenFileDialogHook() = [&path](const std::string&, const std::string&) { return path; };
    for (const Case& c : cases) {
        model.events.clear();
        model.blocks.clear();
        model.totalDuration = 60.0f;
        engine.voices.clear();
        // Cleared for each case, so the size of the undo stack counts that case's steps alone.
        ClearUndoHistory(TestProject());
        ui.playheadTime = 10.0f;
        ui.selectedEvents.clear();
        ui.currentEvent = -1;
        if (c.setup) c.setup();
        // Taken after the setup, because one case starts with a clip and two layers already in
        // place.
        const size_t events = model.events.size(), layers = model.blocks.size();
        {
            std::lock_guard<std::mutex> lock(g_opensMutex);
            g_opens.clear();
        }
        // Installed after the setup and just before the action, so nothing but the action's own
        // reads are noted.
        Platform::detail::SetReadOpenHookForTests(&NoteOpen);
        c.act();
        EXPECT_EQ(model.events.size(), events) << c.label;  // nothing changes before the file is read
        EXPECT_EQ(model.blocks.size(), layers) << c.label;
        const bool settled = FramesUntil([] { return !GetBusyWork().busy.load(); });
        // Overviews are also read in the background; waiting for them keeps their opens inside the
        // noted span and leaves no worker running when the hook is removed.
        WaitForWaveformOverviews();
        Platform::detail::SetReadOpenHookForTests(nullptr);
        // Checked after the hook is removed, because a failed ASSERT returns from the test at once
        // and would leave it installed.
        ASSERT_TRUE(settled) << c.label;

        EXPECT_EQ(OpensOf(path, true), 0) << c.label;
        EXPECT_GE(OpensOf(path, false), 1) << c.label;
        ASSERT_EQ(model.events.size(), 1u) << c.label;
        const SyncEvent& e = model.events[0];
        EXPECT_EQ(e.shape, ShapeClip) << c.label;
        EXPECT_EQ(e.pinnedFile, path) << c.label;
        EXPECT_FLOAT_EQ(e.time, 10.0f) << c.label;
        EXPECT_FLOAT_EQ(e.duration, 3.0f) << c.label;
        // The identity is worked out on this thread, which is harmless here as the hook is already
        // gone.
        EXPECT_EQ(e.pinnedFileId, FileIdentityForPath(path).id) << c.label;
        ASSERT_EQ(model.blocks.size(), 1u) << c.label;
        EXPECT_FALSE(model.blocks[0].unplayable) << c.label;
        EXPECT_FLOAT_EQ(model.blocks[0].duration, 3.0f) << c.label;
        EXPECT_EQ(model.blocks[0].fileId, e.pinnedFileId) << c.label;
        EXPECT_EQ(ui.selectedEvents, std::set<int32_t>{0}) << c.label;
        EXPECT_TRUE(ProjectModified()) << c.label;
        EXPECT_EQ(TestProject().history.undoStack.size(), c.undoSteps) << c.label;
        // Clears the modified mark, so the next case has to set it by itself.
        MarkTestProjectSaved();
    }
    GetOpenFileDialogHook() = nullptr;
    ClearWaveformOverviews();
    ForgetWaveformInterfaceThreadForTests();
    ClearUndoHistory(TestProject());
    ResetAppStates();
}
