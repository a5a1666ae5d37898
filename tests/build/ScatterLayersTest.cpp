/*
 * Checks how the number of sound layers of a scatter event is chosen and changed. Removing layers
 * spares the ones whose files are pinned, and adding layers ranks the library's files around a
 * target weight and draws from the best ones the event does not use yet. The added layers are
 * modelled on an existing one and inserted behind it. To judge a draw, the tests compute the same
 * ranking themselves and check that the chosen file is among the allowed ones.
 */
#include "build/ScatterLayers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "build/CandidateRanking.h"
#include "core/EventCurves.h"
#include "core/ScatterFixture.h"
#include "core/TextUtil.h"
#include "library/LibraryCollection.h"

using namespace scattertest;

namespace {

// A library of rain sounds spread over the weights, and an event whose
// layers already use the first two of them.
struct RainScene {
    ProjectModel model;
    LibraryCollection libraries;
    int eventIdx = 0;

    explicit RainScene(int layers = 3) {
        SFXLibrary& lib = libraries.libraries.emplace_back();
        lib.name = "Rain";
        for (int i = 0; i < 12; ++i) {
            LibraryFile& f = lib.files.emplace_back();
            f.name = "Rain drops " + std::to_string(i);
            f.path = "/lib/rain" + std::to_string(i) + ".wav";
            f.keywordText = "rain drops";
            f.duration = 1.0f;
            // Weights run from 0.2 to 0.75 in steps of 0.05, so files at different distances from
            // a target weight are on offer.
            f.weight = 0.2f + 0.05f * static_cast<float>(i);
            // The bands are 1 to 5 and sum to 15, which is what the normalised band energy is
            // checked against below.
            for (int b = 0; b < 5; ++b) f.bands[b] = 1.0f + static_cast<float>(b);
        }
        model.events.push_back(MakeScatterEvent());
        std::snprintf(model.events[0].keywords, sizeof(model.events[0].keywords), "rain");
        for (int i = 0; i < layers; ++i) {
            // Only the first two layers use library files; the others have paths the library does
            // not hold, so they take no candidate away.
            const std::string path = i < 2 ? lib.files[i].path : "/elsewhere/drip" + std::to_string(i) + ".wav";
            ResultBlock layer = MakeScatterLayer(0, i, path);
            layer.track = 4 + i;
            model.blocks.push_back(layer);
        }
        ResultBlock other;  // a layer of another event after them
        other.eventIdx = 1;
        model.blocks.push_back(other);
    }
};

std::vector<const ResultBlock*> ScatterLayersOf(const ProjectModel& model, int eventIdx) {
    std::vector<const ResultBlock*> out;
    // The order of the blocks is kept, which lets callers check where a layer was inserted.
    for (const ResultBlock& b : model.blocks)
        if (b.eventIdx == eventIdx && b.procMode == ProcScatter && !b.scatterSources.empty()) out.push_back(&b);
    return out;
}

}  // namespace

TEST(ScatterLayers, WantedCountFallsBackToPinnedFilesThenThree) {
    struct Case {
        int32_t sounds;
        int pinned;
        int32_t expected;
    };
    // A positive count wins over the pins. Zero or a negative one falls back to the number of
    // pinned files, at most 12, and to 3 when nothing is pinned.
    for (Case c : {Case{0, 5, 5}, Case{0, 0, 3}, Case{0, 20, 12}, Case{-2, 1, 1}, Case{7, 2, 7}}) {
        SyncEvent e;
        e.scatterSounds = c.sounds;
        for (int i = 0; i < c.pinned; ++i) e.pinnedFiles.push_back("/p" + std::to_string(i));
        EXPECT_EQ(WantedScatterLayerCount(e), c.expected) << c.sounds << " " << c.pinned;
    }
}

TEST(ScatterLayers, AddedLayersAimAroundTheMeanWeight) {
    struct Case {
        float mean;
        int32_t v;
        float expected;
    };
    // The offsets repeat every four layers: -0.06, 0, +0.06, +0.12. Layer 7 is 7 % 4 = 3, so 0.5 +
    // 0.12 = 0.62. The sum is held within 0 to 1, so 0.02 - 0.06 gives 0 and 0.99 + 0.12 gives 1;
    // a mean that is not a number gives 0.
    for (Case c : {Case{0.5f, 0, 0.44f}, Case{0.5f, 1, 0.5f}, Case{0.5f, 2, 0.56f}, Case{0.5f, 3, 0.62f},
                   Case{0.5f, 4, 0.44f}, Case{0.5f, 7, 0.62f}, Case{0.02f, 0, 0.0f}, Case{0.99f, 3, 1.0f},
                   Case{NAN, 1, 0.0f}})
        EXPECT_NEAR(ScatterLayerTargetWeight(c.mean, c.v), c.expected, 1e-6f) << c.mean << " " << c.v;
}

TEST(ScatterLayers, FewerLayersKeepThePinnedOnes) {
    ProjectModel model;
    const int idx = AddScatterEvent(model, 6);
    for (int lane : {1, 3, 5}) model.events[idx].pinnedFiles.push_back(model.blocks[lane].filepath);
    // Two layers are asked for but three are pinned, so the pins win and three stay.
    ASSERT_TRUE(ChangeScatterLayers(model, idx, 2, nullptr));
    std::vector<const ResultBlock*> left = ScatterLayersOf(model, idx);
    ASSERT_EQ(left.size(), 3u);
    // The lanes are not renumbered after the removal; they are still 1, 3 and 5.
    for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i]->scatterLane, 1 + 2 * static_cast<int>(i));
    EXPECT_EQ(model.layerGeneration, 1);  // their hits were regenerated
    for (const ResultBlock* layer : left) EXPECT_FALSE(layer->scatterHits.empty());

    // Only pinned layers left: nothing to remove.
    EXPECT_FALSE(ChangeScatterLayers(model, idx, 1, nullptr));
    EXPECT_EQ(ScatterLayersOf(model, idx).size(), 3u);
}

TEST(ScatterLayers, NothingToDoWithoutLayersOrWithTheSameCount) {
    ProjectModel model;
    const int none = AddScatterEvent(model, 0);
    const int three = AddScatterEvent(model, 3);
    EXPECT_FALSE(ChangeScatterLayers(model, none, 5, nullptr));
    EXPECT_FALSE(ChangeScatterLayers(model, three, 3, nullptr));
    // An index past the last event is refused in the same way as a change with nothing to do.
    EXPECT_FALSE(ChangeScatterLayers(model, 9, 3, nullptr));
    EXPECT_FALSE(ChangeScatterLayers(model, three, 5, nullptr));  // no library: no candidates
    EXPECT_EQ(ScatterLayersOf(model, three).size(), 3u);
}

TEST(ScatterLayers, MoreLayersComeFromTheBestSixUnusedCandidates) {
    // Each pick is one of several allowed files, so the test can check only that it belongs to
    // them; repeating it on fresh scenes gives a wrong pick more chances to show.
    for (int round = 0; round < 8; ++round) {
        RainScene scene;
        // The ranking each new layer sees, best first, made on a copy of the state.
        std::vector<std::vector<std::string>> ranking;
        {
            RainScene probe;
            std::vector<const LibraryFile*> candidates;
            for (const LibraryFile& f : probe.libraries.libraries[0].files) candidates.push_back(&f);
            const float mean = EventMeanWeight(probe.model.events[0]);
            // The scene starts with lanes 0 to 2, so the two added layers are 3 and 4, each with
            // its own target weight and thus its own ranking.
            for (int v = 3; v < 5; ++v) {
                auto ranked = RankCandidateFiles(probe.model, candidates, ScatterLayerTargetWeight(mean, v),
                                                 kScatterRankLength, ShapeScatter, ParseKeywordTerms("rain"),
                                                 kScatterRankMax, kScatterRankIntensity, nullptr, -1.0f, 0);
                std::vector<std::string> paths;
                for (const ScoredFile& s : ranked)
                    if (s.score > 0.0f) paths.push_back(s.file->path);
                ranking.push_back(paths);
            }
        }
        // At least nine ranked files less the two in use leaves seven.
        ASSERT_GT(ranking[0].size(), 8u);  // more unused candidates than the six drawn from
        // The six best of those the event does not use yet.
        auto bestSix = [&ranking](int v, const std::set<std::string>& used) {
            std::set<std::string> best;
            for (const std::string& path : ranking[v - 3])
                if (!used.count(path) && best.size() < 6) best.insert(path);
            return best;
        };
        // Copied before the call, because inserting layers can move the blocks in memory. The last
        // existing layer serves as the template.
        const int32_t templateUid = scene.model.blocks[2].uid;
        const int32_t templateTrack = scene.model.blocks[2].track;
        ASSERT_TRUE(ChangeScatterLayers(scene.model, 0, 5, &scene.libraries));

        std::vector<const ResultBlock*> layers = ScatterLayersOf(scene.model, 0);
        ASSERT_EQ(layers.size(), 5u);
        EXPECT_EQ(layers[2]->uid, templateUid);
        std::set<std::string> paths;
        for (const ResultBlock* layer : layers) paths.insert(layer->filepath);
        EXPECT_EQ(paths.size(), 5u) << "a sound the event uses was added again";
        std::set<std::string> used{layers[0]->filepath, layers[1]->filepath, layers[2]->filepath};
        for (int v = 3; v < 5; ++v) {
            const ResultBlock& added = *layers[v];  // inserted right after the template, in order
            EXPECT_TRUE(bestSix(v, used).count(added.filepath)) << added.filepath;
            // The first added layer's file counts as used when the second is drawn, so the six
            // allowed files must be worked out again for each.
            used.insert(added.filepath);
            EXPECT_EQ(added.scatterLane, v);
            // The template is on track 6, so the added layers land on 7 and 8.
            EXPECT_EQ(added.track, templateTrack + (v - 3) + 1);
            EXPECT_NE(added.filepath, "/lib/rain0.wav");
            EXPECT_NE(added.filepath, "/lib/rain1.wav");
            ASSERT_EQ(added.scatterSources.size(), 1u);
            EXPECT_EQ(added.scatterSources[0].filepath, added.filepath);
            EXPECT_EQ(added.name.rfind("Rain drops", 0), 0u);
            EXPECT_FLOAT_EQ(added.srcW, added.weight);
            EXPECT_NEAR(added.bandEnergy[4], 5.0f / 15.0f, 1e-6f);
            EXPECT_EQ(added.selectedAlternative, -1);
            EXPECT_FLOAT_EQ(added.userVolume, 1.0f);
        }
        EXPECT_EQ(scene.model.blocks.back().eventIdx, 1);  // the other event's layer stays last
        // Two layers were added, but the whole change counts as one build.
        EXPECT_EQ(scene.model.buildCount, 1);
    }
}
