#include "core/Json.h"
#include "core/StrictJson.h"

#include "CommaLocale.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

std::string Nested(int levels, const char* inner) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += '[';
    s += inner;
    for (int i = 0; i < levels; ++i) s += ']';
    return s;
}

} // namespace

TEST(JsonParse, EmptyAndBlankTextsAreNull) {
    EXPECT_EQ(JsonParse("").kind, JsonValue::Null);
    EXPECT_EQ(JsonParse(" \t\r\n").kind, JsonValue::Null);
    EXPECT_EQ(JsonParse(static_cast<const char*>(nullptr)).kind, JsonValue::Null);
}

TEST(JsonParse, GetFindsTheFirstMemberOfAName) {
    // Names that share a length or a first byte, an empty name, and a
    // name given twice: the first of them answers.
    JsonDocument v = JsonParse(R"({"ab": 1, "ba": 2, "aa": 3, "": 4, "a": 5, "aa": 6, "abc": 7})");
    const std::pair<const char*, double> cases[] = {{"ab", 1}, {"ba", 2}, {"aa", 3}, {"", 4}, {"a", 5}, {"abc", 7}};
    for (const auto& [name, number] : cases) EXPECT_DOUBLE_EQ(v.Get(name).number, number) << name;
    EXPECT_TRUE(v.Get("b").IsNull());
    EXPECT_TRUE(v.Get("abcd").IsNull());
    EXPECT_TRUE(JsonParse(R"({"a": 1})").Get("").IsNull());
}

TEST(JsonParse, ReadsWellFormedDocument) {
    JsonDocument v = JsonParse(R"({"a": 1.5, "b": [true, false, null, "x\u00e9\n"], "c": {"d": -2e3}})");
    ASSERT_TRUE(v.IsObject());
    EXPECT_DOUBLE_EQ(v.Get("a").number, 1.5);
    ASSERT_EQ(v.Get("b").Size(), 4);
    EXPECT_TRUE(v.Get("b").At(0).boolean);
    EXPECT_EQ(v.Get("b").At(1).kind, JsonValue::Bool);
    EXPECT_FALSE(v.Get("b").At(1).boolean);
    EXPECT_EQ(v.Get("b").At(2).kind, JsonValue::Null);
    EXPECT_EQ(v.Get("b").At(3).Text(), "x\xC3\xA9\n");
    EXPECT_DOUBLE_EQ(v.Get("c").Get("d").number, -2000.0);
    EXPECT_EQ(v.Get("c").Get("d").AsInt(7), -2000);
}

struct ArrayCase {
    const char* text;
    std::vector<int> kinds; // item kinds
    const char* rest;       // what follows the cursor afterwards
};

TEST(JsonParse, ArrayLeniency) {
    const ArrayCase cases[] = {
        {"[1,2,]", {2, 2}, ""},
        {"[,1]", {0, 2}, ""},
        {"[1 2]", {2, 2}, ""},
        {"[1, ]", {2, 0}, ""},
        {"[1, word]", {2, 0}, "word]"},
        {"[1,", {2}, ""},
    };
    for (const ArrayCase& c : cases) {
        const char* cursor = c.text;
        JsonDocument v = JsonParseValue(cursor, 0);
        ASSERT_EQ(v.kind, JsonValue::Array) << c.text;
        ASSERT_EQ(v.Items().size(), c.kinds.size()) << c.text;
        for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(v.Items()[i].kind, c.kinds[i]) << c.text << " item " << i;
        EXPECT_STREQ(cursor, c.rest) << c.text;
    }
}

TEST(JsonParse, NumberListsBesideOtherItems) {
    // Lists that open with numbers and go on with something else, nested in
    // one another, and lists longer than the first blocks of a document.
    JsonDocument v = JsonParse(R"({"a": [3, [4, 5], 6, "x", -1e2], "b": [[1, 2], [], [7]], "c": [8, {"d": [9]}]})");
    const JsonValue& a = v.Get("a");
    ASSERT_EQ(a.Size(), 5);
    EXPECT_EQ(a.At(0).number, 3.0);
    ASSERT_EQ(a.At(1).Size(), 2);
    EXPECT_EQ(a.At(1).At(1).number, 5.0);
    EXPECT_EQ(a.At(2).number, 6.0);
    EXPECT_EQ(a.At(3).Text(), "x");
    EXPECT_EQ(a.At(4).number, -100.0);
    const JsonValue& b = v.Get("b");
    ASSERT_EQ(b.Size(), 3);
    EXPECT_EQ(b.At(0).At(0).number, 1.0);
    EXPECT_EQ(b.At(1).kind, JsonValue::Array);
    EXPECT_EQ(b.At(1).Size(), 0);
    EXPECT_EQ(b.At(2).At(0).number, 7.0);
    EXPECT_EQ(v.Get("c").At(1).Get("d").At(0).number, 9.0);

    std::string text = "{\"s\": \"x\", \"lists\": [";
    for (int list = 0; list < 40; ++list) {
        text += list ? ",[" : "[";
        for (int i = 0; i < 700; ++i) text += (i ? "," : "") + std::to_string(list * 1000 + i);
        text += list % 3 ? "]" : ",\"end\"]";
    }
    text += "]}";
    JsonDocument big = JsonParse(text);
    const JsonValue& lists = big.Get("lists");
    ASSERT_EQ(lists.Size(), 40);
    for (int list = 0; list < 40; ++list) {
        const JsonValue& l = lists.At(list);
        ASSERT_EQ(l.Size(), list % 3 ? 700 : 701) << list;
        for (int i = 0; i < 700; ++i) ASSERT_EQ(l.At(i).number, list * 1000 + i) << list << " " << i;
        if (list % 3 == 0) { EXPECT_EQ(l.At(700).Text(), "end"); }
    }
    EXPECT_EQ(big.Get("s").Text(), "x");
}

TEST(JsonParse, LongNumberListsReadAsTheyDoAfterAnotherItem) {
    // A list that opens with numbers is read in place; after a first item of
    // another kind the same numbers go the general way. Both must agree for
    // lists longer than a block, whatever their text looks like.
    const auto repeat = [](const std::string& piece, int times) {
        std::string s;
        for (int i = 0; i < times; ++i) s += piece;
        return s;
    };
    const std::string cases[] = {
        repeat("0.899999976,-1.25e+2,7,", 4000) + "3",
        repeat("1 2\t3\n", 3000) + "4",                // no commas: more numbers than commas
        repeat("5,", 3000) + ",,6",                      // empty items
        repeat("8, ", 3000) + "\"tail\", [9, 10], 11",  // other items after the numbers
        repeat("-0.5,", 3000) + "1e",                    // the text ends inside the list
        repeat("12,", 3000) + "+3, /, 4",                // bytes a number list never holds
    };
    for (const std::string& items : cases) {
        SCOPED_TRACE(items.substr(items.size() - 20));
        const JsonDocument direct = JsonParse("[" + items + "]");
        const JsonDocument after = JsonParse("[\"first\"," + items + "]");
        ASSERT_EQ(direct.Size() + 1, after.Size());
        for (int32_t i = 0; i < direct.Size(); ++i) {
            const JsonValue& a = direct.At(i);
            const JsonValue& b = after.At(i + 1);
            ASSERT_EQ(a.kind, b.kind) << i;
            if (a.IsNumber()) { ASSERT_EQ(a.number, b.number) << i; }
            if (a.IsArray()) { ASSERT_EQ(a.Size(), b.Size()) << i; }
            if (a.IsString()) { ASSERT_EQ(a.Text(), b.Text()) << i; }
        }
    }
}

TEST(JsonParse, ANumberListLeavingAFullBlockKeepsEveryNumber) {
    // The long text fills the first block, so the list starts at its end and
    // moves on; with fewer commas than numbers the run sized from its text is
    // short, and the text after the list is put where the run ends.
    const std::string text = "{\"pad\": \"" + std::string(4000, 'p') +
                             "\", \"list\": [1,2,3,4,5,6,7,8 9 10 11 12 13 14 15], \"tail\": \"" +
                             std::string(200, 't') + "\"}";
    const JsonDocument doc = JsonParse(text);
    const JsonValue& list = doc.Get("list");
    ASSERT_EQ(list.Size(), 15);
    for (int32_t i = 0; i < 15; ++i) EXPECT_EQ(list.At(i).number, i + 1) << i;
    EXPECT_EQ(doc.Get("tail").Text(), std::string(200, 't'));
    EXPECT_EQ(doc.Get("pad").Text().size(), 4000u);
}

TEST(JsonParse, ObjectLeniencyAndDuplicates) {
    JsonDocument v = JsonParse(R"({"a" 1 "b": 2, "a": 3,})");
    ASSERT_EQ(v.Members().size(), 3u);
    EXPECT_EQ(v.Get("a").number, 1.0);
    EXPECT_EQ(v.Get("b").number, 2.0);
    EXPECT_EQ(v.Members()[2].value.number, 3.0);
    EXPECT_TRUE(v.HasMember("b"));
    EXPECT_FALSE(v.HasMember("B"));

    // A member that consumes nothing ends the object and stays (empty name, null).
    const char* cursor = "{\"a\":1,]";
    JsonDocument w = JsonParseValue(cursor, 0);
    ASSERT_EQ(w.Members().size(), 2u);
    EXPECT_EQ(w.Members()[1].Name(), "");
    EXPECT_EQ(w.Members()[1].value.kind, JsonValue::Null);
    EXPECT_STREQ(cursor, "]");
}

TEST(JsonParse, AWholeTextIsToldFromOneCutShort) {
    const std::string record = "{\"printId\": \"a\", \"path\": \"C:\\\\x\\\"}\\\\\", \"list\": [1, {\"b\": []}]}\n";
    const struct {
        std::string text;
        bool whole;
    } cases[] = {
        {record, true},
        {"[1, 2]", true},
        {"[1,2,3]", true},                 // numbers only, as the writer puts them
        {"[1,2", false},
        {"{}  \r\n\t", true},
        {"", false},
        {"   ", false},
        {"{\"a\": 1} x", false},           // something after the end
        {"{\"a\": 1}}", false},            // closes more than it opened
        {std::string("{\"a\": 1}\0", 9), false},
        {"\"just a string\"", false},
        {"{\"a\": {}", false},           // an inner object closed, the root not
    };
    const auto whole = [](const std::string& text) {
        bool w = false;
        JsonParseWhole(text, &w);
        return w;
    };
    for (const auto& c : cases) EXPECT_EQ(whole(c.text), c.whole) << c.text;
    bool w = false;
    const JsonDocument doc = JsonParseWhole(record, &w);
    EXPECT_EQ(doc.Get("path").Text(), "C:\\x\"}\\") << "reads as JsonParse does";
    EXPECT_EQ(doc.Get("list").At(1).Get("b").Size(), 0);
    // Cut anywhere before its closing brace, a record is not whole: one of
    // strings and one whose numbers run on for many words.
    const std::string curve = "{\"curve\": [0.000001, 0.000002, 123456789.25, -1e-07], \"gain\": 0.5}";
    const std::string nested =
        "{\"m\": [[1.5, 2.25, 3.125, 9.75], 4.5, 5.5, 6.5, 7.5, 8.5, 9.5], \"k\": {\"x\": 12345678}}";
    for (const std::string& text : {record, curve, nested}) {
        EXPECT_TRUE(whole(text));
        const size_t closing = text.rfind('}');
        for (size_t cut = 0; cut <= closing; ++cut)
            EXPECT_FALSE(whole(text.substr(0, cut))) << cut << " of " << text;
    }
}

TEST(JsonParse, LiteralsNumbersAndStrings) {
    const char* cursor = "trueish";
    JsonDocument t = JsonParseValue(cursor, 0);
    EXPECT_TRUE(t.IsBool() && t.boolean);
    EXPECT_STREQ(cursor, "ish");

    cursor = "tru";
    EXPECT_EQ(JsonParseValue(cursor, 0).kind, JsonValue::Null);
    EXPECT_STREQ(cursor, "tru");

    struct NumberCase {
        const char* text;
        int kind;
        double value;
        const char* rest;
    } numbers[] = {
        {"-", 2, 0.0, ""},          {"-.5", 2, -0.5, ""},      {"+1", 0, 0.0, "+1"},
        {".5", 0, 0.0, ".5"},       {"inf", 0, 0.0, "inf"},    {"1e", 2, 1.0, ""},
        {"0x1A", 2, 0.0, "x1A"},    {"-inf", 2, 0.0, "inf"},   {"1e400", 2, HUGE_VAL, ""},
        {"12345678901234567890", 2, 12345678901234567890.0, ""}, {"2.5E-3,", 2, 0.0025, ","},
    };
    for (const NumberCase& n : numbers) {
        cursor = n.text;
        JsonDocument v = JsonParseValue(cursor, 0);
        EXPECT_EQ(v.kind, n.kind) << n.text;
        EXPECT_EQ(v.number, n.value) << n.text;
        EXPECT_STREQ(cursor, n.rest) << n.text;
    }

    EXPECT_EQ(JsonParse(R"("\b\f\/\"\\")").Text(), "bf/\"\\");
    // A backslash before a byte of a multi-byte character leaves it to the UTF-8 check.
    EXPECT_EQ(JsonParse("\"a\\\xC3\xA9\"").Text(), "a\xC3\xA9");
    EXPECT_EQ(JsonParse("\"a\\\xFF\\\xA9\"").Text(), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(JsonParse(R"("\u0041\u00")").Text(), std::string("A\0", 2));
    EXPECT_EQ(JsonParse("\"abc").Text(), "abc");
    EXPECT_EQ(JsonParse("\"ab\\").Text(), "ab");
    std::string withNul("\"a\"", 3);
    EXPECT_EQ(JsonParse(std::string("[1]\0[2", 6)).Items().size(), 1u);
}

TEST(JsonParse, UnicodeEscapesReadAsUtf8InBothParsers) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string unknown = "\xEF\xBF\xBD";
    struct Case {
        const char* escaped;
        std::string utf8;
    } cases[] = {
        {R"(\ud83d\ude00)", emoji},
        {R"(\uD83D\uDE00)", emoji},
        {R"(\ud800\udc00)", "\xF0\x90\x80\x80"},
        {R"(\udbff\udfff)", "\xF4\x8F\xBF\xBF"},
        {R"(\ud83d)", unknown},
        {R"(\ude00)", unknown},
        {R"(\ud83dx)", unknown + "x"},
        {R"(\ude00\ud83d)", unknown + unknown},
        {R"(\ud83d\n\ude00)", unknown + "\n" + unknown},
        {R"(\ud83d\ud83d\ude00)", unknown + emoji},
        {R"(\ud83d\u0041)", unknown + "A"},
        {R"(a\u00e9b)", "a\xC3\xA9" "b"},
        {R"(\u20ac\uffff)", "\xE2\x82\xAC\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("\"") + c.escaped + "\"";
        EXPECT_EQ(JsonParse(text).Text(), c.utf8) << "lenient " << c.escaped;
        const char* cursor = text.c_str();
        EXPECT_EQ(JsonParseString(cursor), c.utf8) << "lenient " << c.escaped;
        EXPECT_EQ(*cursor, '\0') << c.escaped;
        JsonReader reader;
        reader.cur = text.data();
        reader.end = text.data() + text.size();
        std::string strict;
        EXPECT_TRUE(reader.ParseString(strict)) << "strict " << c.escaped;
        EXPECT_EQ(strict, c.utf8) << "strict " << c.escaped;
        EXPECT_EQ(reader.cur, reader.end) << c.escaped;
    }
    // A low half cut short is no pair: the strict reader fails on it, the lenient one reads on.
    JsonReader reader;
    const std::string cut = R"("\ud83d\ude0")";
    reader.cur = cut.data();
    reader.end = cut.data() + cut.size();
    std::string strict;
    EXPECT_FALSE(reader.ParseString(strict));
    EXPECT_EQ(JsonParse(cut).Text().substr(0, 3), unknown);
}

TEST(JsonParse, DepthLimit) {
    // The root is depth 0; a container at depth 64 is read, its contents are null.
    JsonDocument ok = JsonParse(Nested(64, "7"));
    const JsonValue* v = &ok;
    for (int i = 0; i < 63; ++i) v = &v->At(0);
    ASSERT_EQ(v->kind, JsonValue::Array);
    EXPECT_EQ(v->At(0).number, 7.0);

    JsonDocument deep = JsonParse(Nested(65, "7"));
    v = &deep;
    for (int i = 0; i < 64; ++i) v = &v->At(0);
    EXPECT_EQ(v->kind, JsonValue::Array);
    ASSERT_EQ(v->Size(), 1);
    EXPECT_EQ(v->At(0).kind, JsonValue::Null);

    // Skipped text runs to the next ',', ']' or '}'.
    JsonDocument skip = JsonParse(Nested(65, "{\"a\":[1,2]}"));
    v = &skip;
    for (int i = 0; i < 64; ++i) v = &v->At(0);
    EXPECT_EQ(v->Size(), 2); // "{"a":[1" skipped, then "2"

    // Very deep input neither crashes nor recurses without bound.
    JsonDocument huge = JsonParse(Nested(100000, ""));
    EXPECT_EQ(huge.kind, JsonValue::Array);
}

TEST(JsonValue, LookupsAndTypedReads) {
    JsonDocument n = JsonParse("3.9");
    EXPECT_EQ(n.Get("x").kind, JsonValue::Null);
    EXPECT_EQ(n.Get("x").number, 0.0);
    EXPECT_FALSE(n.Get("x").boolean);
    EXPECT_EQ(n.At(0).kind, JsonValue::Null);
    EXPECT_EQ(n.AsInt(5), 3);
    EXPECT_EQ(JsonParse("-3.9").AsInt(5), -3);
    EXPECT_EQ(JsonParse("1e10").AsInt(5), INT32_MIN);
    EXPECT_EQ(JsonParse("\"1\"").AsInt(5), 5);
    EXPECT_FLOAT_EQ(n.AsFloat(1.f), 3.9f);
    EXPECT_EQ(JsonParse("1e300").AsFloat(0.f), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(JsonParse("1").AsBool(true));
    EXPECT_FALSE(JsonParse("false").AsBool(true));
    // Values stay where they are when their document moves.
    JsonDocument moved = JsonParse(R"({"a":[{"b":1}]})");
    const JsonValue* b = &moved.Get("a").At(0).Get("b");
    JsonDocument owner = std::move(moved);
    EXPECT_EQ(&owner.Get("a").At(0).Get("b"), b);
    EXPECT_EQ(b->number, 1.0);
    EXPECT_EQ(owner.Members()[0].Name(), "a");
}

TEST(JsonWriter, ByteExactLayout) {
    JsonWriter w;
    w.BeginDocument();
    w.Key("name");
    w.String("a\"b\\c\n\t\x01");
    w.Float("gain", 0.1f);
    w.Float("nan", std::numeric_limits<float>::quiet_NaN());
    w.Float("inf", -std::numeric_limits<float>::infinity());
    w.Int("count", -12);
    w.Bool("on", true);
    w.Number("big", 1234567890123.0);
    w.Key("list");
    w.BeginArray();
    w.Element("1");
    w.BeginObject();
    w.EndObject();
    w.ElementPrefix();
    w.String("s");
    w.EndArray();
    w.Key("empty");
    w.BeginObject();
    w.EndObject();
    w.EndDocument();
    const char* expected = "{\n"
                           "  \"name\": \"a\\\"b\\\\c\\n\\t\\u0001\",\n"
                           "  \"gain\": 0.100000001,\n"
                           "  \"nan\": 0,\n"
                           "  \"inf\": 0,\n"
                           "  \"count\": -12,\n"
                           "  \"on\": true,\n"
                           "  \"big\": 1.23456789e+12,\n"
                           "  \"list\": \n"
                           "  [\n"
                           "    1,\n"
                           "    {\n"
                           "    },\n"
                           "    \"s\"\n"
                           "  ],\n"
                           "  \"empty\": \n"
                           "  {\n"
                           "  }\n"
                           "}";
    EXPECT_EQ(w.out, expected);
    JsonDocument back = JsonParse(w.out);
    EXPECT_EQ(back.Get("name").Text(), "a\"b\\c\n\t\x01");
    EXPECT_EQ(back.Get("list").Size(), 3);
}

TEST(JsonWriter, Curve256) {
    float values[256];
    for (int i = 0; i < 256; ++i) values[i] = static_cast<float>(i) / 3.0f;
    values[1] = std::numeric_limits<float>::infinity();
    JsonWriter w;
    w.indent = 1;
    w.Curve256("c", values, false);
    std::string expectStart = "\n  \"c\": [0,0,0.6667,1,1.333,";
    EXPECT_EQ(w.out.substr(0, expectStart.size()), expectStart);
    EXPECT_EQ(w.out.back(), ']');
    EXPECT_TRUE(w.needComma);
    JsonWriter p;
    p.Curve256("c", values, true);
    EXPECT_NE(p.out.find(",0.666666687,"), std::string::npos);
}

TEST(JsonWriter, Utf8Checking) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\xFF", "\\u00ff"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xC3" "A", "\\u00c3A"},
        {"\xC3\xE9\x80\x80", "\\u00c3\\u00e9\\u0080\\u0080"}, // the lead inside a broken pair goes too
        {"\xE2\x82\xAC!", "\xE2\x82\xAC!"},
        {"\xC0\xAF", "\\u00c0\\u00af"},
        {"ab\xE2\x82", "ab\\u00e2\\u0082"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Well-shaped but not UTF-8: a surrogate half, an overlong form, beyond U+10FFFF.
        {"r\xED\xA0\xBDz", "r\\u00ed\\u00a0\\u00bdz"},
        {"\xE0\x80\xAF", "\\u00e0\\u0080\\u00af"},
        {"\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},
        {"\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        JsonWriter w;
        w.String(c.in);
        EXPECT_EQ(w.out, "\"" + c.out + "\"") << c.in;
        EXPECT_TRUE(w.pendingUtf8.empty());
    }
}

TEST(JsonWriter, EscapeAndLocaleIndependence) {
    EXPECT_EQ(JsonEscape(std::string("a\"\\\n\x1f\xC3\xA9", 7)), "a\\\"\\\\\\u000a\\u001f\xC3\xA9");
    // A numeric locale with a decimal comma must change nothing.
    CommaLocale comma;
    if (!comma.active) GTEST_SKIP() << "no locale with a decimal comma available";
    JsonWriter w;
    w.Float("x", 0.5f);
    EXPECT_EQ(w.out, "\n\"x\": 0.5");
    EXPECT_EQ(JsonParse("[2.25]").At(0).number, 2.25);
    EXPECT_EQ(JsonParse("[2.25e400]").At(0).number, HUGE_VAL);
    EXPECT_EQ(JsonParse("[-]").At(0).number, 0.0);
}

// Numbers print as they always have, and what is printed reads back: floats
// to the bit at "%.9g", and the decimals a document holds to the double.
TEST(JsonWriter, NumbersPrintAsBeforeAndReadBack) {
    struct Case {
        double value;
        int precision;
        const char* text;
    } cases[] = {
        {0.1f, 9, "0.100000001"},       {1.0 / 3.0, 9, "0.333333333"},  {12.5, 9, "12.5"},
        {-0.0, 9, "-0"},                {1e-5, 9, "1e-05"},             {0.0001, 9, "0.0001"},
        {123456789.5, 9, "123456790"},  {123456788.5, 9, "123456788"},  {999999999.5, 9, "1e+09"},
        {0.00012345678, 9, "0.00012345678"}, {0.12345, 4, "0.1235"},   {0.12355, 4, "0.1235"},
        {-2.5e-7f, 9, "-2.49999999e-07"}, {16777217.0f, 9, "16777216"}, {1e300, 9, "1e+300"},
        {5e-324, 9, "4.94065646e-324"}, {std::nan(""), 9, "0"},         {-HUGE_VAL, 9, "0"},
        {0.3, 6, "0.3"},                {1234567.0, 6, "1.23457e+06"},  {65535.0, 4, "6.554e+04"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendJsonNumber(out, c.value, c.precision);
        EXPECT_EQ(out, c.text) << c.value;
        if (std::isfinite(c.value) && c.precision == 9 && c.value == double(float(c.value))) {
            EXPECT_EQ(JsonParse("[" + out + "]").At(0).AsFloat(-1.0f), float(c.value)) << c.text;
        }
    }
    uint32_t seed = 7;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        float f;
        std::memcpy(&f, &seed, sizeof f);
        if (!std::isfinite(f)) continue;
        JsonWriter w;
        w.BeginDocument();
        w.Float("f", f);
        w.Number("d", double(seed % 100000) / 1000.0);
        w.EndDocument();
        JsonDocument back = JsonParse(w.out);
        ASSERT_EQ(back.Get("f").AsFloat(0.0f), f) << w.out;
        ASSERT_EQ(back.Get("d").number, double(seed % 100000) / 1000.0) << w.out;
    }
}

// Strings are scanned many bytes at a time: an escape, a multi-byte
// character, broken UTF-8 or the end of the text reads the same wherever it
// falls, also within the last bytes of the text.
TEST(JsonParse, StringsReadTheSameWhereverTheirMarksFall) {
    struct Mark {
        const char* text;
        const char* read;
    } marks[] = {
        {"\\n", "\n"}, {"\\\"", "\""}, {"\\u00e9", "\xC3\xA9"}, {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xEF\xBF\xBD"},
        {"\x80", "\xEF\xBF\xBD"},
    };
    for (size_t before = 0; before < 40; ++before) {
        const std::string lead(before, 'a');
        for (const Mark& m : marks)
            for (const char* after : {"", "bcd", "0123456789abcdefghij"}) {
                const std::string text = "\"" + lead + m.text + after + "\"";
                EXPECT_EQ(JsonParse(text).Text(), lead + m.read + after) << text;
                EXPECT_EQ(JsonParse("{" + text + ": 1}").Members()[0].Name(), lead + m.read + after) << text;
            }
        // A string the text ends inside.
        EXPECT_EQ(JsonParse("\"" + lead).Text(), lead);
        EXPECT_EQ(JsonParse(std::string("[\"") + lead + std::string("\0\"]", 3)).At(0).Text(), lead);
    }
}
