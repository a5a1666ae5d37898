/*
 * Checks the XML text built around a free-form description, first the escaping alone, then the
 * finished document. The fixture's single default event is enough for EmbedRecipeTag to give a
 * tag, and the expected text takes its tag from that same call, so the tests fix the tag's place
 * and not its content.
 */
#include "delivery/DescriptionIxml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build/RecipeTag.h"

namespace {

struct EscapeCase {
    const char* text;
    const char* escaped;
};

TEST(DescriptionIxml, EscapeXmlReplacesTheFiveMarkupCharactersOnly) {
    // Input counts as raw text: an entity is escaped again, "&amp;" becoming "&amp;amp;", while
    // UTF-8 bytes, tab and 0x01 pass unchanged.
    const EscapeCase cases[] = {
        {"Rain & wind <wet>", "Rain &amp; wind &lt;wet&gt;"},
        {"it's \"loud\"", "it&apos;s &quot;loud&quot;"},
        {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \t\x01", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \t\x01"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
    };
    for (const EscapeCase& c : cases) EXPECT_EQ(EscapeXml(c.text), c.escaped) << c.text;
}

class DescriptionIxmlTest : public ::testing::Test {
protected:
    // The switch outlives a test, so one that turns embedding off would leave later tests without
    // a tag.
    void TearDown() override { SetRecipeEmbedEnabled(true); }
    std::vector<SyncEvent> events = std::vector<SyncEvent>(1);
};

TEST_F(DescriptionIxmlTest, TheDocumentIsTheTenLinesWithTheDescriptionEscapedAndTheTagAsItIs) {
    const std::string tag = EmbedRecipeTag(events);
    ASSERT_FALSE(tag.empty());
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<BWFXML>\n"
        "  <IXML_VERSION>1.5</IXML_VERSION>\n"
        "  <PROJECT>Tessaloom</PROJECT>\n"
        "  <USER>\n"
        "    <Description>Door &amp; gate &lt;slam&gt; d&apos;or &quot;x&quot; \xC3\xA9t\xC3\xA9</Description>\n"
        "    <Designer>Tessaloom</Designer>\n"
        "  </USER>\n"
        "  " + tag + "\n"
        "</BWFXML>\n";
    EXPECT_EQ(BuildDescriptionIxml(events, "Door & gate <slam> d'or \"x\" \xC3\xA9t\xC3\xA9"), expected);
}

TEST_F(DescriptionIxmlTest, AnEmptyDescriptionKeepsAnEmptyElement) {
    const std::string doc = BuildDescriptionIxml(events, "");
    EXPECT_NE(doc.find("\n    <Description></Description>\n    <Designer>"), std::string::npos);
    const std::string tail = "  </USER>\n  " + EmbedRecipeTag(events) + "\n</BWFXML>\n";
    // A document shorter than the tail would make the unsigned subtraction below wrap and substr
    // throw.
    ASSERT_GE(doc.size(), tail.size());
    EXPECT_EQ(doc.substr(doc.size() - tail.size()), tail);
}

TEST_F(DescriptionIxmlTest, NoTagMeansNoDocument) {
    EXPECT_EQ(BuildDescriptionIxml({}, "a description"), "");
    SetRecipeEmbedEnabled(false);
    EXPECT_EQ(BuildDescriptionIxml(events, "a description"), "");
}

} // namespace
