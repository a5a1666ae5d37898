/*
 * Checks how keyword patterns match words, how files score against parsed terms, and when a stored
 * score table is reused. Files are built by hand, listed by pointer and handed to the table
 * builder with a thread count and a slice function. The table tests wrap the real slice scorer in
 * a counter, so the running call count shows whether a call scored again or took the table kept in
 * the model. Those counts build up through a test, so adding or moving a table call shifts the
 * numbers expected after it.
 */
#include "build/KeywordMatchTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "build/KeywordPatterns.h"

namespace {

// The path is derived from the name, so files given the same name share a path and differ only by
// address and by their other texts.
LibraryFile File(const std::string& name, const std::string& description = "", const std::string& keywords = "") {
    LibraryFile f;
    f.name = name;
    f.path = "/lib/" + name + ".wav";
    f.description = description;
    f.keywordText = keywords;
    return f;
}

// The result points into the given vector, which must outlive it and must not grow. Assigning to
// an element keeps the pointers valid while the file behind them changes.
std::vector<const LibraryFile*> Pointers(const std::vector<LibraryFile>& files) {
    std::vector<const LibraryFile*> out;
    for (const LibraryFile& f : files) out.push_back(&f);
    return out;
}

}  // namespace

TEST(KeywordPatterns, MatchesWholeWordsUnlessStarred) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    // A star lifts the word boundary on its own side only. The search goes on after a failed hit,
    // as "doordoor door" shows. Stars don't count towards a pattern's length, so "*a*" is as short
    // as "a" and matches nothing. Case folding leaves non-ASCII letters alone, and that literal is
    // split because "b" and "e" would otherwise be read as hex digits of the escape.
    const Case cases[] = {
        {"Door slam", "door", true},       {"old door", "door", true},     {"doorbell", "door", false},
        {"indoor", "door", false},         {"doorbell", "door*", true},    {"indoor", "*door", true},
        {"doorbell", "*or*", true},        {"indoor", "*or*", true},       {"Door slam", "*or*", true},
        {"old door", "*or*", true},       {"AB-12", "ab", true},
        {"abc", "ab", false},              {"doordoor door", "door", true}, {"anything", "*", false},
        {"anything", "**", false},         {"a b", "*a*", false},          {"a", "a", false},
        {"", "door", false},               {"door", "", false},
        {"\xC3\x9C" "ber", "\xC3\xBC" "ber", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchKeywordPattern(c.text, c.pattern), c.matches) << c.text << " / " << c.pattern;
    // The result is a byte index. An empty needle is never found, unlike with std::string::find,
    // and a start of 1 leaves only "ain" to search.
    EXPECT_EQ(FindNoCase("xRain", "rain"), 1u);
    EXPECT_EQ(FindNoCase("rain", ""), std::string_view::npos);
    EXPECT_EQ(FindNoCase("rain", "rain", 1), std::string_view::npos);
}

TEST(KeywordMatchTable, ScoresEachFileAgainstTheTerms) {
    struct Case {
        const char* what;
        const char* terms;
        LibraryFile file;
        float expected;
    };
    // A term found in the name is worth 50, one found only in the description or keyword text two
    // thirds of that, and the sum is divided by the terms that count: "rain wind" on "rain" gives
    // (50 + 0) / 2 = 25. A score of -1 marks a file ruled out, which differs from 0, no match. A
    // one-letter required term rules the file out even where that letter stands as a word.
    const Case cases[] = {
        {"every term in the name", "rain heavy", File("Rain Heavy"), 50.0f},
        {"only in the description", "rain heavy", File("x", "heavy rain"), 50.0f * 2.0f / 3.0f},
        {"only in the keyword text", "rain", File("x", "", "rain"), 50.0f * 2.0f / 3.0f},
        {"half the terms in the name", "rain wind", File("rain"), 25.0f},
        {"one-letter required term", "+a rain", File("rain a"), -1.0f},
        {"excluded term hits", "rain +heavy -thunder", File("Rain Heavy", "", "thunder"), -1.0f},
        {"without the excluded term", "rain +heavy", File("Rain Heavy", "", "thunder"), 50.0f},
        {"required term misses", "+thunder rain", File("rain"), -1.0f},
        {"one-letter plain term neither adds nor counts", "rain x", File("rain"), 50.0f},
        {"only excluded terms", "-thunder", File("rain"), 0.0f},
        {"no terms", "", File("rain"), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(ScoreKeywordFile(c.file, ParseKeywordTerms(c.terms)), c.expected, 1e-4f);
    }
}

TEST(KeywordMatchTable, CacheKeyListsModeWordAndSeparator) {
    EXPECT_EQ(KeywordCacheKey({}), "");
    std::string key = KeywordCacheKey(ParseKeywordTerms("rain +heavy -thunder"));
    // Each term gives a mode digit, its word and a separator. Joining strings at run time keeps
    // the "1" and "2" out of the preceding hex escape.
    EXPECT_EQ(key, std::string("0rain\x1F") + "1heavy\x1F" + "2thunder\x1F");
}

TEST(KeywordMatchTable, SplitsLongListsAndKeepsTheTable) {
    std::vector<LibraryFile> files;
    // The steps of 3 and 5 mix name hits, description hits and misses through the list. File 0 has
    // both texts, while file 1 is "wind" with no description.
    for (int i = 0; i < 9000; ++i) files.push_back(File(i % 3 == 0 ? "rain" : "wind", i % 5 == 0 ? "heavy rain" : ""));
    std::vector<const LibraryFile*> list = Pointers(files);
    std::vector<KeywordTerm> terms = ParseKeywordTerms("rain heavy");

    // Slices may run on several threads at once, so the counters must be atomic.
    std::atomic<int> calls{0};
    std::atomic<size_t> scored{0};
    detail::KeywordSliceFn counting = [&](const KeywordSliceContext& c, size_t first, size_t last) {
        ++calls;
        scored += last - first;
        ScoreKeywordSlice(c, first, last);
    };
    ProjectModel model;
    std::vector<float> table = detail::KeywordMatchTableWith(model, list, terms, 8, counting);
    EXPECT_EQ(calls.load(), 8);
    EXPECT_EQ(scored.load(), files.size());
    ASSERT_EQ(table.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) ASSERT_EQ(table[i], ScoreKeywordFile(files[i], terms)) << i;

    // Same list and terms: the stored table, nothing scored again.
    const std::vector<float>& again = detail::KeywordMatchTableWith(model, list, terms, 8, counting);
    EXPECT_EQ(calls.load(), 8);
    EXPECT_EQ(&again, &model.keywordCache.table);
    // Other terms, or a cleared cache: scored again.
    detail::KeywordMatchTableWith(model, list, ParseKeywordTerms("wind"), 8, counting);
    EXPECT_EQ(calls.load(), 16);
    ClearKeywordMatchCache(model);
    detail::KeywordMatchTableWith(model, list, ParseKeywordTerms("wind"), 8, counting);
    EXPECT_EQ(calls.load(), 24);

    // Short lists and single-core machines score in one pass.
    std::vector<const LibraryFile*> shortList(list.begin(), list.begin() + 3999);
    // 3999 files stay in one slice although 8 threads are offered, so the count rises by one.
    detail::KeywordMatchTableWith(model, shortList, terms, 8, counting);
    EXPECT_EQ(calls.load(), 25);
    ClearKeywordMatchCache(model);
    detail::KeywordMatchTableWith(model, list, terms, 1, counting);
    EXPECT_EQ(calls.load(), 26);

    std::vector<float> direct = KeywordMatchTable(model, list, ParseKeywordTerms("heavy"));
    // "heavy" stands only in the description of file 0, hence two thirds of 50.
    EXPECT_FLOAT_EQ(direct[0], 50.0f * 2.0f / 3.0f);
    EXPECT_EQ(direct[1], 0.0f);
}

TEST(KeywordMatchTable, StoredTableFollowsTheFilesNotTheListsAddress) {
    std::vector<LibraryFile> files = {File("rain"), File("wind")};
    std::vector<const LibraryFile*> list = Pointers(files);
    const std::vector<KeywordTerm> terms = ParseKeywordTerms("rain");
    std::atomic<int> calls{0};
    detail::KeywordSliceFn counting = [&](const KeywordSliceContext& c, size_t first, size_t last) {
        ++calls;
        ScoreKeywordSlice(c, first, last);
    };
    ProjectModel model;
    EXPECT_EQ(detail::KeywordMatchTableWith(model, list, terms, 1, counting), (std::vector<float>{50.0f, 0.0f}));

    // Other files in the same list storage: scored again.
    files[0] = File("wind");
    files[1] = File("rain");
    EXPECT_EQ(detail::KeywordMatchTableWith(model, list, terms, 1, counting), (std::vector<float>{0.0f, 50.0f}));
    EXPECT_EQ(calls.load(), 2);
    files[0].description = "light rain";  // a text the score reads
    const std::vector<float>& described = detail::KeywordMatchTableWith(model, list, terms, 1, counting);
    EXPECT_GT(described[0], 0.0f);
    EXPECT_EQ(described[0], ScoreKeywordFile(files[0], terms));
    EXPECT_EQ(calls.load(), 3);

    // The same files in a list stored elsewhere: the stored table.
    const std::vector<const LibraryFile*> copy = list;
    detail::KeywordMatchTableWith(model, copy, terms, 1, counting);
    EXPECT_EQ(calls.load(), 3);
}

TEST(KeywordMatchTable, FailedSliceIsReportedAndNotCached) {
    std::vector<LibraryFile> files(8000, File("rain"));
    std::vector<const LibraryFile*> list = Pointers(files);
    std::vector<KeywordTerm> terms = ParseKeywordTerms("rain");
    const size_t sliceSize = 2000;  // 8000 files over 4 threads
    std::atomic<int> calls{0};
    detail::KeywordSliceFn failing = [&](const KeywordSliceContext& c, size_t first, size_t last) {
        ++calls;
        // The slices start at 0, 2000, 4000 and 6000, so just the second one throws. It does so
        // before scoring, which leaves its entries at 0.
        if (first == sliceSize) throw std::runtime_error("boom");
        ScoreKeywordSlice(c, first, last);
    };
    ProjectModel model;
    testing::internal::CaptureStdout();
    std::vector<float> table = detail::KeywordMatchTableWith(model, list, terms, 4, failing);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Thread] keyword slice failed: boom\n"), std::string::npos);
    for (size_t i = 0; i < files.size(); ++i) {
        bool inFailedSlice = i >= sliceSize && i < 2 * sliceSize;
        ASSERT_EQ(table[i], inFailedSlice ? 0.0f : 50.0f) << i;
    }
    EXPECT_FALSE(model.keywordCache.valid);

    // The plain scorer is passed here, so the counter stays at the four calls of the failed run.
    std::vector<float> whole = detail::KeywordMatchTableWith(model, list, terms, 4, ScoreKeywordSlice);
    for (float v : whole) ASSERT_EQ(v, 50.0f);
    EXPECT_TRUE(model.keywordCache.valid);
    EXPECT_EQ(calls.load(), 4);
}
