/*
 * Runs build requests through simulated frames and checks which events get new layers, which end
 * up locked and what the progress counters say. A test fills ui.buildRequest, StepBuildRequests
 * takes it up and marks the busy state, and further frames run the work to its end. Layer uids
 * tell whether an event was rebuilt: new uids mean new layers, equal uids mean it was left alone.
 * The build clock is called as each event's build starts, so replacing it lets a test count, fail
 * or hold a build at that point. Project, UI and busy state are shared by the whole process and
 * are therefore cleared around each test.
 */
#include "app/BuildJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ui/AppState.h"
#include "app/BusyOverlay.h"
#include "build/BuildRun.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "tests/app/AppTestSupport.h"
#include "ui/timeline/TrackRows.h"
#include "tests/common/TestProject.h"

namespace {

// One entry per event build, in build order. It is global because the build clock is a plain
// function and cannot capture the fixture.
std::vector<int32_t> gBuiltWhenEventStarts;

// Called once per event build: notes how many events the card counts then.
uint32_t CountingClock() {
    // The count goes up only once an event is done, so the first event sees 0 and the third sees
    // 2.
    gBuiltWhenEventStarts.push_back(GetBusyWork().eventsBuilt.load());
    return 1700000000u;
}

// The exception leaves the event's build from inside, which is how the tests get a build that
// fails halfway.
uint32_t FailingClock() { throw std::runtime_error("the build broke"); }

// Holds the first event's build until the test lets it go.
std::atomic<int> gHeldBuilds{0};
// Set by the test and read by the thread that builds, hence atomic. A test that installs
// HoldingClock has to set it, or the first build never returns.
std::atomic<bool> gLetGo{false};
uint32_t HoldingClock() {
    // fetch_add returns the value before the addition, so only the first call finds 0 and waits.
    // Later events pass straight through.
    if (gHeldBuilds.fetch_add(1) == 0)
        while (!gLetGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1700000000u;
}

// The references bind to process-wide objects, so whatever a test leaves in them is seen by the
// next one. SetUp therefore clears the lists as well as TearDown.
struct BuildJobFixture : ::testing::Test {
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    BusyWorkState& bw = GetBusyWork();

    void SetUp() override {
        ResetAppStates();
        UseFakeClock(100.0);
        BusyWorkHooks hooks;
        // The busy work asks about a running export or trace read through these hooks. The test
        // with a waiting request depends on them.
        hooks.exportRunning = [] { return GetBackgroundExport().running.load(); };
        hooks.traceAnalysisRunning = [] { return TraceAnalysisRunning(); };
        SetBusyWorkHooks(hooks);
        model.events.clear();
        model.blocks.clear();
        model.scenes.clear();
        model.wildcardPicks = false;
        gBuiltWhenEventStarts.clear();
        detail::SetBuildClock(&CountingClock);
    }
    void TearDown() override {
        ResetAppStates();
        detail::SetBuildClock(nullptr);
        SetBusyWorkHooks({});
        // A later test of the same process finds an empty project, not these events.
        model.events.clear();
        model.blocks.clear();
        model.scenes.clear();
    }

    // Adds an event of one second. Events are numbered in the order of the calls, so the first one
    // is index 0.
    void AddSpot(float time, bool locked = false) {
        SyncEvent& e = model.events.emplace_back();
        e.shape = ShapeSpot;
        e.time = time;
        e.duration = 1.0f;
        e.intensity.fill(0.8f);
        e.weight.fill(0.5f);
        e.locked = locked;
    }
    void Request(int32_t kind, std::vector<int32_t> list = {}) {
        // Starts from a default request, so no index or list of an earlier one is carried over.
        // Nothing runs until StepBuildRequests sees it.
        ui.buildRequest = BuildRequest{};
        ui.buildRequest.kind = kind;
        ui.buildRequest.eventIndices = std::move(list);
    }
    // One frame's request handling, then frames until the work has ended.
    void RunRequest() {
        StepBuildRequests(TestProject());
        // A request that starts no work passes here at once, because busy is already false. A
        // failure here also ends only this helper and not the test, so callers check the result
        // themselves.
        ASSERT_TRUE(FramesUntil([this] { return !bw.busy.load(); }));
    }
    // An empty result means that the event has no layers. The tests compare these lists before and
    // after a build.
    std::vector<int32_t> LayerUids(int event) const {
        std::vector<int32_t> uids;
        for (const ResultBlock& b : model.blocks)
            if (b.eventIdx == event) uids.push_back(b.uid);
        return uids;
    }
    bool AllLocked() const {
        for (const SyncEvent& e : model.events)
            if (!e.locked) return false;
        return true;
    }
};

TEST_F(BuildJobFixture, ListRebuildCountsEachEventUnderTheLiveOverlay) {
    // The events are locked from the start, which shows that a list rebuild replaces layers of
    // locked events too.
    for (float t : {1.0f, 4.0f, 8.0f}) AddSpot(t, true);
    Request(BuildRequestEvents, {0, 1, 2});
    StepBuildRequests(TestProject());
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestNone);
    ASSERT_TRUE(bw.busy.load());
    EXPECT_STREQ(bw.busyText, kRebuildingText);
    EXPECT_TRUE(bw.buildJob && bw.listRebuild);
    EXPECT_EQ(bw.eventsToBuild, 3);
    // A build draws no modal overlay: the frame goes on under "##liveblock".
    EXPECT_FALSE(DriveBusyWork(TestProject(), g_fakeNow, false));
    ASSERT_TRUE(FramesUntil([this] { return !bw.busy.load(); }));

    // Each event starts only after the one before it was counted: 0, 1, 2 for three events.
    EXPECT_EQ(gBuiltWhenEventStarts, (std::vector<int32_t>{0, 1, 2}));
    // The counts stay readable after the work has ended. The first 12 characters are exactly
    // "Event 3 of 3", and whatever follows them is not compared.
    EXPECT_EQ(BusyCardDetail(bw, -1.0f, true, 0.0, 4).substr(0, 12), "Event 3 of 3");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(LayerUids(i).empty()) << i;
    EXPECT_TRUE(AllLocked());
    EXPECT_FALSE(ui.lockAfterBuild);

    // A one-event rebuild that follows is modal work without the list's counts.
    ui.buildRequest = BuildRequest{BuildRequestEvent, 0, {}};
    EngineCallRecorder recorder;
    StepBuildRequests(TestProject());
    ASSERT_TRUE(bw.busy.load());
    EXPECT_FALSE(bw.buildJob);
    EXPECT_EQ(bw.eventsToBuild, 0);
    // The request has been accepted, but no frame has run since, so these are still the old
    // layers.
    const std::vector<int32_t> before = LayerUids(0), other = LayerUids(1);
    ASSERT_TRUE(FramesUntil([this] { return !bw.busy.load(); }));
    EXPECT_NE(LayerUids(0), before);
    EXPECT_EQ(LayerUids(1), other);
    // Only that event's audio is refreshed, not every voice.
    EXPECT_EQ(recorder.log.staleEventAudio, (std::vector<int>{0}));
}

TEST_F(BuildJobFixture, BuildLocksEveryEventSoASecondBuildChangesNothing) {
    AddSpot(1.0f);
    AddSpot(5.0f);
    Request(BuildRequestBuild);
    RunRequest();
    EXPECT_TRUE(AllLocked());
    const std::vector<int32_t> first = LayerUids(0), second = LayerUids(1);
    ASSERT_FALSE(first.empty());

    Request(BuildRequestBuild);
    RunRequest();
    // The first build locked both events and a plain build skips locked ones, so the same uids
    // remain.
    EXPECT_EQ(LayerUids(0), first);
    EXPECT_EQ(LayerUids(1), second);

    // Rebuild everything unlocks first, so every event gets new layers.
    Request(BuildRequestAll);
    RunRequest();
    EXPECT_NE(LayerUids(0), first);
    EXPECT_NE(LayerUids(1), second);
    EXPECT_TRUE(AllLocked());
}

TEST_F(BuildJobFixture, TheProgressCountsTheClipsMadeSoFar) {
    AddSpot(1.0f);
    AddSpot(5.0f);
    Request(BuildRequestBuild);
    RunRequest();
    ASSERT_FALSE(model.blocks.empty());
    // SetUp emptied the layer list, so every layer in the model comes from this one build.
    EXPECT_EQ(GetBuildJob().clipsMade.load(), static_cast<int32_t>(model.blocks.size()));

    Request(BuildRequestEvents, {1});
    RunRequest();
    // The counter starts anew with each build. The layers of event 0 are still in the model but do
    // not count here.
    EXPECT_EQ(GetBuildJob().clipsMade.load(), static_cast<int32_t>(LayerUids(1).size())) << "a list rebuild counts its own";
}

TEST_F(BuildJobFixture, TheGroupsThatReceivedLayersOpenAndOthersKeepTheirState) {
    AddSpot(1.0f);
    AddSpot(5.0f);
    // With all rows closed first, an open row can only be the work of the build.
    for (BusGroup& g : model.trackLayout.groups) g.rowOpen = false;
    Request(BuildRequestBuild);
    RunRequest();
    ASSERT_FALSE(model.blocks.empty());
    std::set<int> received;
    for (const ResultBlock& b : model.blocks) received.insert(LayerGroupIndex(model, b));
    // Checks both directions: a group that got a layer is open, and a group without one stays
    // closed.
    for (int g = 0; g < kMaxBusses; ++g)
        EXPECT_EQ(model.trackLayout.groups[g].rowOpen, received.count(g) == 1) << "group " << g;

    // A Build that makes nothing new (every event locked) opens nothing the user closed.
    for (BusGroup& g : model.trackLayout.groups) g.rowOpen = false;
    Request(BuildRequestBuild);
    RunRequest();
    for (int g = 0; g < kMaxBusses; ++g) EXPECT_FALSE(model.trackLayout.groups[g].rowOpen) << "group " << g;

    // Rebuilding one event opens its groups again.
    ui.buildRequest = BuildRequest{BuildRequestEvent, 1, {}};
    RunRequest();
    for (const ResultBlock& b : model.blocks)
        if (b.eventIdx == 1) { EXPECT_TRUE(model.trackLayout.groups[LayerGroupIndex(model, b)].rowOpen); }
}

TEST_F(BuildJobFixture, WorkAreaOrSceneLimitsTheBuildToOverlappingUnlockedEvents) {
    AddSpot(1.0f);
    AddSpot(2.0f, true);
    AddSpot(10.0f);
    AddSpot(20.0f);
    // The range of 0 to 5 s covers the events at 1 s and 2 s, and the second of them is locked.
    // The events at 10 s and 20 s lie outside.
    ui.workAreaIn = 0.0f;
    ui.workAreaOut = 5.0f;
    Request(BuildRequestBuild);
    RunRequest();
    EXPECT_FALSE(LayerUids(0).empty());
    EXPECT_TRUE(LayerUids(1).empty());  // locked
    EXPECT_TRUE(LayerUids(2).empty());
    EXPECT_TRUE(LayerUids(3).empty());

    // Without a work area, the selected scene gives the range.
    for (SyncEvent& e : model.events) e.locked = false;
    // Negative values for both ends mean that there is no work area, so the scene can take over.
    ui.workAreaIn = ui.workAreaOut = -1.0f;
    SceneMarker& scene = model.scenes.emplace_back();
    scene.inTime = 9.0f;
    scene.outTime = 12.0f;
    ui.selectedScene = 0;
    const std::vector<int32_t> kept = LayerUids(0);
    Request(BuildRequestBuild);
    RunRequest();
    // Event 0 is no longer locked at this point. Only the scene's range of 9 to 12 s can have kept
    // its layers, while the event from 10 to 11 s falls inside and is built.
    EXPECT_EQ(LayerUids(0), kept);
    EXPECT_FALSE(LayerUids(2).empty());
    EXPECT_TRUE(LayerUids(3).empty());
}

TEST_F(BuildJobFixture, RequestWaitsWhileAnExportRunsButNotForATraceRead) {
    AddSpot(1.0f);
    Request(BuildRequestBuild);
    GetBackgroundExport().running = true;
    StepBuildRequests(TestProject());
    // The request stays pending instead of being dropped, and it is the same one that runs below
    // without being made again.
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestBuild);
    EXPECT_FALSE(bw.busy.load());
    GetBackgroundExport().running = false;

    // The trace read waits for the build instead.
    GetTraceAnalysisThread().running = true;
    RunRequest();
    GetTraceAnalysisThread().running = false;
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestNone);
    EXPECT_FALSE(LayerUids(0).empty());
}

TEST_F(BuildJobFixture, FailedOrCancelledBuildLeavesTheLocksAsTheyWere) {
    AddSpot(1.0f, true);
    AddSpot(5.0f);
    detail::SetBuildClock(&FailingClock);
    Request(BuildRequestBuild);
    RunRequest();
    // The exception does not reach the test. It ends the work and shows up as a status message.
    EXPECT_NE(GetStatusToast().text.find("That didn't finish"), std::string::npos);
    EXPECT_TRUE(model.events[0].locked);
    EXPECT_FALSE(model.events[1].locked);
    // If this flag stayed set after a failure, a later build could lock events that the failed one
    // never finished.
    EXPECT_FALSE(ui.lockAfterBuild);

    detail::SetBuildClock(&CountingClock);
    Request(BuildRequestBuild);
    StepBuildRequests(TestProject());
    // Cancels before any frame has run the work, so the build ends without locking the open event.
    bw.cancelRequested = true;
    ASSERT_TRUE(FramesUntil([this] { return !bw.busy.load(); }));
    EXPECT_FALSE(model.events[1].locked);
}

TEST_F(BuildJobFixture, EscapeStopsAListRebuildBetweenEventsAndKeepsWhatWasBuilt) {
    for (float t : {1.0f, 4.0f, 8.0f}) AddSpot(t);
    // Both values live as long as the process, so they are set back before the holding clock is
    // used.
    gHeldBuilds = 0;
    gLetGo = false;
    detail::SetBuildClock(&HoldingClock);
    Request(BuildRequestEvents, {0, 1, 2});
    StepBuildRequests(TestProject());
    ASSERT_TRUE(bw.busy.load() && bw.cancellable);
    DriveBusyWork(TestProject(), g_fakeNow, false);  // the worker starts
    // Waits up to about two seconds of real time until the first event is really being built.
    // Otherwise the cancel could arrive before any event had started, and event 0 would have no
    // layers to keep.
    for (int i = 0; i < 2000 && gHeldBuilds.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(gHeldBuilds.load(), 0);
    DriveBusyWork(TestProject(), g_fakeNow, true);  // Escape while the first event builds
    EXPECT_TRUE(bw.cancelRequested.load());
    // The cancel is already recorded, so the build finds it as soon as the first event is done and
    // before the second begins.
    gLetGo = true;
    ASSERT_TRUE(FramesUntil([this] { return !bw.busy.load(); }));

    EXPECT_FALSE(LayerUids(0).empty()) << "the event built before the cancel keeps its layers";
    EXPECT_TRUE(LayerUids(1).empty());
    EXPECT_TRUE(LayerUids(2).empty());
    // A cancelled rebuild locks nothing, not even event 0, whose layers were finished.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(model.events[i].locked) << i;
    EXPECT_FALSE(ui.lockAfterBuild);
    // A flag left set would stop the next build as well.
    EXPECT_FALSE(bw.cancelRequested.load());

    // The next list rebuild runs to its end and locks as before.
    detail::SetBuildClock(&CountingClock);
    Request(BuildRequestEvents, {1, 2});
    RunRequest();
    EXPECT_FALSE(LayerUids(2).empty());
    // The list named only events 1 and 2, yet event 0, left unlocked by the cancel, is locked now
    // too.
    EXPECT_TRUE(AllLocked());
}

TEST_F(BuildJobFixture, LayoutRefreshBuildsNothing) {
    AddSpot(1.0f);
    Request(BuildRequestBuild);
    RunRequest();
    const std::vector<int32_t> layers = LayerUids(0);
    // Clears the modified state, so the change seen below can only come from the layout request.
    MarkTestProjectSaved();
    model.hasBlocks = true;
    Request(BuildRequestLayout);
    StepBuildRequests(TestProject());
    // The request is finished within the step itself and starts no work that frames would have to
    // complete.
    EXPECT_FALSE(bw.busy.load());
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestNone);
    EXPECT_TRUE(ProjectModified());
    EXPECT_EQ(LayerUids(0), layers);
}

}  // namespace
