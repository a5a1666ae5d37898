/*
 * Checks the category table, the word helpers and the names built from them. ParseUcsName scores a
 * list of words against the categories, and the display, event and export names combine the
 * category with the words that describe the sound. DSGNMisc is the fallback when no category
 * scores well enough.
 */
#include "library/Ucs.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

// Splits at white space only and leaves case and punctuation alone, so the test phrases are
// written in the form the parser is to receive.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

TEST(Ucs, TableShape) {
    const auto table = UcsTable();
    ASSERT_EQ(table.size(), 753u);
    EXPECT_EQ(table[0].catId, "AIRBlow");
    EXPECT_EQ(table[0].catShort, "AIR");
    EXPECT_EQ(table[0].category, "air");
    EXPECT_EQ(table[0].subcategory, "blow");
    EXPECT_EQ(table[0].synonyms, "|air|blow|");
    std::set<std::string_view> categories;
    for (const UcsCategory& row : table) {
        categories.insert(row.category);
        // With a bar at both ends, a search for a word between bars finds whole words only, even
        // the first and the last.
        EXPECT_EQ(row.synonyms.front(), '|');
        EXPECT_EQ(row.synonyms.back(), '|');
    }
    EXPECT_EQ(categories.size(), 82u);

    const UcsCategory* misc = FindUcsCategory("DSGNMisc");
    ASSERT_NE(misc, nullptr);
    EXPECT_EQ(misc->synonyms, "|designed|misc|miscellaneous|");
    EXPECT_EQ(misc->category, "designed");
}

TEST(Ucs, FindUcsCategory) {
    for (const char* id : {"doorwood", "DOORWOOD", "DOORWood"}) {
        const UcsCategory* row = FindUcsCategory(id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(row->catId, "DOORWood");
    }
    // These letters end the short code AIR, but part of a code must not count as a match.
    EXPECT_EQ(FindUcsCategory("IR"), nullptr);
    EXPECT_EQ(FindUcsCategory("ir"), nullptr);
    EXPECT_EQ(FindUcsCategory(""), nullptr);
    EXPECT_EQ(FindUcsCategory("NOPEWood"), nullptr);
    ASSERT_NE(FindUcsCategory("WHSH"), nullptr);
}

TEST(Ucs, WordHelpers) {
    // The lone x is dropped along with the punctuation, while 2b stays.
    EXPECT_EQ(SplitWords("Food & Drink, x 2b-or-not"), (std::vector<std::string>{"food", "drink", "2b", "or", "not"}));
    EXPECT_TRUE(WordsMatch("door", "doors"));
    EXPECT_TRUE(WordsMatch("boxes", "box"));
    EXPECT_TRUE(WordsMatch("ox", "ox"));
    EXPECT_FALSE(WordsMatch("ox", "oxes"));
    EXPECT_FALSE(WordsMatch("door", "doorway"));
    EXPECT_EQ(CapitaliseWord("wOOD"), "Wood");
    EXPECT_EQ(CapitaliseWord(""), "");
    // With true, plurals become singular: boxes loses two letters and bridges one, while bass,
    // virus and gas keep their final s.
    EXPECT_EQ(TitleCaseWords("doors boxes glasses bridges bass virus gas", true),
              "Door Box Glass Bridge Bass Virus Gas");
    EXPECT_EQ(TitleCaseWords("food & drink", false), "Food Drink");

    const UcsCategory& doorWood = *FindUcsCategory("DOORWood");
    // The first part of the category counts 6, the second 3, a synonym 1 and an unrelated word 0.
    // Door, wood and slam therefore add up to the 9 expected in NamesFromWords.
    EXPECT_EQ(UcsWordScore("door", doorWood), 6);
    EXPECT_EQ(UcsWordScore("wood", doorWood), 3);
    EXPECT_EQ(UcsWordScore("barn", doorWood), 1);
    EXPECT_EQ(UcsWordScore("slam", doorWood), 0);
}

// A score of -1 leaves score and margin unchecked, and a null event or exportName skips that name.
struct NameCase {
    const char* words;
    const char* catId;
    int score;
    int margin;
    const char* display;
    const char* event;
    const char* exportName;  // with at most three descriptor words; nullptr = not checked
};

TEST(Ucs, NamesFromWords) {
    const NameCase cases[] = {
        {"door wood slam", "DOORWood", 9, 2, "Door Wood Slam", "door_wood_slam", "DOORWood_Wood_Slam"},
        {"metal impact", "METLImpt", 9, 3, "Metal Impact", "metlimpt", nullptr},
        {"creak", "DSGNMisc", 0, 0, "Creak", "dsgn_creak", "DSGNMisc_Creak"},
        {"dog bark", "ANMLDog", -1, -1, "Animal Dog Bark", nullptr, nullptr},
        {"take2 the sfx", "DSGNMisc", 0, 0, "", "dsgn", "DSGNMisc"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.words);
        const std::vector<std::string> words = Words(c.words);
        const UcsMatch m = ParseUcsName(words);
        EXPECT_EQ(m.catId, c.catId);
        if (c.score >= 0) {
            EXPECT_EQ(m.score, c.score);
            EXPECT_EQ(m.margin, c.margin);
        }
        // The fallback category is never a match, so the expected flag follows from the id.
        EXPECT_EQ(m.matched, std::string(c.catId) != "DSGNMisc");
        EXPECT_EQ(UcsDisplayName(words, words), c.display);
        if (c.event) {
            EXPECT_EQ(UcsEventName(words, words), c.event);
        }
        if (c.exportName) {
            EXPECT_EQ(UcsExportName(words, words, "", 3), c.exportName);
        }
    }
}

TEST(Ucs, DefaultsAndForcedCategory) {
    // Two synonym hits only: too weak to name a category.
    const UcsMatch weak = ParseUcsName({"barn", "condo"});
    // One point for each word makes 2, which is not enough.
    EXPECT_FALSE(weak.matched);
    EXPECT_EQ(weak.catId, "DSGNMisc");

    // Tone words classify but never describe.
    EXPECT_EQ(UcsEventName({"metal", "impact", "heavy"}, {"heavy", "clang"}), "metlimpt_clang");
    // The forced category is found whatever its case, and creak appears once although both lists
    // hold it.
    EXPECT_EQ(UcsExportName({"creak"}, {"creak", "old"}, "doorwood", 3), "DOORWood_Creak_Old");
    // An unknown forced code is passed over and the category comes from the words.
    EXPECT_EQ(UcsExportName({"creak"}, {"creak"}, "XX", 3), "DSGNMisc_Creak");
    // Words that only name the fallback category describe nothing, so the display name stays
    // empty.
    EXPECT_EQ(UcsDisplayName({"designed", "misc"}, {}), "");
}
