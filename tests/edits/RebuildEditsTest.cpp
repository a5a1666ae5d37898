/*
 * Checks two ways of remaking layers that exist already. RebuildEventLayers remakes Clips during
 * the call and returns the other events in result.build, unlocked for their build.
 * SwapInAnotherSection moves one chunk of a Fill layer to another start in its source file, while
 * a TriedSectionList held by the caller carries the starts already used from call to call. A
 * generated WAV gives that search real samples to read.
 */
#include "edits/RebuildEdits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/ShapeType.h"
#include "engine/EngineCalls.h"
#include "tests/edits/EditFixture.h"
#include "tests/library/WavFixture.h"

namespace {
class RebuildEdits : public EditFixture {
protected:
    // A locked Spot, a Clip of a file that is not there, a locked Scatter.
    void AddSpotClipScatter() {
        AddEvents({1.0f, 3.0f, 5.0f});
        model().events[0].locked = true;
        model().events[1].shape = ShapeClip;
        // The Clip still counts as remade in the cases below, although its file cannot be opened.
        model().events[1].pinnedFile = "/nowhere/door.wav";
        model().events[2].shape = ShapeScatter;
        model().events[2].locked = true;
        model().events[2].scatterSeed = 77;
    }
    // A Fill with one layer of the file in those chunks; the layer's uid.
    int32_t AddFillLayer(const std::string& path, std::vector<FillChunk> chunks) {
        SyncEvent fill;
        fill.shape = ShapeFill;
        model().events.push_back(fill);
        ResultBlock layer;
        // Taken after the push, so it is the index of the Fill just added.
        layer.eventIdx = static_cast<int>(model().events.size()) - 1;
        layer.procMode = ProcFill;
        layer.filepath = path;
        layer.duration = 3.0f;
        layer.fillChunks = std::move(chunks);
        model().blocks.push_back(layer);
        // The copy in the model keeps the uid of this local, so the value names the stored layer
        // too.
        return layer.uid;
    }
};

TEST_F(RebuildEdits, ClipsAreRemadeAtOnceAndTheOthersReleasedForTheirBuild) {
    struct Case {
        const char* what;
        std::vector<int> indices;
        std::vector<int32_t> build;
        std::vector<int> remade;  // Clips whose audio is made again
    } cases[] = {
        {"a spot and a clip", {0, 1}, {0}, {1}},
        {"a scatter, reseeded", {2}, {2}, {}},
        {"the clip alone", {1}, {}, {1}},
        {"all, in the order given", {2, 1, 0}, {2, 0}, {1}},
        {"nothing valid", {9, -1}, {}, {}},
    };
    for (const Case& c : cases) {
        Fresh();
        AddSpotClipScatter();
        // Made after the setup and anew for each case, so the log holds this case's engine calls
        // alone.
        EngineCallRecorder calls;
        const EditResult result = RebuildEventLayers(ctx(), c.indices, 0.0f);
        const bool any = !c.build.empty() || !c.remade.empty();
        EXPECT_EQ(result.changed, any) << c.what;
        EXPECT_EQ(result.build, c.build) << c.what;
        EXPECT_EQ(calls.log.staleEventAudio, c.remade) << c.what;
        // An event is unlocked only when it is handed to the build. For {2, 1, 0} that is 2 and 0,
        // in the order given, while Clip 1 is remade at once. The Scatter also loses its seed, 77
        // becoming 0, and the undo brings lock and seed back.
        const std::set<int> released(c.build.begin(), c.build.end());
        EXPECT_EQ(model().events[0].locked, !released.count(0)) << c.what;
        EXPECT_EQ(model().events[2].locked, !released.count(2)) << c.what;
        EXPECT_EQ(model().events[2].scatterSeed, released.count(2) ? 0u : 77u) << c.what;
        EXPECT_EQ(UndoDepth(), any ? 1u : 0u) << c.what;
        if (!any) continue;
        UndoLastStep(ctx());
        EXPECT_TRUE(model().events[0].locked) << c.what;
        EXPECT_TRUE(model().events[2].locked) << c.what;
        EXPECT_EQ(model().events[2].scatterSeed, 77u) << c.what;
    }
}

TEST_F(RebuildEdits, AnotherSectionNeverOffersATriedStartAndFollowsItsFolds) {
    constexpr int kRate = 8000;
    constexpr int kPeriod = 80;
    wavfixture::TempDir dir;
    const std::string path = dir.File("edits_rising.wav");
    const int64_t frames = int64_t(10) * kRate;
    // A sine of 80 samples per period, 100 Hz at this rate, whose level climbs from 0.6 towards
    // 0.9 over the file. Sections therefore match in shape but differ in loudness. The modulo
    // keeps the angle under one turn, so float precision does not fade late in the file.
    ASSERT_TRUE(wavfixture::WriteSignal(path, 1, kRate, frames, [frames](int64_t i, int) {
        const float level = 0.6f + 0.3f * static_cast<float>(i) / static_cast<float>(frames);
        return level * std::sin(2.0f * 3.14159265f * static_cast<float>(i % kPeriod) / kPeriod);
    }, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const int32_t uid = AddFillLayer(path, {{0, kRate, 0}, {20000, kRate, 400}, {40000, kRate, 400}});
    ResultBlock folded;
    // The fold names its layer by uid. A swap gives the layer a new uid, so the fold has to be
    // pointed at it again or it would refer to nothing.
    folded.foldTarget = uid;
    model().blocks.push_back(folded);

    TriedSectionList tried;
    // Starts with the place chunk 1 has now, so a swap that returns to 20000 fails the insert
    // below.
    std::set<int32_t> starts = {20000};
    for (int round = 0; round < 4; ++round) {
        const int32_t before = model().blocks[0].uid;
        const EditResult result = SwapInAnotherSection(ctx(), 0, 1, kRate, tried);
        // Running out of sections is allowed before the four rounds are over, as long as at least
        // two swaps worked: the original start and two new ones make the 3 required after the
        // loop.
        if (!result.changed) {
            EXPECT_EQ(result.status, kNoOtherSectionText);
            break;
        }
        const int32_t s = model().blocks[0].fillChunks[1].s;
        EXPECT_TRUE(starts.insert(s).second) << "start " << s << " came back in round " << round;
        EXPECT_NE(model().blocks[0].uid, before);
        EXPECT_EQ(model().blocks[1].foldTarget, model().blocks[0].uid);
        EXPECT_EQ(result.status, kSectionReplacedText);
    }
    EXPECT_GE(starts.size(), 3u);
    // Each swap that worked took one step; the one subtracted is the original start.
    EXPECT_EQ(UndoDepth(), starts.size() - 1);
    UndoLastStep(ctx());
    EXPECT_EQ(model().blocks[1].foldTarget, model().blocks[0].uid) << "the fold follows back";
    // Another chunk starts a fresh list.
    SwapInAnotherSection(ctx(), 0, 2, kRate, tried);
    EXPECT_EQ(tried.chunkIndex, 2);
    EXPECT_EQ(tried.starts.size(), 1u);
}

TEST_F(RebuildEdits, ASectionThatCannotMoveLeavesTheLayerAlone) {
    const int32_t uid = AddFillLayer("/nowhere/missing.wav", {{0, 100, 0}});
    TriedSectionList tried;
    // Layer 0 exists but its file does not, so the answer is that no other section was found.
    // Indices 3 and -1 name no layer.
    for (int layerIdx : {0, 3, -1}) {
        const EditResult result = SwapInAnotherSection(ctx(), layerIdx, 0, 8000, tried);
        EXPECT_FALSE(result.changed) << layerIdx;
        EXPECT_EQ(result.status, layerIdx == 0 ? kNoOtherSectionText : "") << layerIdx;
    }
    EXPECT_EQ(model().blocks[0].uid, uid);
    EXPECT_EQ(UndoDepth(), 0u);
}
}  // namespace
