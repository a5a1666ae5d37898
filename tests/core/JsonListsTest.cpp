#include "core/JsonLists.h"

#include "core/CLocale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The value as a canonical text, so two parses can be compared whole.
std::string Flat(const JsonValue& v) {
    switch (v.kind) {
    case JsonValue::Bool: return v.boolean ? "t" : "f";
    case JsonValue::Number: return std::to_string(v.number);
    case JsonValue::String: return "\"" + std::string(v.Text()) + "\"";
    case JsonValue::Array: {
        std::string s = "[";
        for (const JsonValue& item : v.Items()) s += Flat(item) + ",";
        return s + "]";
    }
    case JsonValue::Object: {
        std::string s = "{";
        for (const JsonMember& m : v.Members()) s += std::string(m.Name()) + ":" + Flat(m.value) + ",";
        return s + "}";
    }
    default: return "null";
    }
}

// Parses `text` with the "events" and "results" lists skipped, then each
// list item by item; both must match a whole parse.
void ExpectSameAsWholeParse(const std::string& text, const std::vector<size_t>& counts) {
    SCOPED_TRACE(text);
    const JsonDocument whole = JsonParse(text);
    std::vector<JsonSkippedList> lists;
    const JsonDocument root = JsonParseSkippingLists(text, {"events", "results"}, &lists);
    ASSERT_EQ(lists.size(), counts.size());
    std::string rebuilt = "{";
    bool replaced[2] = {false, false};
    for (const JsonMember& m : root.Members()) {
        std::string value = Flat(m.value);
        for (size_t k = 0; k < lists.size(); ++k) {
            if (m.Name() != lists[k].name || replaced[k]) continue;
            replaced[k] = true;
            EXPECT_EQ(m.value.kind, JsonValue::Array);
            EXPECT_EQ(m.value.Size(), 0);
            EXPECT_EQ(lists[k].items, counts[k]);
            value = "[";
            JsonParseEachItem(lists[k], [&](const JsonValue& item) { value += Flat(item) + ","; });
            value += "]";
        }
        rebuilt += std::string(m.Name()) + ":" + value + ",";
    }
    EXPECT_EQ(rebuilt + "}", Flat(whole));
}

} // namespace

TEST(JsonLists, ItemsReadAsAWholeParseReadsThem) {
    ExpectSameAsWholeParse(R"({"a": 1, "events": [], "b": "x"})", {0});
    // A list that was not in the text has no items.
    int calls = 0;
    JsonParseEachItem(JsonSkippedList{}, [&](const JsonValue&) { ++calls; });
    EXPECT_EQ(calls, 0);
    ExpectSameAsWholeParse(R"({"events": [ {"t": 1, "s": "]}[{,\"\\"}, [1, [2, 3]], "e]", -4.5e2, true, null ],
        "results": [{"k": [1,2,{"n": "}"}]}, {}], "after": {"x": [1]}})",
                           {6, 2});
    // A trailing comma is not an item.
    ExpectSameAsWholeParse(R"({"events": [1, 2, ], "tail": 3})", {2});
    // Only the first list of a name is skipped; a later one and a non-list are parsed.
    ExpectSameAsWholeParse(R"({"results": 5, "events": [1], "events": [2, 3]})", {1});
    // A list of numbers longer than a block inside an item, and one at a list's end.
    std::string numbers;
    for (int i = 0; i < 5000; ++i) numbers += std::to_string(i * 0.25) + ",";
    ExpectSameAsWholeParse(R"({"results": [{"hits": [)" + numbers + R"(1]}, [)" + numbers + "2]], \"n\": 1}", {2});
    // An object of many members inside an item, after members of the item.
    ExpectSameAsWholeParse(R"({"events": [{"a": 1, "b": 2, "source": {"c": 3, "d": 4, "e": 5, "f": 6, "g": 7,
        "h": 8, "i": 9, "j": 10, "k": [11]}, "l": 12}]})",
                           {1});
    // Nested lists of the same name are not root members.
    ExpectSameAsWholeParse(R"({"x": {"events": [7, 8]}, "results": [{"events": [9]}]})", {1});
}

TEST(JsonLists, LongListReusesOneDocument) {
    std::string text = R"({"events": [)";
    for (int i = 0; i < 3000; ++i) text += (i ? "," : "") + std::string(R"({"i": )") + std::to_string(i) + R"(, "c": [1,2,3,4,5,6,7,8]})";
    text += "]}";
    std::vector<JsonSkippedList> lists;
    const JsonDocument root = JsonParseSkippingLists(text, {"events"}, &lists);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].items, 3000u);
    int expected = 0;
    JsonParseEachItem(lists[0], [&](const JsonValue& item) {
        EXPECT_EQ(item.Get("i").AsInt(-1), expected);
        EXPECT_EQ(item.Get("c").At(7).AsInt(0), 8);
        ++expected;
    });
    EXPECT_EQ(expected, 3000);
}

// Items of a list find each member by name as a whole parse does, whatever
// their count: the first of a repeated name, an empty name, names alike in
// length and most bytes, and nothing for a name they do not hold.
TEST(JsonLists, ItemsFindMembersByNameAsAWholeParse) {
    std::string text = R"({"events": [)";
    std::vector<std::vector<std::string>> names;
    for (size_t count : {1u, 7u, 8u, 9u, 33u, 255u, 256u, 300u}) {
        std::vector<std::string> item;
        for (size_t i = 0; i < count; ++i) item.push_back(i % 3 == 0 ? "k" + std::to_string(i) : "a" + std::to_string(i) + "z");
        if (count > 2) {
            item[1] = "";
            item[count - 1] = item[0];  // repeated: the first one counts
        }
        text += names.empty() ? "{" : ",{";
        for (size_t i = 0; i < item.size(); ++i)
            text += (i ? "," : "") + ("\"" + item[i] + "\": ") + std::to_string(i);
        text += "}";
        names.push_back(item);
    }
    text += "]}";
    const JsonDocument whole = JsonParse(text);
    std::vector<JsonSkippedList> lists;
    const JsonDocument root = JsonParseSkippingLists(text, {"events"}, &lists);
    ASSERT_EQ(lists.size(), 1u);
    size_t index = 0;
    JsonParseEachItem(lists[0], [&](const JsonValue& item) {
        const JsonValue& expected = whole.Get("events").At(static_cast<int32_t>(index));
        for (const std::string& name : names[index]) {
            EXPECT_EQ(item.Get(name).AsInt(-1), expected.Get(name).AsInt(-2)) << index << " " << name;
            EXPECT_TRUE(item.HasMember(name)) << name;
        }
        for (const char* absent : {"a0z", "k1", "a1", "z", "kk", "a10000z"}) {
            EXPECT_TRUE(item.Get(absent).IsNull()) << index << " " << absent;
            EXPECT_FALSE(item.HasMember(absent)) << absent;
        }
        ++index;
    });
    EXPECT_EQ(index, names.size());
}

// Items that name their members differently each time read whole, however
// many names the list holds in all.
TEST(JsonLists, ItemsWithNamesOfTheirOwnReadWhole) {
    std::string text = R"({"results": [)";
    for (int i = 0; i < 2000; ++i) {
        text += i ? ",{" : "{";
        for (int k = 0; k < 10; ++k)
            text += (k ? "," : "") + ("\"member " + std::to_string(k) + " of item " + std::to_string(i) + " with a long name\": ") +
                    std::to_string(i * 10 + k);
        text += "}";
    }
    ExpectSameAsWholeParse(text + "]}", {2000});
}

TEST(JsonStringStop, FindsTheFirstQuoteBackslashOrNulWhereverItFalls) {
    for (const char stop : {'"', '\\', '\0'})
        for (size_t at : {0u, 7u, 15u, 16u, 17u, 31u, 40u}) {
            std::string text(45, 'a');
            text[at] = stop;
            text[at + 2] = '"';  // a later stop never wins
            EXPECT_EQ(JsonStringStop(text.data(), text.data() + text.size()) - text.data(), static_cast<long>(at))
                << static_cast<int>(stop) << " at " << at;
        }
    // Brackets, braces and bytes beyond ASCII end no run; with no stop before the end, the end.
    const std::string none = "[]{}:,0123 \t\n\xC3\xA9/yY_=";
    EXPECT_EQ(JsonStringStop(none.data(), none.data() + none.size()), none.data() + none.size());
}

// The step over a container ends just past its closing bracket wherever the
// blocks of the walk fall: escapes and quotes on either side of a block's
// edge, runs of backslashes, and a backslash outside a string (which escapes
// nothing there). A NUL ends it where it stands.
TEST(JsonSkipContainer, EndsPastTheClosingBracketWhereverTheBlocksFall) {
    struct Case {
        std::string text;  // after an opening bracket; '|' right after the one that closes it
        size_t stop;       // for a NUL: where the walk stops; else 0
    } cases[] = {
        {R"("x\"}" , "y\\" }|, "z")", 0},
        // A full block after the escape, and no later backslash to send it byte by byte.
        {R"("x\"}]")" + std::string(70, ' ') + "]|", 0},
        {R"("a" ]|)" + std::string(70, ' '), 0},  // the closing bracket first in a full block
        {R"([{"a": [1, "]"]}], "}" ]|])", 0},
        {R"("\\\" ]" , "\\\\" ]|")", 0},
        {R"(\"}" }| )", 0},
        {R"(1, \\ ]|)", 0},
        {R"("a\u005d]" ]|)", 0},
        {R"("\)" + std::string(70, 'q') + R"(" }|)", 0},
        {std::string("\"a\\") + '\0' + "\"}}|", 3},
        {std::string("[1, ") + '\0' + "]]|", 4},
    };
    for (const Case& c : cases)
        for (size_t pad = 0; pad < 2 * kJsonMarkBlockBytes + 3; ++pad) {
            const std::string text = std::string(pad, ' ') + c.text;
            const size_t expected = pad + (c.stop ? c.stop : c.text.rfind('|'));
            EXPECT_EQ(static_cast<size_t>(JsonSkipContainer(text.data(), text.data() + text.size()) - text.data()),
                      expected)
                << c.text << " after " << pad;
        }
    // Without a closing bracket, the end.
    const std::string open = std::string(100, ' ') + "[\"]\\\"";
    EXPECT_EQ(JsonSkipContainer(open.data(), open.data() + open.size()), open.data() + open.size());
}

// What no writer makes is noted where it starts; the lenient parse reads past
// it as before. Numbers beyond a float's range are a fault of their own kind.
TEST(JsonFaults, TheFirstTextNoWriterMakesIsNotedWithItsKind) {
    struct Case {
        std::string text;
        const char* at;  // the fault's text from its start; null: none
        JsonFault::Kind kind;
    } cases[] = {
        {"{\"a\": 1, \"b\": [1,2,3], \"c\": {\"d\": \"x\"}, \"e\": true, \"f\": null}", nullptr, JsonFault::kNone},
        {"{\"a\": [1,2,], \"b\": [{},]}", nullptr, JsonFault::kNone},  // a comma right before the bracket adds nothing
        {"{\"a\": [1, ]}", "]}", JsonFault::kSyntax},                   // with a blank between, a null item
        {"{\"a\": 1, }", "}", JsonFault::kSyntax},                      // and an empty member
        {"{\"a\": 1e38, \"b\": -3.4e38, \"c\": 1e-400}", nullptr, JsonFault::kNone},
        {"{\"a\": 1.2.3, \"b\": 2}", ".3, \"b\": 2}", JsonFault::kSyntax},
        {"{\"a\": NaN, \"b\": 2}", "NaN, \"b\": 2}", JsonFault::kSyntax},
        {"{\"a\": 20 xyz, \"b\": 2}", "xyz, \"b\": 2}", JsonFault::kSyntax},
        {"{\"a\": [1, 2 3]}", "3]}", JsonFault::kSyntax},
        {"{\"a\": [1,2,x]}", "x]}", JsonFault::kSyntax},
        {"{\"a\": tru, \"b\": 2}", "tru, \"b\": 2}", JsonFault::kSyntax},
        {"{\"a\" 1}", "1}", JsonFault::kSyntax},
        {"{a: 1}", "a: 1}", JsonFault::kSyntax},
        {"{\"a\": -}", "-}", JsonFault::kSyntax},
        {"{\"a\": 1e400, \"b\": 1.2.3}", "1e400, \"b\": 1.2.3}", JsonFault::kRange},
        {"{\"a\": [0, -1e308]}", "-1e308]}", JsonFault::kRange},
        {"{\"a\": [1,2,3" + std::string(600, '0') + "]}", "3", JsonFault::kRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<JsonSkippedList> lists;
        JsonFault fault;
        JsonParseSkippingLists(c.text, {}, &lists, &fault);
        EXPECT_EQ(fault.kind, c.kind);
        if (c.at == nullptr) {
            EXPECT_EQ(fault.at, nullptr);
        } else {
            ASSERT_NE(fault.at, nullptr);
            EXPECT_EQ(std::string(fault.at).substr(0, std::strlen(c.at)), c.at);
        }
    }
}

// A list of numbers long enough to be parsed in pieces on threads reads as
// the walk from its start reads it, wherever damage or another kind of item
// stands in it: the same items, and the same first fault.
TEST(JsonFaults, ALongListOfNumbersReadsAsOneWalkWouldInPieces) {
    constexpr size_t kItems = 300000;  // some megabytes of text
    const auto value = [](size_t i) { return static_cast<double>(i % 1000) * 0.5 - 3.0; };
    struct Case {
        std::string damage;  // put in place of one item
        JsonFault::Kind kind;
        size_t faultAt;      // where in the damage the fault is noted
    } cases[] = {
        {"", JsonFault::kNone, 0},
        {"1.2.3", JsonFault::kSyntax, 3},  // the item the fault cuts short ends the list there
        {"1e400", JsonFault::kRange, 0},
        {" 7", JsonFault::kNone, 0},       // a blank after the comma
        {"\"x\"", JsonFault::kNone, 0},    // an item of another kind
        {"-", JsonFault::kSyntax, 0},
    };
    for (const Case& c : cases)
        for (size_t at : {kItems / 10, kItems / 2 + 1, kItems - 3}) {
            SCOPED_TRACE(c.damage + " at " + std::to_string(at));
            std::string text = "{\"a\": [";
            size_t damageAt = 0;
            for (size_t i = 0; i < kItems; ++i) {
                if (i) text += ',';
                if (i == at && !c.damage.empty()) {
                    damageAt = text.size();
                    text += c.damage;
                } else {
                    text += CLocale::FormatString("%g", value(i));
                }
            }
            text += "], \"b\": 1}";
            std::vector<JsonSkippedList> lists;
            JsonFault fault;
            const JsonDocument root = JsonParseSkippingLists(text, {}, &lists, &fault);
            const JsonValue& list = root.Get("a");
            const bool cut = c.damage == "1.2.3";
            ASSERT_EQ(static_cast<size_t>(list.Size()), cut ? at + 1 : kItems);
            for (size_t i = 0; i < static_cast<size_t>(list.Size()); i += i + 1 == at ? 1 : 997) {
                if (i == at && !c.damage.empty()) continue;
                ASSERT_EQ(list.At(static_cast<int32_t>(i)).number, value(i)) << i;
            }
            EXPECT_EQ(list.At(static_cast<int32_t>(kItems - 1)).number, cut ? 0.0 : value(kItems - 1));
            EXPECT_EQ(root.Get("b").AsInt(0), cut ? 0 : 1);
            EXPECT_EQ(fault.kind, c.kind);
            if (c.kind != JsonFault::kNone) {
                ASSERT_NE(fault.at, nullptr);
                EXPECT_EQ(static_cast<size_t>(fault.at - text.data()), damageAt + c.faultAt);
            }
        }
}

// The walk stops at the damaged item: the items before it are handed over,
// it and everything after it are not.
TEST(JsonFaults, ItemWalkStopsAtTheFirstDamagedItem) {
    const std::string text = "{\"events\": [{\"t\": 1}, {\"t\": 2}, {\"t\": 1.2.3}, {\"t\": 4}]}";
    std::vector<JsonSkippedList> lists;
    JsonFault rootFault;
    JsonParseSkippingLists(text, {"events"}, &lists, &rootFault);
    EXPECT_FALSE(rootFault.Found());
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].items, 4u);
    std::vector<double> seen;
    JsonFault fault;
    JsonParseEachItem(lists[0], [&](const JsonValue& item) { seen.push_back(item.Get("t").number); }, &fault);
    EXPECT_EQ(seen, (std::vector<double>{1, 2}));
    ASSERT_TRUE(fault.Found());
    EXPECT_EQ(std::string(fault.at, 3), ".3}");
    // Without asking, every item is handed over as the lenient parse reads it.
    seen.clear();
    JsonParseEachItem(lists[0], [&](const JsonValue& item) { seen.push_back(item.Get("t").number); });
    EXPECT_EQ(seen.size(), 3u);
}

namespace {

// What a walk of the list hands over, as texts, and the fault it noted.
std::vector<std::string> Walk(const JsonSkippedList& list, int threads, JsonFault* fault) {
    std::vector<std::string> seen;
    JsonParseEachItem(list, [&](const JsonValue& item) { seen.push_back(Flat(item)); }, fault, threads);
    return seen;
}

// The same through the walk whose values live only through prepare: each
// index's text is kept where prepare read it, and taken in order when handed.
std::vector<std::string> PreparedWalk(const JsonSkippedList& list, int threads, JsonFault* fault) {
    std::vector<std::string> prepared(list.separators.size() + 1), seen;
    JsonPrepareEachItem(
        list,
        [&](size_t index, const JsonValue& item) {
            if (index >= prepared.size()) prepared.resize(index + 1);  // the caller alone, past the counted items
            prepared[index] = Flat(item);
        },
        [&](size_t index) {
            EXPECT_EQ(index, seen.size());
            seen.push_back(prepared[index]);
        },
        fault, threads);
    return seen;
}

} // namespace

// Parsed ahead on helper threads, batch after batch, a list hands over what
// the walk on the calling thread hands over: whole, and where damage makes
// the walk read it otherwise than the step over it did (a fault, an item that
// reads past its comma, a trailing comma), asking for faults or not.
TEST(JsonLists, ItemsParsedAheadOnThreadsAreTheWalksItems) {
    const std::string damages[] = {"",
                                   R"({"t": 1.2.3})",               // a fault inside an item
                                   R"({"t": 5 "u": 6}, {"v": 7})",  // a missing comma: the walk reads on
                                   R"({"t": "a\"b,c"})",             // an escaped quote and a comma in a string
                                   R"(7, , 8)",                      // an empty item
                                   R"(9])"};                         // the list ends early
    for (const std::string& damage : damages) {
        for (size_t at : {0u, 7777u}) {
            SCOPED_TRACE(testing::Message() << damage << " at " << at);
            std::string text = R"({"results": [)";
            for (size_t i = 0; i < 12000; ++i) {
                if (i) text += ",\n  ";
                if (i == at && !damage.empty()) {
                    text += damage;
                } else {
                    text += R"({"i": )" + std::to_string(i) + R"(, "name": "layer )" + std::to_string(i) +
                            R"(", "c": [1, 2.5, -3]})";
                }
            }
            text += "], \"after\": 1}";
            std::vector<JsonSkippedList> lists;
            JsonParseSkippingLists(text, {"results"}, &lists);
            ASSERT_EQ(lists.size(), 1u);
            for (bool asking : {false, true}) {
                JsonFault alone, ahead;
                const std::vector<std::string> expected = Walk(lists[0], 1, asking ? &alone : nullptr);
                for (int threads : {2, 4}) {
                    EXPECT_EQ(Walk(lists[0], threads, asking ? &ahead : nullptr), expected) << threads;
                    EXPECT_EQ(ahead.at, alone.at);
                    EXPECT_EQ(ahead.kind, alone.kind);
                }
                for (int threads : {1, 3, 8}) {
                    JsonFault prepared;
                    EXPECT_EQ(PreparedWalk(lists[0], threads, asking ? &prepared : nullptr), expected) << threads;
                    EXPECT_EQ(prepared.at, alone.at);
                    EXPECT_EQ(prepared.kind, alone.kind);
                }
                if (damage.empty()) {
                    EXPECT_EQ(expected.size(), 12000u);
                }
            }
        }
    }
}

// Reading stops when the caller throws; the helpers end and are joined.
TEST(JsonLists, ACallerThatThrowsEndsTheWalkAhead) {
    std::string text = R"({"events": [)";
    for (int i = 0; i < 50000; ++i) text += (i ? "," : "") + std::string(R"({"i": )") + std::to_string(i) + "}";
    text += "]}";
    std::vector<JsonSkippedList> lists;
    JsonParseSkippingLists(text, {"events"}, &lists);
    ASSERT_EQ(lists.size(), 1u);
    int seen = 0;
    EXPECT_THROW(JsonParseEachItem(
                     lists[0],
                     [&](const JsonValue& item) {
                         if (item.Get("i").AsInt(-1) == 3000) throw std::runtime_error("enough");
                         ++seen;
                     },
                     nullptr, 4),
                 std::runtime_error);
    EXPECT_EQ(seen, 3000);
    // The same where only the index is handed over, the helpers far ahead.
    seen = 0;
    EXPECT_THROW(JsonPrepareEachItem(
                     lists[0], [](size_t, const JsonValue&) {},
                     [&](size_t index) {
                         if (index == 3000) throw std::runtime_error("enough");
                         ++seen;
                     },
                     nullptr, 4),
                 std::runtime_error);
    EXPECT_EQ(seen, 3000);
}
