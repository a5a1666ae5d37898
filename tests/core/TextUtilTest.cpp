/*
 * Pins the string, encoding, random and byte helpers on their edge cases with literal inputs and
 * expected bytes. Where a helper has an inverse, as with TSV fields, Base64, UTF-16 and
 * little-endian fields, the output is also fed back and must return the input, while literals fix
 * the encoded form. The tests share no variables and can run in any order. Several rules recur:
 * case folding touches ASCII only, text is cut on whole UTF-8 characters, and malformed UTF-8
 * becomes U+FFFD.
 */
#include "core/TextUtil.h"

#include "core/FixedText.h"
#include "core/Json.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

TEST(TextUtil, CaseAndTrimming) {
    EXPECT_EQ(ToLowerCopy("AbC\xC3\x89"), "abc\xC3\x89");
    EXPECT_EQ(TrimWhitespace(" \t\r\n"), "");
    // Vertical tab and form feed are not among the trimmed characters; space, tab, CR and LF are.
    EXPECT_EQ(TrimWhitespace("\va b\f"), "\va b\f");
    EXPECT_EQ(TrimWhitespace("  a b \n"), "a b");
    EXPECT_TRUE(EqualsIgnoreCaseAscii("Door", "dOOR"));
    EXPECT_FALSE(EqualsIgnoreCaseAscii("\xC3\xA9", "\xC3\x89"));
    EXPECT_FALSE(EqualsIgnoreCaseAscii("a", "ab"));
    EXPECT_TRUE(LessIgnoreCase("apple", "Banana"));
    // After folding, "ab" is a prefix of "ab c" and so sorts first. Equal folded strings must give
    // false, as the next check shows, or a sort using this comparison would lose its strict
    // ordering.
    EXPECT_TRUE(LessIgnoreCase("ab", "AB c"));
    EXPECT_FALSE(LessIgnoreCase("AB", "ab"));
    // Bytes compare as unsigned: "z" is 0x7A and the lead byte is 0xC3. With a signed char the
    // order would flip.
    EXPECT_TRUE(LessIgnoreCase("z", "\xC3\xA9"));
    EXPECT_EQ(FileNameFromPath("C:\\sfx/doors\\slam.wav"), "slam.wav");
    EXPECT_EQ(FileNameFromPath("slam.wav"), "slam.wav");
    EXPECT_EQ(FileNameFromPath("folder/"), "");
    EXPECT_TRUE(ContainsText("Door LISTING", "LIST"));
    EXPECT_FALSE(ContainsText("Door listing", "LIST"));
    EXPECT_TRUE(ContainsText("Door", ""));
}

// The stem is what the standard library's path gives, on either separator.
TEST(TextUtil, FileStemsDropTheLastExtension) {
    struct Case {
        const char* path;
        const char* stem;
    } const cases[] = {
        {"/films/Reel 3.v2.edl", "Reel 3.v2"},
        {"Reel 3", "Reel 3"},
        {"/takes.old/door", "door"},
        {"C:\\sfx\\slam.wav", "slam"},
        {"/sfx/.hidden", ".hidden"},
        {"/sfx/.hidden.wav", ".hidden"},
        {"door.", "door"},
        {"..", ".."},
        {".", "."},
        {"..wav", "."},
        {"folder/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileStemFromPath(c.path), c.stem) << c.path;
        // Only Windows treats a backslash as a separator in std::filesystem::path. Elsewhere
        // "C:\\sfx\\slam.wav" is one file name with the stem "C:\\sfx\\slam", so such rows skip
        // the comparison with the library.
        if (std::string_view(c.path).find('\\') == std::string_view::npos) {
            EXPECT_EQ(std::filesystem::path(c.path).filename().stem().string(), c.stem) << c.path;
        }
    }
}

TEST(TextUtil, KeywordLists) {
    // Spaces, commas and semicolons all separate terms. A leading sign sets the mode and is
    // removed, but a sign standing alone is kept as the word itself, which is why five terms come
    // back.
    std::vector<KeywordTerm> t = ParseKeywordTerms("+rain -thunder,wind; - +");
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].word, "rain");
    EXPECT_EQ(t[0].mode, KeywordTerm::Required);
    EXPECT_EQ(t[1].word, "thunder");
    EXPECT_EQ(t[1].mode, KeywordTerm::Excluded);
    EXPECT_EQ(t[2].word, "wind");
    EXPECT_EQ(t[2].mode, KeywordTerm::Plain);
    EXPECT_EQ(t[3].word, "-");
    EXPECT_EQ(t[3].mode, KeywordTerm::Plain);
    EXPECT_EQ(t[4].word, "+");
    EXPECT_TRUE(ParseKeywordTerms("").empty());
    EXPECT_TRUE(ParseKeywordTerms(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(CommaListHas(static_cast<const char*>(nullptr), "x"));

    // An empty or null list matches any name asked for here, while a list with entries must hold
    // it exactly: case counts, a space before an entry is skipped and one after it is not.
    EXPECT_TRUE(CommaListHas("", "x"));
    EXPECT_TRUE(CommaListHas("a, b", "b"));
    EXPECT_FALSE(CommaListHas("a,b ", "b"));
    EXPECT_TRUE(CommaListHas(",,a,,", "a"));
    EXPECT_FALSE(CommaListHas("a", ""));
    EXPECT_FALSE(CommaListHas("A", "a"));

    std::string text = "footsteps";
    // The duplicate check is a substring search, not a word search: "step" occurs inside
    // "footsteps", so nothing is appended.
    AppendUniqueWord(text, "step");
    EXPECT_EQ(text, "footsteps");
    AppendUniqueWord(text, "gravel \r\n");
    EXPECT_EQ(text, "footsteps gravel");
    AppendUniqueWord(text, " \t");
    EXPECT_EQ(text, "footsteps gravel");
    std::string empty;
    AppendUniqueWord(empty, "x");
    EXPECT_EQ(empty, "x");
}

TEST(TextUtil, TsvEscaping) {
    EXPECT_EQ(EscapeTsvField("a\\b\tc\nd\re"), "a\\\\b\\tc\\nd\\re");
    EXPECT_EQ(UnescapeTsvField("\\x"), "\\x");
    EXPECT_EQ(UnescapeTsvField("end\\"), "end\\");
    // The samples put backslashes next to letters that also form escapes. Unescaping has to
    // consume pairs from left to right; replacing "\\n" wherever it occurs would misread an
    // escaped backslash followed by a plain n. The explicit length 5 keeps the zero byte in its
    // sample.
    const std::string samples[] = {"", "\\", "\\\\n", "\t\\t\n\\n", std::string("a\0b\\\r", 5), "\\x\\"};
    for (const std::string& s : samples) EXPECT_EQ(UnescapeTsvField(EscapeTsvField(s)), s);
}

TEST(TextUtil, Base64) {
    EXPECT_EQ(Base64Encode("ABC", 3), "QUJD");
    EXPECT_EQ(Base64Encode("AB", 2), "QUI=");
    EXPECT_EQ(Base64Encode("A", 1), "QQ==");
    EXPECT_EQ(Base64Encode("", 0), "");
    EXPECT_EQ(Base64Decode("QUJD"), "ABC");
    // Padding signs are skipped wherever they stand, as are CR, LF and space. A tab is not, and it
    // empties the whole result instead of just being dropped.
    EXPECT_EQ(Base64Decode("Q=U=J=D"), "ABC");
    EXPECT_EQ(Base64Decode("QU\r\nJD "), "ABC");
    EXPECT_EQ(Base64Decode("QU\tJD"), "");
    EXPECT_EQ(Base64Decode("QUI"), "AB");
    // All 256 byte values go through once. 256 is 85 * 3 + 1, so the encoded text also ends in a
    // padded group.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(Base64Decode(Base64Encode(all.data(), all.size())), all);
}

TEST(TextUtil, Utf8AndUtf16) {
    // One character each of one, two, three and four bytes. The last lies above U+FFFF and takes a
    // surrogate pair, so the wide string has five units.
    std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::u16string wide = Utf8ToWide(text);
    EXPECT_EQ(wide, u"a\u00e9\u20ac\U0001F600");
    EXPECT_EQ(WideToUtf8(wide), text);
    // Conversion to UTF-8 stops at the first zero unit even though the string's length goes beyond
    // it.
    EXPECT_EQ(WideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToWide("\xFFz"), u"\uFFFDz");
    EXPECT_TRUE(IsValidUtf8(text));
    // In turn: an overlong slash, a surrogate written as three bytes, and a three-byte sequence
    // that ends early.
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));
    // Runs of ASCII are taken eight bytes at a time: a fault just past or
    // inside such a run, or a sequence across its edge, is still seen.
    const std::string ascii = "plain ascii, sixteen+";
    // Prefix lengths 0 to 17 put the sequence at each position of two eight-byte runs and just
    // after them. With a prefix of 7, the euro sign fills bytes 7 to 9 and straddles the first
    // edge.
    for (size_t at = 0; at <= 17; ++at) {
        SCOPED_TRACE(at);
        EXPECT_FALSE(IsValidUtf8(ascii.substr(0, at) + "\xC0\xAF" + ascii));
        EXPECT_FALSE(IsValidUtf8(ascii.substr(0, at) + "\xE2\x82"));
        EXPECT_TRUE(IsValidUtf8(ascii.substr(0, at) + "\xE2\x82\xAC" + ascii));
    }
    std::string out;
    AppendUtf8(out, 0x1F600);
    EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

TEST(TextUtil, IdentifiersAndRandomness) {
    EXPECT_EQ(Hex64(0xABCULL), "0000000000000abc");
    std::string id = RandomHex16();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(RandomHex16(), id);

    // Equal seeds make both generators yield the same numbers, so b predicts what FormatGuid draws
    // from a. The two draws below are separate declarators and therefore happen in order, x before
    // y.
    std::mt19937_64 a(42), b(42);
    uint64_t x = b(), y = b();
    char expect[40];
    // x supplies the first 8, 4 and 4 digits, y the last 4 and 12. With four hyphens and two
    // braces that is 38 characters, which fits the 40-byte buffer with its terminator.
    std::snprintf(expect, sizeof expect, "{%08X-%04X-%04X-%04X-%012llX}", unsigned(x >> 32), unsigned((x >> 16) & 0xFFFF),
                  unsigned(x & 0xFFFF), unsigned(y >> 48), (unsigned long long)(y & 0xFFFFFFFFFFFFULL));
    EXPECT_EQ(FormatGuid(a), expect);
    EXPECT_EQ(std::string(expect).size(), 38u);

    // The set drops repeats, so a size of 1000 means no two seeds were equal.
    std::set<uint32_t> seeds;
    for (int i = 0; i < 1000; ++i) {
        uint32_t s = MakeRandomSeed();
        EXPECT_NE(s, 0u);
        seeds.insert(s);
    }
    EXPECT_EQ(seeds.size(), 1000u);
}

TEST(TextUtil, Appenders) {
    std::string key;
    AppendSizedString(key, "ab");
    // The length goes first as four little-endian bytes. The expected string needs its explicit
    // length 6, since the literal contains zero bytes.
    EXPECT_EQ(key, std::string("\x02\0\0\0ab", 6));
    std::vector<uint8_t> bytes;
    AppendU32LE(bytes, 0x01020304u);
    AppendU64LE(bytes, 0x1122334455667788ULL);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

TEST(TextUtil, NanLastLessAndChannels) {
    std::vector<double> v = {2.0, NAN, 1.0, NAN, -1.0};
    // A plain less-than is no strict weak ordering once NaN is present, and std::sort requires
    // one. This comparison places NaN after the numbers.
    std::sort(v.begin(), v.end(), NanLastLess);
    EXPECT_EQ(v[0], -1.0);
    EXPECT_EQ(v[1], 1.0);
    EXPECT_EQ(v[2], 2.0);
    EXPECT_TRUE(std::isnan(v[3]) && std::isnan(v[4]));

    // The suffix follows the last underscore, dot or hyphen and matches in any case: "a.b_RS"
    // gives 5 and "a.b". A name without a known suffix, or with nothing before it as in "_L",
    // gives -1 and leaves the caller's base as it was.
    struct Case {
        const char* name;
        int32_t index;
        const char* base;
    } cases[] = {
        {"door_l", 0, "door"}, {"door.LFE", 3, "door"}, {"a.b_RS", 5, "a.b"}, {"x-rtr", 11, "x"},
        {"_L", -1, "keep"},    {"door_", -1, "keep"},   {"door_x", -1, "keep"}, {"", -1, "keep"}, {"door", -1, "keep"},
    };
    for (const Case& c : cases) {
        std::string base = "keep";
        EXPECT_EQ(SplitChannelSuffix(c.name, &base), c.index) << c.name;
        EXPECT_EQ(base, c.base) << c.name;
    }
    // The bit is not simply 1 shifted by the index: index 4 gives bit 9, index 6 gives bit 4. The
    // indexes just outside 0 to 11 give no bit.
    EXPECT_EQ(SpeakerMaskBit(4), 0x200u);
    EXPECT_EQ(SpeakerMaskBit(6), 0x10u);
    EXPECT_EQ(SpeakerMaskBit(11), 0x20000u);
    EXPECT_EQ(SpeakerMaskBit(12), 0u);
    EXPECT_EQ(SpeakerMaskBit(-1), 0u);
}

TEST(TextUtil, FixedCutsEndOnWholeCharacters) {
    const std::string e = "\xC3\xA9";            // é, two bytes
    const std::string euro = "\xE2\x82\xAC";      // €, three bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
    const struct {
        std::string text;
        size_t max;
        size_t cut;
    } cases[] = {{std::string(254, 'a') + e, 256, 256}, {std::string(254, 'a') + e, 255, 254},
                 {std::string(255, 'a') + e, 255, 255}, {"ab" + euro, 4, 2},
                 {"ab" + euro, 5, 5},                    {clef + clef, 7, 4},
                 {clef, 3, 0},                           {"", 3, 0}};
    // The cut is the longest prefix within max bytes that splits no character. "ab" plus the euro
    // sign is 5 bytes: with max 4 the cut falls back to 2, with max 5 everything stays. If the
    // first character does not fit, the cut is 0.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8CutLength(c.text, c.max), c.cut) << c.text.size() << " in " << c.max;
        EXPECT_EQ(CutUtf8(c.text, c.max), c.text.substr(0, c.cut));
    }

    // The fixed fields of the model: a 256-byte keyword field keeps 255 bytes at most.
    char keywords[256];
    // 254 + 2 bytes would fill the array and leave no room for the terminator, so the two-byte
    // character is dropped whole.
    SetFixedText(keywords, std::string(254, 'k') + e);
    EXPECT_EQ(std::string(keywords), std::string(254, 'k'));
    char busy[64];
    SetFixedText(busy, std::string(62, 'b') + euro);
    EXPECT_EQ(std::string(busy), std::string(62, 'b'));
    char wide[128];
    // 120 + 8 bytes exceed the 127 that fit, so three of the four characters are kept. The copy to
    // the narrower field then cuts again, at its own 63 bytes.
    SetFixedText(wide, std::string(120, 'w') + e + e + e + e);
    char narrow[64];
    CopyFixedText(narrow, wide);
    EXPECT_EQ(std::string(narrow), std::string(63, 'w'));
    // 60 + 2 + 1 is exactly 63 bytes, the most that the narrow field can hold, so nothing is cut.
    SetFixedText(wide, std::string(60, 'w') + e + "x");
    CopyFixedText(narrow, wide);
    EXPECT_EQ(std::string(narrow), std::string(60, 'w') + e + "x");
    SetFixedText(wide, std::string(62, 'w') + e);
    CopyFixedText(narrow, wide);
    EXPECT_EQ(std::string(narrow), std::string(62, 'w'));
    EXPECT_TRUE(IsValidUtf8(narrow));
}

TEST(TextUtil, BrokenUtf8IsRepairedWithReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {{"plain", "plain"},
                 {"caf\xC3\xA9", "caf\xC3\xA9"},
                 {"caf\xC3", "caf" + fffd},
                 {"\xE9t\xE9", fffd + "t" + fffd},
                 {"a\xED\xA0\x80z", "a" + fffd + fffd + fffd + "z"},  // a surrogate
                 {"\xC0\xAF", fffd + fffd},                           // overlong
                 {std::string("n\0l", 3), std::string("n\0l", 3)}};
    // Each bad byte is replaced on its own: the surrogate's three bytes give three U+FFFD. Good
    // bytes next to a fault survive, as does a zero byte inside the text.
    for (const auto& c : cases) {
        EXPECT_EQ(RepairUtf8(c.in), c.out) << c.in;
        EXPECT_TRUE(IsValidUtf8(RepairUtf8(c.in)));
    }
    // Text read from a project or settings file is repaired as it is parsed.
    const JsonDocument doc = JsonParse("{\"keywords\": \"caf\xC3\", \"ok\": \"caf\xC3\xA9\"}");
    // The stray lead byte stands right before the closing quote. It must not swallow that quote,
    // or the string would run on into the next key.
    EXPECT_EQ(doc.Get("keywords").Text(), "caf" + fffd);
    EXPECT_EQ(doc.Get("ok").Text(), "caf\xC3\xA9");
}

TEST(TextUtil, LittleEndianFieldsOfEveryWidthReadWhatWasPut) {
    // Unaligned places too: file walkers read headers wherever they fall.
    unsigned char bytes[16] = {};
    for (int width = 1; width <= 8; ++width) {
        for (int at = 0; at < 4; ++at) {
            SCOPED_TRACE(testing::Message() << width << " bytes at " << at);
            // The shift keeps the top bytes of the constant: width 2 gives 0x8877, whose lowest
            // byte 0x77 is 0x11 + 0x11 * 6, the value expected first in memory.
            const uint64_t value = 0x8877665544332211ull >> (8 * (8 - width));
            PutLE(bytes + at, value, width);
            EXPECT_EQ(bytes[at], 0x11 + 0x11 * (8 - width)) << "least significant byte first";
            EXPECT_EQ(GetLE(bytes + at, width), value);
        }
    }
    // The leading byte pushes the fields to odd offsets 1 and 3.
    const unsigned char header[] = {0x5a, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(GetLE(header + 1, 2), 0x1234u);
    EXPECT_EQ(GetLE(header + 3, 4), 0x12345678u);
}
