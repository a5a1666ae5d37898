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
};

// Parses like JsonParse, except that the first root member of each given name
// whose value is an array reads as an empty array and is noted in `skipped`.
// The text must outlive the notes' use. With fault, the first fault outside
// the skipped lists is noted there; a root member named as one before it is
// one (the reader would take the first and lose the other).
JsonDocument JsonParseSkippingLists(const std::string& text, const std::vector<std::string_view>& names,
                                    std::vector<JsonSkippedList>* skipped, JsonFault* fault = nullptr);

// Calls each(item) for every item of the list, in order; an item is valid
// only during its call. With fault, the walk stops at the first item with a
// fault (in it, or in the separator after it), which is noted there and not
// handed to each: the items handed over are those before it.
void JsonParseEachItem(const JsonSkippedList& list, const std::function<void(const JsonValue&)>& each,
                       JsonFault* fault = nullptr);
