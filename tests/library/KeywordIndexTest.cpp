/*
 * Follows keywords from raw text to suggestions: text is cut into lowercase tokens, tokens from
 * enabled libraries are counted into an index with a display spelling, and completion picks
 * entries from that index by prefix. The completion tests write their index by hand, so they do
 * not depend on the build step.
 */
#include "library/KeywordIndex.h"

#include "library/LibraryCollection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copied into an ordered map, so the comparison does not depend on the order the tables keep.
std::map<std::string, int32_t> Tokens(const std::string& text) {
    KeywordTables tables;
    AddKeywordTokens(tables, text.data(), text.size());
    return {tables.counts.begin(), tables.counts.end()};
}

LibraryFile File(const std::string& path, const std::string& description = "", const std::string& keywords = "") {
    LibraryFile f;
    f.path = path;
    // Without a slash, rfind gives npos and slash + 1 wraps to 0, so the path "x" yields the name
    // "x".
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    f.name = path.substr(slash + 1, dot - slash - 1);
    f.description = description;
    f.keywordText = keywords;
    return f;
}

std::vector<std::string> Strings(const std::vector<const char*>& out) { return {out.begin(), out.end()}; }

TEST(KeywordIndex, Tokens) {
    using Counts = std::map<std::string, int32_t>;
    // A capital after a small letter starts a new token, but a run of capitals does not, so
    // "ABCDef" stays whole. Single bytes and pure numbers are dropped, and a tab does not
    // separate. The two long words show the limit: 30 bytes are kept, 31 are not.
    const std::pair<const char*, Counts> cases[] = {
        {"DoorSlam_01.wav", {{"door", 1}, {"slam", 1}, {"wav", 1}}},
        {"ABCDef", {{"abcdef", 1}}},
        {"a 5ch a1 2024 x-y", {{"5ch", 1}, {"a1", 1}}},
        {"rock&roll it's\ttab", {{"rock&roll", 1}, {"it's\ttab", 1}}},
        {"(big)[small];one,two\\three", {{"big", 1}, {"small", 1}, {"one", 1}, {"two", 1}, {"three", 1}}},
        {"Ärger café", {{"Ärger", 1}, {"café", 1}}},
        {"abcdefghijklmnopqrstuvwxyzabcd abcdefghijklmnopqrstuvwxyzabcde", {{"abcdefghijklmnopqrstuvwxyzabcd", 1}}},
        {"Door door DOOR", {{"door", 3}}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Tokens(text), expected) << text;

    // A NUL byte inside the given length separates words.
    const char withNul[] = {'a', 'b', '\0', 'c', 'd'};
    KeywordTables tables;
    AddKeywordTokens(tables, withNul, sizeof(withNul));
    EXPECT_EQ(tables.counts.size(), 2u);
}

TEST(KeywordIndex, BuildCountsWordsOfEnabledLibraries) {
    LibraryCollection c;
    SFXLibrary lib;
    lib.files.push_back(File("C:/Sounds/Foley/DoorSlam_01.wav", "Door Door Door", "door door door door door"));
    lib.files.push_back(File("/Rain.wav"));
    c.libraries.push_back(lib);
    SFXLibrary off;
    off.enabled = false;
    off.files.push_back(File("/x/Hidden/Secret.wav", "secret words"));
    c.libraries.push_back(off);
    // Set by hand so that the check after the build shows the build clears it.
    c.keywordIndexStale = true;

    BuildKeywordIndex(c.keywordIndex, c);
    EXPECT_FALSE(c.keywordIndexStale);
    std::vector<std::string> keys;
    for (const KeywordIndexEntry& e : c.keywordIndex) keys.push_back(e.key);
    // The drive part "C:" is never used; the name's words count twice (name and path).
    EXPECT_THAT(keys, ElementsAre("door", "foley", "rain", "slam", "sounds", "wav"));
    const KeywordIndexEntry& door = c.keywordIndex[0];
    // Two from the name and the path, three from the description, five from the keywords.
    EXPECT_EQ(door.count, 2 + 3 + 5);
    EXPECT_EQ(door.display, "Door");  // five times each: the spelling met first wins
    EXPECT_EQ(c.keywordIndex[3].count, 2);
    // "wav" comes once from each of the two paths, since the names are stored without their
    // extension.
    EXPECT_EQ(c.keywordIndex[5].count, 2);
}

TEST(KeywordIndex, MostUsedSpellingIsShown) {
    LibraryCollection c;
    SFXLibrary lib;
    lib.files.push_back(File("x", "Door Door Door door door door door door"));
    c.libraries.push_back(lib);
    BuildKeywordIndex(c.keywordIndex, c);
    ASSERT_EQ(c.keywordIndex.size(), 1u);  // "x" is one byte and the path has no '/'
    EXPECT_EQ(c.keywordIndex[0].key, "door");
    // Both spellings count towards one key, 3 + 5 = 8, and the more frequent "door" is displayed.
    EXPECT_EQ(c.keywordIndex[0].count, 8);
    EXPECT_EQ(c.keywordIndex[0].display, "door");
}

TEST(KeywordIndex, Completion) {
    std::vector<KeywordIndexEntry> index = {
        {"door", "Door", 9}, {"doorbell", "Doorbell", 3}, {"doorknob", "doorknob", 7},
        {"doors", "Doors", 5}, {"dog", "dog", 50},         {"wind", "Wind", 2},
    };
    // The leftover entry shows that each call replaces the list instead of adding to it.
    std::vector<const char*> out = {"stale"};
    CompleteKeyword(index, "DOOR", out, 8);
    // Ordered by falling count (7, 5, 3). "door" itself is left out, as it is already typed in
    // full.
    EXPECT_THAT(Strings(out), ElementsAre("doorknob", "Doors", "Doorbell"));
    CompleteKeyword(index, "do", out, 2);
    EXPECT_THAT(Strings(out), ElementsAre("dog", "Door"));
    CompleteKeyword(index, "doorknob", out, 8);
    EXPECT_THAT(out, IsEmpty());
    CompleteKeyword(index, "", out, 8);
    EXPECT_THAT(out, IsEmpty());
    CompleteKeyword(index, nullptr, out, 8);
    EXPECT_THAT(out, IsEmpty());
    CompleteKeyword(index, "z", out, 8);
    EXPECT_THAT(out, IsEmpty());

    std::vector<KeywordIndexEntry> longKeys = {{std::string(70, 'a'), "long", 1}};
    CompleteKeyword(longKeys, std::string(63, 'a').c_str(), out, 8);
    EXPECT_THAT(Strings(out), ElementsAre("long"));
    // The key does start with these 64 bytes, but a prefix may be at most 63 bytes long; a longer
    // one gives no suggestions.
    CompleteKeyword(longKeys, std::string(64, 'a').c_str(), out, 8);
    EXPECT_THAT(out, IsEmpty());
}

// Counts rise with the number, except that w069 gets 1000. Only w000 to w063 are looked at, so
// w063 wins with 63 and the far more frequent w069 is never considered. This bounds the work for
// short prefixes.
TEST(KeywordIndex, OnlyTheFirst64WordsUnderAPrefixCompete) {
    std::vector<KeywordIndexEntry> index;
    for (int i = 0; i < 70; ++i) {
        char key[8];
        std::snprintf(key, sizeof(key), "w%03d", i);
        index.push_back({key, key, i == 69 ? 1000 : i});
    }
    std::vector<const char*> out;
    CompleteKeyword(index, "w", out, 1);
    EXPECT_THAT(Strings(out), ElementsAre("w063"));
}

}  // namespace
