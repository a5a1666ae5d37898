/*
 * Checks which clips count as carrying an embedded manifest, and how scatter events get their hits
 * and full seed back. The first test writes small WAV files and asks ClipHasManifest, which keeps
 * its answers by path; the others build a ProjectModel and hand event indexes to
 * RefreshScatterEvents. Both rest on state that outlasts a test, the answer cache and the scatter
 * hit assigner, which the fixture sets and resets around each one.
 */
#include "ledger/ClipRestore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build/ScatterHitAssignment.h"
#include "core/ProjectModel.h"
#include "core/ScatterSeedRecovery.h"
#include "core/ShapeType.h"
#include "ledger/Manifest.h"
#include "tests/core/ScatterFixture.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"

namespace {

namespace fs = std::filesystem;

class ClipRestoreTest : public UserFolderEnv {
protected:
    // Both settings are put into a known state here and undone in TearDown; an answer kept from an
    // earlier test could otherwise pass for a fresh one.
    void SetUp() override {
        UserFolderEnv::SetUp();
        ClearClipManifestCache();
        SetScatterHitAssigner(&AssignScatterHits);
    }
    void TearDown() override {
        SetScatterHitAssigner(nullptr);
        ClearClipManifestCache();
        UserFolderEnv::TearDown();
    }
    static SyncEvent ClipOf(const std::string& path) {
        SyncEvent clip;
        clip.shape = ShapeClip;
        clip.pinnedFile = path;
        return clip;
    }
    static bool WriteWithManifest(const std::string& path) {
        std::vector<SyncEvent> events(1);
        std::vector<ResultBlock> layers(1);
        wavfixture::WavSpec spec;
        spec.ixml = EmbedManifestInIxml("", events, layers, 0.0f, "", {});
        return wavfixture::WriteWav(path, spec);
    }
};

TEST_F(ClipRestoreTest, EachPathIsAskedOnce) {
    const std::string printed = root_ + "/printed.wav";
    const std::string plain = root_ + "/plain.wav";
    ASSERT_TRUE(WriteWithManifest(printed));
    ASSERT_TRUE(wavfixture::WriteWav(plain, {}));
    EXPECT_TRUE(ClipHasManifest(ClipOf(printed)));
    EXPECT_FALSE(ClipHasManifest(ClipOf(plain)));

    // The files change; the answers stay until the cache is cleared.
    fs::remove(printed);
    ASSERT_TRUE(WriteWithManifest(plain));
    EXPECT_TRUE(ClipHasManifest(ClipOf(printed)));
    EXPECT_FALSE(ClipHasManifest(ClipOf(plain)));
    ClearClipManifestCache();
    EXPECT_FALSE(ClipHasManifest(ClipOf(printed)));
    EXPECT_TRUE(ClipHasManifest(ClipOf(plain)));

    // The same path has just given true, so the false comes from the shape alone.
    SyncEvent spot = ClipOf(plain);
    spot.shape = ShapeSpot;
    EXPECT_FALSE(ClipHasManifest(spot));
    EXPECT_FALSE(ClipHasManifest(ClipOf("")));
}

TEST_F(ClipRestoreTest, ScatterLayersComeBackWithTheSeedThatMadeThem) {
    // The two seeds differ in bit 31 alone. Masked with kScatterSeedHighBit below, both are stored
    // as 7, and the refresh has to find out which of them made the layers.
    for (const uint32_t made : {0x80000007u, 0x00000007u}) {
        ProjectModel model;
        const int idx = scattertest::AddScatterEvent(model, 2);
        for (ResultBlock& layer : model.blocks) {
            // Each lane gets a file that exists, since a missing source holds the refresh back, as
            // the last test shows.
            layer.scatterSources[0].filepath = root_ + "/member" + std::to_string(layer.scatterLane) + ".wav";
            ASSERT_TRUE(wavfixture::WriteWav(layer.scatterSources[0].filepath, {}));
        }
        SyncEvent& event = model.events[idx];
        event.scatterSeed = made;
        std::vector<ResultBlock*> layers{&model.blocks[0], &model.blocks[1]};
        ASSERT_TRUE(AssignScatterHits(event, layers));
        // Saved the old way, without hits: only the lengths tell the seeds apart.
        for (ResultBlock& layer : model.blocks) layer.scatterHits.clear();
        event.scatterSeed = made & ~kScatterSeedHighBit;
        event.scatterSeedHiUnknown = true;

        // -1 names no event and must be passed over; the count of 1 is for idx alone.
        EXPECT_EQ(RefreshScatterEvents(model, {-1, idx, 5}), 1);
        EXPECT_EQ(model.events[idx].scatterSeed, made);
        EXPECT_FALSE(model.events[idx].scatterSeedHiUnknown);
        EXPECT_FALSE(model.blocks[0].scatterHits.empty());
        EXPECT_EQ(RefreshScatterEvents(model, {idx}), 0) << "every layer has its hits";
    }
}

TEST_F(ClipRestoreTest, ASeedIsSettledOnlyWhenItCanBeToldApart) {
    // Each pass takes away one need: first the assigner, then the slices of block 1 while the
    // assigner is present. Either way the flag must survive, so that an unsettled seed is not
    // passed off as known.
    for (const bool withAssigner : {false, true}) {
        ProjectModel model;
        const int idx = scattertest::AddScatterEvent(model, 2);
        for (ResultBlock& layer : model.blocks) {
            layer.scatterSources[0].filepath = root_ + "/member" + std::to_string(layer.scatterLane) + ".wav";
            ASSERT_TRUE(wavfixture::WriteWav(layer.scatterSources[0].filepath, {}));
        }
        // Without an assigner nothing tells the seeds apart; without slices the layers are not whole.
        if (withAssigner) model.blocks[1].scatterSlices.clear();
        SetScatterHitAssigner(withAssigner ? &AssignScatterHits : nullptr);
        model.events[idx].scatterSeedHiUnknown = true;
        RefreshScatterEvents(model, {idx});
        EXPECT_TRUE(model.events[idx].scatterSeedHiUnknown) << withAssigner;
    }
}

TEST_F(ClipRestoreTest, AScatterSourceStillMissingHoldsTheRefreshBack) {
    ProjectModel model;
    // No WAV file is written for the layer's source, unlike in the tests above, so the count is 0
    // and the event keeps its flag.
    const int idx = scattertest::AddScatterEvent(model, 1);
    model.events[idx].scatterSeedHiUnknown = true;
    EXPECT_EQ(RefreshScatterEvents(model, {idx}), 0);
    EXPECT_TRUE(model.events[idx].scatterSeedHiUnknown);
    EXPECT_TRUE(model.blocks[0].scatterHits.empty());
}

}  // namespace
