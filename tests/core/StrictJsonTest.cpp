/*
 * Checks a JSON reader that parses in place between two pointers, cur and end, and fills a tree of
 * JsonNode values. Most tests go through Read, which sets up a fresh reader, calls ParseValue and
 * checks that the nesting depth is back at zero whether or not the parse succeeded. The others set
 * cur and end themselves, to see where the reader stops. ParseValue takes one value and leaves
 * what follows it to the caller.
 */
#include "core/StrictJson.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Reads a text placed at the very end of its own allocation, so a read past
// the range would leave the buffer (and trip the sanitizer build).
bool Read(const std::string& text, JsonNode* node = nullptr) {
    // An empty text still gets one byte, but end then equals cur, so the reader sees an empty
    // range.
    std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
    std::memcpy(exact.get(), text.data(), text.size());
    JsonReader reader;
    reader.cur = exact.get();
    reader.end = exact.get() + text.size();
    JsonNode local;
    bool ok = reader.ParseValue(node ? *node : local);
    EXPECT_EQ(reader.depth, 0);
    return ok;
}

std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

} // namespace

TEST(StrictJson, ReadsWellFormedDocument) {
    JsonNode n;
    ASSERT_TRUE(Read(R"( {"version": "1.2.3", "size": 1.5e3, "ok": true, "none": null, "list": [1, -2, "\u00e9\t"],)"
                     R"( "dup": 1, "dup": 2} trailing text is not looked at)", &n));
    ASSERT_EQ(n.kind, 5);
    // Both "dup" entries count towards the seven: duplicates are kept, in document order.
    ASSERT_EQ(n.members.size(), 7u);
    EXPECT_EQ(n.members[0].value.text, "1.2.3");
    EXPECT_EQ(n.members[1].value.number, 1500.0);
    EXPECT_TRUE(n.members[2].value.boolean);
    EXPECT_EQ(n.members[3].value.kind, 0);
    EXPECT_EQ(n.members[4].value.items[2].text, "\xC3\xA9\t");
    EXPECT_EQ(n.members[5].name, "dup");
    EXPECT_EQ(n.members[6].value.number, 2.0);
}

// Names must match whole: "d" may not stop at the earlier "dup", and "du" finds nothing.
TEST(StrictJson, FindMemberTakesTheFirstOfAnObjectOnly) {
    JsonNode n;
    ASSERT_TRUE(Read(R"({"dup": 1, "dup": 2, "d": 3, "dupe": 4})", &n));
    ASSERT_NE(n.FindMember("dup"), nullptr);
    EXPECT_EQ(n.FindMember("dup")->number, 1.0);
    EXPECT_EQ(n.FindMember("d")->number, 3.0);
    EXPECT_EQ(n.FindMember("du"), nullptr);
    JsonNode array;
    ASSERT_TRUE(Read(R"(["dup"])", &array));
    EXPECT_EQ(array.FindMember("dup"), nullptr);
}

TEST(StrictJson, DepthLimit) {
    EXPECT_TRUE(Read(Nested(32)));
    EXPECT_FALSE(Read(Nested(33)));
    EXPECT_FALSE(Read(Nested(100000))); // stops at the limit, no deep recursion
}

TEST(StrictJson, RejectsMalformedText) {
    // Cases such as "[truex]" and "[1 2]" need their brackets, because text after a complete
    // top-level value is not an error.
    const char* bad[] = {
        "",        "   ",        "[1,]",         "{\"a\":1,}",      "{\"a\" 1}",    "{a:1}",
        "[1 2]",   "[1",         "{\"a\":1",     "\"abc",           "[\"\\u12\"]",  "[\"\\u12g4\"]",
        "[1e]",    "[tru]",      "[truex]",      "{\"a\":1 \"b\":2}", "[-]",        "\"ab\\",
        "{\"a\"",  "{\"a\":",    "[\"\\u123",    "nul",
    };
    for (const char* text : bad) EXPECT_FALSE(Read(text)) << text;
}

TEST(StrictJson, StringsAndNumbersAsTheConversionReadsThem) {
    JsonNode n;
    // The surrogate pair joins into one character of four UTF-8 bytes, the unknown escape \q
    // yields plain q, and a raw tab inside a string is accepted.
    ASSERT_TRUE(Read(R"(["\ud83d\ude00", "\b\f\/\"\\\q", "raw	tab"])", &n));
    EXPECT_EQ(n.items[0].text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(n.items[1].text, "\b\f/\"\\q");
    EXPECT_EQ(n.items[2].text, "raw\ttab");

    struct Case {
        const char* text;
        double value;
    } numbers[] = {{"+1", 1.0}, {".5", 0.5}, {"0x10", 16.0}, {"-2.5e-1", -0.25}, {"1e400", HUGE_VAL}};
    // A successful parse does not promise a finite number: 1e400 overflows to HUGE_VAL and still
    // returns true.
    for (const Case& c : numbers) {
        JsonNode v;
        ASSERT_TRUE(Read(c.text, &v)) << c.text;
        EXPECT_EQ(v.kind, 2);
        EXPECT_EQ(v.number, c.value) << c.text;
    }
    JsonNode inf;
    ASSERT_TRUE(Read("inf", &inf));
    EXPECT_TRUE(std::isinf(inf.number));

    // The number ends with the range even when digits follow in memory.
    const char text[] = "[12345]";
    JsonReader reader;
    reader.cur = text + 1;
    // The range covers only "12"; the 3 is the first character outside it.
    reader.end = text + 3;
    JsonNode part;
    ASSERT_TRUE(reader.ParseValue(part));
    EXPECT_EQ(part.number, 12.0);
    EXPECT_EQ(reader.cur, text + 3);
}

TEST(StrictJson, ContainersCalledDirectly) {
    const char text[] = "{\"a\": [true, false]}";
    JsonReader reader;
    reader.cur = text;
    reader.end = text + std::strlen(text);
    JsonNode n;
    // ParseObject starts on the opening brace itself and leaves cur just past the closing one.
    ASSERT_TRUE(reader.ParseObject(n));
    EXPECT_EQ(reader.cur, reader.end);
    ASSERT_EQ(n.members[0].value.items.size(), 2u);
    EXPECT_FALSE(n.members[0].value.items[1].boolean);
}
