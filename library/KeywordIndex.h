#pragma once
// The keyword vocabulary of the enabled libraries, for completion.
#include <cstdint>
#include <string>
#include <vector>

struct LibraryCollection;

struct KeywordIndexEntry {
    std::string key;      // lower case (ASCII folded)
    std::string display;  // most frequent spelling
    int32_t count = 0;
};

// Replaces the index with the words of the enabled libraries; clears keywordIndexStale.
void BuildKeywordIndex(std::vector<KeywordIndexEntry>& index, LibraryCollection& collection);
