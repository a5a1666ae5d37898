/*
 * Checks the commands that add, reshape, trace and delete events by calling them directly on the
 * shared test project and comparing the model, the mixer's voices, the selection and the undo
 * depth afterwards. The project and the UI state outlive a test, so the fixture resets them before
 * each one and empties the project again after it. Model hooks turn change notes and build
 * requests into plain state the tests can read. Only placing an audio file needs frames to run,
 * because its file is read in the background.
 */
#include "app/EventCommands.h"

#include <gtest/gtest.h>

#include "ui/AppState.h"
#include "core/BusyWork.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "platform/FileDialogHooks.h"
#include "edits/ProjectContext.h"
#include "tests/app/AppTestSupport.h"
#include "tests/library/WavFixture.h"
#include "tests/common/TestProject.h"

namespace {
class EventCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ProjectModel& model = TestProject().model;
        model.events.clear();
        model.blocks.clear();
        model.totalDuration = 60.0f;
        ui().selectedEvents.clear();
        // An index of -1 stands for no event here and in the two fields below. The delete tests
        // rely on this when an index loses its event.
        ui().currentEvent = -1;
        ui().listRememberedEvent = -1;
        ui().pendingRebuildEvent = -1;
        ui().buildRequest = BuildRequest{};
        // New events land at the playhead, so the tests expect a time of 10 s, or 10 s plus an
        // item's own offset for a chain.
        ui().playheadTime = 10.0f;
        ui().groupedFolders.clear();
        MarkTestProjectSaved();
        ui().sceneKeywords[0] = '\0';
        AudioMixerState& mixer = TestProject().mixer;
        mixer.voices.clear();
        mixer.voiceSideA.clear();
        mixer.voiceSideB.clear();
        // The build hook only writes the request into the UI state. Tests can then check which
        // event asked for a build without one having to run.
        ModelHooks hooks;
        hooks.noteProjectChanged = [] { MarkTestProjectChanged(); };
        hooks.requestEventBuild = [](int idx) {
            GetUIState().buildRequest.kind = BuildRequestEvent;
            GetUIState().buildRequest.eventIdx = idx;
        };
        SetModelHooks(std::move(hooks));
        ClearUndoHistory(TestProject());
        GetOpenFileDialogHook() = nullptr;
        GetRecipeList().clear();
        GetChainList().clear();
    }
    void TearDown() override {
        // The hooks are put back to empty ones so that a later test doesn't mark the project or
        // request builds through this fixture's lambdas.
        SetModelHooks(ModelHooks{});
        GetOpenFileDialogHook() = nullptr;
        // Tests after this one start from an empty project.
        ProjectModel& model = TestProject().model;
        model.events.clear();
        model.blocks.clear();
        model.totalDuration = 0.0f;
        TestProject().mixer.voices.clear();
        ClearUndoHistory(TestProject());
    }
    static UIState& ui() { return GetUIState(); }
    static ProjectModel& model() { return TestProject().model; }
    static size_t undoDepth() { return TestProject().history.undoStack.size(); }
    EngineCallRecorder recorder;  // installed for each test, removed after it
};

// Items sit one second apart, starting at 0, and only the first is the hero. Chain("Hits", 2)
// therefore gives a hero at 0 s and a plain item at 1 s.
RecipeChain Chain(const std::string& name, int items) {
    RecipeChain chain;
    SetFixedText(chain.name, name);
    for (int i = 0; i < items; ++i) {
        ChainItem item;
        item.preset.shape = ShapeSpot;
        item.relTime = static_cast<float>(i);
        item.hero = i == 0;
        chain.items.push_back(item);
    }
    return chain;
}

// The event must already be in the model, because the voice keeps a pointer to that event's
// intensity curve. Adding events afterwards can move the vector's storage and leave the pointer
// dangling, so the tests add all their events first.
CachedAudio VoiceFor(int eventIdx, int32_t layerUid) {
    CachedAudio v;
    v.eventIndex = eventIdx;
    v.blockUid = layerUid;
    v.samplesLeft = {0.25f, 0.5f};
    v.intensityCurve = &TestProject().model.events[eventIdx].intensity;
    return v;
}

TEST_F(EventCommands, PlaceBedAtPlayhead) {
    AddEventAtPlayhead(TestProject());
    ASSERT_EQ(model().events.size(), 1u);
    const SyncEvent& e = model().events[0];
    EXPECT_EQ(e.shape, ShapeBed);
    EXPECT_TRUE(e.locked);
    EXPECT_FLOAT_EQ(e.time, 10.0f);
    EXPECT_FLOAT_EQ(e.duration, 8.0f);
    EXPECT_EQ(e.intensityMode, 2);
    EXPECT_FLOAT_EQ(e.intensity[3], 1.0f);
    EXPECT_EQ(ui().selectedEvents, (std::set<int32_t>{0}));
    EXPECT_EQ(ui().currentEvent, 0);
    EXPECT_TRUE(ProjectModified());
    EXPECT_EQ(undoDepth(), 1u);
}

TEST_F(EventCommands, ShapeButtonThenUndoRemovesOnlyTheNewEvent) {
    {
        // AddEventAt is called here with the engine mutex held, while the command functions in
        // these tests are called without it. The inner scope releases the lock before the undo
        // step is pushed.
        std::lock_guard<std::mutex> lock(TestProject().mixer.engineMutex);
        AddEventAt(model(), 2.0f, ShapeSpot, 0.5f);
    }
    PushUndoStep(TestProject());
    // This gain is in no snapshot yet. Undo can bring back 0.25 only if the shape command takes
    // its own snapshot before adding the event; going back to the step pushed above would lose the
    // edit.
    model().events[0].gain = 0.25f;  // an edit after the last snapshot
    SetFixedText(ui().sceneKeywords, "rain night");

    AddShapeEventAtPlayhead(TestProject(), ShapeContour);
    ASSERT_EQ(model().events.size(), 2u);
    const SyncEvent& added = model().events[1];
    EXPECT_EQ(added.shape, ShapeContour);
    EXPECT_FLOAT_EQ(added.time, 10.0f);
    EXPECT_STREQ(added.keywords, "rain night");
    EXPECT_EQ(ui().selectedEvents, (std::set<int32_t>{1}));
    EXPECT_TRUE(ProjectModified());

    UndoLastStep(TestProject());
    ASSERT_EQ(model().events.size(), 1u);
    EXPECT_FLOAT_EQ(model().events[0].gain, 0.25f);
}

TEST_F(EventCommands, ShapeButtonKeepsEventKeywordsWithoutSceneKeywords) {
    ui().sceneKeywords[0] = '\0';
    AddShapeEventAtPlayhead(TestProject(), ShapeSpot);
    ASSERT_EQ(model().events.size(), 1u);
    // The expected text comes from MakeShapeEvent itself, so the test keeps holding when a shape's
    // default keywords change.
    EXPECT_STREQ(model().events[0].keywords, MakeShapeEvent(10.0f, ShapeSpot, 0.5f).keywords);
    AddShapeEventAtPlayhead(TestProject(), ShapeBed);
    ASSERT_EQ(model().events.size(), 2u);
    EXPECT_TRUE(model().events[1].locked);
    EXPECT_EQ(undoDepth(), 2u);
}

TEST_F(EventCommands, RefusedWhileBusy) {
    GetBusyWork().busy.store(true);
    AddEventAtPlayhead(TestProject());
    AddShapeEventAtPlayhead(TestProject(), ShapeSpot);
    InsertRecipeAsEvent(TestProject(), 0);
    // The flag is shared by the whole process and has to be cleared again, or the commands in
    // later tests would be refused as well.
    GetBusyWork().busy.store(false);
    EXPECT_TRUE(model().events.empty());
    EXPECT_EQ(undoDepth(), 0u);
}

TEST_F(EventCommands, PlaceClipAsksForAFile) {
    PlaceAudioFileAsClip(TestProject());  // no dialog: nothing
    GetOpenFileDialogHook() = [](const std::string&, const std::string&) { return std::string(); };
    PlaceAudioFileAsClip(TestProject());  // cancelled: nothing, no undo step
    EXPECT_TRUE(model().events.empty());
    EXPECT_EQ(undoDepth(), 0u);

    wavfixture::TempDir dir;
    wavfixture::WavSpec spec;
    spec.sampleRate = 8000;
    // 24000 frames at 8000 per second make a clip of 3 seconds, the duration checked below.
    spec.frames = 8000 * 3;
    std::string path = dir.File("Door_Slam.wav");
    ASSERT_TRUE(wavfixture::WriteWav(path, spec));
    std::string title, filter;
    GetOpenFileDialogHook() = [&](const std::string& t, const std::string& f) {
        title = t;
        filter = f;
        return path;
    };
    // Placed at 58 s, the 3 s clip ends at 61 s, past the project's 60 s. The total has to grow,
    // and the expected 62 s leaves one second after the clip's end.
    ui().playheadTime = 58.0f;
    PlaceAudioFileAsClip(TestProject());
    EXPECT_EQ(title, "Place Audio File");
    EXPECT_EQ(filter, "wav");
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));  // the file is read on a worker
    ASSERT_EQ(model().events.size(), 1u);
    EXPECT_EQ(undoDepth(), 1u);
    const SyncEvent& e = model().events[0];
    EXPECT_EQ(e.shape, ShapeClip);
    EXPECT_EQ(e.pinnedFile, path);
    EXPECT_TRUE(e.pinned && e.locked);
    EXPECT_FLOAT_EQ(e.duration, 3.0f);
    EXPECT_FLOAT_EQ(model().totalDuration, 62.0f);
    ASSERT_EQ(model().blocks.size(), 1u);
    EXPECT_EQ(model().blocks[0].eventIdx, 0);
    // The exchange reads the request and clears it in one step, so it doesn't stay set for a later
    // test.
    EXPECT_TRUE(GetEventRenderQueue().audioUpdateRequested.exchange(false));
}

TEST_F(EventCommands, ChainFoldersStayDistinct) {
    GetChainList() = {Chain("Hits", 2), Chain(std::string(63, 'c'), 1)};
    // Each insertion adds both items of the chain, so three of them give six events, and the
    // folders are read at indices 0, 2 and 4.
    for (int i = 0; i < 3; ++i) AddEventFromPreset(TestProject(), 0);
    ASSERT_EQ(model().events.size(), 6u);
    EXPECT_EQ(std::string(FixedTextView(model().events[0].folder)), "Hits");
    EXPECT_EQ(std::string(FixedTextView(model().events[2].folder)), "Hits 2");
    EXPECT_EQ(std::string(FixedTextView(model().events[4].folder)), "Hits 3");
    // Index 5 is the second item of the third insertion: the playhead at 10 s plus its offset of 1
    // s.
    EXPECT_FLOAT_EQ(model().events[5].time, 11.0f);
    EXPECT_TRUE(model().events[4].hero);
    EXPECT_EQ(ui().selectedEvents, (std::set<int32_t>{4, 5}));
    EXPECT_EQ(ui().currentEvent, 4);
    EXPECT_EQ(ui().groupedFolders.count("Hits 3"), 1u);

    std::set<std::string> folders;
    // A suffix may not fit behind a name of 63 characters. The test therefore asks only for three
    // different folder names and leaves open what they look like.
    for (int i = 0; i < 3; ++i) {
        AddEventFromPreset(TestProject(), 1);
        folders.insert(std::string(FixedTextView(model().events.back().folder)));
    }
    EXPECT_EQ(folders.size(), 3u);
    AddEventFromPreset(TestProject(), 7);  // out of range: nothing
    // Six events from the first chain and three from the second; the index 7 must not add a tenth.
    EXPECT_EQ(model().events.size(), 9u);
}

TEST_F(EventCommands, BedRecipeWithUnknownFiles) {
    EventPreset bed;
    bed.shape = ShapeBed;
    bed.duration = 6.0f;
    bed.pinnedFiles = {"/nowhere/a.wav", "/nowhere/b.wav"};
    GetRecipeList() = {bed};
    InsertRecipeAsEvent(TestProject(), 0);
    ASSERT_EQ(model().events.size(), 1u);
    const SyncEvent& e = model().events[0];
    // Each listed file gets a layer weight of -1 and a block of its own, even though the files
    // can't be found.
    EXPECT_EQ(e.bedLayerWeight, (std::vector<float>{-1.0f, -1.0f}));
    EXPECT_TRUE(e.locked);
    EXPECT_FLOAT_EQ(e.time, 10.0f);
    EXPECT_EQ(model().blocks.size(), 2u);
    EXPECT_EQ(ui().pendingRebuildEvent, 0);
    InsertRecipeAsEvent(TestProject(), 3);
    EXPECT_EQ(model().events.size(), 1u);
}

TEST_F(EventCommands, ShapeRoundTripBringsVoicesBackWithoutRender) {
    AddEventAtPlayhead(TestProject());  // something before, so indices matter
    ProjectModel& m = model();
    m.events.push_back(MakeShapeEvent(20.0f, ShapeBloom, 0.5f));
    ResultBlock layer;
    layer.eventIdx = 1;
    m.blocks.push_back(layer);
    AudioMixerState& mixer = TestProject().mixer;
    // The voice is tied to the layer by its uid. The round trip below has to bring back this same
    // uid, which a freshly rendered layer wouldn't show.
    mixer.voices = {VoiceFor(1, layer.uid)};

    // Leaving the shape takes its layer and voice out of the project. They have to be kept
    // somewhere, because the change back to Bloom expects both again without a render.
    ChangeEventShape(TestProject(), 1, ShapeContour, true, false);
    EXPECT_TRUE(mixer.voices.empty());
    EXPECT_TRUE(m.blocks.empty());
    ChangeEventShape(TestProject(), 1, ShapeBloom, true, false);
    ASSERT_EQ(m.blocks.size(), 1u);
    EXPECT_EQ(m.blocks[0].uid, layer.uid);
    ASSERT_EQ(mixer.voices.size(), 1u);
    EXPECT_EQ(mixer.voices[0].blockUid, layer.uid);
    // The restored voice must point at the curve of the event as it is stored now, since a pointer
    // kept from before the change could be out of date.
    EXPECT_EQ(mixer.voices[0].intensityCurve, &m.events[1].intensity);
    EXPECT_FALSE(GetBusyWork().busy.load());  // no re-render
    EXPECT_TRUE(recorder.log.staleEventAudio.empty());
    // One step from adding the first event and one from each of the two shape changes.
    EXPECT_EQ(undoDepth(), 3u);

    // This change is turned down: the shape stays Bloom and no undo step is recorded for it.
    ChangeEventShape(TestProject(), 1, ShapeScatter, true, false);
    EXPECT_EQ(m.events[1].shape, ShapeBloom);
    EXPECT_EQ(undoDepth(), 3u);
}

TEST_F(EventCommands, DeleteSelectedDropsVoicesAndLayers) {
    // All events go in before any voice is made, because VoiceFor points into the vector that
    // grows here.
    for (float t : {1.0f, 2.0f, 3.0f}) model().events.push_back(MakeShapeEvent(t, ShapeSpot, 0.5f));
    for (int i = 0; i < 3; ++i) {
        ResultBlock b;
        b.eventIdx = i;
        model().blocks.push_back(b);
        TestProject().mixer.voices.push_back(VoiceFor(i, b.uid));
    }
    ui().selectedEvents = {0, 1};
    // The current event isn't among the deleted ones. Two events before it go, so its index falls
    // from 2 to 0.
    ui().currentEvent = 2;
    DeleteSelectedEvents(TestProject());
    ASSERT_EQ(model().events.size(), 1u);
    EXPECT_FLOAT_EQ(model().events[0].time, 3.0f);
    ASSERT_EQ(model().blocks.size(), 1u);
    EXPECT_EQ(model().blocks[0].eventIdx, 0);
    ASSERT_EQ(TestProject().mixer.voices.size(), 1u);
    EXPECT_EQ(TestProject().mixer.voices[0].eventIndex, 0);
    EXPECT_EQ(ui().currentEvent, 0);
    EXPECT_EQ(undoDepth(), 1u);
    // The engine plays on from the playhead without the deleted voices.
    const AudioMixerState& mixer = TestProject().mixer;
    // The position counts samples: 10 s at 48000 samples per second would be 480000.
    EXPECT_EQ(mixer.playPosition.load(), static_cast<int64_t>(10.0 * mixer.sampleRate));
}

// Each stored index above the deleted event 0 has to fall by one: current 2 to 1, remembered 3 to
// 2, pending 1 to 0 and the build request 3 to 2. An index left as it was would point at the next
// event or past the end.
TEST_F(EventCommands, DeletingAnEarlierEventKeepsEveryIndexOnItsEvent) {
    for (float t : {1.0f, 2.0f, 3.0f, 4.0f}) model().events.push_back(MakeShapeEvent(t, ShapeSpot, 0.5f));
    ui().selectedEvents = {0};
    ui().currentEvent = 2;
    ui().listRememberedEvent = 3;
    ui().pendingRebuildEvent = 1;
    ui().buildRequest.kind = BuildRequestEvent;
    ui().buildRequest.eventIdx = 3;
    DeleteSelectedEvents(TestProject());
    ASSERT_EQ(model().events.size(), 3u);
    EXPECT_EQ(ui().currentEvent, 1);
    EXPECT_FLOAT_EQ(model().events[ui().currentEvent].time, 3.0f);
    EXPECT_EQ(ui().listRememberedEvent, 2);
    EXPECT_EQ(ui().pendingRebuildEvent, 0);
    EXPECT_EQ(ui().buildRequest.kind, BuildRequestEvent);
    EXPECT_EQ(ui().buildRequest.eventIdx, 2);

    // Deleting the current event hands it to the one that moves into its place.
    ui().selectedEvents = {0, 1};
    ui().currentEvent = 1;
    DeleteSelectedEvents(TestProject());
    ASSERT_EQ(model().events.size(), 1u);
    EXPECT_EQ(ui().currentEvent, 0);
    EXPECT_EQ(ui().pendingRebuildEvent, -1);
    EXPECT_EQ(ui().buildRequest.eventIdx, 0);
}

TEST_F(EventCommands, IntensityModeAndTrace) {
    model().events.push_back(MakeShapeEvent(4.0f, ShapeContour, 0.5f));
    SetEventIntensityMode(TestProject(), 0, 1);
    EXPECT_EQ(model().events[0].intensityMode, 1);
    EXPECT_EQ(undoDepth(), 1u);

    TraceFromSoundResult trace;
    trace.valid = true;
    trace.duration = 2.0f;
    trace.syncOffset = 0.5f;
    for (float& v : trace.intensity) v = 0.3f;
    // The trace replaces the event's placement: the start of 1.0 passed here plus the sync offset
    // of 0.5 gives 1.5, and the old time of 4.0 no longer counts.
    ApplyTraceToEvent(TestProject().model, 0, trace, 1.0f);
    const SyncEvent& e = model().events[0];
    EXPECT_FLOAT_EQ(e.duration, 2.0f);
    EXPECT_FLOAT_EQ(e.time, 1.5f);
    EXPECT_FLOAT_EQ(e.intensity[9], 0.3f);
    // The request arrives through the hook set in SetUp, so this also shows that a trace asks for
    // a rebuild of its event.
    EXPECT_EQ(ui().buildRequest.kind, BuildRequestEvent);
    EXPECT_EQ(ui().buildRequest.eventIdx, 0);
}

}  // namespace
