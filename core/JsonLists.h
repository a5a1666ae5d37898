#pragma once
// Reading a document whose long root lists are too big to build whole: the
// root is parsed with those lists stepped over, and each list is then read one
// item at a time into a document the next item reuses. Items read exactly as
// JsonParse would read them.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Json.h"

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
// The text must outlive the notes' use.
JsonDocument JsonParseSkippingLists(const std::string& text, const std::vector<std::string_view>& names,
                                    std::vector<JsonSkippedList>* skipped);

// Calls each(item) for every item of the list, in order; an item is valid
// only during its call.
void JsonParseEachItem(const JsonSkippedList& list, const std::function<void(const JsonValue&)>& each);
