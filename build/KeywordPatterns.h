#pragma once
// Whether one keyword pattern matches one text: "door" as a whole word,
// "door*" also as a word start, "*door" as a word end, "*door*" anywhere.
#include <string_view>

#include "core/TextUtil.h"
#include "library/LibraryFile.h"

constexpr size_t kKeywordMinCoreBytes = 2;

// ASCII letters fold; every other byte compares unchanged. Patterns whose
// core (without stars) is under two bytes match nothing.
bool MatchKeywordPattern(std::string_view text, std::string_view pattern);

// How well one term's word names the file: 3 in its name, 2 in its path,
// description or keyword text, 0 elsewhere and for words under two bytes.
int KeywordMatchRank(const LibraryFile& file, const KeywordTerm& term);
