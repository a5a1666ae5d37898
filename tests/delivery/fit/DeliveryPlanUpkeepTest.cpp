/*
 * Steps RefreshDeliveryPlan through made-up times and watches the shared plan and fold render
 * states. A refresh refits when the layout key differs from the stored one, and puts that off
 * during a drag or while the layers are locked. With the delivery view on, a refresh can also
 * start a background job that renders its voices, and RefreshEngineEventList adopts the finished
 * set. Both states are process-wide, so the fixture resets them before and after a test.
 */
#include "delivery/fit/DeliveryPlanUpkeep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "delivery/DeliveryFitAdoption.h"
#include "delivery/FoldRender.h"
#include "engine/AudioMixerState.h"
#include "tests/delivery/fit/FitTestSupport.h"

namespace {

struct DeliveryPlanUpkeepTest : ::testing::Test {
    DeliveryPlanUpkeepTest() {
        ResetShared();
        model.trackLayout.busCount = 1;
        fittest::Declare(model.trackLayout, 0, {{2, 1}});
        // All three layers sound between 0.7 and 1.0 s, one more than the two declared tracks can
        // hold.
        model.blocks = {fittest::Layer("a", 0, 0.0f, 1.0f), fittest::Layer("b", 0, 0.5f, 1.0f),
                        fittest::Layer("c", 0, 0.7f, 1.0f)};
        model.events.resize(1);
        mixer.Reset(48000, 0);
        // Does nothing but count the fits. It captures this fixture, so the destructor must clear
        // it before the object is gone.
        SetFitDeliveryTestHook([this](DeliveryPlan&, const std::vector<ResultBlock>&, const std::vector<SyncEvent>&,
                                      const TrackLayout&, const AudioMixerState&, int) { ++fits; });
    }
    ~DeliveryPlanUpkeepTest() override {
        FoldRenderState& fold = GetFoldRender();
        // A test may end with a rebuild still running; the thread has to be joined before the job
        // it works on is freed.
        if (mixer.cacheRebuildThread.joinable()) mixer.cacheRebuildThread.join();
        FreeCacheRebuildJob(std::move(fold.job));
        SetFitDeliveryTestHook({});
        ResetShared();
    }
    static void ResetShared() {
        GetDeliveryPlanState() = DeliveryPlanState{};
        FoldRenderState& fold = GetFoldRender();
        fold.done = false;
        fold.failed = false;
        fold.failedHash = fold.adoptedHash = -1;
        fold.adoptedEqChangeCount = 0;
        fold.adoptedProcessingFlag = false;
    }
    void Refresh(double now, bool dragging = false) { RefreshDeliveryPlan(model, mixer, now, dragging); }

    ProjectModel model;
    AudioMixerState mixer;
    int fits = 0;
};

TEST(DeliveryLayoutKey, FollowsRoutingLayersAndEverySlot) {
    struct Case {
        int32_t routing, layers;
        std::vector<std::pair<int32_t, int32_t>> bus0, bus1;
        int32_t key;
    };
    // The expected sums spell the key out: two stereo tracks on bus 0 give 17 + 3 * (62 + 7) =
    // 224. Slots on bus 1 are weighted 4 instead of 3, so the last case gives 68 + 124 + 580 =
    // 772, and moving a slot to another bus changes the key.
    const Case cases[] = {
        {0, 0, {{2, 1}}, {}, 17 + 3 * (31 * 2 + 7 * 1)},
        {1, 0, {{2, 1}}, {}, 7919 + 17 + 3 * (31 * 2 + 7 * 1)},
        {0, 1, {{2, 1}}, {}, 131 + 17 + 3 * (31 * 2 + 7 * 1)},
        {0, 0, {{2, 2}}, {}, 17 + 3 * (31 * 2 + 7 * 2)},
        {0, 0, {}, {{1, 0}, {4, 3}}, 17 * 2 * 2 + 4 * (31 * 1) + 4 * (31 * 4 + 7 * 3)},
    };
    for (const Case& c : cases) {
        ProjectModel model;
        model.trackLayout.busCount = 2;
        model.routingRevision = c.routing;
        model.layerGeneration = c.layers;
        fittest::Declare(model.trackLayout, 0, c.bus0);
        fittest::Declare(model.trackLayout, 1, c.bus1);
        EXPECT_EQ(DeliveryLayoutKey(model), c.key) << c.routing << " " << c.layers;
    }
    ProjectModel wraps;
    // The product does not fit in 32 bits. Unsigned arithmetic wraps it to 2147475729, where a
    // signed multiplication would be undefined behaviour.
    wraps.routingRevision = 0x7fffffff;
    EXPECT_EQ(DeliveryLayoutKey(wraps), static_cast<int32_t>(0x7fffffffu * 7919u)) << "wraps, never traps";
}

TEST_F(DeliveryPlanUpkeepTest, RefitsOnlyWhenTheKeyChangesAndNeverDuringADrag) {
    Refresh(0.0);
    const DeliveryPlanState& s = GetDeliveryPlanState();
    EXPECT_EQ(fits, 1);
    EXPECT_TRUE(s.planValid);
    EXPECT_TRUE(s.planApplies);
    EXPECT_EQ(s.deliveryLayoutHash, DeliveryLayoutKey(model));
    EXPECT_EQ(s.sessionTracks, s.plan.sourceTracks);
    EXPECT_EQ(s.deliveryTracks, s.plan.deliveredTracks);
    EXPECT_EQ(s.unfitCount, s.plan.deferred);
    EXPECT_EQ(s.plan.blockCount, 3);
    Refresh(0.1);
    EXPECT_EQ(fits, 1) << "an unchanged key does not refit";

    model.trackLayout.groups[0].slots[0].fmt = 2;  // stereo to 5.1
    // The drag leaves the old key stored, which is why the first refresh after it still sees a
    // difference and refits.
    Refresh(0.2, true);
    EXPECT_EQ(fits, 1) << "no refit while dragging";
    EXPECT_NE(s.deliveryLayoutHash, DeliveryLayoutKey(model));
    Refresh(0.3);
    EXPECT_EQ(fits, 2);
    EXPECT_EQ(s.deliveryLayoutHash, DeliveryLayoutKey(model));

    ++model.routingRevision;
    Refresh(0.4);
    ++model.layerGeneration;
    Refresh(0.5);
    EXPECT_EQ(fits, 4);
    GetDeliveryPlanState().deliveryLayoutHash = -1;  // what the export tab's channel mode does
    Refresh(0.6);
    EXPECT_EQ(fits, 5);
}

TEST_F(DeliveryPlanUpkeepTest, RemovingTheOnlySlotDropsThePlanTheViewAndTheSummary) {
    Refresh(0.0);
    SetDeliveryView(mixer, true, 0.0);
    // Makes it look as if voices were already adopted for this plan, so that dropping them can be
    // seen.
    mixer.foldActive = true;
    GetFoldRender().adoptedHash = GetDeliveryPlanState().deliveryLayoutHash;
    ASSERT_NE(CurrentDeliveryPlan(), nullptr);

    model.trackLayout.groups[0].slotCount = 0;
    Refresh(1.0);
    const DeliveryPlanState& s = GetDeliveryPlanState();
    EXPECT_FALSE(s.planValid);
    EXPECT_FALSE(s.deliveryView);
    EXPECT_FALSE(mixer.foldActive) << "the delivery voices are dropped";
    EXPECT_EQ(GetFoldRender().adoptedHash, -1);
    EXPECT_EQ(s.deliveryLayoutHash, -1);
    EXPECT_FALSE(s.planApplies);
    EXPECT_EQ(s.sessionTracks + s.deliveryTracks + s.foldCount + s.unfitCount, 0);
    EXPECT_EQ(CurrentDeliveryPlan(), nullptr);
    EXPECT_EQ(fits, 1);
}

TEST_F(DeliveryPlanUpkeepTest, CurrentPlanNeedsTheViewAndDeclarations) {
    GetDeliveryPlanState().deliveryView = true;
    model.trackLayout.groups[0].slotCount = 0;
    Refresh(0.0);
    EXPECT_EQ(CurrentDeliveryPlan(), nullptr) << "no bus declares";
    model.trackLayout.groups[0].slotCount = 1;
    // Set again because a refresh without declarations switches the view off.
    GetDeliveryPlanState().deliveryView = true;
    Refresh(0.1);
    ASSERT_NE(CurrentDeliveryPlan(), nullptr);
    EXPECT_EQ(CurrentDeliveryPlan(), &GetDeliveryPlanState().plan);
    EXPECT_TRUE(CurrentDeliveryPlan()->conformed) << "always fitted to the layout, whatever the export keeps";
    GetDeliveryPlanState().deliveryView = false;
    EXPECT_EQ(CurrentDeliveryPlan(), nullptr);
}

TEST_F(DeliveryPlanUpkeepTest, ABusyLayersLockKeepsThePlanWithoutWaiting) {
    Refresh(0.0);
    const int32_t before = GetDeliveryPlanState().deliveryLayoutHash;
    model.trackLayout.groups[0].slots[0].n = 1;
    std::atomic<bool> held{false}, release{false};
    // The lock must be held by another thread: the mutex is recursive, so this thread could take
    // it again and the refresh would not find it busy.
    std::thread job([&] {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Refresh(0.1);  // would hang here if it waited
    // The old key stays stored, so the next refresh after the release tries again.
    EXPECT_EQ(GetDeliveryPlanState().deliveryLayoutHash, before);
    EXPECT_TRUE(GetDeliveryPlanState().planValid);
    EXPECT_EQ(fits, 1);
    // Has to come before the join, as the thread loops until it is set.
    release = true;
    job.join();
    Refresh(0.2);
    EXPECT_EQ(fits, 2);
    EXPECT_EQ(GetDeliveryPlanState().deliveryLayoutHash, DeliveryLayoutKey(model));
}

TEST_F(DeliveryPlanUpkeepTest, TheViewsVoicesAreRebuiltOnlyOnceItHasSettled) {
    mixer.voicesReady = true;
    SetDeliveryView(mixer, true, 100.0);
    // Switching the view on puts the rebuild 0.4 s ahead, so 100.39 is still too early and 100.4
    // is not.
    EXPECT_DOUBLE_EQ(GetDeliveryPlanState().rebuildAt, 100.4);
    Refresh(100.0);
    EXPECT_EQ(GetFoldRender().job, nullptr) << "refitted, but too early to rebuild";
    Refresh(100.39);
    EXPECT_EQ(GetFoldRender().job, nullptr);
    Refresh(100.4);
    ASSERT_NE(GetFoldRender().job, nullptr) << "the rebuild starts once the view settled";
    FoldRenderState& fold = GetFoldRender();
    // Waits for the background job with a limit of 5000 sleeps of 1 ms. A finished job is not yet
    // in use; adopting its voices is the work of the call that follows.
    for (int spin = 0; spin < 5000 && !fold.done.load(); ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RefreshEngineEventList(fold, GetDeliveryPlanState(), mixer);
    EXPECT_EQ(fold.adoptedHash, GetDeliveryPlanState().deliveryLayoutHash);
    EXPECT_TRUE(mixer.foldActive);
    Refresh(100.5);
    EXPECT_EQ(fold.job, nullptr) << "nothing to rebuild";

    SetDeliveryView(mixer, false, 101.0);
    EXPECT_FALSE(mixer.foldActive);
    mixer.foldActive = true;  // a set adopted while the view was left
    Refresh(101.1);
    EXPECT_FALSE(mixer.foldActive) << "dropped while the view is off";
}

TEST_F(DeliveryPlanUpkeepTest, EqualiserEditsRebuildTheVoicesOnlyOutsideADrag) {
    mixer.voicesReady = true;
    // The rebuild is due at 0.4, so the refresh at 1.0 both fits the plan and starts it.
    SetDeliveryView(mixer, true, 0.0);
    Refresh(1.0);
    FoldRenderState& fold = GetFoldRender();
    ASSERT_NE(fold.job, nullptr);
    for (int spin = 0; spin < 5000 && !fold.done.load(); ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RefreshEngineEventList(fold, GetDeliveryPlanState(), mixer);
    ASSERT_TRUE(mixer.foldActive);
    // The layout key does not cover the equaliser: the plan stays valid while its voices go stale,
    // and this count is what shows it.
    ++mixer.eqChangeCount;
    Refresh(2.0, true);
    EXPECT_EQ(fold.job, nullptr) << "waits for the drag to end";
    Refresh(2.1);
    // This job is left for the destructor to join and free.
    EXPECT_NE(fold.job, nullptr);
}

}  // namespace
