/*
 * Checks how RefreshEngineEventList takes the result of a fold render job into the mixer state.
 * The fixture sets up an engine with three voices and a plan listening to layout hash 4; Finished
 * adds a completed job that matches both. Each test alters something after that call, runs the
 * refresh and looks at what was adopted, dropped or remembered. The order matters, because the job
 * copies the voice serial and count from the engine when it is made.
 */
#include "delivery/DeliveryFitAdoption.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <utility>

namespace {

struct DeliveryFitAdoptionTest : ::testing::Test {
    DeliveryFitAdoptionTest() {
        engine.voices.resize(3);
        // Voice 1 plays block 4, the only index marked in the job's layerFolded list, which is why
        // adoption must give voiceFolded as 0, 1, 0.
        engine.voices[1].blockIndex = 4;
        engine.voicesReady = true;
        plan.deliveryView = true;
        plan.deliveryLayoutHash = 4;
    }

    // A finished job made from the engine as it stands, for layout hash `hash`.
    void Finished(int32_t hash) {
        fold.job = std::make_unique<FoldRenderJob>();
        FoldRenderJob& job = *fold.job;
        job.layoutHash = hash;
        job.voiceSerial = engine.voiceSerial.load();
        job.voiceCount = static_cast<int32_t>(engine.voices.size());
        job.foldVoices.resize(2);
        job.foldFadeIn = {0.01f, 0.01f};
        job.foldFadeOut = {0.05f, 0.05f};
        job.layerFolded = {0, 0, 0, 0, 1};
        job.eqChangeCount = 7;
        job.processingFlag = true;
        job.succeeded = true;
        fold.done = true;
        // Assigning over a thread that is still joinable ends the program, so each call needs a
        // refresh after it before the next one.
        engine.cacheRebuildThread = std::thread([] {});  // joined by the adoption
    }

    AudioMixerState engine;
    FoldRenderState fold;
    DeliveryPlanState plan;
};

// The first refresh has no job at all, the second has one not marked done; that job must stay in
// place.
TEST_F(DeliveryFitAdoptionTest, NothingBeforeTheJobIsDone) {
    RefreshEngineEventList(fold, plan, engine);
    fold.job = std::make_unique<FoldRenderJob>();
    RefreshEngineEventList(fold, plan, engine);
    EXPECT_NE(fold.job, nullptr);
}

TEST_F(DeliveryFitAdoptionTest, AdoptsOnlyAJobOfTheCurrentState) {
    // Each entry breaks one condition of adoption. The changes run after Finished, otherwise the
    // job would simply copy the changed values and match again.
    const std::vector<std::pair<const char*, std::function<void()>>> stale = {
        {"another layout", [&] { fold.job->layoutHash = 3; }},
        {"voices changed", [&] { engine.voiceSerial.fetch_add(1); }},
        {"voice count moved", [&] { engine.voices.emplace_back(); }},
        {"not ready", [&] { engine.voicesReady = false; }},
        {"delivery listening off", [&] { plan.deliveryView = false; }},
    };
    for (const auto& [what, change] : stale) {
        SCOPED_TRACE(what);
        Finished(4);
        change();
        RefreshEngineEventList(fold, plan, engine);
        EXPECT_EQ(fold.job, nullptr);
        EXPECT_FALSE(engine.foldActive);
        EXPECT_FALSE(engine.cacheRebuildThread.joinable());
        // Puts back what a change may have altered. The voice serial needs no reset, as the next
        // job reads its current value.
        engine.voices.resize(3);
        engine.voicesReady = true;
        plan.deliveryView = true;
    }
    // Dropping a stale job is not a failure, so the layout hash is not blocked by it.
    EXPECT_FALSE(fold.failed);

    Finished(4);
    RefreshEngineEventList(fold, plan, engine);
    EXPECT_EQ(fold.job, nullptr);
    ASSERT_TRUE(engine.foldActive);
    EXPECT_EQ(engine.foldVoices.size(), 2u);
    EXPECT_EQ(engine.foldFadeOut.size(), 2u);
    EXPECT_EQ(engine.voiceFolded, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(fold.adoptedHash, 4);
    EXPECT_EQ(fold.adoptedEqChangeCount, 7);
    EXPECT_TRUE(fold.adoptedProcessingFlag);
}

TEST_F(DeliveryFitAdoptionTest, MissingLayersAreKeptForTheirLayoutHash) {
    // The job still counts as succeeded here; the missing layers alone keep it from being adopted.
    auto missing = [&](int32_t hash, std::set<int32_t> layers) {
        Finished(hash);
        fold.job->missingLayers = std::move(layers);
        RefreshEngineEventList(fold, plan, engine);
    };
    // Same hash, so the sets are merged: 5, 6 and 6, 7 become 5, 6, 7.
    missing(4, {5, 6});
    missing(4, {6, 7});
    EXPECT_EQ(engine.foldExtraLayers, (std::set<int32_t>{5, 6, 7}));
    EXPECT_EQ(engine.foldExtraHash, 4);
    EXPECT_FALSE(engine.foldActive);
    // Another hash replaces the set instead of adding to it, leaving only 9.
    missing(2, {9});
    EXPECT_EQ(engine.foldExtraLayers, (std::set<int32_t>{9}));
    EXPECT_EQ(engine.foldExtraHash, 2);
    EXPECT_FALSE(fold.failed);
}

TEST_F(DeliveryFitAdoptionTest, AFailedJobBlocksItsLayoutHash) {
    Finished(4);
    fold.job->succeeded = false;
    RefreshEngineEventList(fold, plan, engine);
    EXPECT_EQ(fold.job, nullptr);
    EXPECT_TRUE(fold.failed);
    EXPECT_EQ(fold.failedHash, 4);
    EXPECT_FALSE(engine.foldActive);
}

}  // namespace
