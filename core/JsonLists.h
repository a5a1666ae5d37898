#pragma once
// Reading a document whose long root lists are too big to build whole: the
// root is parsed with those lists stepped over, and each list is then read one
// item at a time into a document the next item reuses. Items read exactly as
// JsonParse would read them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Json.h"

// Where a parse first met text that no JSON writer makes: a byte that starts
// no value and separates nothing ("NaN", "1.2.3", "20 xyz"), a number beyond
// a 32-bit float's range ("1e400", "-1e308"), or a root member whose name an
// earlier one has (JsonParseSkippingLists only). The lenient parse reads past
// it as it always did; a reader that must not take a document short asks for
// it and refuses.
struct JsonFault {
    enum Kind : uint8_t { kNone = 0, kSyntax = 1, kRange = 2, kRepeated = 3 };
    const char* at = nullptr;  // in the parsed text; a repeated member: its name's opening quote
    Kind kind = kNone;

    bool Found() const { return kind != kNone; }
};

// A root list left out of the document, found in the text it was parsed from.
struct JsonSkippedList {
    std::string_view name;     // points into the document
    const char* at = nullptr;  // the list's "[" in the text
    int depth = 0;             // nesting depth of the list
    size_t items = 0;          // items counted while stepping over it
    size_t bytes = 0;          // length of its text
    // Where each item after the first starts: just past the comma before it,
    // from `at`.
    std::vector<uint32_t> separators;
};

// Parses like JsonParse, except that the first root member of each given name
// whose value is an array reads as an empty array and is noted in `skipped`.
// The text must outlive the notes' use. With fault, the first fault outside
// the skipped lists is noted there; a root member named as one before it is
// one (the reader would take the first and lose the other).
JsonDocument JsonParseSkippingLists(const std::string& text, const std::vector<std::string_view>& names,
                                    std::vector<JsonSkippedList>* skipped, JsonFault* fault = nullptr);

// Calls each(item) for every item of the list, in order, on the calling
// thread; an item is valid only during its call. With fault, the walk stops
// at the first item with a fault (in it, or in the separator after it), which
// is noted there and not handed to each: the items handed over are those
// before it. A long list is parsed ahead on up to `threads` threads, the
// caller's among them (0: as many as its length and the processor call for;
// 1: the caller's alone); the items handed over are the same either way.
void JsonParseEachItem(const JsonSkippedList& list, const std::function<void(const JsonValue&)>& each,
                       JsonFault* fault = nullptr, int threads = 0);
// The same with each item's index (its place among the items handed over),
// and prepare(index, item), when given, called for each item before
// each(index, item). prepare runs on the thread that parsed the item, a
// helper's or the caller's, so it must touch nothing but what belongs to that
// index; it may run for items that are then not handed over (after a fault,
// or where damage makes the walk read the list otherwise) and run again for
// an index, the last call being for the item handed over. On a helper it runs
// only for indexes below the list's separators + 1, which is then at most
// its counted items; beyond, only on the calling thread, with no helper left.
void JsonParseEachItem(const JsonSkippedList& list,
                       const std::function<void(size_t index, const JsonValue& item)>& prepare,
                       const std::function<void(size_t index, const JsonValue& item)>& each, JsonFault* fault,
                       int threads = 0);
// The same where the order-keeping step needs only the index, handed(index):
// an item's value lives only through its prepare, which is where it is read,
// so a long list is parsed as far ahead as the threads get.
void JsonPrepareEachItem(const JsonSkippedList& list,
                         const std::function<void(size_t index, const JsonValue& item)>& prepare,
                         const std::function<void(size_t index)>& handed, JsonFault* fault, int threads = 0);
