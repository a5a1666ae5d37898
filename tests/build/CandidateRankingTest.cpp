/*
 * Exercises candidate ranking from two sides: through the real scorer by way of Rank, and through
 * a scorer that returns the file's duration by way of RankScored. Both hand a Pool's pointer list
 * to the ranking call, and the cases compare the returned entries with the pool by address.
 * Between them they pin down the low-score fallback, the extra wildcard picks, damping by
 * repetition and rebuild, bans, required keywords and silence. Ranking takes the model by
 * non-const reference and may write its wildcard seed, so the seeded runs build a fresh model each
 * time.
 */
#include "build/CandidateRanking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "core/ShapeType.h"
#include "core/TextUtil.h"

namespace {

// Owns the files in a deque because adding at its end leaves earlier elements in place, so the
// pointers in list and the references from Add stay valid while the pool grows; a vector could
// move them. Entry i of list is files[i]. The pool must outlive any result that points into it.
struct Pool {
    std::deque<LibraryFile> files;
    std::vector<const LibraryFile*> list;

    LibraryFile& Add(const std::string& name, float duration = 2.0f) {
        LibraryFile& f = files.emplace_back();
        f.name = name;
        f.path = "/lib/" + name + ".wav";
        f.duration = duration;
        for (float& b : f.bands) b = 1.0f;
        list.push_back(&f);
        return f;
    }
};

// Clip events with weightAny give every file the same clear-cut score, set
// here by the file's length: 29.5 + 7.5 x length / 2 for files shorter than 2 s.
void AddGraded(Pool& pool, int count) {
    // The length rises with i and stays below 2 s: with 100 files the last is 0.01 + 1.9 x 99 /
    // 100 = 1.891. The scores therefore rise with the index, and rank i is entry count - 1 - i.
    for (int i = 0; i < count; ++i) pool.Add("Rain " + std::to_string(i), 0.01f + 1.9f * i / count);
}

std::vector<ScoredFile> Rank(ProjectModel& model, Pool& pool, int32_t maxCount, const char* terms = "",
                             float weightTarget = -1.0f) {
    return RankCandidates(model, pool.list, weightTarget, 2.0f, ShapeClip, ParseKeywordTerms(terms), maxCount, 0.0f);
}

}  // namespace

TEST(CandidateRanking, OnlyLowScoresGiveTheSingleBest) {
    ProjectModel model;
    Pool pool;
    // Weights far above any target make every score small but positive.
    for (int i = 0; i < 5; ++i) pool.Add("Rain " + std::to_string(i)).weight = 3.0f - 0.1f * i;
    auto result = Rank(model, pool, 16, "rain", 0.0f);
    ASSERT_EQ(result.size(), 1u);
    // The weights run from 3.0 down to 2.6, so entry 4 lies nearest the target 0. It alone is
    // kept, although the limit would allow 16.
    EXPECT_EQ(result[0].file, pool.list[4]);
    EXPECT_GT(result[0].score, 0.0f);
    EXPECT_LE(result[0].score, 5.0f);
}

TEST(CandidateRanking, WildcardExtras) {
    struct Case {
        bool wildcard;
        int32_t maxCount;
        // One extra comes with every four picks once the limit reaches 8: 16 gives 16 + 4 = 20. At
        // a limit of 100 the tail is empty and nothing is added.
        size_t expected;
    };
    // 96 picks would add 24 extras, but only 4 files are left to draw from.
    for (Case c : {Case{true, 16, 20}, Case{false, 16, 16}, Case{true, 7, 7}, Case{true, 100, 100}, Case{true, 0, 0},
                   Case{true, 96, 100}}) {
        ProjectModel model;
        model.weightAny = true;
        model.wildcardPicks = c.wildcard;
        Pool pool;
        AddGraded(pool, 100);
        auto result = Rank(model, pool, c.maxCount);
        ASSERT_EQ(result.size(), c.expected) << c.maxCount << " " << c.wildcard;
        // Extras are sorted in by score, not appended, so the order must hold across the whole
        // list.
        for (size_t i = 1; i < result.size(); ++i) EXPECT_GE(result[i - 1].score, result[i].score);
        std::set<const LibraryFile*> listed;
        for (const ScoredFile& s : result) listed.insert(s.file);
        EXPECT_EQ(listed.size(), result.size()) << "a file listed twice";
        for (const LibraryFile* f : listed) EXPECT_NE(std::find(pool.list.begin(), pool.list.end(), f), pool.list.end());
        if (!c.wildcard || c.maxCount <= 7) {
            for (size_t i = 0; i < result.size(); ++i) EXPECT_EQ(result[i].file, pool.list[99 - i]);
        }
        if (c.wildcard && c.maxCount == 16) {
            // Drawing extras must leave a nonzero seed in the model, the value needed to repeat
            // the same draw.
            EXPECT_NE(model.wildcardSeed, 0u);
        }
    }
}

TEST(CandidateRanking, SameSeedSameExtras) {
    std::vector<const LibraryFile*> first, second;
    Pool pool;
    AddGraded(pool, 60);
    for (auto* out : {&first, &second}) {
        // Ranking can change the model, so each pass starts from a new one with the same seed. The
        // pool is shared so that the two lists can be compared by pointer. 12 picks and 12 / 4 = 3
        // extras make 15.
        ProjectModel model;
        model.weightAny = true;
        model.wildcardSeed = 12345;
        for (const ScoredFile& s : Rank(model, pool, 12)) out->push_back(s.file);
    }
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.size(), 15u);
}

// Extras are drawn from the tail in proportion to score: one full-score file
// among three damped to a quarter is drawn for one of two extras about 82 %
// of the time (50 % for an even draw, 100 % for always the best).
TEST(CandidateRanking, ExtrasAreDrawnByScore) {
    Pool pool;
    for (int i = 0; i < 8; ++i) pool.Add("Top " + std::to_string(i), 1.9f);
    // Being short, Loud scores about 29.5, below the Top files at about 36.6, and so lands in the
    // tail. The Quiet files are damped from 36.6 to about 9.2. The first draw takes Loud with 29.5
    // / 57 = 52 %, the second, if needed, with 29.5 / 47.9 = 62 %, together about 82 %.
    const LibraryFile* loud = &pool.Add("Loud", 0.01f);
    for (int i = 0; i < 3; ++i) pool.Add("Quiet " + std::to_string(i), 1.9f);
    const int kRuns = 400;
    int loudDrawn = 0;
    for (uint32_t run = 1; run <= kRuns; ++run) {
        ProjectModel model;
        model.weightAny = true;
        // The product is formed first and then its lowest bit is set, so the seed is odd and
        // cannot be 0.
        model.wildcardSeed = run * 2654435761u | 1u;
        for (int i = 0; i < 3; ++i) model.repetitionMemory["/lib/Quiet " + std::to_string(i) + ".wav"] = 10.0f;
        const auto result = Rank(model, pool, 8);
        ASSERT_EQ(result.size(), 10u);
        for (const ScoredFile& s : result) loudDrawn += s.file == loud;
    }
    // 82 % of 400 runs is 328. The bounds, 296 and 356, leave room for chance but exclude both an
    // even draw (200) and always the best (400).
    EXPECT_GT(loudDrawn, kRuns * 74 / 100);
    EXPECT_LT(loudDrawn, kRuns * 89 / 100);
}

TEST(CandidateRanking, RepetitionAndRebuildDamping) {
    ProjectModel model;
    model.weightAny = true;
    Pool pool;
    pool.Add("Rain");
    const float full = Rank(model, pool, 4)[0].score;
    model.repetitionMemory["/lib/Rain.wav"] = 2.0f;
    // Fits a division by 1 + 0.8 x memory: 1 + 0.8 x 2 = 2.6.
    EXPECT_NEAR(Rank(model, pool, 4)[0].score, full / 2.6f, 1e-3f);
    model.repetitionMemory["/lib/Rain.wav"] = 10.0f;
    // The same division would give 1 / 9 for a memory of 10, so here the floor of a quarter takes
    // over.
    EXPECT_NEAR(Rank(model, pool, 4)[0].score, full * 0.25f, 1e-3f);
    // Emptied first so that the rebuild factor is measured on its own.
    model.repetitionMemory.clear();
    model.rebuildSet.insert("/lib/Rain.wav");
    EXPECT_NEAR(Rank(model, pool, 4)[0].score, full * 0.15f, 1e-3f);
}

TEST(CandidateRanking, BansAndKeywordTable) {
    ProjectModel model;
    model.weightAny = true;
    Pool pool;
    pool.Add("Rain Light");                    // no id: an empty banned id must not catch it
    pool.Add("Rain Heavy").fileId = "00000000000000aa";
    pool.Add("Rain Storm");
    pool.Add("Wind Gust");                     // misses the required word
    model.bannedFileIds = {"", "00000000000000aa"};
    model.bannedFiles = {"", "/lib/Rain Storm.wav"};
    // Each of the other files falls to a different rule: Heavy to its id, Storm to its path and
    // Gust to the + term.
    auto result = Rank(model, pool, 8, "+rain");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].file->name, "Rain Light");
}

TEST(CandidateRanking, WeightAnySwitchIgnoresTheTarget) {
    ProjectModel model;
    Pool pool;
    pool.Add("Rain").weight = 0.95f;
    // An empty result, not a single fallback entry, means that the weight mismatch left no
    // positive score.
    EXPECT_TRUE(Rank(model, pool, 4, "", 0.0f).empty());
    model.weightAny = true;
    EXPECT_EQ(Rank(model, pool, 4, "", 0.0f).size(), 1u);
}

namespace {

// Stand-in scorer: a file scores its duration, so each case sets its scores directly.
float ScoreByDuration(const LibraryFile& file, float, float, int32_t, const std::vector<KeywordTerm>&, float,
                      const ToneProfile*, float, int32_t, std::optional<float>) {
    return file.duration;
}

// Adds one file per score, named F0, F1 and so on, so in an empty pool scores[i] belongs to
// pool.list[i]. The pool comes from the caller because the result points into it.
std::vector<ScoredFile> RankScored(ProjectModel& model, const std::vector<float>& scores, int32_t maxCount,
                                   Pool& pool) {
    for (size_t i = 0; i < scores.size(); ++i) pool.Add("F" + std::to_string(i), scores[i]);
    return RankCandidatesWith(ScoreByDuration, model, pool.list, -1.0f, 2.0f, ShapeClip, {}, maxCount, 0.0f, nullptr,
                              -1.0f, 0);
}

}  // namespace

TEST(CandidateRanking, FallbackAndRejectionWithAStandInScorer) {
    struct Case {
        std::vector<float> scores;
        size_t expectedIndex;  // SIZE_MAX: nothing returned
        float expectedScore;
    };
    // Without a positive score nothing is returned. Several low scores give only the best, 4.5,
    // and a positive best below 0.01 is raised to 0.01.
    const Case cases[] = {
        {{0.0f, -1.0f, -0.5f}, SIZE_MAX, 0.0f},
        {{2.0f, 4.5f, 3.0f}, 1, 4.5f},
        {{0.001f, -2.0f}, 0, 0.01f},
    };
    for (const Case& c : cases) {
        ProjectModel model;
        Pool pool;
        auto result = RankScored(model, c.scores, 16, pool);
        if (c.expectedIndex == SIZE_MAX) {
            EXPECT_TRUE(result.empty());
            continue;
        }
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].file, pool.list[c.expectedIndex]);
        EXPECT_FLOAT_EQ(result[0].score, c.expectedScore);
    }
}

TEST(CandidateRanking, RebuildSetDampsTheDampedScoreFurther) {
    ProjectModel model;
    model.repetitionMemory["/lib/F0.wav"] = 3.0f;
    model.repetitionMemory["/lib/F1.wav"] = 3.0f;
    model.rebuildSet.insert("/lib/F1.wav");
    Pool pool;
    // The damped scores, about 2.94 and 0.44, are both lower than the 4.5 that counts as low
    // above, yet both files are listed: the cut applies to the score before damping.
    auto result = RankScored(model, {10.0f, 10.0f}, 16, pool);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_NEAR(result[0].score, 10.0f / 3.4f, 1e-4f);
    EXPECT_NEAR(result[1].score, 10.0f / 3.4f * 0.15f, 1e-4f);
    EXPECT_EQ(result[1].file, pool.list[1]);
}

TEST(CandidateRanking, LimitEightOfNineAddsExtrasLimitSevenDoesNot) {
    const std::vector<float> scores = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (int32_t limit : {7, 8}) {
        ProjectModel model;
        Pool pool;
        auto result = RankScored(model, scores, limit, pool);
        // A limit of 8 asks for 2 extras but only one file is left, hence 9. A quarter of 7 would
        // still round down to 1, so the limit itself has to rule extras out.
        ASSERT_EQ(result.size(), limit == 8 ? 9u : 7u);
        for (size_t i = 0; i < result.size(); ++i) EXPECT_EQ(result[i].score, 18.0f - i);
    }
}

TEST(CandidateRanking, BannedFilesAreNeverReturnedNorTheFallback) {
    struct Case {
        std::vector<float> scores;
        size_t expectedIndex;
    };
    // Files 0 (by path) and 1 (by id) are banned and score best each time.
    for (const Case& c : {Case{{30.0f, 40.0f, 8.0f}, 2}, Case{{4.0f, 4.5f, 1.0f}, 2}}) {
        ProjectModel model;
        model.bannedFiles = {"/lib/F0.wav"};
        model.bannedFileIds = {"00000000000000aa"};
        Pool pool;
        for (size_t i = 0; i < c.scores.size(); ++i) pool.Add("F" + std::to_string(i), c.scores[i]);
        // The id must be set after the files are added and before they are ranked, which is why
        // this loop does not use RankScored.
        pool.files[1].fileId = "00000000000000aa";
        // In the second case all scores are low and the fallback decides. It must take file 2 with
        // 1.0, not a banned file with 4.5.
        auto result = RankCandidatesWith(ScoreByDuration, model, pool.list, -1.0f, 2.0f, ShapeClip, {}, 16, 0.0f,
                                         nullptr, -1.0f, 0);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].file, pool.list[c.expectedIndex]);
    }
    ProjectModel model;
    model.bannedFiles = {"/lib/F0.wav"};
    Pool pool;
    EXPECT_TRUE(RankScored(model, {9.0f}, 16, pool).empty());
}

TEST(CandidateRanking, ASilentFileIsNeverRankedEvenAsTheOnlyOne) {
    ProjectModel model;
    Pool pool;
    for (int i = 0; i < 3; ++i) {
        LibraryFile& f = pool.Add("Rain " + std::to_string(i));
        f.sampleRate = 48000.0f;
        f.rmsDb = kSilentRmsDb;
    }
    // Silence bars a file with a matching keyword as well as without one, and the fallback does
    // not bring it back.
    EXPECT_TRUE(Rank(model, pool, 16, "rain").empty());
    EXPECT_TRUE(Rank(model, pool, 16).empty());
    // A very low level still counts as sounding, so this file becomes the only candidate.
    pool.files[1].rmsDb = -60.0f;
    const std::vector<ScoredFile> ranked = Rank(model, pool, 16, "rain");
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_EQ(ranked[0].file, &pool.files[1]);
}
