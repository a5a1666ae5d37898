// Bounce to Clip through the program: the command table's entry, the busy
// work and the apply step in headless frames, and the undo of a bounce.
#include "ui/timeline/BounceCommand.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "MainWindowFixture.h"
#include "app/CommandInput.h"
#include "app/CoreServices.h"
#include "core/BusyWork.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/InterfaceClock.h"
#include "core/ShapeType.h"
#include "core/StatusToast.h"
#include "delivery/FoldRender.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/render/SpatialStemUpkeep.h"
#include "delivery/variations/Bounce.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "engine/SpeakerLayouts.h"
#include "engine/VoiceStems.h"
#include "edits/ProjectContext.h"
#include "tests/common/TestProject.h"

namespace {

// Sample rate in Hz for the mixer and the test voices. Half of it, 24000 samples, fills a voice of
// 0.5 s.
constexpr int kBounceTestRate = 48000;
// Valid event indices are 0 to 9, so 10 and above stand for events that no longer exist.
constexpr int kBounceTestEvents = 10;

// Seconds shown by the interface clock. It stands still unless a test moves it, so waits measured
// on that clock depend on the test and not on the machine. It is at file scope because the clock
// function that reads it captures nothing.
double g_bounceNow = 1000.0;

// Ten events one second apart, with eleven layers and one voice per layer. Right after SetUp,
// blocks[i] and mixer.voices[i] belong together, and an event's index equals its time in seconds.
// The tests rely on both when they name indices.
class BounceCommandTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // as well. TearDown makes the same check and so undoes only what was really set up.
        if (IsSkipped()) return;
        InstallCoreServices(TestProject(), nullptr);
        ClearUndoHistory(TestProject());
        g_bounceNow = 1000.0;
        SetInterfaceClock([] { return g_bounceNow; });
        ProjectModel& model = TestProject().model;
        AudioMixerState& mixer = TestProject().mixer;
        mixer.Reset(kBounceTestRate, 0);
        mixer.reverb.enabled = false;
        model.events.clear();
        model.blocks.clear();
        for (int i = 0; i < kBounceTestEvents; ++i) {
            model.events.push_back(MakeShapeEvent(static_cast<float>(i), ShapeSpot, 0.5f));
            // The command test expects the bounced file to be named after these keywords, as "Door
            // Slam.wav".
            SetFixedText(model.events.back().keywords, "door slam");
        }
        // Layers out of event order, event 5 with two: the others keep their order.
        for (int e : {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 5}) AddLayer(e);
        // Nothing was built here, so the flags are set by hand. With hasBlocks false the bounce
        // command does not start at all.
        model.hasBlocks = true;
        mixer.voicesReady = true;
    }
    void TearDown() override {
        if (!IsSkipped()) {
            // The apply queues the clip's render and asks for an audio update.
            ResetEventRenderQueue(TestProject().mixer);
            GetEventRenderQueue().audioUpdateRequested = false;
            ResetAppStates();
            ClearUndoHistory(TestProject());
            AudioMixerState& mixer = TestProject().mixer;
            mixer.Reset(kBounceTestRate, 0);
            TestProject().model.blocks.clear();
            TestProject().model.hasBlocks = false;
            // Some tests give group 0 a bus and a slot, so the layout goes back to its default.
            TestProject().model.trackLayout = TrackLayout{};
            SetInterfaceClock(nullptr);
            RemoveCoreServices();
        }
        MainWindowFixture::TearDown();
    }
    // Appends one layer and its matching voice. The first call, for event 9, makes blocks[0] and
    // voices[0], both starting at 9.0 s.
    static void AddLayer(int event) {
        ProjectModel& model = TestProject().model;
        ResultBlock layer;
        layer.eventIdx = event;
        layer.startTime = static_cast<float>(event);
        layer.duration = 0.5f;
        layer.filepath = "/sounds/door.wav";
        CachedAudio voice;
        voice.eventIndex = event;
        // The size is read before the push below, so it is the index this layer is about to get.
        // Moving the push above this line would leave each voice pointing one layer too far.
        voice.blockIndex = static_cast<int32_t>(model.blocks.size());
        voice.blockUid = layer.uid;
        voice.placedStart = voice.startTime = layer.startTime;
        voice.duration = layer.duration;
        voice.length = kBounceTestRate / 2;
        // A constant 0.2 in both channels, so a render of this voice is not silent and gives a
        // file.
        voice.samplesLeft.assign(static_cast<size_t>(voice.length), 0.2f);
        voice.samplesRight = voice.samplesLeft;
        voice.stereo = 1;
        model.blocks.push_back(layer);
        TestProject().mixer.voices.push_back(voice);
    }
    // The event index of each layer in list order. It shows both how indices were renumbered and
    // whether the layers kept their sequence.
    static std::vector<int32_t> LayerEvents() {
        std::vector<int32_t> events;
        for (const ResultBlock& layer : TestProject().model.blocks) events.push_back(layer.eventIdx);
        return events;
    }
    // The render of events 2 and 5 as the busy work makes it.
    static BounceJob RenderedJob() {
        BounceJob job;
        BounceContext context;
        context.model = &TestProject().model;
        context.live = &TestProject().mixer;
        // Runs directly on the test's thread, with no busy work around it. A render that fails
        // shows only in the job, as an empty outputPath, so callers check that before they rely on
        // a clip.
        BounceRender(job, context, {2, 5}, BounceFolder());
        return job;
    }
    // Gives up after 2000 rounds, which is 40 s on the interface clock, without failing by itself.
    // The caller's checks on the model have to notice a bounce that never ended.
    static void FramesUntilIdle() {
        for (int i = 0; i < 2000 && GetBusyWork().busy.load(); ++i) {
            g_bounceNow += 0.02;  // the busy card winds up on the interface clock
            BusyFrames(1);
        }
        Frames(2);
    }
};

// Events 2 and 5 leave the list and the clip goes to its end: 10 - 2 + 1 = 9 events, with the clip
// at index 8. Former events 3 and 4 move down by one, and 6 to 9 by two.
TEST_F(BounceCommandTest, TheClipReplacesTheEventsInOneUndoStep) {
    const BounceJob job = RenderedJob();
    // With an empty path BounceApply would change nothing, and events[8] below would be an
    // ordinary event.
    ASSERT_FALSE(job.outputPath.empty());
    EXPECT_FLOAT_EQ(job.start, 2.0f);
    BounceApply(TestProject(), job, {2, 5});

    const ProjectModel& model = TestProject().model;
    const UIState& ui = GetUIState();
    ASSERT_EQ(model.events.size(), 9u);
    // This refers into the event list, which the undo further down changes, so clip must not be
    // read after that.
    const SyncEvent& clip = model.events[8];
    EXPECT_EQ(clip.shape, ShapeClip);
    EXPECT_TRUE(clip.locked);
    EXPECT_TRUE(clip.pinned);
    EXPECT_EQ(clip.pinnedFile, job.outputPath);
    EXPECT_FLOAT_EQ(clip.time, 2.0f);
    EXPECT_EQ(clip.clipFadeIn, 0.0f);
    EXPECT_EQ(clip.clipFadeOut, 0.0f);
    // The clip keeps the events it replaced, with times counted from its own start: 2 - 2 = 0 and
    // 5 - 2 = 3.
    ASSERT_EQ(clip.bounceSource.size(), 2u);
    EXPECT_FLOAT_EQ(clip.bounceSource[0].time, 0.0f);
    EXPECT_FLOAT_EQ(clip.bounceSource[1].time, 3.0f) << "relative to the clip";
    EXPECT_EQ(model.events[2].time, 3.0f) << "former event 3 moved down";
    EXPECT_EQ(model.events[4].time, 6.0f) << "former event 6 moved down";
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{8}));
    EXPECT_EQ(ui.currentEvent, 8);
    EXPECT_TRUE(ui.scrollToCurrentEvent);
    EXPECT_TRUE(ProjectModified());
    const std::vector<int32_t> layers = LayerEvents();
    ASSERT_EQ(layers.size(), 9u);
    // The old order 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 5 loses the layer of event 2 and both layers of
    // event 5. That leaves 9, 0, 1, 3, 4, 6, 7, 8, which is 7, 0, 1, 2, 3, 4, 5, 6 in the new
    // numbering.
    EXPECT_EQ(std::vector<int32_t>(layers.begin(), layers.begin() + 8), (std::vector<int32_t>{7, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(layers[8], 8) << "the clip's layer";
    EXPECT_NEAR(clip.duration, job.duration, 1e-3);
    // Before the bounce, index 8 belonged to another event, which is now number 6. A voice that
    // still carried 8 would play that event's sound as the clip. The clip's own render is only
    // queued at this point, so no voice may have this number yet.
    for (const CachedAudio& v : TestProject().mixer.voices) EXPECT_NE(v.eventIndex, 8) << "no stale voice";

    // A single step has to bring back events, layers and their order together.
    UndoLastStep(TestProject());
    ASSERT_EQ(model.events.size(), static_cast<size_t>(kBounceTestEvents));
    for (const SyncEvent& e : model.events) EXPECT_NE(e.shape, ShapeClip);
    EXPECT_EQ(LayerEvents(), (std::vector<int32_t>{9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 5}));
    EXPECT_TRUE(std::filesystem::exists(job.outputPath)) << "the file stays";
}

// A voice pulled 0.02 s before 0 by its sync offset: the clip sits at 0 and
// skips the file's first 0.02 s, so the mix stays in place.
TEST_F(BounceCommandTest, AFileStartingBeforeZeroIsTrimmedAtZero) {
    AudioMixerState& mixer = TestProject().mixer;
    // The layer list starts with event 9, so the voice of event 0 is the second one. The check
    // guards against a change of that order in SetUp.
    ASSERT_EQ(mixer.voices[1].eventIndex, 0);
    // Both start fields move together, as AddLayer also gives them the same value.
    mixer.voices[1].placedStart = mixer.voices[1].startTime = -0.02f;
    BounceJob job;
    BounceContext context;
    context.model = &TestProject().model;
    context.live = &mixer;
    BounceRender(job, context, {0, 2}, BounceFolder());
    ASSERT_FALSE(job.outputPath.empty());
    EXPECT_NEAR(job.start, -0.02f, 1e-5);
    BounceApply(TestProject(), job, {0, 2});

    const ProjectModel& model = TestProject().model;
    ASSERT_EQ(model.events.size(), 9u);
    const SyncEvent& clip = model.events[8];
    EXPECT_EQ(clip.time, 0.0f);
    EXPECT_NEAR(clip.clipSourceOffset, 0.02f, 1e-5);
    ASSERT_EQ(clip.bounceSource.size(), 2u);
    // Source times count from the clip's place at 0, not from the file's start at -0.02. Counted
    // from the file they would be 0.02 and 2.02, and an unbounce would shift both events.
    EXPECT_FLOAT_EQ(clip.bounceSource[0].time, 0.0f) << "an unbounce puts the events back where they were";
    EXPECT_FLOAT_EQ(clip.bounceSource[1].time, 2.0f);
    bool found = false;
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != 8) continue;
        found = true;
        EXPECT_EQ(layer.startTime, 0.0f);
        EXPECT_NEAR(layer.sourceOffset, 0.02f, 1e-5) << "the file plays from the sample heard at 0";
        // Skipping the head must shorten the layer by the same amount. A file of 2.52 s starting
        // at -0.02 ends at 2.5, so the layer starts at 0 and plays 2.5 s of it.
        EXPECT_NEAR(layer.startTime + layer.sourceDuration, job.start + job.duration, 1e-3) << "and ends in place";
    }
    // Without this, a missing clip layer would pass, because the loop would have checked nothing.
    EXPECT_TRUE(found);
}

// Undo swaps the layer list back: the delivery plan is fitted again to the
// restored layers.
TEST_F(BounceCommandTest, TheDeliveryPlanRefitsAfterTheBounceIsUndone) {
    ProjectModel& model = TestProject().model;
    // One bus with one slot, and below every layer in group 0, gives the plan a track to place the
    // layers on.
    model.trackLayout.busCount = 1;
    model.trackLayout.groups[0].slotCount = 1;
    model.trackLayout.groups[0].slots[0] = BusSlot{};
    for (ResultBlock& layer : model.blocks) layer.group = 0;
    // Adds up the layers over all tracks of the plan, so 11 means that each layer has a place.
    const auto planLayers = [] {
        size_t n = 0;
        for (const std::vector<int32_t>& track : GetDeliveryPlanState().trackLayers) n += track.size();
        return n;
    };
    Frames(2);
    ASSERT_TRUE(GetDeliveryPlanState().planValid);
    ASSERT_EQ(planLayers(), 11u);
    BounceApply(TestProject(), RenderedJob(), {2, 5});
    Frames(1);
    const size_t bounced = planLayers();
    // The model now holds 11 - 3 + 1 = 9 layers. The test asks only for fewer than before and
    // keeps the number to compare it with the redo.
    EXPECT_LT(bounced, 11u);
    UndoLastStep(TestProject());
    Frames(1);
    // The key stored with the plan has to match the key of the restored model, otherwise the plan
    // still describes the bounced layers.
    EXPECT_EQ(GetDeliveryPlanState().deliveryLayoutHash, DeliveryLayoutKey(model));
    EXPECT_EQ(planLayers(), 11u) << "the restored layers are in the plan";
    RedoLastStep(TestProject());
    Frames(1);
    EXPECT_EQ(planLayers(), bounced);
    // Leaves no plan made for this one-bus layout behind for the next test.
    GetDeliveryPlanState() = DeliveryPlanState{};
}

TEST_F(BounceCommandTest, AStaleSelectionOrNoFileChangesNothing) {
    const BounceJob job = RenderedJob();
    // Index 10 is one past the last event. One bad index rejects the whole bounce, although event
    // 2 is still there.
    BounceApply(TestProject(), job, {2, kBounceTestEvents});
    // A default job has an empty outputPath, as after a failed render, so there is no file to put
    // into a clip.
    BounceApply(TestProject(), BounceJob{}, {2, 5});
    EXPECT_EQ(TestProject().model.events.size(), static_cast<size_t>(kBounceTestEvents));
    EXPECT_EQ(TestProject().model.blocks.size(), 11u);
    EXPECT_TRUE(TestProject().history.undoStack.empty()) << "no undo step either";
}

// A render that comes out silent although its sources sound is a fault: the
// status and the notes say so, and the events stay as they were.
TEST_F(BounceCommandTest, ASilentRenderOfSoundingSourcesIsNamedAndReplacesNothing) {
    for (CachedAudio& voice : TestProject().mixer.voices) {
        // The samples the render mixes become zero while peak still reports sound. This mismatch
        // is what separates a fault from sources that are really silent.
        std::fill(voice.samplesLeft.begin(), voice.samplesLeft.end(), 0.0f);
        std::fill(voice.samplesRight.begin(), voice.samplesRight.end(), 0.0f);
        voice.peak = 0.467f;  // what the source holds
    }
    const BounceJob job = RenderedJob();
    EXPECT_TRUE(job.outputPath.empty());
    ASSERT_NE(job.fault.find("came out silent although its sources are not, not delivered"), std::string::npos)
        << job.fault;
    // Empties the toast first, so the text found below can only come from BounceApply.
    GetStatusToast() = StatusToast{};
    BounceApply(TestProject(), job, {2, 5});
    EXPECT_EQ(GetStatusToast().text, job.fault);
    EXPECT_EQ(GetStatusToast().lastNote, job.fault);
    EXPECT_EQ(TestProject().model.events.size(), static_cast<size_t>(kBounceTestEvents));
    EXPECT_EQ(TestProject().model.blocks.size(), 11u);
    EXPECT_TRUE(TestProject().history.undoStack.empty());
}

TEST_F(BounceCommandTest, CommandSixtySevenBouncesTheSelectionAsBusyWork) {
    GetUIState().selectedEvents = {2, 5};
    DispatchCommand(TestProject(), Command::Bounce);
    // The command only starts the work. The model changes in the frames that follow, which is why
    // the test steps them before it looks at the events.
    EXPECT_TRUE(GetBusyWork().busy.load());
    // The three escaped bytes are the UTF-8 form of the ellipsis character.
    EXPECT_STREQ(GetBusyWork().busyText, "Bouncing\xE2\x80\xA6");
    FramesUntilIdle();
    const ProjectModel& model = TestProject().model;
    ASSERT_EQ(model.events.size(), 9u);
    EXPECT_EQ(model.events[8].shape, ShapeClip);
    EXPECT_EQ(GetUIState().selectedEvents, (std::set<int32_t>{8}));
    EXPECT_EQ(GetUIState().currentEvent, 8);
    const std::string folder = std::string(root_) + "/profile/Documents/Tessaloom/Bounces";
    EXPECT_EQ(model.events[8].pinnedFile, folder + "/Door Slam.wav");
}

TEST_F(BounceCommandTest, NothingStartsWithoutASelectionOrBuiltLayers) {
    DispatchCommand(TestProject(), Command::Bounce);
    EXPECT_FALSE(GetBusyWork().busy.load());
    // The selection is valid from here on, so only the missing layers can stop the command.
    GetUIState().selectedEvents = {2};
    TestProject().model.hasBlocks = false;
    DispatchCommand(TestProject(), Command::Bounce);
    EXPECT_FALSE(GetBusyWork().busy.load());
    TestProject().model.hasBlocks = true;
    // Index 13 lies beyond events 0 to 9. The layers count as built again, so the stale index is
    // the only reason left to refuse.
    GetUIState().selectedEvents = {kBounceTestEvents + 3};
    DispatchCommand(TestProject(), Command::Bounce);
    EXPECT_FALSE(GetBusyWork().busy.load()) << "only deleted events selected";
}

// The delivery view's voices through the frames: nothing is rebuilt within
// 0.4 s of turning the view on.
TEST_F(BounceCommandTest, TheDeliveryViewRebuildsItsVoicesAfterItSettles) {
    ProjectModel& model = TestProject().model;
    model.trackLayout.busCount = 1;
    model.trackLayout.groups[0].slotCount = 1;
    model.trackLayout.groups[0].slots[0] = BusSlot{};
    for (ResultBlock& layer : model.blocks) layer.group = 0;
    // The rebuild fits its own copy of the voices: count those fits.
    static std::atomic<int> rebuildFits{0};
    // The counter is static because the hook captures nothing, and atomic because the rebuild may
    // fit on another thread. It starts at zero again in case the test runs more than once in a
    // process.
    rebuildFits = 0;
    SetFitDeliveryTestHook([](DeliveryPlan&, const std::vector<ResultBlock>&, const std::vector<SyncEvent>&,
                              const TrackLayout&, const AudioMixerState& mixer, int) {
        // The address tells the two kinds of fit apart: the frames fit with the live mixer, the
        // rebuild with its own copy.
        if (&mixer != &TestProject().mixer) ++rebuildFits;
    });
    Frames(2);
    ASSERT_TRUE(GetDeliveryPlanState().planValid);
    // The settling time runs from the clock value passed here, 1000.0.
    SetDeliveryView(TestProject().mixer, true, InterfaceClockNow());
    for (double dt : {0.0, 0.1, 0.3, 0.39}) {
        g_bounceNow = 1000.0 + dt;
        Frames(1);
        // Gives a rebuild that started too early real time to reach the hook. Without the pause
        // the count could still be 0 simply because its thread had not run yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(rebuildFits.load(), 0) << dt;
    }
    // Past 0.4 s, and once the rows' move has ended.
    g_bounceNow = 1000.41;
    FoldRenderState& fold = GetFoldRender();
    // Steps frames for at most 4 s of interface time until a rebuild has started. Both conditions
    // are needed, since a quick job may already have made its fit by the time the loop looks.
    for (int i = 0; i < 200 && !fold.job && rebuildFits.load() == 0; ++i) {
        Frames(1);
        g_bounceNow += 0.02;
    }
    // The clock no longer moves here. This waits up to 5 s of real time for the job to reach its
    // fit.
    for (int i = 0; i < 5000 && rebuildFits.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rebuildFits.load(), 1) << "started once the view settled";
    // The job has to be finished before the hook is taken away below, as it could otherwise still
    // be calling it.
    for (int i = 0; i < 5000 && fold.job && !fold.done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Frames(1);
    SetFitDeliveryTestHook({});
    SetDeliveryView(TestProject().mixer, false, InterfaceClockNow());
    GetDeliveryPlanState() = DeliveryPlanState{};
    g_bounceNow = 1000.0;
}

// A Scatter voice in 5.1 monitoring gets layout stems through the frames.
TEST_F(BounceCommandTest, AScatterVoiceGetsStemsIn51Monitoring) {
    ProjectModel& model = TestProject().model;
    AudioMixerState& mixer = TestProject().mixer;
    model.events[0].shape = ShapeScatter;
    // Layer 1 and voice 1 both belong to event 0, because the layer list begins with event 9.
    model.blocks[1].procMode = ProcScatter;
    CachedAudio& voice = mixer.voices[1];
    ASSERT_EQ(voice.eventIndex, 0);
    voice.isScatterMix = true;
    voice.scatterMixKey = 77;
    mixer.monitorLayout = kLayoutCode51;
    VoiceStemsQueue& queue = GetVoiceStemsQueue();
    // Stands in for the real stem render: one short stem per channel of the requested layout, so
    // 5.1 gives the six checked below.
    queue.render = [](const VoiceStemsRequest& request, VoiceStemsResult& result) {
        result.stems.assign(LayoutChannelList(request.layoutCode).roles.size(), std::vector<float>(10, 0.1f));
        return true;
    };
    GetSpatialUpkeepState() = SpatialUpkeepState{};
    // Looks the voice up anew in each round, because frames may change the voice list and leave
    // the reference above dangling. The limit is 20 s on the interface clock, and the short sleep
    // gives the queue real time to render.
    for (int i = 0; i < 400 && !mixer.voices[1].hasNativeChannels; ++i) {
        g_bounceNow += 0.05;
        Frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(mixer.voices[1].hasNativeChannels);
    EXPECT_EQ(mixer.voices[1].nativeChannels.size(), 6u);
    // The queue stops before its render function is cleared, so no request can call a function
    // that is gone. The lists are then emptied under the lock, and no request, result or key of
    // this test reaches the next one.
    queue.Stop();
    queue.render = nullptr;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.results.clear();
        queue.requests.clear();
        queue.requestedKeys.clear();
    }
    GetSpatialUpkeepState() = SpatialUpkeepState{};
    mixer.monitorLayout = kLayoutCodeStereo;
    g_bounceNow = 1000.0;
}

}  // namespace
