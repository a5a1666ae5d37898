/*
 * Checks how the texts stored with a variation are gathered from its sources and turned into iXML.
 * BuildVariationMetadata takes layers, library descriptions and event keywords for the selected
 * events and yields a category, a description, keywords and a word list. The fixture's Build and
 * Describe supply those inputs, and two detail helpers for cleaning and collecting phrases are
 * tested by themselves. The last tests cover the XML built from such fields and the place where
 * the recipe tag is inserted.
 */
#include "delivery/variations/VariationMetadata.h"

#include <gtest/gtest.h>

#include "build/RecipeTag.h"
#include "library/LibraryCollection.h"
#include "library/Ucs.h"

namespace {

ResultBlock VariationSource(const std::string& name, const std::string& fileId, int32_t event = 0) {
    ResultBlock layer;
    layer.name = name;
    // Describe must be given this same path, folder included, for a library text to belong to the
    // source.
    layer.filepath = "/sfx/" + name;
    layer.fileId = fileId;
    layer.eventIdx = event;
    return layer;
}

struct VariationMetadataTest : ::testing::Test {
    LibraryCollection collection;
    // Three events make 0 to 2 valid indices; a selection may still name others, such as 9.
    std::vector<SyncEvent> events = std::vector<SyncEvent>(3);

    VariationMetadata Build(const std::vector<ResultBlock>& layers, std::set<int32_t> selection = {0}) {
        return BuildVariationMetadata(collection, events, layers, selection);
    }
    void Describe(const std::string& path, const std::string& description) {
        // The first call creates the library that later files are added to.
        if (collection.libraries.empty()) collection.libraries.emplace_back();
        LibraryFile file;
        file.path = path;
        file.description = description;
        collection.libraries[0].files.push_back(file);
    }
};

// Source b appears twice but adds its texts once, and d belongs to event 1, outside the default
// selection. That leaves DOORWood with two sources against one for AIRBrst. The description lists
// the categories first and then the phrases in layer order.
TEST_F(VariationMetadataTest, TheMostFrequentCategoryLeadsAndEachSourceCountsOnce) {
    const VariationMetadata meta =
        Build({VariationSource("DOORWood_Slam Heavy.wav", "a"), VariationSource("DOORWood_Creak.wav", "b"),
               VariationSource("DOORWood_Creak.wav", "b"), VariationSource("AIRBrst_Whoosh.wav", "c"),
               VariationSource("DOORWood_Other.wav", "d", 1)});
    EXPECT_EQ(meta.dominantCatId, "DOORWood");
    EXPECT_EQ(meta.catId, "DOORWood");
    EXPECT_EQ(meta.category, "doors");
    EXPECT_EQ(meta.subCategory, "wood");
    EXPECT_EQ(meta.description, "Tessaloom variation, DOORWood, AIRBrst, Slam Heavy, Creak, Whoosh");
    EXPECT_EQ(meta.keywords, "DOORWood, AIRBrst, Slam, Heavy, Creak, Whoosh");
    EXPECT_EQ(meta.words, (std::vector<std::string>{"slam", "heavy", "creak", "whoosh"}));
}

TEST_F(VariationMetadataTest, ATieLeavesTheCategoryToTheWords) {
    const VariationMetadata meta =
        Build({VariationSource("DOORWood_Slam.wav", "a"), VariationSource("AIRBrst_Whoosh.wav", "b")});
    // One source each gives no leader, yet both categories still appear in the description.
    EXPECT_EQ(meta.dominantCatId, "");
    // Compared with the result of ParseUcsName on the same words, so the test does not depend on
    // what the catalogue makes of them.
    const UcsMatch guess = ParseUcsName(meta.words);
    EXPECT_EQ(meta.catId, guess.catId);
    EXPECT_EQ(meta.category, guess.category);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(meta.description.rfind("Tessaloom variation, DOORWood, AIRBrst, ", 0), 0u);
}

TEST_F(VariationMetadataTest, ANameWithoutALibraryTextGivesItsWordsPhraseAndKeywords) {
    const VariationMetadata meta = Build({VariationSource("DOORWood_Creak-Slow 03.wav", "a")});
    EXPECT_EQ(meta.dominantCatId, "DOORWood");
    // The take number stays in the words but is left out of both the description and the keywords.
    EXPECT_EQ(meta.words, (std::vector<std::string>{"creak", "slow", "03"}));
    EXPECT_EQ(meta.description, "Tessaloom variation, DOORWood, Creak Slow");
    EXPECT_EQ(meta.keywords, "DOORWood, Creak, Slow");
}

TEST_F(VariationMetadataTest, ALibraryDescriptionReplacesTheNameButTheCategoryStillCounts) {
    Describe("/sfx/DOORWood_Creak.wav", "Old barn door, slow_creak, creaking hinge");
    // The source has no file id, so its path is what ties it to the library text. Its category
    // still comes from the file name.
    const VariationMetadata meta = Build({VariationSource("DOORWood_Creak.wav", "")});
    EXPECT_EQ(meta.dominantCatId, "DOORWood");
    // The phrase slow_creak is dropped here because its one word has an underscore, while the
    // words and keywords below still take slow and creak from it.
    EXPECT_EQ(meta.description, "Tessaloom variation, DOORWood, Old barn door, creaking hinge");
    EXPECT_EQ(meta.words, (std::vector<std::string>{"old", "barn", "door", "slow", "creak", "creaking", "hinge"}));
    EXPECT_EQ(meta.keywords, "DOORWood, Old, Barn, Door, Slow, Creak, Creaking, Hinge");
}

TEST_F(VariationMetadataTest, EventKeywordsCountUnlessExcluded) {
    // A leading minus excludes the word, and a leading plus is removed from the word it marks.
    std::snprintf(events[0].keywords, sizeof events[0].keywords, "-metal +wooden heavy");
    std::snprintf(events[2].keywords, sizeof events[2].keywords, "ignored");
    // Event 2 has keywords but is not selected, and 9 is beyond the three events, so both add
    // nothing.
    const VariationMetadata meta = Build({}, {0, 9});
    EXPECT_EQ(meta.keywords, "Wooden, Heavy");
    EXPECT_EQ(meta.words, (std::vector<std::string>{"wooden", "heavy"}));
    EXPECT_EQ(meta.description, "Tessaloom variation");
    EXPECT_EQ(Build({}, {}).keywords, "");
}

TEST_F(VariationMetadataTest, MutedLayersAndOtherEventsAddNothing) {
    ResultBlock muted = VariationSource("DOORWood_Slam.wav", "a");
    muted.muted = true;
    // Each layer drops out for its own reason: the first is muted, the second belongs to event 2,
    // and the third has no name.
    const VariationMetadata meta = Build({muted, VariationSource("AIRBrst_Rush.wav", "b", 2), VariationSource("", "")});
    EXPECT_EQ(meta.description, "Tessaloom variation");
    EXPECT_TRUE(meta.words.empty());
}

// Cleaning joins the words with single blanks and drops those with an underscore, numbers and
// category ids, so "take 03 DOORWood hinge" becomes "take hinge".
TEST(VariationWords, PhrasesAreCleanedAndKeptOnceWhateverTheirCase) {
    struct Case {
        const char* text;
        const char* cleaned;
    } cases[] = {
        {"Door  slam\theavy", "Door slam heavy"},
        {"door_slam heavy", "heavy"},
        {"take 03 DOORWood hinge", "take hinge"},
        {"__", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::CleanPhraseWords(c.text), c.cleaned) << c.text;
    EXPECT_EQ(detail::TrimBlanks(" \t a b \t"), "a b");
    EXPECT_EQ(detail::TrimBlanks(" \t "), "");
    detail::VariationWords lists;
    // The first spelling is the one kept, so "door slam" is a repeat of "Door Slam"; the single
    // letter is not taken as a phrase.
    for (const char* text : {"Door Slam", "door slam", "x", "Heavy"}) detail::AddPhrase(lists, text);
    EXPECT_EQ(lists.phrases, (std::vector<std::string>{"Door Slam", "Heavy"}));
}

TEST(UcsIxml, WritesTheCatalogueFieldsEscapedAndLeavesOutEmptyOnes) {
    // Ampersands and angle brackets are escaped, and the category names are written in capitals
    // although they are passed in lower case.
    EXPECT_EQ(BuildUcsIxml("Doors & <hinges>", "Door, Wood", "DOORWood", "doors", "wood"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<BWFXML>\n"
              "  <IXML_VERSION>1.5</IXML_VERSION>\n"
              "  <PROJECT>Tessaloom</PROJECT>\n"
              "  <USER>\n"
              "    <Description>Doors &amp; &lt;hinges&gt;</Description>\n"
              "    <Keywords>Door, Wood</Keywords>\n"
              "    <CatID>DOORWood</CatID>\n"
              "    <Category>DOORS</Category>\n"
              "    <SubCategory>WOOD</SubCategory>\n"
              "    <Designer>Tessaloom</Designer>\n"
              "  </USER>\n"
              "</BWFXML>\n");
    // The description element is written even when empty; the keywords, CatID and subcategory
    // elements are left out instead.
    const std::string bare = BuildUcsIxml("", "", "", "designed", "");
    EXPECT_NE(bare.find("    <Description></Description>\n    <Category>DESIGNED</Category>\n    <Designer>"),
              std::string::npos);
    EXPECT_EQ(bare.find("Keywords"), std::string::npos);
    EXPECT_EQ(bare.find("CatID"), std::string::npos);
    EXPECT_EQ(bare.find("SubCategory"), std::string::npos);
}

TEST(UcsIxml, TheRecipeTagGoesBeforeTheLastClosingTag) {
    std::vector<SyncEvent> events(1);
    events[0].time = 0.0f;
    const std::string tag = EmbedRecipeTag(events);
    ASSERT_FALSE(tag.empty());
    // Two closing tags tell the last one from the first; the tag must go into the second block.
    const std::string twice = "<BWFXML></BWFXML>\n<BWFXML></BWFXML>\n";
    EXPECT_EQ(InsertRecipeTag(twice, events), "<BWFXML></BWFXML>\n<BWFXML>  " + tag + "\n</BWFXML>\n");
    // Without a closing tag there is no place to insert, and without events there is nothing to
    // insert, so in both cases the text comes back unchanged.
    EXPECT_EQ(InsertRecipeTag("<BWFXML>", events), "<BWFXML>");
    EXPECT_EQ(InsertRecipeTag(twice, {}), twice);
}

}  // namespace
