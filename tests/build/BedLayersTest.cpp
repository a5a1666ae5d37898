/*
 * Checks that SyncBedLayers keeps a bed event's layers in model.blocks in step with the event's
 * list of pinned files. Ids, loop flags and weights run parallel to that list, and a sync carries
 * them into one ProcFill layer per distinct file. Its return value tells whether the layers
 * changed, so the tests pair it with layerGeneration, uids and fillChunks to see what a sync left
 * alone. The paths under /lib need not exist, because an unreadable file just leaves the layer's
 * format at its default.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "build/EventSources.h"
#include "library/TempDir.h"
#include "library/WavFixture.h"

namespace {

// Appends the event, which has index 0 as long as the model was empty. The bed starts at time -
// syncOffset = 12 - 2 = 10 s and lasts 6 s, and one frame at 24 fps is 1/24 s, the unit of the
// fades expected below.
void SetUpBed(ProjectModel& model, const std::vector<std::string>& files) {
    model.fps = 24.0f;
    SyncEvent& e = model.events.emplace_back();
    e.shape = ShapeBed;
    e.time = 12.0f;
    e.syncOffset = 2.0f;
    e.duration = 6.0f;
    e.pinnedFiles = files;
}

// The pointers follow the order of model.blocks and go stale once a sync adds, removes or reorders
// layers, so fetch them again after a change.
std::vector<const ResultBlock*> EventLayers(const ProjectModel& model, int eventIdx) {
    std::vector<const ResultBlock*> out;
    for (const ResultBlock& b : model.blocks)
        if (b.eventIdx == eventIdx) out.push_back(&b);
    return out;
}

}  // namespace

TEST(BedLayers, FollowTheListAndAreCheapWhenNothingChanged) {
    libtest::TempDir dir;
    const std::string stereo = dir.File("stereo.wav");
    ASSERT_TRUE(wavfixture::WriteSignal(stereo, 2, 48000, 4800, [](int64_t, int) { return 0.1f; }));
    ProjectModel model;
    SetUpBed(model, {stereo, "/lib/b.wav"});
    model.blocks.emplace_back().eventIdx = 5;  // another event's layer stays put
    // One weight for two files: the sync fills the missing entry with -1, which stands for no
    // weight of its own and gives the layer 0.5.
    model.events[0].bedLayerWeight = {0.8f};

    ASSERT_TRUE(SyncBedLayers(model, 0));
    const SyncEvent& e = model.events[0];
    EXPECT_TRUE(e.pinned);
    EXPECT_EQ(e.pinnedFileIds, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(e.bedLayerLoop, (std::vector<bool>{false, false}));
    EXPECT_EQ(e.bedLayerWeight, (std::vector<float>{0.8f, -1.0f}));
    auto layers = EventLayers(model, 0);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(model.blocks[0].eventIdx, 5);
    EXPECT_EQ(layers[0]->name, "stereo.wav");
    EXPECT_EQ(layers[0]->fmt, 1);
    EXPECT_EQ(layers[1]->fmt, 0);  // unreadable: left at the default
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(layers[i]->procMode, ProcFill);
        EXPECT_FLOAT_EQ(layers[i]->startTime, 10.0f);
        // The layer runs one frame past the event's 6 s, and each fade lasts one frame.
        EXPECT_FLOAT_EQ(layers[i]->duration, 6.0f + 1.0f / 24.0f);
        EXPECT_FLOAT_EQ(layers[i]->fadeIn, 1.0f / 24.0f);
        EXPECT_FLOAT_EQ(layers[i]->fadeOut, 1.0f / 24.0f);
    }
    EXPECT_FLOAT_EQ(layers[0]->weight, 0.8f);
    EXPECT_FLOAT_EQ(layers[1]->weight, 0.5f);
    const int32_t generation = model.layerGeneration;
    EXPECT_TRUE(model.hasBlocks);

    EXPECT_FALSE(SyncBedLayers(model, 0));
    EXPECT_EQ(model.layerGeneration, generation);
    model.events[0].bedLayerWeight[1] = 0.3f;
    // A new weight reaches the existing layer but does not count as a change of the layers.
    EXPECT_FALSE(SyncBedLayers(model, 0));
    EXPECT_FLOAT_EQ(EventLayers(model, 0)[1]->weight, 0.3f);

    EXPECT_FALSE(SyncBedLayers(model, 3));
    model.events[0].shape = ShapeFill;
    EXPECT_FALSE(SyncBedLayers(model, 0));
}

TEST(BedLayers, LoopFlipEmptiesChunksDurationChangeKeepsThem) {
    ProjectModel model;
    SetUpBed(model, {"/lib/a.wav", "/lib/b.wav"});
    ASSERT_TRUE(SyncBedLayers(model, 0));
    // Chunks set by hand show which syncs keep them: a longer duration does, while a flipped loop
    // flag empties only the layer it belongs to.
    for (ResultBlock& b : model.blocks) b.fillChunks = {{0, 100, 10}};
    model.events[0].duration = 8.0f;
    ASSERT_TRUE(SyncBedLayers(model, 0));
    EXPECT_FLOAT_EQ(model.blocks[0].duration, 8.0f + 1.0f / 24.0f);
    EXPECT_EQ(model.blocks[0].fillChunks.size(), 1u);
    model.events[0].bedLayerLoop[1] = true;
    ASSERT_TRUE(SyncBedLayers(model, 0));
    EXPECT_TRUE(model.blocks[1].fillLoop);
    EXPECT_TRUE(model.blocks[1].fillChunks.empty());
    EXPECT_EQ(model.blocks[0].fillChunks.size(), 1u);
}

TEST(BedLayers, ReorderingKeepsUidsAndRemovalEmpties) {
    ProjectModel model;
    SetUpBed(model, {"/lib/a.wav", "/lib/b.wav", "/lib/c.wav"});
    ASSERT_TRUE(SyncBedLayers(model, 0));
    std::vector<int32_t> uids;
    for (const ResultBlock& b : model.blocks) uids.push_back(b.uid);
    // Each layer moves with its file and keeps its uid: the new order c, a, b takes the old layers
    // 2, 0, 1.
    model.events[0].pinnedFiles = {"/lib/c.wav", "/lib/a.wav", "/lib/b.wav"};
    ASSERT_TRUE(SyncBedLayers(model, 0));
    ASSERT_EQ(model.blocks.size(), 3u);
    EXPECT_EQ(model.blocks[0].uid, uids[2]);
    EXPECT_EQ(model.blocks[1].uid, uids[0]);
    EXPECT_EQ(model.blocks[2].uid, uids[1]);
    EXPECT_EQ(model.blocks[0].filepath, "/lib/c.wav");

    // A layer of event 1, though the model has no such event, must outlive the emptying of event
    // 0's list: removal goes by eventIdx.
    model.blocks.emplace_back().eventIdx = 1;
    model.events[0].pinnedFiles.clear();
    EXPECT_TRUE(SyncBedLayers(model, 0));
    EXPECT_TRUE(EventLayers(model, 0).empty());
    EXPECT_FALSE(model.events[0].pinned);
    EXPECT_EQ(model.blocks.size(), 1u);
    EXPECT_FALSE(SyncBedLayers(model, 0));
}

TEST(BedLayers, SceneCrossfadeAndSharedFiles) {
    ProjectModel model;
    SetUpBed(model, {"/lib/a.wav", "/lib/b.wav", "/lib/a.wav"});
    model.events[0].sceneLink = 0;
    // With a scene link the crossfade replaces the one-frame fades: 12 frames / 24 fps = 0.5 s,
    // and the layer lasts 6 + 0.5 = 6.5 s.
    model.events[0].sceneCrossfade = 12;
    model.events[0].bedLayerLoop = {false, false, true};
    model.events[0].bedLayerWeight = {0.2f, -1.0f, 0.9f};
    ASSERT_TRUE(SyncBedLayers(model, 0));
    ASSERT_EQ(model.blocks.size(), 2u);  // both a.wav entries share the first layer
    const ResultBlock& shared = model.blocks[0];
    EXPECT_EQ(shared.filepath, "/lib/a.wav");
    EXPECT_TRUE(shared.fillLoop);  // the later entry wins
    EXPECT_FLOAT_EQ(shared.weight, 0.9f);
    EXPECT_FLOAT_EQ(shared.fadeIn, 0.5f);
    EXPECT_FLOAT_EQ(shared.fadeOut, 0.5f);
    EXPECT_FLOAT_EQ(shared.duration, 6.5f);
    EXPECT_EQ(model.blocks[1].filepath, "/lib/b.wav");

    model.events[0].sceneCrossfade = -4;  // a negative crossfade counts as none
    // An event of 0.01 s without a crossfade would give a layer of 0.01 s, but the length is held
    // at 0.05 s at least.
    model.events[0].duration = 0.01f;
    ASSERT_TRUE(SyncBedLayers(model, 0));
    EXPECT_FLOAT_EQ(model.blocks[0].duration, 0.05f);
    EXPECT_FLOAT_EQ(model.blocks[0].fadeIn, 0.0f);
}

TEST(BedLayers, ALayerBelongsToItsEntryByFileId) {
    ProjectModel model;
    SetUpBed(model, {"/lib/missing/a.wav"});
    model.events[0].pinnedFileIds = {"00000000000039aa"};
    ASSERT_TRUE(SyncBedLayers(model, 0));
    const int32_t uid = model.blocks[0].uid;
    EXPECT_EQ(model.blocks[0].fileId, "00000000000039aa");
    // The id is unchanged, so the entry still means the same sound although its path differs, and
    // the layer stays with its uid.
    model.events[0].pinnedFiles = {"/lib/missing/renamed.wav"};
    EXPECT_FALSE(SyncBedLayers(model, 0));  // an unresolved id keeps the stored path
    ASSERT_EQ(model.blocks.size(), 1u);
    EXPECT_EQ(model.blocks[0].uid, uid);
    EXPECT_EQ(model.events[0].pinnedFiles[0], "/lib/missing/renamed.wav");
}

TEST(BedLayers, NewLayerFormatFollowsTheOverrideElseTheFile) {
    struct Case { int channels; int8_t fmtOverride; int8_t fmt; };
    // Each case gives the channels, the override and the expected fmt. An override of -1 follows
    // the file, one channel giving 0 and two giving 1; an override of 0 or 1 wins over the file.
    const Case cases[] = {{1, -1, 0}, {2, -1, 1}, {1, 1, 1}, {2, 0, 0}};
    for (const Case& c : cases) {
        libtest::TempDir dir;
        const std::string path = dir.File("bed.wav");
        ASSERT_TRUE(wavfixture::WriteSignal(path, c.channels, 48000, 4800, [](int64_t, int) { return 0.1f; }));
        ProjectModel model;
        SetUpBed(model, {path});
        model.events[0].fmtOverride = c.fmtOverride;
        ASSERT_TRUE(SyncBedLayers(model, 0));
        EXPECT_EQ(EventLayers(model, 0)[0]->fmt, c.fmt) << c.channels << " channels, override " << int(c.fmtOverride);
    }
}

TEST(BedLayers, ZeroWeightIsKeptAndAUserMuteSurvives) {
    ProjectModel model;
    SetUpBed(model, {"/lib/a.wav", "/lib/b.wav"});
    model.events[0].bedLayerWeight = {0.0f, -1.0f};
    ASSERT_TRUE(SyncBedLayers(model, 0));
    auto layers = EventLayers(model, 0);
    EXPECT_FLOAT_EQ(layers[0]->weight, 0.0f);
    EXPECT_FLOAT_EQ(layers[1]->weight, 0.5f);

    model.blocks[0].muted = true;  // muted by the user on a placed layer
    EXPECT_FALSE(SyncBedLayers(model, 0));
    EXPECT_TRUE(model.blocks[0].muted);

    model.blocks[1].muted = true;  // a muted layer with no span was never placed
    model.blocks[1].duration = 0.0f;
    // The sync treats that layer as still to be placed: it clears the mute and reports a change.
    EXPECT_TRUE(SyncBedLayers(model, 0));
    EXPECT_FALSE(model.blocks[1].muted);
}

TEST(BedLayers, OneFileListedTwiceSettlesOnTheLastEntryAndStaysSettled) {
    ProjectModel model;
    SetUpBed(model, {"/lib/a.wav", "/lib/b.wav", "/lib/a.wav"});
    // The two a.wav entries disagree on loop and weight. If each were applied in turn, the shared
    // layer's loop flag would flip on every sync, emptying its chunks and raising the generation,
    // so the last entry has to be settled on before the layer is compared.
    model.events[0].bedLayerLoop = {true, false, false};
    model.events[0].bedLayerWeight = {0.9f, -1.0f, 0.2f};
    ASSERT_TRUE(SyncBedLayers(model, 0));
    ASSERT_EQ(model.blocks.size(), 2u);
    EXPECT_FALSE(model.blocks[0].fillLoop);
    EXPECT_FLOAT_EQ(model.blocks[0].weight, 0.2f);
    model.blocks[0].fillChunks = {{0, 100, 10}};
    const int32_t generation = model.layerGeneration;
    for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(SyncBedLayers(model, 0)) << frame;
    EXPECT_EQ(model.layerGeneration, generation);
    EXPECT_EQ(model.blocks[0].fillChunks.size(), 1u);
    EXPECT_FLOAT_EQ(model.blocks[0].weight, 0.2f);
}

TEST(BedLayers, NewLayersFilesAreOpenedWithTheLayersUnlocked) {
    ProjectModel model;
    SetUpBed(model, {"/lib/a.wav", "/lib/b.wav"});
    model.events[0].fmtOverride = -1;
    std::vector<std::string> opened;
    int lockedOpens = 0;
    // The probe returns a file's channel count, or -1 for one it cannot read: 2 gives fmt 1, and
    // -1 leaves fmt at 0.
    const BedFileProbe probe = [&](const std::string& path) {
        opened.push_back(path);
        // What a timeline drawing on another thread would find.
        const bool free = std::async(std::launch::async, [&model] {
                              // blocksMutex is recursive, so trying it on the thread that runs the
                              // sync would succeed even while the sync held it; std::launch::async
                              // makes the attempt on another thread.
                              if (!model.blocksMutex.try_lock()) return false;
                              model.blocksMutex.unlock();
                              return true;
                          }).get();
        if (!free) ++lockedOpens;
        return path == "/lib/a.wav" ? 2 : -1;
    };
    ASSERT_TRUE(detail::SyncBedLayers(model, 0, probe));
    EXPECT_EQ(lockedOpens, 0);
    EXPECT_EQ(opened, (std::vector<std::string>{"/lib/a.wav", "/lib/b.wav"}));
    ASSERT_EQ(model.blocks.size(), 2u);
    EXPECT_EQ(model.blocks[0].fmt, 1);
    EXPECT_EQ(model.blocks[1].fmt, 0);

    opened.clear();
    EXPECT_FALSE(detail::SyncBedLayers(model, 0, probe));  // every file has its layer: nothing opened
    EXPECT_TRUE(opened.empty());
}
