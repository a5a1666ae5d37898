#pragma once
// The keyword vocabulary of the enabled libraries (words of names, folders,
// descriptions and keyword texts, with counts and their most used spelling)
// and the completion of a typed prefix from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct LibraryCollection;
struct SFXLibrary;

constexpr size_t kKeywordCountReserve = 32768;
constexpr size_t kKeywordMinBytes = 2;
constexpr size_t kKeywordMaxBytes = 30;
// Prefixes this long or longer complete nothing.
constexpr size_t kMaxCompletionPrefix = 64;
// Only this many words under a prefix compete for the completion list.
constexpr size_t kMaxCompletionCandidates = 64;

struct KeywordIndexEntry {
    std::string key;      // lower case (ASCII folded)
    std::string display;  // most frequent spelling
    int32_t count = 0;
};

// Working tables of one rebuild.
struct KeywordTables {
    std::unordered_map<std::string, int32_t> counts;  // lower-case word -> occurrences
    // lower-case word -> its spellings as written, first met first, with their counts
    std::unordered_map<std::string, std::vector<std::pair<std::string, int32_t>>> spellings;
};

// Replaces the index with the words of the enabled libraries; clears keywordIndexStale.
void BuildKeywordIndex(std::vector<KeywordIndexEntry>& index, LibraryCollection& collection);
// The same without touching the collection, for a thread of its own.
void BuildKeywordIndex(std::vector<KeywordIndexEntry>& index, const std::vector<SFXLibrary>& libraries);
// Adds the words of text[0, length) to the tables.
void AddKeywordTokens(KeywordTables& tables, const char* text, size_t length);
// Fills out with at most limit display spellings of words that begin with
// prefix (and are longer than it), most frequent first. The pointers stay
// valid until the index is rebuilt.
void CompleteKeyword(const std::vector<KeywordIndexEntry>& index, const char* prefix, std::vector<const char*>& out,
                     int limit);
