#include "delivery/DeliveryFitAdoption.h"

#include <gtest/gtest.h>

namespace {
std::unique_ptr<DeliveryFitResult> FinishedFit(int generation, const AudioMixerState& engine) {
    auto fit = std::make_unique<DeliveryFitResult>();
    fit->planGeneration = generation;
    fit->startVoiceSerial = engine.voiceSerial.load();
    fit->startVoiceCount = engine.voices.size();
    fit->voices.resize(2);
    fit->fadeIn = {0.01f, 0.01f};
    fit->fadeOut = {0.05f, 0.05f};
    fit->eqChangeCount = 7;
    fit->finished.store(true);
    fit->thread = std::thread([] {});  // joined by the adoption
    return fit;
}
}  // namespace

TEST(DeliveryFitAdoption, AdoptsOnlyAFitOfTheCurrentState) {
    AudioMixerState engine;
    engine.voices.resize(3);
    engine.voicesReady = true;
    DeliveryPreviewState preview;
    preview.previewOn = true;
    preview.planGeneration = 4;

    RefreshEngineEventList(preview, engine);  // nothing pending

    preview.pending = std::make_unique<DeliveryFitResult>();
    RefreshEngineEventList(preview, engine);  // still running
    EXPECT_NE(preview.pending, nullptr);

    preview.pending = FinishedFit(3, engine);  // made for another plan generation
    RefreshEngineEventList(preview, engine);
    EXPECT_EQ(preview.pending, nullptr);
    EXPECT_TRUE(engine.foldVoices.empty());

    preview.pending = FinishedFit(4, engine);
    engine.voices.resize(4);  // the voice count moved on
    RefreshEngineEventList(preview, engine);
    EXPECT_TRUE(engine.foldVoices.empty());

    preview.pending = FinishedFit(4, engine);
    RefreshEngineEventList(preview, engine);
    EXPECT_EQ(preview.pending, nullptr);
    EXPECT_EQ(engine.foldVoices.size(), 2u);
    EXPECT_EQ(engine.foldFadeOut.size(), 2u);
    EXPECT_EQ(preview.adoptedGeneration, 4);
    EXPECT_EQ(preview.adoptedEqChangeCount, 7);
}

TEST(DeliveryFitAdoption, MissingLayersAndIncompleteFits) {
    AudioMixerState engine;
    engine.voicesReady = true;
    DeliveryPreviewState preview;
    preview.previewOn = true;

    auto missing = [&](int generation, std::vector<int32_t> layers) {
        preview.pending = FinishedFit(generation, engine);
        preview.pending->missingLayers = std::move(layers);
        RefreshEngineEventList(preview, engine);
    };
    missing(1, {5, 6});
    missing(1, {6, 7});
    EXPECT_EQ(engine.foldExtraLayers, (std::vector<int32_t>{5, 6, 7}));
    missing(2, {9, 9});
    EXPECT_EQ(engine.foldExtraLayers, (std::vector<int32_t>{9}));
    EXPECT_TRUE(engine.foldVoices.empty());

    preview.pending = FinishedFit(2, engine);
    preview.pending->incomplete = true;
    RefreshEngineEventList(preview, engine);
    EXPECT_TRUE(preview.refitOwed);
    EXPECT_EQ(preview.refitGeneration, 2);
    EXPECT_TRUE(engine.foldVoices.empty());
}

TEST(DeliveryFitAdoption, FitWhoseMissingLayersAreKnownIsAdopted) {
    AudioMixerState engine;
    engine.voicesReady = true;
    DeliveryPreviewState preview;
    preview.previewOn = true;
    preview.planGeneration = 3;
    engine.foldExtraGeneration = 3;
    engine.foldExtraLayers = {4, 8};

    preview.pending = FinishedFit(3, engine);
    preview.pending->missingLayers = {8, 4};
    RefreshEngineEventList(preview, engine);
    EXPECT_EQ(engine.foldVoices.size(), 2u);
    EXPECT_EQ(preview.adoptedGeneration, 3);
    EXPECT_EQ(engine.foldExtraLayers, (std::vector<int32_t>{4, 8}));

    // The same layers known for another generation are new to this one.
    engine.foldExtraGeneration = 2;
    preview.adoptedGeneration = -1;
    preview.pending = FinishedFit(3, engine);
    preview.pending->missingLayers = {4};
    RefreshEngineEventList(preview, engine);
    EXPECT_EQ(preview.adoptedGeneration, -1);
    EXPECT_EQ(engine.foldExtraGeneration, 3);
    EXPECT_EQ(engine.foldExtraLayers, (std::vector<int32_t>{4}));
}
