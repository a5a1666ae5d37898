/*
 * Pins down the find index by building it from small hand-made records and reading back what it
 * answers. One half asks which fields of which files hold a word, as one byte of field bits per
 * file in record order. The other asks for runs of names under a prefix and for the files of one
 * group. The index is tied to the record array it was built from, so the freshness test changes
 * that array and expects the index to be refused.
 */
#include "library/FindIndex.h"

#include <gtest/gtest.h>

#include "library/FindQuery.h"

#include <string>
#include <vector>

namespace {

LibraryFile File(const char* name, const char* path, const char* keywords, const char* description) {
    LibraryFile f;
    f.name = name;
    f.path = path;
    f.keywordText = keywords;
    f.description = description;
    return f;
}

// The index writes through a bare pointer, so the buffer needs one byte per record. It starts
// zeroed, so a file without the word reads as 0.
std::vector<uint8_t> Marks(const FindIndex& index, const char* word) {
    std::vector<uint8_t> fields(index.count, 0);
    MarkFindWord(index, word, fields.data());
    return fields;
}

}  // namespace

TEST(FindIndex, WordsNameTheFilesAndFieldsHoldingThem) {
    const std::vector<LibraryFile> files = {
        File("Door Slam", "/sfx/Doors/Door Slam.wav", "wood", "A heavy DOOR"),
        File("Glass", "/sfx/Glass_Break/glass.wav", "DOORBELL", ""),
        File("Caf\xC3\xA9 Walla", "/sfx/ambience/cafe.wav", "", "crowd,murmur"),
    };
    const auto index = BuildFindIndex(files);
    ASSERT_NE(index, nullptr);
    // The index keeps the address of the records themselves, which is why moving or growing the
    // vector later makes it stale.
    EXPECT_EQ(index->first, files.data());
    EXPECT_EQ(index->count, 3u);
    struct Case {
        const char* word;
        std::vector<uint8_t> fields;
    };
    // A word matches anywhere inside an indexed word, in either case. "oo" is found in "Door" and
    // also in the keyword "wood", so file 0 gets all four bits, while "door" leaves its keywords
    // bit clear.
    const Case cases[] = {
        {"door", {kFindInName | kFindInPath | kFindInDescription, kFindInKeywords, 0}},
        {"oo", {kFindInName | kFindInPath | kFindInKeywords | kFindInDescription, kFindInKeywords, 0}},
        {"doorbell", {0, kFindInKeywords, 0}},
        {"break", {0, kFindInPath, 0}},  // cut at '_'
        {"wav", {kFindInPath, kFindInPath, kFindInPath}},
        {"caf\xC3\xA9", {0, 0, kFindInName}},
        {"murmur", {0, 0, kFindInDescription}},
        {"sfxdoors", {0, 0, 0}},  // words never run into each other
        {"s", {kFindInName | kFindInPath, kFindInName | kFindInPath, kFindInPath}},
    };
    for (const Case& c : cases) EXPECT_EQ(Marks(*index, c.word), c.fields) << c.word;
    // Lengths count UTF-8 bytes: "Café Walla" is 10 characters, but its é takes two bytes, giving
    // 11.
    EXPECT_EQ(index->nameBytes[2], 11u);
    EXPECT_EQ(std::string(index->nameHeads[0].data(), 9), "door slam");
}

// A letter (either case), a digit or '-' is answered by marks of its own:
// the fields whose texts hold it, whatever words they cut into.
TEST(FindIndex, OneByteWordsMarkTheFieldsThatHoldThem) {
    std::vector<LibraryFile> files = {File("Door-Slam", "/a/b_c.wav", "wood, 12", "A rusty hinge"),
                                      File("x", "/Q", "", "-"), File("", "", "", ""),
                                      File("Zz9", "/m/n-o", "tail Q", "y")};
    const auto index = BuildFindIndex(files);
    for (char b : kFindByteWords) {
        const std::string word(1, b);
        SCOPED_TRACE(word);
        std::vector<uint8_t> expected(files.size());
        // The expected marks come from a plain search of each field, so the index must agree with
        // ContainsFolded bit for bit.
        for (size_t i = 0; i < files.size(); ++i)
            expected[i] = static_cast<uint8_t>((ContainsFolded(files[i].name, word) ? kFindInName : 0) |
                                               (ContainsFolded(files[i].path, word) ? kFindInPath : 0) |
                                               (ContainsFolded(files[i].keywordText, word) ? kFindInKeywords : 0) |
                                               (ContainsFolded(files[i].description, word) ? kFindInDescription : 0));
        EXPECT_EQ(Marks(*index, word.c_str()), expected);
        EXPECT_TRUE(FindIndexAnswers(word));
    }
    EXPECT_EQ(Marks(*index, "q"), (std::vector<uint8_t>{0, kFindInPath, 0, kFindInKeywords}));
    EXPECT_EQ(Marks(*index, "-"), (std::vector<uint8_t>{kFindInName, kFindInDescription, 0, kFindInPath}));
    // Other cut bytes and the empty word have no marks of their own, so the index has to decline
    // them.
    for (const char* word : {"_", "/", ".", ""}) EXPECT_FALSE(FindIndexAnswers(word)) << word;
}

// A word holding a cut byte would have to match across two indexed words, which the index keeps
// apart. Apostrophes, '+' and UTF-8 bytes do not cut. A lone "-" is not covered here, though the
// one-byte marks still answer it.
TEST(FindIndex, CoversWordsWithoutCutBytes) {
    for (const char* word : {"door", "caf\xC3\xA9", "+", "12", "o'clock"}) EXPECT_TRUE(FindIndexCovers(word)) << word;
    for (const char* word : {"", "door_wood", "a/b", "-", "hit.01", "x,y", "(crowd)", "a\\b"})
        EXPECT_FALSE(FindIndexCovers(word)) << word;
}

TEST(FindIndex, StaysWithTheRecordsItWasBuiltFor) {
    std::vector<SFXLibrary> libraries(3);
    libraries[0].files = {File("Door", "/a/Door.wav", "", "")};
    libraries[1].files = {File("Rain", "/a/Rain.wav", "", "")};
    libraries[1].enabled = false;
    EXPECT_TRUE(FindIndexesMissing(libraries));
    RefreshFindIndexes(libraries);
    EXPECT_TRUE(HasFreshFindIndex(libraries[0]));
    EXPECT_FALSE(HasFreshFindIndex(libraries[1]));  // disabled libraries are not searched
    EXPECT_TRUE(HasFreshFindIndex(libraries[2]));   // an empty one has an empty index
    // The disabled library has no index, yet it does not count as missing.
    EXPECT_FALSE(FindIndexesMissing(libraries));
    libraries[0].files.push_back(File("Wind", "/a/Wind.wav", "", ""));
    EXPECT_FALSE(HasFreshFindIndex(libraries[0]));
    EXPECT_TRUE(FindIndexesMissing(libraries));
    // One built for records that changed meanwhile is not taken.
    auto built = BuildMissingFindIndexes(libraries);
    // Only library 0 needs building: library 1 is disabled and the empty library 2 is still fresh.
    ASSERT_EQ(built.size(), 1u);
    // Asking for more than the capacity forces a reallocation. The records keep their number and
    // contents but change address, and that alone must make the index just built unusable.
    libraries[0].files.reserve(libraries[0].files.capacity() + 1);
    AdoptFindIndexes(libraries, built);
    EXPECT_FALSE(HasFreshFindIndex(libraries[0]));
}

TEST(FindIndex, NameStartRunsHoldTheFilesWhoseNamesStartWithAWord) {
    std::vector<LibraryFile> files = {
        File("Door.L", "", "", ""),         File("thunder", "", "", ""),       File("DOOR", "", "", ""),
        File("Caf\xC3\xA9", "", "", ""),    File("door slam wood heavy", "", "", ""), File("Do", "", "", ""),
        File("Wood Door.R", "", "", ""),    File("\xC3\xA9t\xC3\xA9", "", "", ""),    File("", "", "", ""),
    };
    files[0].groupId = 5;
    files[6].groupId = 5;
    const auto index = BuildFindIndex(files);
    ASSERT_NE(index, nullptr);
    struct Case {
        const char* prefix;
        std::vector<uint32_t> files;  // ascending head, then index
    };
    // Runs follow the byte order of the lowercased names. For "door" that is "door", "door slam
    // wood heavy", "door.l", because a space (0x20) sorts before a dot (0x2E). Only ASCII letters
    // fold, so a capital É finds nothing.
    const Case cases[] = {
        {"d", {5, 2, 4, 0}},     {"door", {2, 4, 0}}, {"door.", {0}},   {"door slam wood h", {4}},
        {"caf\xC3\xA9", {3}},   {"\xC3\xA9", {7}},   {"\xC3\x89", {}}, {"w", {6}},
        {"x", {}},               {"thunders", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const auto [first, last] = FindNameStartRun(*index, c.prefix);
        std::vector<uint32_t> got;
        for (const FindNameEntry* e = first; e != last; ++e) got.push_back(e->file);
        EXPECT_EQ(got, c.files);
    }
    const FindNameEntry* door = FindNameStartRun(*index, "door.").first;
    EXPECT_EQ(door->nameBytes, 6u);
    EXPECT_EQ(door->firstDot, 4u);
    EXPECT_EQ(door->grouped, 1u);
    // The first name under "do" is "Do", which has no dot, so firstDot holds the head size to say
    // so.
    EXPECT_EQ(FindNameStartRun(*index, "do").first->firstDot, kFindNameHeadBytes);
    // Each member is a pair whose second part is the file's index. A group without files gives an
    // empty range, with both ends equal.
    const auto [m, end] = FindSetMembers(*index, 5);
    ASSERT_EQ(end - m, 2);
    EXPECT_EQ(m[0].second, 0u);
    EXPECT_EQ(m[1].second, 6u);
    EXPECT_EQ(FindSetMembers(*index, 6).first, FindSetMembers(*index, 6).second);
}
