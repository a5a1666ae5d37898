/*
 * Runs the commands that turn an event's layers into an alloy and back, and the one that renders a
 * block's event again, on the shared test project. A toggle takes its undo snapshot and files its
 * build request at once, while the rest is left to a job that ends in a later frame. The tests
 * therefore check the immediate state first, wait for the busy flag to fall, and then check what
 * the job did. The fixture empties the events, blocks and undo history each time, and the recorder
 * keeps the engine calls to compare.
 */
#include "ui/events/LayerJobs.h"
#include "ui/events/ShapeCommands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "AppTestSupport.h"
#include "ui/AppState.h"
#include "app/CoreServices.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "edits/ProjectContext.h"
#include "tests/common/TestProject.h"

namespace {
ResultBlock Layer(int eventIdx, const std::string& name, float gain) {
    ResultBlock layer;
    layer.eventIdx = eventIdx;
    layer.filepath = "/lib/" + name + ".wav";
    layer.name = name;
    layer.layerGain = gain;
    layer.duration = 1.0f;
    return layer;
}

SyncEvent Event(int32_t shape, float time) {
    SyncEvent e;
    e.shape = shape;
    e.time = time;
    e.duration = 1.0f;
    return e;
}

class LayerCommands : public ::testing::Test {
protected:
    void SetUp() override {
        InstallCoreServices(TestProject(), nullptr);
        ResetAppStates();
        UseFakeClock(100.0);
        ProjectModel& m = model();
        m.events.clear();
        m.blocks.clear();
        AudioMixerState& mixer = TestProject().mixer;
        // The rate turns the playhead into the expected seek: 2 s gives sample 96000, and 0.5 s
        // gives 24000.
        mixer.sampleRate = 48000;
        mixer.seekPending = false;
        ClearUndoHistory(TestProject());
        GetUIState().playheadTime = 2.0f;
    }
    void TearDown() override {
        ResetAppStates();
        RemoveCoreServices();
        SetInterfaceClock(nullptr);
    }
    static ProjectModel& model() { return TestProject().model; }
    static size_t undoDepth() { return TestProject().history.undoStack.size(); }
    // Tells whether the busy flag fell. The job's results are not there before that, so the tests
    // assert on this first.
    static bool FinishBusyWork() {
        return FramesUntil([] { return !GetBusyWork().busy.load(); }, 0.1);
    }
    static int AlloyLayersOf(int eventIdx) {
        return static_cast<int>(std::count_if(model().blocks.begin(), model().blocks.end(), [&](const ResultBlock& l) {
            return l.eventIdx == eventIdx && l.procMode == ProcAlloy;
        }));
    }
    EngineCallRecorder recorder;  // installed for each test, removed after it
};

TEST_F(LayerCommands, MixedSelectionTakesOneSnapshotOneRequestAndOneJob) {
    model().events = {Event(ShapeSpot, 1.0f), Event(ShapeSpot, 3.0f), Event(ShapeBloom, 5.0f), Event(ShapeFill, 7.0f),
                      Event(ShapeScatter, 8.0f)};
    model().blocks = {Layer(0, "a", 1.0f), Layer(0, "b", 2.0f), Layer(1, "s", 1.0f), Layer(1, "t", 3.0f)};
    // This is layer "s", so event 1 holds one scatter layer beside a plain one.
    model().blocks[2].procMode = ProcScatter;

    // Event 0 has two plain layers and goes to the job. Event 1 with its scatter layer and the
    // Bloom event 2, which has no layers, go to the build request. The Fill and Scatter events and
    // the indices -1 and 99 are passed over.
    ToggleAlloyFor(TestProject(), {0, 1, 2, 3, 4, -1, 99}, true);
    EXPECT_EQ(undoDepth(), 1u);
    const BuildRequest& request = GetUIState().buildRequest;
    EXPECT_EQ(request.kind, BuildRequestEvents);
    EXPECT_EQ(request.eventIndices, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(model().events[1].alloy);  // flag path: set, unlocked, shape source kept
    EXPECT_FALSE(model().events[1].locked);
    EXPECT_EQ(model().events[1].alloyShapeFile, "/lib/t.wav");
    EXPECT_TRUE(model().events[2].alloy);
    EXPECT_FALSE(model().events[3].alloy);
    EXPECT_FALSE(model().events[4].alloy);
    BusyWorkState& bw = GetBusyWork();
    ASSERT_TRUE(bw.busy);
    EXPECT_STREQ(bw.busyText, kMakingAlloyText);
    EXPECT_FALSE(bw.cancellable);

    ASSERT_TRUE(FinishBusyWork());
    EXPECT_EQ(AlloyLayersOf(0), 1);
    EXPECT_TRUE(model().events[0].alloy);
    EXPECT_TRUE(model().events[0].locked);
    EXPECT_EQ(AlloyLayersOf(1), 0);  // left to the build
    EXPECT_EQ(recorder.log.staleEventAudio, std::vector<int>{0});
    EXPECT_GE(recorder.log.integrityChecks, 1);
    EXPECT_TRUE(TestProject().mixer.seekPending);
    EXPECT_EQ(TestProject().mixer.pendingSeek.load(), 96000);
    EXPECT_TRUE(ProjectModified());
    // The job adds no snapshot of its own, so the whole toggle stays one undo step.
    EXPECT_EQ(undoDepth(), 1u);
}

TEST_F(LayerCommands, BackToLayersRestoresOrRebuilds) {
    model().events = {Event(ShapeSpot, 1.0f), Event(ShapeSpot, 3.0f)};
    model().blocks = {Layer(0, "a", 1.0f), Layer(0, "b", 2.0f), Layer(1, "c", 1.0f), Layer(1, "d", 2.0f)};
    ToggleAlloyFor(TestProject(), {0, 1}, true);
    ASSERT_TRUE(FinishBusyWork());
    // Two events with two layers each are down to one block per event.
    ASSERT_EQ(model().blocks.size(), 2u);

    model().events[1].duration = 2.0f;  // lengthened: its kept layers no longer fit
    // Emptied so that the request read below can only come from the second toggle.
    GetUIState().buildRequest = BuildRequest{};
    ToggleAlloyFor(TestProject(), {0, 1}, false);
    EXPECT_EQ(undoDepth(), 2u);
    // A single event to rebuild is asked for by its index, not by a list as in the mixed
    // selection. Event 0 still fits its kept layers and comes back through the job.
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestEvent);
    EXPECT_EQ(GetUIState().buildRequest.eventIdx, 1);
    EXPECT_FALSE(model().events[1].alloy);
    EXPECT_FALSE(model().events[1].preAlloy);
    EXPECT_STREQ(GetBusyWork().busyText, kBackToLayersText);
    ASSERT_TRUE(FinishBusyWork());
    EXPECT_FALSE(model().events[0].alloy);
    EXPECT_EQ(AlloyLayersOf(0), 0);
    EXPECT_EQ(std::count_if(model().blocks.begin(), model().blocks.end(),
                            [](const ResultBlock& l) { return l.eventIdx == 0; }),
              2);
}

TEST_F(LayerCommands, NothingChangesWhenRefusedOrNothingApplies) {
    model().events = {Event(ShapeSpot, 1.0f), Event(ShapeClip, 2.0f)};
    model().blocks = {Layer(0, "a", 1.0f)};

    // Index 1 is a clip and 5 is past the two events. No snapshot may be taken, or undo would gain
    // an empty step.
    ToggleAlloyFor(TestProject(), {1, 5}, true);  // nothing eligible
    EXPECT_EQ(undoDepth(), 0u);

    GetBusyWork().busy = true;  // the edit gate refuses
    ToggleAlloyFor(TestProject(), {0}, true);
    EXPECT_EQ(undoDepth(), 0u);
    EXPECT_FALSE(GetStatusToast().text.empty());
    GetBusyWork().busy = false;
    EXPECT_FALSE(model().events[0].alloy);

    // Only the flag is raised; the test starts no thread behind it.
    GetTraceAnalysisThread().running = true;  // a trace read waits for the work instead
    ToggleAlloyFor(TestProject(), {0}, true);
    EXPECT_EQ(undoDepth(), 1u);
    EXPECT_TRUE(GetBusyWork().busy.load());
    GetTraceAnalysisThread().running = false;
}

TEST_F(LayerCommands, RequeueReRendersTheLayersEventAndSeeks) {
    model().events = {Event(ShapeSpot, 1.0f), Event(ShapeSpot, 3.0f)};
    model().blocks = {Layer(1, "a", 1.0f)};
    GetUIState().playheadTime = 0.5f;
    // The argument is a block index, not an event index: block 0 belongs to event 1, so event 1 is
    // the one marked stale.
    RequeueBlockEvent(TestProject(), 0);
    EXPECT_EQ(recorder.log.staleEventAudio, std::vector<int>{1});
    EXPECT_EQ(recorder.log.integrityChecks, 1);
    EXPECT_EQ(TestProject().mixer.pendingSeek.load(), 24000);
    EXPECT_TRUE(TestProject().mixer.seekPending);
    EXPECT_FALSE(GetBusyWork().done);

    // There is only one block, so index 3 must leave the log as it was.
    RequeueBlockEvent(TestProject(), 3);
    EXPECT_EQ(recorder.log.staleEventAudio.size(), 1u);
}

}  // namespace
