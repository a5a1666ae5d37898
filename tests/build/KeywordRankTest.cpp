/*
 * Checks which field of a file a keyword matches best, and when a set of terms counts as matching
 * nothing in a list. The second check works on score tables kept in a model.
 */
#include <gtest/gtest.h>

#include "build/KeywordMatchTable.h"
#include "build/KeywordPatterns.h"

namespace {

LibraryFile File(const std::string& name, const std::string& folder, const std::string& description,
                 const std::string& keywords) {
    LibraryFile f;
    f.name = name;
    f.path = folder + "/" + name + ".wav";
    f.description = description;
    f.keywordText = keywords;
    return f;
}

}  // namespace

TEST(KeywordRank, FieldsAndShortWords) {
    const LibraryFile f = File("Door Slam", "/sfx/Wood", "a heavy slam", "hinge");
    struct Case {
        const char* word;
        int rank;
    };
    // A hit in the name ranks 3, one in the folder, description or keyword text 2, and no hit 0.
    // One-letter and empty words rank 0, although "d" occurs in the name.
    const Case cases[] = {{"door", 3}, {"SLAM", 3}, {"wood", 2}, {"heavy", 2}, {"hinge", 2},
                          {"metal", 0}, {"d", 0},   {"", 0},     {"*oor*", 3}};
    for (const Case& c : cases) EXPECT_EQ(KeywordMatchRank(f, {c.word, KeywordTerm::Plain}), c.rank) << c.word;
}

TEST(KeywordRank, KeywordsMatchNothing) {
    std::vector<LibraryFile> files = {File("Rain", "/sfx", "", ""), File("Wind", "/sfx", "", "")};
    std::vector<const LibraryFile*> list = {&files[0], &files[1]};
    struct Case {
        const char* terms;
        bool nothing;
    };
    // Only a usable wanted term can match nothing: excluded, one-letter and absent terms give
    // false. With "+thunder -rain", Rain is excluded and Wind lacks the required word, so no file
    // is left.
    const Case cases[] = {
        {"thunder", true}, {"rain", false},    {"-thunder", false}, {"-rain", false},
        {"x", false},      {"+x", false},      {"", false},         {"+thunder -rain", true},
    };
    for (const Case& c : cases) {
        ProjectModel model;
        EXPECT_EQ(KeywordsMatchNothing(model, list, ParseKeywordTerms(c.terms)), c.nothing) << c.terms;
    }
    ProjectModel model;
    // An empty list gives false even for a term that no file has.
    EXPECT_FALSE(KeywordsMatchNothing(model, {}, ParseKeywordTerms("thunder")));
    // Only excluded terms: files they miss score 0, the rest -1.
    const std::vector<float>& table = KeywordMatchTable(model, list, ParseKeywordTerms("-rain"));
    EXPECT_EQ(table, (std::vector<float>{-1.0f, 0.0f}));
}
