/*
 * Checks the background job that fits a delivery plan and hands its folded mixes to the engine as
 * overlay voices. A launch copies layers and voices into a job, a worker thread runs the fit on
 * that copy, and a later refresh on the caller's thread adopts or drops the result. The layout
 * hash and the voice serial decide whether a result still counts. In the fixture tests a hook
 * replaces the real fit, so what the job saw and returned is known exactly; the last test runs the
 * worker directly with the real one.
 */
#include "delivery/FoldRender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/BusyWork.h"
#include "core/EventGroups.h"
#include "core/LayerExportRole.h"
#include "core/ProjectModel.h"
#include "delivery/DeliveryFitAdoption.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "tests/delivery/fit/FitTestSupport.h"

namespace {

constexpr int kRate = 48000;

// Layers 0..3 with a voice each; the plan carries 0, 1 and 3 on its tracks,
// and the staged fit leaves 0 out and folds 1 and 2 into a comp appended as layer 4.
struct FoldRenderTest : ::testing::Test {
    FoldRenderTest() {
        model.blocks.resize(4);
        model.events.resize(1);
        engine.Reset(kRate, 0);
        engine.reverb.enabled = false;
        engine.playing = true;
        engine.stopFade = 1.0f;
        for (int32_t i = 0; i < 4; ++i) engine.voices.push_back(Constant(0.1f * float(i + 1)));
        engine.voices[0].blockIndex = 0;
        engine.voices[0].eventIndex = 0;
        // Points into the model's events, so these must not be resized afterwards. The job has to
        // aim its copy at its own events, which the hook checks.
        engine.voices[0].intensityCurve = &model.events[0].intensity;
        engine.voices[1].blockIndex = 1;
        engine.voices[2].blockIndex = 2;
        engine.voices[3].blockIndex = 3;
        engine.voiceFadeIn = {0.2f};  // the others read the defaults
        engine.voicesReady = true;
        plan.planValid = true;
        plan.deliveryLayoutHash = 11;
        plan.trackLayers = {{0}, {1}, {3}};
        plan.deliveryView = true;
        // Runs on the worker thread and writes fixture members without a lock; tests read them
        // only once the job is done or joined.
        SetFitDeliveryTestHook([this](DeliveryPlan& fitted, const std::vector<ResultBlock>&,
                                     const std::vector<SyncEvent>& events, const TrackLayout&,
                                     const AudioMixerState& mixer, int) {
            ++fits;
            if (failFit) throw std::runtime_error("fit failed");
            seenLayers.clear();
            for (const CachedAudio& v : mixer.voices) seenLayers.push_back(v.blockIndex);
            seenFadeIn = mixer.voiceFadeIn;
            seenFadeOut = mixer.voiceFadeOut;
            curveInCopy = !mixer.voices.empty() && mixer.voices[0].intensityCurve == &events[0].intensity;
            fitted.blocks[0].foldState = FoldLeftOut;
            fitted.blocks[1].foldState = FoldMember;
            fitted.blocks[2].foldState = FoldMember;
            ResultBlock comp;
            comp.foldState = FoldComp;
            comp.fadeIn = 0.3f;
            comp.fadeOut = 0.4f;
            // Lands at index 4, behind the four original layers; the fold and the mix below name
            // it by that number.
            fitted.blocks.push_back(comp);
            fitted.folds.push_back({{1, 2}, 4, 0, "overlap"});
            CachedAudio mix = Constant(0.4f);
            mix.blockIndex = 4;
            // Pan, mute and release are set so the test can see that adoption clears them.
            mix.panX = 0.7f;
            mix.muted = true;
            mix.released = true;
            fitted.comps.push_back(mix);
            CachedAudio stray;  // a voice of a layer that is no comp is not played
            stray.blockIndex = 0;
            fitted.comps.push_back(stray);
        });
    }
    // Joined first, because the worker may still be in the hook, which uses this fixture, and
    // destroying a joinable thread would end the process.
    ~FoldRenderTest() override {
        if (engine.cacheRebuildThread.joinable()) engine.cacheRebuildThread.join();
        SetFitDeliveryTestHook({});
        GetBusyWork().busy = false;
    }

    // Two seconds of a constant from a second before the playhead.
    static CachedAudio Constant(float value) {
        CachedAudio v;
        // With the playhead at 0, the voice is a second in and a second from its end, so no fade
        // touches the sample read.
        v.placedStart = -1.0f;
        v.length = 2 * kRate;
        v.duration = 2.0f;
        v.samplesLeft.assign(static_cast<size_t>(v.length), value);
        return v;
    }

    float RenderFirstFrame() {
        std::vector<float> left(16), right(16);
        engine.RenderStereo(left.data(), right.data(), 16);
        return left[0];
    }

    // Launches, waits for the job to finish and lets the frame adopt it.
    void LaunchAndAdopt() {
        LaunchCacheRebuild(fold, plan, model, engine);
        // Without a job there is nothing to wait for; tests of refused launches rely on this early
        // return.
        if (!fold.job) return;
        // Gives up after about five seconds, so a stuck worker fails the test instead of hanging
        // it.
        for (int spin = 0; spin < 5000 && !fold.done.load(); ++spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(fold.done.load());
        RefreshEngineEventList(fold, plan, engine);
    }

    ProjectModel model;
    AudioMixerState engine;
    DeliveryPlanState plan;
    FoldRenderState fold;
    // Number of fits that ran, which shows whether a launch really started a job.
    int fits = 0;
    bool failFit = false;
    // Layer index of each voice in the job's copy, in order.
    std::vector<int32_t> seenLayers;
    std::vector<float> seenFadeIn, seenFadeOut;
    bool curveInCopy = false;
};

TEST_F(FoldRenderTest, MissingLayersReportedByOneJobAreCopiedInByTheNext) {
    model.events[0].eqLowCut = 80.0f;  // processing, found by the launch itself
    LaunchAndAdopt();
    // Layer 2 is on no track, so it was not copied. The fit folds it all the same, so this result
    // cannot be played; it only leaves 2 as an extra layer for hash 11.
    EXPECT_EQ(seenLayers, (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(seenFadeIn, (std::vector<float>{0.2f, kDefaultFadeInSeconds, kDefaultFadeInSeconds}));
    EXPECT_EQ(seenFadeOut, (std::vector<float>(3, kDefaultFadeOutSeconds)));
    EXPECT_TRUE(curveInCopy);
    EXPECT_FALSE(engine.foldActive);
    EXPECT_EQ(engine.foldExtraLayers, (std::set<int32_t>{2}));
    EXPECT_EQ(engine.foldExtraHash, 11);

    LaunchAndAdopt();
    EXPECT_EQ(seenLayers, (std::vector<int32_t>{0, 1, 2, 3}));
    ASSERT_TRUE(engine.foldActive);
    // One and not two: the stray voice of layer 0 was dropped.
    ASSERT_EQ(engine.foldVoices.size(), 1u);
    const CachedAudio& mix = engine.foldVoices[0];
    EXPECT_EQ(mix.samplesLeft[0], 0.4f);
    EXPECT_EQ(mix.panX, 0.0f);
    EXPECT_FALSE(mix.muted);
    EXPECT_FALSE(mix.released);
    EXPECT_EQ(engine.foldFadeIn, (std::vector<float>{0.3f}));
    EXPECT_EQ(engine.foldFadeOut, (std::vector<float>{0.4f}));
    // The left-out layer 0 is silenced just like the fold members 1 and 2; only layer 3 still
    // plays live.
    EXPECT_EQ(engine.voiceFolded, (std::vector<uint8_t>{1, 1, 1, 0}));
    EXPECT_EQ(fold.adoptedHash, 11);
    EXPECT_TRUE(fold.adoptedProcessingFlag);
    EXPECT_TRUE(model.exportEQ);
    EXPECT_EQ(fold.job, nullptr);

    // The folded layer's live voice is silent while the overlay voice plays.
    engine.soloVoice = 1;
    EXPECT_EQ(RenderFirstFrame(), 0.0f);
    engine.soloVoice = 4;  // the first overlay voice, after the live ones
    // A centred voice reaches each side at 0.7071 of its level, so 0.4 gives about 0.283.
    EXPECT_NEAR(RenderFirstFrame(), 0.4f * 0.70710677f, 1e-4);
    engine.soloVoice = 1;
    // Switching the overlay off brings the live voice back at once, here 0.2 times 0.7071.
    engine.foldActive = false;
    EXPECT_NEAR(RenderFirstFrame(), 0.2f * 0.70710677f, 1e-4);
}

// Each condition is broken alone and then restored, so each has to stop the launch by itself.
TEST_F(FoldRenderTest, NothingLaunchesUntilTheEngineAndTheLayersAreFree) {
    engine.voicesReady = false;
    LaunchCacheRebuild(fold, plan, model, engine);
    engine.voicesReady = true;
    plan.planValid = false;
    LaunchCacheRebuild(fold, plan, model, engine);
    plan.planValid = true;
    GetBusyWork().busy = true;
    LaunchCacheRebuild(fold, plan, model, engine);
    GetBusyWork().busy = false;
    EXPECT_EQ(fold.job, nullptr);

    // A build holds the layers: the launch returns at once and succeeds later.
    std::promise<void> locked, release, finish;
    // The lock must be held by another thread: the mutex is recursive, so this thread could take
    // it again and the launch would not be refused.
    std::thread build([&] {
        std::lock_guard<std::recursive_mutex> hold(model.blocksMutex);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    LaunchCacheRebuild(fold, plan, model, engine);
    EXPECT_EQ(fold.job, nullptr);
    release.set_value();
    build.join();
    // Shared so that it can be copied into the hook, which holds the worker until the promise is
    // kept.
    std::shared_future<void> finished = finish.get_future().share();
    SetFitDeliveryTestHook([&, finished](DeliveryPlan&, const std::vector<ResultBlock>&, const std::vector<SyncEvent>&,
                                        const TrackLayout&, const AudioMixerState&, int) {
        ++fits;
        finished.wait();
    });
    LaunchCacheRebuild(fold, plan, model, engine);
    ASSERT_NE(fold.job, nullptr);

    // One job at a time.
    const FoldRenderJob* first = fold.job.get();
    LaunchCacheRebuild(fold, plan, model, engine);
    EXPECT_EQ(fold.job.get(), first);
    // Must come before the join, or the worker would wait for it forever.
    finish.set_value();
    engine.cacheRebuildThread.join();
    EXPECT_EQ(fits, 1);
}

TEST_F(FoldRenderTest, AFailedLayoutIsNotRetriedUntilItsHashChanges) {
    failFit = true;
    LaunchAndAdopt();
    EXPECT_TRUE(fold.failed);
    EXPECT_EQ(fold.failedHash, 11);
    // Same hash 11 as the failure, so no job starts and the fit count stays at one.
    LaunchAndAdopt();
    EXPECT_EQ(fits, 1);
    plan.deliveryLayoutHash = 12;
    LaunchAndAdopt();
    EXPECT_EQ(fits, 2);
    EXPECT_FALSE(engine.foldActive);
}

TEST_F(FoldRenderTest, AResultIsDroppedWhenTheVoicesChangedMeanwhile) {
    // Puts every layer on a track, so a missing layer cannot be the reason why the result is
    // refused.
    plan.trackLayers = {{0}, {1}, {2}, {3}};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    SetFitDeliveryTestHook([released](DeliveryPlan&, const std::vector<ResultBlock>&, const std::vector<SyncEvent>&,
                                     const TrackLayout&, const AudioMixerState&, int) { released.wait(); });
    LaunchCacheRebuild(fold, plan, model, engine);
    ASSERT_NE(fold.job, nullptr);
    // Happens while the worker is held in the hook, so the serial taken at launch no longer
    // matches at adoption.
    engine.voiceSerial.fetch_add(1);  // an event was rendered again
    release.set_value();
    engine.cacheRebuildThread.join();
    RefreshEngineEventList(fold, plan, engine);
    EXPECT_EQ(fold.job, nullptr);
    EXPECT_FALSE(engine.foldActive);
    // A dropped result is no failure, so the same layout is not barred from another launch.
    EXPECT_FALSE(fold.failed);
}

TEST(CacheRebuildWorker, TheRealFitsCompPlaysItsMembersAudio) {
    // At 1000 samples a second, a sample index is also a time in milliseconds.
    constexpr int kWorkerRate = 1000;
    FoldRenderJob job;
    job.projectRate = kWorkerRate;
    job.events.resize(1);
    job.engine = std::make_unique<AudioMixerState>();
    job.layers = {fittest::Layer("Rain", 0, 1.0f, 1.0f), fittest::Layer("Rain Close", 0, 1.5f, 1.0f)};
    for (int32_t i = 0; i < 2; ++i) {
        job.engine->voices.push_back(fittest::ConstantVoice(job.layers[size_t(i)], i, kWorkerRate, 0.25f));
        job.keepLayers.insert(i);
    }
    fittest::Declare(job.layout, 0, {{1, ChannelFormatStereo}});
    CountGroupTracks(job.layout, job.layers);
    // Called directly, so the worker runs on this thread and its results can be read at once.
    CacheRebuildWorker(job);
    ASSERT_TRUE(job.succeeded);
    EXPECT_EQ(job.layerFolded, (std::vector<uint8_t>{1, 1}));
    ASSERT_EQ(job.foldVoices.size(), 1u);
    const CachedAudio& comp = job.foldVoices[0];
    // The members cover 1.0 to 2.0 s and 1.5 to 2.5 s, so the mix spans 1.5 s. Sample 750 is at
    // 1.75 s, where both sound; sample 250 is at 1.25 s, where only the first does.
    ASSERT_EQ(comp.length, 1500);
    EXPECT_NEAR(comp.samplesLeft[750] * comp.gain, 0.5f, 1e-5f);  // both members, at their own level
    EXPECT_NEAR(comp.samplesRight[250] * comp.gain, 0.25f, 1e-5f);
    EXPECT_FALSE(comp.muted);
}

}  // namespace
