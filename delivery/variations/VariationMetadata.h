#pragma once
// Catalogue metadata of a variation file, for the sound libraries it goes to:
// description, keywords and the UCS category fields, derived from the files
// its layers play and the keywords of its events; the iXML document that
// carries them, and the recipe tag added to it.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

struct LibraryCollection;

struct VariationMetadata {
    std::vector<std::string> words;  // unique lower-case words, first seen first
    std::string dominantCatId;       // empty for none or a tie
    std::string description;
    std::string keywords;
    std::string catId;
    std::string category;     // lower case
    std::string subCategory;  // lower case
};

// layers: the variation's layers; events: the project indices of its events,
// looked up in projectEvents (indices outside it are ignored).
VariationMetadata BuildVariationMetadata(const LibraryCollection& collection,
                                         const std::vector<SyncEvent>& projectEvents,
                                         const std::vector<ResultBlock>& layers, const std::set<int32_t>& events);

// The variation's iXML document; Keywords, CatID, Category and SubCategory
// only when not empty.
std::string BuildUcsIxml(const std::string& description, const std::string& keywords, const std::string& catId,
                         const std::string& category, const std::string& subCategory);

// The recipe tag of the events inserted before the last "</BWFXML>"; the
// text unchanged without a tag or without that closing tag.
std::string InsertRecipeTag(const std::string& ixml, const std::vector<SyncEvent>& events);

namespace detail {
// The working lists of one BuildVariationMetadata call.
struct VariationWords {
    std::vector<std::string> words;
    std::set<std::string> wordSet;
    std::vector<std::string> catIds;
    std::map<std::string, int> catIdCounts;
    std::vector<std::string> phrases;
    std::set<std::string> phraseKeys;  // lower case
    std::vector<std::string> keywordWords;
    std::set<std::string> keywordKeys;  // lower case
};

void CollectLowerWords(VariationWords& lists, std::string_view text);
void CollectKeywordWords(VariationWords& lists, std::string_view text);
void AddPhrase(VariationWords& lists, std::string_view text);
// Words without digits, not marked by an underscore and not a CatID, one
// space between them.
std::string CleanPhraseWords(std::string_view text);
// Spaces and tabs off both ends.
std::string TrimBlanks(std::string_view text);
}  // namespace detail
