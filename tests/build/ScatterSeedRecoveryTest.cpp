/*
 * Checks that a scatter seed saved without its top bit can be completed after loading. The
 * recovery tries out a seed by making the hits again and comparing them with the saved ones.
 * Making hits goes through an assigner function that has to be installed first, which the fixture
 * does before each test.
 */
#include "core/ScatterSeedRecovery.h"

#include <gtest/gtest.h>

#include "build/ScatterHitAssignment.h"
#include "core/ScatterFixture.h"

using namespace scattertest;

namespace {

// An event and its layers with hits made from seed, then saved the old way:
// the seed's top bit dropped and marked unknown.
void SavedByAnOlderVersion(ProjectModel& model, uint32_t seed) {
    const int idx = AddScatterEvent(model, 2);
    model.events[idx].scatterSeed = seed;
    // These point into the model's block list, so no block may be added while they are in use.
    std::vector<ResultBlock*> layers{&model.blocks[0], &model.blocks[1]};
    EXPECT_TRUE(AssignScatterHits(model.events[idx], layers));
    // The order matters: the hits above must come from the full seed before its top bit is
    // cleared.
    model.events[idx].scatterSeed = seed & ~kScatterSeedHighBit;
    model.events[idx].scatterSeedHiUnknown = true;
}

class ScatterSeedRecovery : public testing::Test {
protected:
    void SetUp() override { SetScatterHitAssigner(&AssignScatterHits); }
    // The assigner is shared by the whole program, so it is taken out again after each test.
    void TearDown() override { SetScatterHitAssigner(nullptr); }
};

TEST_F(ScatterSeedRecovery, TheTopBitComesBackOnlyWhenItMadeTheSavedHits) {
    struct Case {
        uint32_t made;
        uint32_t expected;
    };
    // Both seeds are saved as 7, so only the saved hits can tell them apart.
    for (Case c : {Case{0x80000007u, 0x80000007u}, Case{0x00000007u, 0x00000007u}}) {
        ProjectModel model;
        SavedByAnOlderVersion(model, c.made);
        RecoverScatterSeedsAfterLoad(model.events, model.blocks);
        EXPECT_EQ(model.events[0].scatterSeed, c.expected);
        EXPECT_FALSE(model.events[0].scatterSeedHiUnknown);
    }
}

TEST_F(ScatterSeedRecovery, IncompleteLayersLeaveTheSeedMarked) {
    ProjectModel model;
    SavedByAnOlderVersion(model, 0x80000007u);
    model.blocks[1].scatterSliceLen = 0.5f;  // slices for another length
    RecoverScatterSeedsAfterLoad(model.events, model.blocks);
    EXPECT_EQ(model.events[0].scatterSeed, 7u);
    EXPECT_TRUE(model.events[0].scatterSeedHiUnknown);

    // An event without layers has nothing to compare with, so its mark must stay too.
    ProjectModel bare;
    AddScatterEvent(bare, 0);
    bare.events[0].scatterSeedHiUnknown = true;
    RecoverScatterSeedsAfterLoad(bare.events, bare.blocks);
    EXPECT_TRUE(bare.events[0].scatterSeedHiUnknown);
}

TEST_F(ScatterSeedRecovery, MatchingComparesHitsOrLengthsOnCopies) {
    ProjectModel model;
    SavedByAnOlderVersion(model, 0x80000007u);
    std::vector<const ResultBlock*> layers{&model.blocks[0], &model.blocks[1]};
    const std::vector<ScatterHit> saved = model.blocks[0].scatterHits;
    EXPECT_TRUE(ScatterSeedMatches(model.events[0], layers, true, 0x80000007u));
    EXPECT_FALSE(ScatterSeedMatches(model.events[0], layers, true, 7u));
    EXPECT_EQ(model.blocks[0].scatterHits.size(), saved.size());  // the saved layers are untouched
    EXPECT_EQ(model.events[0].scatterSeed, 7u);

    // One second longer than any hits of this seed give, so even the right seed is turned down.
    model.blocks[0].duration += 1.0f;  // without hits only the lengths are compared
    EXPECT_FALSE(ScatterSeedMatches(model.events[0], layers, false, 0x80000007u));
}

}  // namespace
