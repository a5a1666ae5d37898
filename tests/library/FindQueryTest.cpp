/*
 * Covers the steps of a find: folded substring and prefix matching, splitting a query into
 * required and excluded words, scoring one file against them, and the ban check. The scoring cases
 * run parsed queries, so they depend on the parser's lowercasing and plural handling as well. The
 * last test checks which libraries offer files to a group, given the group bindings and a name
 * filter.
 */
#include "library/FindQuery.h"

#include <gtest/gtest.h>

#include "core/TextUtil.h"
#include "library/CandidateFiles.h"

TEST(FindQuery, FoldedMatching) {
    struct Case {
        const char* text;
        const char* word;
        bool contains;
        bool startsWith;
    };
    // An empty word is contained in every text and starts it, even an empty one. "DDoor" needs the
    // search to start again at the second D after the first attempt fails.
    const Case cases[] = {
        {"Door Slam", "door", true, true},   {"DOOR", "door", true, true},     {"Car door", "door", true, false},
        {"Doo", "door", false, false},       {"", "", true, true},             {"abc", "", true, true},
        {"x\xC3\x89t\xC3\xA9", "\xC3\xA9t", false, false},  // UTF-8 bytes compare unchanged
        {"DDoor", "door", true, false},      {"d0or", "door", false, false},   {"a-b", "-b", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContainsFolded(c.text, c.word), c.contains) << c.text << " / " << c.word;
        EXPECT_EQ(StartsWithFolded(c.text, c.word), c.startsWith) << c.text << " / " << c.word;
    }
}

TEST(FindQuery, FoldedMatchingAgreesWithPlainSearchOnLongTexts) {
    // Texts long enough for the block search, with the word at every position.
    const std::string words[] = {"thunder", "t-", "-b", "\xC3\xA9t", "zz"};
    for (const std::string& w : words) {
        for (size_t len = w.size(); len < 70; ++len) {
            for (size_t at = 0; at + w.size() <= len; at += 3) {
                std::string text(len, 'x');
                // Letters at odd places are put in upper case, so "thunder" is written as
                // "tHuNdEr" and has to be found by folding.
                for (size_t i = 0; i < w.size(); ++i)
                    text[at + i] = (i % 2 && w[i] >= 'a' && w[i] <= 'z') ? static_cast<char>(w[i] - 32) : w[i];
                EXPECT_TRUE(ContainsFolded(text, w)) << text << " / " << w;
                // The text is cut one byte before the word ends, so a match would mean reading
                // past the given length.
                EXPECT_EQ(ContainsFolded(text.substr(0, at + w.size() - 1), w),
                          ToLowerCopy(text.substr(0, at + w.size() - 1)).find(w) != std::string::npos);
            }
        }
    }
}

TEST(FindQuery, QueryWords) {
    // A leading '+' is dropped and one leading '-' excludes. A lone "-" has nothing to exclude and
    // stays a required word, while "--x" loses one dash and excludes "-x".
    FindWords w = ParseFindQuery("  Door\t-METAL +Wood x - --x \r\n");
    EXPECT_EQ(w.required, (std::vector<std::string>{"door", "wood", "x", "-"}));
    EXPECT_EQ(w.excluded, (std::vector<std::string>{"metal", "-x"}));
    FindWords blank = ParseFindQuery(" \t\n");
    EXPECT_TRUE(blank.required.empty());
    EXPECT_TRUE(blank.excluded.empty());
}

// The parser reduces a plural to its singular, and since "door" is also part of "Doors", one
// search finds both forms. "bus" ends in s but stays whole.
TEST(FindQuery, APluralFindsPlainNamesOfTheSingularAndThePlural) {
    FindWords w = ParseFindQuery("Doors boxes -glasses bus");
    EXPECT_EQ(w.required, (std::vector<std::string>{"door", "box", "bus"}));
    EXPECT_EQ(w.excluded, (std::vector<std::string>{"glass"}));
    float score = 0;
    for (const char* name : {"door_slam_01", "Doors wood close", "DOOR"}) {
        LibraryFile f;
        f.name = name;
        f.path = std::string("/sfx/plain/") + name + ".wav";
        EXPECT_TRUE(FindTextScore(f, ParseFindQuery("doors"), &score)) << name;
        EXPECT_TRUE(FindTextScore(f, ParseFindQuery("door"), &score)) << name;
    }
    LibraryFile other;
    other.name = "floor_creak";
    other.path = "/sfx/plain/floor_creak.wav";
    EXPECT_FALSE(FindTextScore(other, ParseFindQuery("doors"), &score));
}

TEST(FindQuery, TextScore) {
    LibraryFile f;
    f.name = "Door";
    f.path = "/sfx/Door/Door.wav";
    float score = 0;
    ASSERT_TRUE(FindTextScore(f, ParseFindQuery("DOOR"), &score));
    // Each byte of the name costs 0.02, so among equal matches the shorter name wins: 230 - 0.08 =
    // 229.92 here.
    EXPECT_NEAR(score, 230.0f - 0.02f * 4, 1e-4f);
    f.name = "Door.Slam";
    ASSERT_TRUE(FindTextScore(f, ParseFindQuery("door"), &score));
    // The dot ends the word, so "Door.Slam" still earns the full 230, less 0.18 for nine bytes.
    // "Doorway" below merely starts with the word and drops to 150.
    EXPECT_NEAR(score, 230.0f - 0.02f * 9, 1e-4f);
    f.name = "Doorway";
    ASSERT_TRUE(FindTextScore(f, ParseFindQuery("door"), &score));
    EXPECT_NEAR(score, 150.0f - 0.02f * 7, 1e-4f);
    f.name = "Hinge";
    f.path = "/sfx/Creaks/Hinge.wav";
    f.keywordText = "door";
    f.description = "creak";
    ASSERT_TRUE(FindTextScore(f, ParseFindQuery("creak"), &score));
    EXPECT_NEAR(score, 60.0f - 0.02f * 5, 1e-4f);  // the folder counts before the description
    ASSERT_TRUE(FindTextScore(f, ParseFindQuery("door"), &score));
    // Only the keywords hold "door" now, the weakest place tried here: 30 - 0.1 = 29.9.
    EXPECT_NEAR(score, 30.0f - 0.02f * 5, 1e-4f);
    // Only excluded words: listed with the name cost alone.
    ASSERT_TRUE(FindTextScore(f, ParseFindQuery("-metal"), &score));
    EXPECT_NEAR(score, -0.1f, 1e-4f);
    // The excluded word is looked for outside the name too: "creak" is in the folder and the
    // description, and that rejects the file although "hinge" matches.
    EXPECT_FALSE(FindTextScore(f, ParseFindQuery("hinge -creak"), &score));
    // Every required word must be found; "hinge" alone is not enough.
    EXPECT_FALSE(FindTextScore(f, ParseFindQuery("hinge metal"), &score));
}

TEST(FindQuery, Banned) {
    ProjectModel model;
    LibraryFile f;
    f.path = "/a.wav";
    model.bannedFileIds = {""};
    EXPECT_FALSE(IsFileBanned(model, f));  // an empty id never matches
    f.fileId = "0123456789abcdef";
    model.bannedFileIds = {"0123456789abcdef"};
    EXPECT_TRUE(IsFileBanned(model, f));
    model.bannedFileIds.clear();
    model.bannedFiles = {"/a.wav"};
    // The file still has its id, but the id list is empty, so the path alone is enough for a ban.
    EXPECT_TRUE(IsFileBanned(model, f));
}

TEST(CandidateFiles, LibrariesAndFilters) {
    LibraryCollection collection;
    // Each library gets exactly one file, so the counts below are also the number of libraries
    // chosen.
    auto add = [&](const char* name, bool enabled, int32_t binding) -> SFXLibrary& {
        SFXLibrary& lib = collection.libraries.emplace_back();
        lib.name = name;
        lib.enabled = enabled;
        lib.groupBinding = binding;
        LibraryFile& f = lib.files.emplace_back();
        f.path = std::string("/") + name + "/a.wav";
        return lib;
    };
    add("Foley", true, -1);
    add("Ambience", true, 1).previousNames = {"Amb Old"};
    add("Off", false, -1);
    struct Case {
        int32_t group;
        const char* filter;
        size_t count;
    };
    // Group -1 sees both enabled libraries, but group 0 loses "Ambience", which is bound to group
    // 1. A null or empty filter lets all of them through, "~none~" lets none. A former name still
    // selects its library, and naming a disabled one does not bring it back.
    const Case cases[] = {
        {-1, nullptr, 2}, {0, nullptr, 1},  {1, "", 2},          {1, "Foley", 1},
        {1, "Foley, Amb Old", 2}, {1, "~none~", 0}, {-1, "Off", 0}, {-1, "Foley,Ambience", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CandidateFilesForGroup(collection, c.group, c.filter).size(), c.count)
            << c.group << " " << (c.filter ? c.filter : "null");
}
